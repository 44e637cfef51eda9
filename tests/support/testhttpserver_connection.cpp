// SPDX-License-Identifier: MIT
//
// One accepted connection: reads requests (keep-alive, pipelined, chunked),
// records them, and sends the scripted reply with its faults. A reply is sent
// by a small pump that writes slices while the socket's write buffer is
// short, so generated bodies are produced as they go out and a slow client
// holds the server back instead of filling memory.
#include "testhttpserver_p.h"

#include <QSslSocket>
#include <QTcpSocket>

#include <sys/socket.h>

namespace NuvTest {

// NUV_TESTSERVER_TRACE=1 logs what each connection reads and the reply heads.
static const bool s_trace = qEnvironmentVariableIsSet("NUV_TESTSERVER_TRACE");

// Drives one client socket as a state machine: parse() takes a request out of m_in, complete()
// records it and picks the reply, sendHead() writes the head and pump() the body, and
// finishReply() either closes or returns to Phase::Head for the next request. m_phase says how far
// the current request has come, while m_wait says why a reply is paused; slices go out only in
// Phase::Replying with Wait::None. Socket signals and the single m_timer restart the work. The
// mutex in ServerState guards what is shared with other threads, and is held only for short
// copies.
ServerConnection::ServerConnection(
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
    // An error can leave the socket unconnected, and then it is handled like a disconnect. Both
    // signals may arrive for one close; onDisconnected() ignores the second because the phase is
    // already Closed. Errors that leave the connection up are ignored here.
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected();
    });
    // One timer serves delay, timed stall and rate limit. m_wait tells onTimer() which one ran
    // out, so two of them can't run at once.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ServerConnection::onTimer);
}

ServerConnection::~ServerConnection()
{
    // Balances the increment in ServerListener::incomingConnection(), so openConnections counts a
    // connection until its object is destroyed, not just until its socket closes.
    QMutexLocker lock(&m_state->mutex);
    --m_state->openConnections;
}

void ServerConnection::releaseStall()
{
    // Timed stalls are left alone, since their timer ends them. m_stallDone is already true here,
    // so the pump goes on past the stall point instead of stopping there again.
    if (m_phase == Phase::Replying && m_wait == Wait::StallForever) {
        m_wait = Wait::None;
        pump();
    }
}

void ServerConnection::closeNow()
{
    // Set before abort(), which can emit disconnected synchronously; onDisconnected() then finds
    // Closed and returns. deleteLater() keeps the object alive for callers still on the stack,
    // such as pump() resetting m_pumping.
    m_phase = Phase::Closed;
    m_socket->abort();
    deleteLater();
}

void ServerConnection::onReadyRead()
{
    // Once the connection is closing, input is read and thrown away, so no further request gets
    // recorded or answered.
    if (m_phase == Phase::Closing || m_phase == Phase::Closed) {
        m_socket->readAll();
        return;
    }
    const QByteArray data = m_socket->readAll();
    if (s_trace)
        qDebug("TestHttpServer connection %d in: %s", m_id,
            data.left(300).toPercentEncoding(" :/?=&;,\"").constData());
    // Input is appended during a reply too. parse() returns early in that phase, and the bytes
    // stay in m_in until finishReply() schedules another parse.
    m_in.append(data);
    parse();
}

void ServerConnection::parse()
{
    if (m_phase == Phase::Head) {
        const int end = m_in.indexOf("\r\n\r\n");
        if (end < 0) {
            // A head that is still unterminated after 1 MiB is refused, which bounds m_in while
            // waiting for the empty line.
            if (m_in.size() > (1 << 20))
                fail();
            return;
        }
        const QByteArray head = m_in.left(end);
        m_in.remove(0, end + 4);
        // A request without headers has no CRLF left once the terminator is cut: "GET / HTTP/1.1"
        // gives lineEnd -1, and the whole head is the request line.
        const int lineEnd = head.indexOf("\r\n");
        const QByteArray requestLine = lineEnd < 0 ? head : head.left(lineEnd);
        const QList<QByteArray> words = requestLine.split(' ');
        // Splitting is strict: a doubled space yields an empty fourth word, and the request gets a
        // 400.
        if (words.size() != 3) {
            fail();
            return;
        }
        m_record = HttpRequestRecord();
        m_record.method = words.at(0);
        m_record.target = words.at(1);
        m_record.version = words.at(2);
        // For "/a?b=1" q is 2, so path is "/a" and query "b=1". The target keeps both, as
        // scripted() looks up the full target before the path.
        const int q = m_record.target.indexOf('?');
        m_record.path = q < 0 ? m_record.target : m_record.target.left(q);
        m_record.query = q < 0 ? QByteArray() : m_record.target.mid(q + 1);
        m_record.headers = parseHeaderLines(lineEnd < 0 ? QByteArray() : head.mid(lineEnd + 2));
        m_record.chunked = m_record.header("Transfer-Encoding").toLower().contains("chunked");
        // Both body counters restart for each request; m_chunkRemaining still holds -2 after an
        // earlier chunked one. Content-Length is looked at only when the body isn't chunked.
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
        // Copied once per request, so a limit changed halfway through a body applies from the next
        // request. The lock ends with this block, which matters because complete() locks the same
        // non-recursive mutex.
        m_maxBody = m_state->maxRecordedBody;
    }
    if (m_phase != Phase::Body)
        return;
    if (!m_record.chunked) {
        // Takes no more than this request's share of the buffer; bytes beyond it belong to the
        // next pipelined request. With no body, n is 0 and the request completes at once.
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

// Counts n bytes at the front of m_in but stores only what fits under m_maxBody; a negative limit
// stores everything. With a limit of 10 and 8 bytes stored, n = 5 appends 2 and still adds 5 to
// bodySize. The caller must have n bytes buffered and removes them afterwards.
void ServerConnection::appendBody(int n)
{
    m_record.bodySize += n;
    const qint64 room = m_maxBody < 0 ? n : qMax<qint64>(0, m_maxBody - m_record.body.size());
    m_record.body.append(m_in.constData(), int(qMin<qint64>(n, room)));
}

// Resumable across reads through m_chunkRemaining: -1 expects a size line, -2 trailers, a positive
// value is data still due, and 0 means the CRLF after the data is due. "5;x=1", "hello", "0" and
// an empty line go through -1, 5, 0, -1, -2 and then return true. False means either more input is
// needed or fail() was called.
bool ServerConnection::parseChunks()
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
        // The CRLF may arrive in a later read. m_chunkRemaining stays 0 until then, so the next
        // call skips the data step and comes straight back here.
        if (m_in.size() < 2)
            return false;
        m_in.remove(0, 2); // CRLF after the chunk data
        m_chunkRemaining = -1;
    }
}

void ServerConnection::fail()
{
    m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    m_phase = Phase::Closing;
    m_socket->disconnectFromHost();
}

void ServerConnection::complete()
{
    // Done before the record is copied into the shared list, so readers see the parts too. It
    // works on the stored body, which maxRecordedBody may have cut short.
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
        // The handler is copied under the lock but called after it is released, so a slow handler
        // doesn't block other users of the state. The record is appended before any reply goes
        // out, so a client that has its answer can count on the record being there.
        handler = m_state->handler;
    }
    m_state->arrived.wakeAll();
    const int index = m_record.index;
    QPointer<TestHttpServer> owner = m_owner;
    // Queued so that the signal is emitted in the owner's thread. The QPointer is checked again
    // there because the owner may be gone by then.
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
    // An empty optional from the handler means it declines, and the scripted replies decide.
    if (!chosen) {
        QMutexLocker lock(&m_state->mutex);
        chosen = m_state->scripted(m_record);
    }
    m_reply = *chosen;
    const QByteArray connectionHeader = m_record.header("Connection").toLower();
    // Raw and close-delimited replies force a close because only the end of the connection marks
    // their end. HTTP/1.0 closes unless the client asks for keep-alive; other versions stay open
    // unless it asks for close.
    m_closeAfter = m_reply.closeAfter || m_reply.closeDelimited || !m_reply.raw.isEmpty()
        || connectionHeader.contains("close")
        || (m_record.version == "HTTP/1.0" && !connectionHeader.contains("keep-alive"));
    m_noBody = m_record.method == "HEAD" || m_reply.statusCode == 204 || m_reply.statusCode == 304
        || (m_reply.statusCode >= 100 && m_reply.statusCode < 200);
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

void ServerConnection::sendHead()
{
    if (!m_reply.raw.isEmpty()) {
        m_socket->write(m_reply.raw);
        m_phase = Phase::Closing;
        m_socket->disconnectFromHost();
        return;
    }
    // Headers set by the reply win over the computed ones, so a test can declare a Content-Length
    // that differs from the body actually sent.
    const bool userLength = !findHeader(m_reply.headers, "Content-Length").isNull();
    const bool userEncoding = !findHeader(m_reply.headers, "Transfer-Encoding").isNull();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(m_reply.statusCode) + ' '
        + (m_reply.reason.isEmpty() ? reasonPhrase(m_reply.statusCode) : m_reply.reason) + "\r\n";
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
    // The head above may declare the full body size while nothing follows it: a HEAD reply has
    // m_size 0, and the pump goes straight to the end.
    m_size = m_noBody ? 0 : m_reply.bodySize();
    pump();
}

void ServerConnection::onTimer()
{
    const Wait was = m_wait;
    // Must be cleared first, as the pump does nothing unless m_wait is None.
    m_wait = Wait::None;
    if (was == Wait::Delay)
        sendHead();
    else if (was == Wait::Stall || was == Wait::Rate)
        pump();
}

void ServerConnection::onBytesWritten()
{
    if (m_phase != Phase::Replying)
        return;
    // A reset drop waits here until Qt's buffer is empty, because abort() would discard what is
    // still in it.
    if (m_wait == Wait::Drain) {
        if (m_socket->bytesToWrite() == 0)
            drop();
        return;
    }
    if (m_wait == Wait::None)
        pump();
}

// A nested call returns at once; the outer loop rechecks phase and wait itself, so no progress is
// lost.
void ServerConnection::pump()
{
    if (m_pumping)
        return;
    m_pumping = true;
    pumpSlices();
    m_pumping = false;
}

// Each round checks stall, drop, end and buffer level in that order, then writes one slice cut to
// the nearest limit. With stallAfter 70000 in a longer body, the slices are 65536 and 4464 bytes,
// so the stall falls on the exact byte. When stall and drop share an offset, the stall comes
// first.
void ServerConnection::pumpSlices()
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
        // Tested before the end of the body, so a drop at exactly the body size still cuts the
        // connection, and a chunked reply loses its final zero chunk. An offset beyond the body is
        // never reached.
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
            // With chunkSize 1000 and 2500 bytes the headers are 3e8, 3e8 and 1f4. m_chunkLeft
            // stays set when the rate limit returns below, so the header isn't written twice.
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
                // A budget covers 50 ms: 1000000 bytes per second gives 50000. It is refilled
                // before the wait, so the timer's pump finds it positive and sends. The first
                // budget goes out without waiting, and the minimum of 1 keeps rates below 20
                // moving.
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

void ServerConnection::drop()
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

void ServerConnection::finishReply()
{
    if (m_reply.chunked && !m_noBody)
        m_socket->write("0\r\n\r\n");
    if (m_closeAfter) {
        m_phase = Phase::Closing;
        m_socket->disconnectFromHost();
        return;
    }
    // A direct parse() would run inside pumpSlices() with m_pumping still set, and the next
    // reply's pump() would return without sending. The queued call runs after the pump has
    // unwound.
    m_phase = Phase::Head;
    m_reply = HttpReply();
    if (!m_in.isEmpty())
        QMetaObject::invokeMethod(this, &ServerConnection::parse, Qt::QueuedConnection);
}

void ServerConnection::onDisconnected()
{
    if (m_phase == Phase::Closed)
        return;
    m_phase = Phase::Closed;
    m_timer.stop();
    deleteLater();
}

} // namespace NuvTest
