// SPDX-License-Identifier: MIT
//
// Implementation notes: the listening socket and every connection live on
// one worker thread. The scripts and the records sit in one State guarded by
// a mutex; the worker copies what it needs under the lock and never calls
// test code (the handler) while holding it. A reply is sent by a small pump
// that writes slices while the socket's write buffer is short, so generated
// bodies are produced as they go out and a slow client holds the server back
// instead of filling memory.
#include "testhttpserver.h"

#include "testcert.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSaveFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include <limits>

#include <sys/socket.h>

namespace NuvTest {

// --- pattern ---

static inline quint64 mixWord(quint64 x)
{
    // splitmix64: every 8-byte word differs, so no short period exists.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

static void fillPattern(char *out, qint64 offset, qint64 size)
{
    qint64 i = 0;
    while (i < size) {
        const qint64 pos = offset + i;
        const quint64 w = mixWord(quint64(pos) >> 3);
        for (int b = int(pos & 7); b < 8 && i < size; ++b, ++i)
            out[i] = char(w >> (8 * b));
    }
}

QByteArray patternData(qint64 offset, qint64 size)
{
    if (size <= 0 || offset < 0 || size > std::numeric_limits<int>::max() - 64)
        return QByteArray();
    QByteArray out(int(size), Qt::Uninitialized);
    fillPattern(out.data(), offset, size);
    return out;
}

QByteArray patternMd5(qint64 size)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    const qint64 slice = 1 << 20;
    QByteArray buf(int(slice), Qt::Uninitialized);
    for (qint64 off = 0; off < size; off += slice) {
        const qint64 n = qMin(slice, size - off);
        fillPattern(buf.data(), off, n);
        md5.addData(buf.constData(), int(n));
    }
    return md5.result().toHex();
}

bool checkPattern(const QByteArray &data, qint64 offset)
{
    return data == patternData(offset, data.size());
}

QByteArray writePatternFile(const QString &path, qint64 size)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    const qint64 slice = 1 << 20;
    QByteArray buf(int(qMin<qint64>(slice, qMax<qint64>(size, 1))), Qt::Uninitialized);
    for (qint64 off = 0; off < size; off += slice) {
        const qint64 n = qMin(slice, size - off);
        fillPattern(buf.data(), off, n);
        md5.addData(buf.constData(), int(n));
        if (file.write(buf.constData(), n) != n)
            return QByteArray();
    }
    if (!file.commit())
        return QByteArray();
    return md5.result().toHex();
}

QByteArray fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(&file))
        return QByteArray();
    return md5.result().toHex();
}

// --- records and replies ---

static QByteArray findHeader(const HttpHeaderList &headers, const QByteArray &name)
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

QByteArray HttpFormPart::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

QByteArray HttpRequestRecord::header(const QByteArray &name) const
{
    return findHeader(headers, name);
}

bool HttpRequestRecord::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QList<QByteArray> HttpRequestRecord::headerValues(const QByteArray &name) const
{
    QList<QByteArray> out;
    for (const auto &h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            out.append(h.second);
    }
    return out;
}

const HttpFormPart *HttpRequestRecord::part(const QByteArray &name) const
{
    for (const auto &p : parts) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

HttpReply HttpReply::ok(const QByteArray &body, const QByteArray &contentType)
{
    HttpReply r;
    r.body = body;
    if (!contentType.isEmpty())
        r.headers.append({ "Content-Type", contentType });
    return r;
}

HttpReply HttpReply::json(const QByteArray &body)
{
    return ok(body, "application/json");
}

HttpReply HttpReply::status(int code, const QByteArray &body)
{
    HttpReply r = ok(body, body.isEmpty() ? QByteArray() : QByteArray("text/plain"));
    r.statusCode = code;
    return r;
}

HttpReply HttpReply::redirect(int code, const QByteArray &location)
{
    HttpReply r = ok("moved to " + location, "text/plain");
    r.statusCode = code;
    r.headers.append({ "Location", location });
    return r;
}

HttpReply HttpReply::generated(qint64 size)
{
    HttpReply r = ok(QByteArray(), "application/octet-stream");
    r.generatedSize = qMax<qint64>(0, size);
    return r;
}

HttpReply HttpReply::rawBytes(const QByteArray &bytes)
{
    HttpReply r;
    r.raw = bytes;
    return r;
}

HttpReply &HttpReply::withHeader(const QByteArray &name, const QByteArray &value)
{
    headers.append({ name, value });
    return *this;
}

HttpReply &HttpReply::withReason(const QByteArray &text)
{
    reason = text;
    return *this;
}

HttpReply &HttpReply::withChunked(int chunkBytes)
{
    chunked = true;
    chunkSize = qMax(1, chunkBytes);
    return *this;
}

HttpReply &HttpReply::withoutContentLength()
{
    closeDelimited = true;
    return *this;
}

HttpReply &HttpReply::withClose()
{
    closeAfter = true;
    return *this;
}

HttpReply &HttpReply::withDelay(int ms)
{
    delayMs = ms;
    return *this;
}

HttpReply &HttpReply::withStall(qint64 afterBytes, int ms)
{
    stallAfter = afterBytes;
    stallMs = ms;
    return *this;
}

HttpReply &HttpReply::withDropAfter(qint64 afterBytes, bool reset)
{
    dropAfter = afterBytes;
    dropWithReset = reset;
    return *this;
}

HttpReply &HttpReply::withRate(qint64 rate)
{
    bytesPerSecond = rate;
    return *this;
}

static QByteArray reasonPhrase(int code)
{
    switch (code) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 305:
        return "Use Proxy";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// --- multipart ---

static QByteArray unquote(QByteArray v)
{
    v = v.trimmed();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) {
        QByteArray out;
        for (int i = 1; i < v.size() - 1; ++i) {
            if (v.at(i) == '\\' && i + 1 < v.size() - 1)
                ++i;
            out.append(v.at(i));
        }
        return out;
    }
    return v;
}

// Splits "type; a=1; b=\"x;y\"" at the semicolons outside quotes.
static QList<QByteArray> splitParams(const QByteArray &value)
{
    QList<QByteArray> out;
    QByteArray cur;
    bool quoted = false;
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (quoted && c == '\\' && i + 1 < value.size()) {
            cur.append(c);
            cur.append(value.at(++i));
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ';' && !quoted) {
            out.append(cur.trimmed());
            cur.clear();
        } else {
            cur.append(c);
        }
    }
    out.append(cur.trimmed());
    return out;
}

static bool headerParam(const QByteArray &value, const QByteArray &key, QByteArray *out)
{
    const QList<QByteArray> params = splitParams(value);
    for (int i = 1; i < params.size(); ++i) {
        const int eq = params.at(i).indexOf('=');
        if (eq < 0)
            continue;
        if (params.at(i).left(eq).trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            *out = unquote(params.at(i).mid(eq + 1));
            return true;
        }
    }
    return false;
}

static HttpHeaderList parseHeaderLines(const QByteArray &block)
{
    HttpHeaderList headers;
    const QList<QByteArray> lines = block.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        headers.append({ line.left(colon).trimmed(), line.mid(colon + 1).trimmed() });
    }
    return headers;
}

static void parseMultipart(HttpRequestRecord *r)
{
    const QByteArray type = r->header("Content-Type");
    if (!type.trimmed().toLower().startsWith("multipart/"))
        return;
    QByteArray boundary;
    if (!headerParam(type, "boundary", &boundary) || boundary.isEmpty())
        return;
    const QByteArray &body = r->body;
    const QByteArray delim = "--" + boundary;
    int pos = body.indexOf(delim);
    if (pos < 0)
        return;
    pos += delim.size();
    for (;;) {
        if (body.mid(pos, 2) == "--") {
            r->multipartValid = true;
            return;
        }
        if (body.mid(pos, 2) != "\r\n")
            return;
        pos += 2;
        HttpFormPart part;
        int dataStart;
        if (body.mid(pos, 2) == "\r\n") {
            dataStart = pos + 2;
        } else {
            const int headEnd = body.indexOf("\r\n\r\n", pos);
            if (headEnd < 0)
                return;
            part.headers = parseHeaderLines(body.mid(pos, headEnd - pos));
            dataStart = headEnd + 4;
        }
        const int next = body.indexOf("\r\n" + delim, dataStart);
        if (next < 0)
            return;
        part.data = body.mid(dataStart, next - dataStart);
        const QByteArray disposition = part.header("Content-Disposition");
        headerParam(disposition, "name", &part.name);
        part.hasFilename = headerParam(disposition, "filename", &part.filename);
        part.contentType = part.header("Content-Type");
        r->parts.append(part);
        pos = next + 2 + delim.size();
    }
}

// --- shared state ---

struct ReplyKey {
    QByteArray method; // empty: any method
    QByteArray target;
    bool operator==(const ReplyKey &o) const { return method == o.method && target == o.target; }
};

inline uint qHash(const ReplyKey &k, uint seed = 0)
{
    return ::qHash(k.method, seed) ^ ::qHash(k.target, seed + 1);
}

struct ServerState {
    mutable QMutex mutex;
    QWaitCondition arrived;
    QHash<ReplyKey, HttpReply> fixed;
    QHash<ReplyKey, QList<HttpReply>> queued;
    HttpReply defaultReply = HttpReply::status(404, "not found");
    TestHttpServer::Handler handler;
    QList<HttpRequestRecord> records;
    int connections = 0;
    int openConnections = 0;
    bool tls = false;
    QSslCertificate certificate;
    QSslKey key;
    QElapsedTimer clock;
    qint64 maxRecordedBody = -1;

    void resetScripts()
    {
        fixed.clear();
        queued.clear();
        defaultReply = HttpReply::status(404, "not found");
        handler = nullptr;
    }

    // Called with the lock held.
    HttpReply scripted(const HttpRequestRecord &r)
    {
        QList<QByteArray> targets { r.target };
        if (r.path != r.target)
            targets.append(r.path);
        for (const QByteArray &t : targets) {
            for (const QByteArray &m : { r.method, QByteArray() }) {
                auto it = queued.find(ReplyKey { m, t });
                if (it != queued.end() && !it->isEmpty()) {
                    HttpReply reply = it->takeFirst();
                    if (it->isEmpty())
                        queued.erase(it);
                    return reply;
                }
            }
            for (const QByteArray &m : { r.method, QByteArray() }) {
                auto it = fixed.constFind(ReplyKey { m, t });
                if (it != fixed.constEnd())
                    return *it;
            }
        }
        return defaultReply;
    }
};

// --- one connection ---

// NUV_TESTSERVER_TRACE=1 logs what each connection reads and the reply heads.
static const bool s_trace = qEnvironmentVariableIsSet("NUV_TESTSERVER_TRACE");

class ServerConnection : public QObject {
    Q_OBJECT
public:
    ServerConnection(
        QTcpSocket *socket, ServerState *state, TestHttpServer *owner, int id, QObject *parent)
        : QObject(parent)
        , m_socket(socket)
        , m_state(state)
        , m_owner(owner)
        , m_id(id)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &ServerConnection::onReadyRead);
        connect(socket, &QTcpSocket::bytesWritten, this, &ServerConnection::onBytesWritten);
        connect(socket, &QTcpSocket::disconnected, this, &ServerConnection::onDisconnected);
        connect(
            socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
                if (m_socket->state() == QAbstractSocket::UnconnectedState)
                    onDisconnected();
            });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ServerConnection::onTimer);
    }

    ~ServerConnection() override
    {
        QMutexLocker lock(&m_state->mutex);
        --m_state->openConnections;
    }

    void releaseStall()
    {
        if (m_phase == Phase::Replying && m_wait == Wait::StallForever) {
            m_wait = Wait::None;
            pump();
        }
    }

    void closeNow()
    {
        m_phase = Phase::Closed;
        m_socket->abort();
        deleteLater();
    }

private:
    enum class Phase { Head, Body, Replying, Closing, Closed };
    enum class Wait { None, Delay, Stall, StallForever, Rate, Drain };

    void onReadyRead()
    {
        if (m_phase == Phase::Closing || m_phase == Phase::Closed) {
            m_socket->readAll();
            return;
        }
        const QByteArray data = m_socket->readAll();
        if (s_trace)
            qDebug("TestHttpServer connection %d in: %s", m_id,
                data.left(300).toPercentEncoding(" :/?=&;,\"").constData());
        m_in.append(data);
        parse();
    }

    // Reads as much of the next request as is buffered; answers it when
    // complete. Requests behind it wait in m_in until the reply is out.
    void parse()
    {
        if (m_phase == Phase::Head) {
            const int end = m_in.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_in.size() > (1 << 20))
                    fail();
                return;
            }
            const QByteArray head = m_in.left(end);
            m_in.remove(0, end + 4);
            const int lineEnd = head.indexOf("\r\n");
            const QByteArray requestLine = lineEnd < 0 ? head : head.left(lineEnd);
            const QList<QByteArray> words = requestLine.split(' ');
            if (words.size() != 3) {
                fail();
                return;
            }
            m_record = HttpRequestRecord();
            m_record.method = words.at(0);
            m_record.target = words.at(1);
            m_record.version = words.at(2);
            const int q = m_record.target.indexOf('?');
            m_record.path = q < 0 ? m_record.target : m_record.target.left(q);
            m_record.query = q < 0 ? QByteArray() : m_record.target.mid(q + 1);
            m_record.headers = parseHeaderLines(lineEnd < 0 ? QByteArray() : head.mid(lineEnd + 2));
            m_record.chunked = m_record.header("Transfer-Encoding").toLower().contains("chunked");
            m_remaining = 0;
            m_chunkRemaining = -1;
            if (!m_record.chunked) {
                bool ok = true;
                const QByteArray cl = m_record.header("Content-Length");
                m_remaining = cl.isEmpty() ? 0 : cl.trimmed().toLongLong(&ok);
                if (!ok || m_remaining < 0) {
                    fail();
                    return;
                }
            }
            m_phase = Phase::Body;
            QMutexLocker lock(&m_state->mutex);
            m_maxBody = m_state->maxRecordedBody;
        }
        if (m_phase != Phase::Body)
            return;
        if (!m_record.chunked) {
            const qint64 n = qMin<qint64>(m_remaining, m_in.size());
            appendBody(int(n));
            m_in.remove(0, int(n));
            m_remaining -= n;
            if (m_remaining > 0)
                return;
        } else if (!parseChunks()) {
            return;
        }
        complete();
    }

    void appendBody(int n)
    {
        m_record.bodySize += n;
        const qint64 room = m_maxBody < 0 ? n : qMax<qint64>(0, m_maxBody - m_record.body.size());
        m_record.body.append(m_in.constData(), int(qMin<qint64>(n, room)));
    }

    // True when the last chunk and the trailers have arrived.
    bool parseChunks()
    {
        for (;;) {
            if (m_chunkRemaining == -1) {
                const int eol = m_in.indexOf("\r\n");
                if (eol < 0)
                    return false;
                QByteArray sizeText = m_in.left(eol);
                const int semi = sizeText.indexOf(';');
                if (semi >= 0)
                    sizeText.truncate(semi);
                bool ok = false;
                const qint64 size = sizeText.trimmed().toLongLong(&ok, 16);
                if (!ok || size < 0) {
                    fail();
                    return false;
                }
                m_in.remove(0, eol + 2);
                if (size == 0) {
                    m_chunkRemaining = -2; // trailers
                } else {
                    m_chunkRemaining = size;
                }
            }
            if (m_chunkRemaining == -2) {
                // Trailers end with an empty line.
                const int eol = m_in.indexOf("\r\n");
                if (eol < 0)
                    return false;
                m_in.remove(0, eol + 2);
                if (eol == 0)
                    return true;
                continue;
            }
            if (m_chunkRemaining > 0) {
                const qint64 n = qMin<qint64>(m_chunkRemaining, m_in.size());
                appendBody(int(n));
                m_in.remove(0, int(n));
                m_chunkRemaining -= n;
                if (m_chunkRemaining > 0)
                    return false;
            }
            if (m_in.size() < 2)
                return false;
            m_in.remove(0, 2); // CRLF after the chunk data
            m_chunkRemaining = -1;
        }
    }

    void fail()
    {
        m_socket->write(
            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_phase = Phase::Closing;
        m_socket->disconnectFromHost();
    }

    void complete()
    {
        parseMultipart(&m_record);
        m_record.connectionId = m_id;
        m_record.indexOnConnection = m_served++;
        m_record.tls = qobject_cast<QSslSocket *>(m_socket) != nullptr;
        TestHttpServer::Handler handler;
        {
            QMutexLocker lock(&m_state->mutex);
            m_record.index = m_state->records.size();
            m_record.receivedMs = m_state->clock.elapsed();
            m_state->records.append(m_record);
            handler = m_state->handler;
        }
        m_state->arrived.wakeAll();
        const int index = m_record.index;
        QPointer<TestHttpServer> owner = m_owner;
        QMetaObject::invokeMethod(
            m_owner,
            [owner, index] {
                if (owner)
                    emit owner->requestReceived(index);
            },
            Qt::QueuedConnection);

        std::optional<HttpReply> chosen;
        if (handler)
            chosen = handler(m_record);
        if (!chosen) {
            QMutexLocker lock(&m_state->mutex);
            chosen = m_state->scripted(m_record);
        }
        m_reply = *chosen;
        const QByteArray connectionHeader = m_record.header("Connection").toLower();
        m_closeAfter = m_reply.closeAfter || m_reply.closeDelimited || !m_reply.raw.isEmpty()
            || connectionHeader.contains("close")
            || (m_record.version == "HTTP/1.0" && !connectionHeader.contains("keep-alive"));
        m_noBody = m_record.method == "HEAD" || m_reply.statusCode == 204
            || m_reply.statusCode == 304 || (m_reply.statusCode >= 100 && m_reply.statusCode < 200);
        m_sent = 0;
        m_stallDone = false;
        m_chunkLeft = 0;
        m_budget = 0;
        m_phase = Phase::Replying;
        m_wait = Wait::None;
        if (m_reply.delayMs > 0) {
            m_wait = Wait::Delay;
            m_timer.start(m_reply.delayMs);
        } else {
            sendHead();
        }
    }

    void sendHead()
    {
        if (!m_reply.raw.isEmpty()) {
            m_socket->write(m_reply.raw);
            m_phase = Phase::Closing;
            m_socket->disconnectFromHost();
            return;
        }
        const bool userLength = !findHeader(m_reply.headers, "Content-Length").isNull();
        const bool userEncoding = !findHeader(m_reply.headers, "Transfer-Encoding").isNull();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_reply.statusCode) + ' '
            + (m_reply.reason.isEmpty() ? reasonPhrase(m_reply.statusCode) : m_reply.reason)
            + "\r\n";
        for (const auto &h : qAsConst(m_reply.headers))
            head += h.first + ": " + h.second + "\r\n";
        if (m_reply.chunked && !m_noBody) {
            if (!userEncoding)
                head += "Transfer-Encoding: chunked\r\n";
        } else if (!m_reply.closeDelimited && !userLength) {
            head += "Content-Length: " + QByteArray::number(m_reply.bodySize()) + "\r\n";
        }
        if (m_closeAfter)
            head += "Connection: close\r\n";
        head += "\r\n";
        m_socket->write(head);
        if (s_trace)
            qDebug("TestHttpServer connection %d out: %s", m_id,
                head.toPercentEncoding(" :/?=&;,\"").constData());
        m_size = m_noBody ? 0 : m_reply.bodySize();
        pump();
    }

    void onTimer()
    {
        const Wait was = m_wait;
        m_wait = Wait::None;
        if (was == Wait::Delay)
            sendHead();
        else if (was == Wait::Stall || was == Wait::Rate)
            pump();
    }

    void onBytesWritten()
    {
        if (m_phase != Phase::Replying)
            return;
        if (m_wait == Wait::Drain) {
            if (m_socket->bytesToWrite() == 0)
                drop();
            return;
        }
        if (m_wait == Wait::None)
            pump();
    }

    // flush() may emit bytesWritten synchronously, which would re-enter
    // the pump from inside itself.
    void pump()
    {
        if (m_pumping)
            return;
        m_pumping = true;
        pumpSlices();
        m_pumping = false;
    }

    void pumpSlices()
    {
        static const qint64 maxBuffered = 256 * 1024;
        static const qint64 maxSlice = 64 * 1024;
        while (m_phase == Phase::Replying && m_wait == Wait::None) {
            if (!m_stallDone && m_reply.stallAfter >= 0 && m_sent >= m_reply.stallAfter
                && m_sent < m_size) {
                m_stallDone = true;
                if (s_trace)
                    qDebug("TestHttpServer connection %d stalls after %lld bytes", m_id, m_sent);
                if (m_reply.stallMs >= 0) {
                    m_wait = Wait::Stall;
                    m_timer.start(m_reply.stallMs);
                } else {
                    m_wait = Wait::StallForever;
                }
                return;
            }
            if (m_reply.dropAfter >= 0 && m_sent >= m_reply.dropAfter) {
                if (!m_reply.dropWithReset) {
                    drop(); // a graceful close sends what is buffered first
                    return;
                }
                m_socket->flush();
                if (m_socket->bytesToWrite() > 0) {
                    m_wait = Wait::Drain;
                    return;
                }
                drop();
                return;
            }
            if (m_sent >= m_size) {
                finishReply();
                return;
            }
            if (m_socket->bytesToWrite() > maxBuffered)
                return; // bytesWritten resumes
            qint64 n = qMin(maxSlice, m_size - m_sent);
            // A chunk's header always declares the whole chunk, so a stall
            // or a drop can fall inside a chunk as it would on a real link.
            if (m_reply.chunked) {
                if (m_chunkLeft == 0) {
                    m_chunkLeft = qMin<qint64>(m_reply.chunkSize, m_size - m_sent);
                    m_socket->write(QByteArray::number(m_chunkLeft, 16) + "\r\n");
                }
                n = qMin(n, m_chunkLeft);
            }
            if (!m_stallDone && m_reply.stallAfter > m_sent)
                n = qMin(n, m_reply.stallAfter - m_sent);
            if (m_reply.dropAfter > m_sent)
                n = qMin(n, m_reply.dropAfter - m_sent);
            if (m_reply.bytesPerSecond > 0) {
                if (m_budget <= 0) {
                    m_budget = qMax<qint64>(1, m_reply.bytesPerSecond / 20);
                    if (m_sent > 0) {
                        m_wait = Wait::Rate;
                        m_timer.start(50);
                        return;
                    }
                }
                n = qMin(n, m_budget);
                m_budget -= n;
            }
            if (m_reply.generatedSize >= 0)
                m_socket->write(patternData(m_sent, n));
            else
                m_socket->write(m_reply.body.constData() + m_sent, n);
            if (m_reply.chunked) {
                m_chunkLeft -= n;
                if (m_chunkLeft == 0)
                    m_socket->write("\r\n");
            }
            m_sent += n;
        }
    }

    void drop()
    {
        m_phase = Phase::Closing;
        if (m_reply.dropWithReset) {
            // A zero linger time turns the close into a reset. What was
            // written is already with the peer: on loopback the kernel
            // delivers at once, and the pump waited for Qt's buffer to drain.
            struct linger lg {
                1, 0
            };
            ::setsockopt(int(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
            closeNow();
            return;
        }
        m_socket->disconnectFromHost();
    }

    void finishReply()
    {
        if (m_reply.chunked && !m_noBody)
            m_socket->write("0\r\n\r\n");
        if (m_closeAfter) {
            m_phase = Phase::Closing;
            m_socket->disconnectFromHost();
            return;
        }
        m_phase = Phase::Head;
        m_reply = HttpReply();
        if (!m_in.isEmpty())
            QMetaObject::invokeMethod(this, &ServerConnection::parse, Qt::QueuedConnection);
    }

    void onDisconnected()
    {
        if (m_phase == Phase::Closed)
            return;
        m_phase = Phase::Closed;
        m_timer.stop();
        deleteLater();
    }

    QTcpSocket *m_socket;
    ServerState *m_state;
    QPointer<TestHttpServer> m_owner;
    int m_id;
    int m_served = 0;
    Phase m_phase = Phase::Head;
    Wait m_wait = Wait::None;
    QByteArray m_in;
    HttpRequestRecord m_record;
    qint64 m_remaining = 0;
    qint64 m_chunkRemaining = -1;
    HttpReply m_reply;
    bool m_closeAfter = false;
    bool m_noBody = false;
    bool m_stallDone = false;
    bool m_pumping = false;
    qint64 m_maxBody = -1;
    qint64 m_chunkLeft = 0;
    qint64 m_size = 0;
    qint64 m_sent = 0;
    qint64 m_budget = 0;
    QTimer m_timer;
};

// --- listener ---

class ServerListener : public QTcpServer {
    Q_OBJECT
public:
    ServerListener(ServerState *state, TestHttpServer *owner)
        : m_state(state)
        , m_owner(owner)
    {
    }

    bool listenLocal(QString *error)
    {
        if (!listen(QHostAddress::LocalHost, 0)) {
            *error = errorString();
            return false;
        }
        return true;
    }

    void releaseStalls()
    {
        for (ServerConnection *c :
            findChildren<ServerConnection *>(QString(), Qt::FindDirectChildrenOnly))
            c->releaseStall();
    }

    void closeConnections()
    {
        for (ServerConnection *c :
            findChildren<ServerConnection *>(QString(), Qt::FindDirectChildrenOnly))
            delete c;
    }

    void shutdown(QThread *home)
    {
        close();
        closeConnections();
        moveToThread(home);
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket *socket;
        bool tls;
        int id;
        {
            QMutexLocker lock(&m_state->mutex);
            tls = m_state->tls;
            id = m_state->connections++;
            ++m_state->openConnections;
        }
        if (tls) {
            auto *ssl = new QSslSocket;
            if (!ssl->setSocketDescriptor(descriptor)) {
                delete ssl;
                QMutexLocker lock(&m_state->mutex);
                --m_state->openConnections;
                return;
            }
            {
                QMutexLocker lock(&m_state->mutex);
                ssl->setLocalCertificate(m_state->certificate);
                ssl->setPrivateKey(m_state->key);
            }
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket;
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                QMutexLocker lock(&m_state->mutex);
                --m_state->openConnections;
                return;
            }
        }
        new ServerConnection(socket, m_state, m_owner, id, this);
    }

private:
    ServerState *m_state;
    TestHttpServer *m_owner;
};

// --- the public object ---

class TestHttpServerPrivate {
public:
    ServerState state;
    QThread *thread = nullptr;
    ServerListener *listener = nullptr;
    quint16 port = 0;
    bool tls = false;
    QString error;

    bool launch(TestHttpServer *owner);
    void shutdown(QThread *home);
};

TestHttpServer::TestHttpServer(QObject *parent)
    : QObject(parent)
    , d(new TestHttpServerPrivate)
{
}

TestHttpServer::~TestHttpServer()
{
    stop();
}

bool TestHttpServerPrivate::launch(TestHttpServer *owner)
{
    error.clear();
    state.clock.start();
    thread = new QThread;
    thread->setObjectName(QStringLiteral("TestHttpServer"));
    listener = new ServerListener(&state, owner);
    listener->moveToThread(thread);
    thread->start();
    bool ok = false;
    QString why;
    ServerListener *l = listener;
    QMetaObject::invokeMethod(
        l, [l, &ok, &why] { ok = l->listenLocal(&why); }, Qt::BlockingQueuedConnection);
    if (ok) {
        port = l->serverPort();
        return true;
    }
    shutdown(owner->thread());
    error = QStringLiteral("cannot listen on 127.0.0.1: ") + why;
    return false;
}

void TestHttpServerPrivate::shutdown(QThread *home)
{
    if (thread) {
        ServerListener *l = listener;
        QMetaObject::invokeMethod(
            l, [l, home] { l->shutdown(home); }, Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete listener;
        delete thread;
        listener = nullptr;
        thread = nullptr;
    }
    port = 0;
}

bool TestHttpServer::start()
{
    stop();
    return d->launch(this);
}

bool TestHttpServer::startTls(const TestCertificate &certificate)
{
    stop();
    if (!certificate.isValid()) {
        d->error = QStringLiteral("no TLS certificate: ") + certificate.errorString();
        return false;
    }
    {
        QMutexLocker lock(&d->state.mutex);
        d->state.tls = true;
        d->state.certificate = certificate.certificate();
        d->state.key = certificate.key();
    }
    d->tls = true;
    if (d->launch(this))
        return true;
    const QString error = d->error;
    stop();
    d->error = error;
    return false;
}

void TestHttpServer::stop()
{
    d->shutdown(thread());
    d->tls = false;
    QMutexLocker lock(&d->state.mutex);
    d->state.resetScripts();
    d->state.records.clear();
    d->state.connections = 0;
    d->state.maxRecordedBody = -1;
    d->state.tls = false;
    d->state.certificate = QSslCertificate();
    d->state.key = QSslKey();
}

bool TestHttpServer::isRunning() const
{
    return d->thread != nullptr;
}

bool TestHttpServer::isTls() const
{
    return d->tls;
}

QString TestHttpServer::errorString() const
{
    return d->error;
}

quint16 TestHttpServer::port() const
{
    return d->port;
}

QUrl TestHttpServer::url(const QString &path) const
{
    return QUrl(QString::fromLatin1(urlBytes(path.toUtf8())));
}

QByteArray TestHttpServer::urlBytes(const QByteArray &path) const
{
    QByteArray p = path;
    if (!p.startsWith('/'))
        p.prepend('/');
    return (d->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + QByteArray::number(d->port) + p;
}

void TestHttpServer::setReply(const QByteArray &target, const HttpReply &reply)
{
    setReply(QByteArray(), target, reply);
}

void TestHttpServer::setReply(
    const QByteArray &method, const QByteArray &target, const HttpReply &reply)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.fixed.insert(ReplyKey { method, target }, reply);
}

void TestHttpServer::enqueueReply(const QByteArray &target, const HttpReply &reply)
{
    enqueueReply(QByteArray(), target, reply);
}

void TestHttpServer::enqueueReply(
    const QByteArray &method, const QByteArray &target, const HttpReply &reply)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.queued[ReplyKey { method, target }].append(reply);
}

void TestHttpServer::setDefaultReply(const HttpReply &reply)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.defaultReply = reply;
}

void TestHttpServer::setHandler(Handler handler)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.handler = std::move(handler);
}

void TestHttpServer::addRedirectChain(
    const QList<QByteArray> &paths, int code, const HttpReply &finalReply)
{
    for (int i = 0; i + 1 < paths.size(); ++i)
        setReply(paths.at(i), HttpReply::redirect(code, urlBytes(paths.at(i + 1))));
    if (!paths.isEmpty())
        setReply(paths.last(), finalReply);
}

void TestHttpServer::addRedirectLoop(const QByteArray &from, const QByteArray &to, int code)
{
    setReply(from, HttpReply::redirect(code, urlBytes(to)));
    setReply(to, HttpReply::redirect(code, urlBytes(from)));
}

void TestHttpServer::clearReplies()
{
    QMutexLocker lock(&d->state.mutex);
    d->state.resetScripts();
}

void TestHttpServer::releaseStalls()
{
    if (!d->listener)
        return;
    ServerListener *listener = d->listener;
    QMetaObject::invokeMethod(
        listener, [listener] { listener->releaseStalls(); }, Qt::QueuedConnection);
}

void TestHttpServer::closeConnections()
{
    if (!d->listener)
        return;
    ServerListener *listener = d->listener;
    if (QThread::currentThread() == d->thread)
        listener->closeConnections();
    else
        QMetaObject::invokeMethod(
            listener, [listener] { listener->closeConnections(); }, Qt::BlockingQueuedConnection);
}

QList<HttpRequestRecord> TestHttpServer::requests() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.records;
}

int TestHttpServer::requestCount() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.records.size();
}

HttpRequestRecord TestHttpServer::request(int i) const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.records.value(i);
}

HttpRequestRecord TestHttpServer::lastRequest() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.records.isEmpty() ? HttpRequestRecord() : d->state.records.last();
}

bool TestHttpServer::waitForRequests(int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        {
            QMutexLocker lock(&d->state.mutex);
            if (d->state.records.size() >= count)
                return true;
            if (deadline.hasExpired())
                return false;
            d->state.arrived.wait(&d->state.mutex, 2);
            if (d->state.records.size() >= count)
                return true;
        }
        // The client usually runs on this thread and needs its event loop
        // to send the request at all.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void TestHttpServer::setMaxRecordedBodySize(qint64 bytes)
{
    QMutexLocker lock(&d->state.mutex);
    d->state.maxRecordedBody = bytes;
}

void TestHttpServer::clearRequests()
{
    QMutexLocker lock(&d->state.mutex);
    d->state.records.clear();
}

int TestHttpServer::connectionCount() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.connections;
}

int TestHttpServer::openConnectionCount() const
{
    QMutexLocker lock(&d->state.mutex);
    return d->state.openConnections;
}

} // namespace NuvTest

#include "testhttpserver.moc"
