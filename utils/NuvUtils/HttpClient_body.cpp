// SPDX-License-Identifier: MIT
//
// The bounded reading of an API reply body.
//
// Left to itself, Qt asks for gzip and inflates a compressed reply whole in
// memory before the client sees a byte, so a small reply can grow to
// gigabytes. The client therefore asks for compression itself (which turns
// Qt's inflation off), drains the reply as it arrives and inflates here,
// with zlib, into a body that never grows past the limit.
#include "HttpClient_p.h"

#include <QCoreApplication>

#include <zlib.h>

#include <algorithm>
#include <new>

namespace {

// Output slice per inflate() call: large enough to keep calls few, small
// enough to check the limit often.
constexpr int kInflateSlice = 64 * 1024;

// Below QByteArray's own maximum, whatever a caller asks for.
constexpr qint64 kHardBodyLimit = qint64(1) << 30;

std::atomic<qint64> s_maximumBodySize { qint64(16) << 20 };

} // namespace

struct HttpBodyReader::Inflater {
    z_stream stream {};
    bool ready = false;
    bool ended = false;
    bool gzip = false;

    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
    bool start(int windowBits)
    {
        stream = z_stream {};
        ready = inflateInit2(&stream, windowBits) == Z_OK;
        return ready;
    }
};

HttpBodyReader::HttpBodyReader(qint64 limit)
    : m_limit(std::min(limit, kHardBodyLimit))
{
}

HttpBodyReader::~HttpBodyReader() = default;

qint64 HttpBodyReader::defaultLimit()
{
    return s_maximumBodySize.load();
}

void HttpBodyReader::setDefaultLimit(qint64 bytes)
{
    s_maximumBodySize = std::clamp<qint64>(bytes, 0, kHardBodyLimit);
}

void HttpBodyReader::setEncoding(const QByteArray &contentEncoding)
{
    const QByteArray e = contentEncoding.trimmed().toLower();
    if (e == "gzip" || e == "x-gzip")
        m_mode = Gzip;
    else if (e == "deflate")
        m_mode = Deflate;
    else
        m_mode = Identity;
}

bool HttpBodyReader::fail(Failure failure)
{
    if (m_failure == None)
        m_failure = failure;
    m_body = QByteArray();
    m_pending = QByteArray();
    m_inflater.reset();
    return false;
}

bool HttpBodyReader::append(const char *data, qint64 size)
{
    if (size <= 0)
        return true;
    if (m_body.size() + size > m_limit)
        return fail(TooLarge);
    try {
        m_body.append(data, int(size));
    } catch (const std::bad_alloc &) {
        return fail(OutOfMemory);
    }
    return true;
}

bool HttpBodyReader::feed(const QByteArray &raw)
{
    if (m_failure != None)
        return false;
    if (m_mode == Identity)
        return append(raw.constData(), raw.size());
    if (!m_inflater) {
        // "deflate" is sent both with and without the zlib header: the
        // first two bytes tell which.
        m_pending += raw;
        if (m_mode == Deflate && m_pending.size() < 2)
            return true;
        m_inflater = std::make_unique<Inflater>();
        m_inflater->gzip = m_mode == Gzip;
        int bits = 15 + 32; // gzip or zlib, told by the header
        if (m_mode == Deflate) {
            const uchar b0 = uchar(m_pending.at(0));
            const uchar b1 = uchar(m_pending.at(1));
            if ((b0 & 0x0f) != 8 || ((b0 << 8) | b1) % 31 != 0)
                bits = -15;
        }
        if (!m_inflater->start(bits))
            return fail(OutOfMemory);
        const QByteArray first = m_pending;
        m_pending = QByteArray();
        return inflateBytes(first);
    }
    return inflateBytes(raw);
}

bool HttpBodyReader::inflateBytes(const QByteArray &raw)
{
    Inflater &inf = *m_inflater;
    inf.stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    inf.stream.avail_in = uInt(raw.size());
    char slice[kInflateSlice];
    for (;;) {
        if (inf.ended) {
            // A gzip body may hold several members; anything after a zlib
            // or raw stream is ignored, as browsers do.
            if (!inf.gzip || inf.stream.avail_in == 0 || inflateReset(&inf.stream) != Z_OK)
                return true;
            inf.ended = false;
        }
        inf.stream.next_out = reinterpret_cast<Bytef *>(slice);
        inf.stream.avail_out = sizeof slice;
        const int result = inflate(&inf.stream, Z_NO_FLUSH);
        if (result == Z_MEM_ERROR)
            return fail(OutOfMemory);
        // What was inflated before the damage counts toward the limit, as it
        // does when it came in an earlier piece: a body over the limit is
        // too large however the network cut it, even when it is broken
        // further on.
        if (!append(slice, qint64(sizeof slice - inf.stream.avail_out)))
            return false;
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
            return fail(BadEncoding);
        if (result == Z_STREAM_END)
            inf.ended = true;
        else if (inf.stream.avail_out != 0)
            return true; // all input taken, nothing more to write out
    }
}

bool HttpBodyReader::finish()
{
    if (m_failure != None)
        return false;
    if (m_mode == Identity)
        return true;
    if (!m_inflater)
        return m_pending.isEmpty() || fail(BadEncoding);
    // An empty body is labelled with its encoding by many servers (a 204, an
    // empty list); with no byte of input there is no stream to be broken.
    if (m_inflater->stream.total_in == 0 && m_body.isEmpty())
        return true;
    // A compressed body cut short would otherwise pass as a shorter one.
    return m_inflater->ended || fail(BadEncoding);
}

int HttpBodyReader::errorCode() const
{
    switch (m_failure) {
    case None:
        return 0;
    case TooLarge:
    case OutOfMemory:
        return QNetworkReply::UnknownContentError;
    case BadEncoding:
        return QNetworkReply::ProtocolFailure;
    }
    return QNetworkReply::UnknownContentError;
}

QString HttpBodyReader::errorString() const
{
    switch (m_failure) {
    case None:
        return QString();
    case TooLarge:
        return QCoreApplication::translate("HttpClient", "reply body larger than %1 bytes")
            .arg(m_limit);
    case OutOfMemory:
        return QCoreApplication::translate("HttpClient", "memory error");
    case BadEncoding:
        return QCoreApplication::translate("HttpClient", "reply body could not be decompressed");
    }
    return QString();
}
