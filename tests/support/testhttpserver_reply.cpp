// SPDX-License-Identifier: MIT
//
// Scripted replies and request records: the makers and modifiers of
// HttpReply, the record accessors, and how a request picks its reply.
#include "testhttpserver_p.h"

#include <zlib.h>

namespace NuvTest {

// Builds replies as plain values that the connection later interprets, and chooses one per
// request. The static makers fill body and headers, and the modifiers set fault and framing fields
// and return the same object for chaining. ServerState::scripted() then matches a recorded request
// against queued and fixed replies. Header lookups ignore case and share findHeader(), whose null
// result marks an absent header.
QByteArray findHeader(const HttpHeaderList &headers, const QByteArray &name)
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

// Tells a header that is present but empty from one that is absent, without relying on null
// against empty arrays.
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
        // The pointer refers into this record's parts, so it is valid only while the record lives
        // and the list is unchanged. With duplicate names the first part wins.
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
    // Only the size is stored. The pump makes the bytes with patternData() as it sends, so a huge
    // reply costs no memory here.
    r.generatedSize = qMax<qint64>(0, size);
    return r;
}

HttpReply HttpReply::rawBytes(const QByteArray &bytes)
{
    HttpReply r;
    r.raw = bytes;
    return r;
}

// A deflate stream of zeros is one block repeated: each block is flushed
// with Z_FULL_FLUSH, so it ends byte-aligned and refers to nothing before it.
HttpReply HttpReply::gzipBomb(qint64 inflatedSize)
{
    // Compresses 1 MiB of zeros once and repeats the result. A size of 2621440 gives two whole
    // blocks and a tail of 524288 zeros, so memory use follows the compressed size, not the
    // inflated one.
    const qint64 blockSize = 1 << 20;
    const QByteArray zeros(int(blockSize), '\0');
    z_stream z {};
    // Negative window bits select raw deflate without a zlib wrapper, as the gzip header and
    // trailer are added by hand below.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return status(500, "no zlib");
    auto deflateSome = [&z](const QByteArray &in, int flush) {
        // For a full block this is 10485 + 4096 = 14581 bytes. Zeros shrink about a thousandfold,
        // so a single deflate() call has room to finish.
        QByteArray out(int(in.size() / 100 + 4096), Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
        z.avail_in = uInt(in.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, flush);
        out.truncate(out.size() - int(z.avail_out));
        return out;
    };
    const QByteArray block = deflateSome(zeros, Z_FULL_FLUSH);
    const qint64 blocks = inflatedSize / blockSize;
    // Run even when the remainder is 0, because Z_FINISH writes the final block that ends the
    // stream.
    const QByteArray tail = deflateSome(zeros.left(int(inflatedSize % blockSize)), Z_FINISH);
    deflateEnd(&z);

    const uLong blockCrc
        = crc32(0, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(blockSize));
    uLong crc = 0;
    // The checksum of the whole is combined from that of one block, so the inflated data never has
    // to exist or be scanned.
    for (qint64 i = 0; i < blocks; ++i)
        crc = crc32_combine(crc, blockCrc, z_off_t(blockSize));
    crc = crc32_combine(crc,
        crc32(
            0, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(inflatedSize % blockSize)),
        z_off_t(inflatedSize % blockSize));

    HttpReply r = ok(QByteArray(), "application/octet-stream");
    r.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    r.body = QByteArray::fromHex("1f8b0800000000000003");
    // The 18 extra bytes are the 10-byte gzip header and the 8-byte trailer.
    r.body.reserve(int(blocks * block.size() + tail.size() + 18));
    for (qint64 i = 0; i < blocks; ++i)
        r.body += block;
    r.body += tail;
    // The trailer holds the CRC and the inflated size modulo 2^32, lowest byte first: 2621440 is
    // 0x280000 and is written as 00 00 28 00.
    const quint32 words[] = { quint32(crc), quint32(quint64(inflatedSize) & 0xffffffffu) };
    for (quint32 w : words) {
        for (int b = 0; b < 4; ++b)
            r.body += char((w >> (8 * b)) & 0xff);
    }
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
    // At least 1, since a chunk size of 0 would announce the end of the body and the pump would
    // never advance.
    chunkSize = qMax(1, chunkBytes);
    return *this;
}

HttpReply &HttpReply::withoutContentLength()
{
    // No length is computed for such a reply, so the connection closes after it to mark the end.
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
    // Waited out before anything is sent, the head included; zero or less means no delay.
    delayMs = ms;
    return *this;
}

HttpReply &HttpReply::withStall(qint64 afterBytes, int ms)
{
    // Counts body bytes, without head or chunk framing. A negative ms stalls until releaseStall().
    // The stall takes place only if body bytes remain after that point.
    stallAfter = afterBytes;
    stallMs = ms;
    return *this;
}

HttpReply &HttpReply::withDropAfter(qint64 afterBytes, bool reset)
{
    dropAfter = afterBytes;
    // With reset the client sees a connection reset, otherwise an orderly close after the buffered
    // bytes. A negative offset means no drop.
    dropWithReset = reset;
    return *this;
}

HttpReply &HttpReply::withRate(qint64 rate)
{
    // Applies to body bytes only; zero or less means unlimited.
    bytesPerSecond = rate;
    return *this;
}

QByteArray reasonPhrase(int code)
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

void ServerState::resetScripts()
{
    // Clears only the scripting; records, counters and TLS settings stay. A request that has
    // already copied the handler still uses the old one.
    fixed.clear();
    queued.clear();
    defaultReply = HttpReply::status(404, "not found");
    handler = nullptr;
}

HttpReply ServerState::scripted(const HttpRequestRecord &r)
{
    // The full target is tried completely before the bare path. For GET "/a?x=1" the order is
    // queued then fixed for "/a?x=1", then queued then fixed for "/a", each with GET before any
    // method. So a fixed reply for the full target beats a queued one for the path.
    QList<QByteArray> targets { r.target };
    if (r.path != r.target)
        targets.append(r.path);
    for (const QByteArray &t : targets) {
        for (const QByteArray &m : { r.method, QByteArray() }) {
            auto it = queued.find(ReplyKey { m, t });
            if (it != queued.end() && !it->isEmpty()) {
                // Taken out before the erase, which invalidates the iterator. Queued replies are
                // used once, in order; when the list is empty, the fixed reply for the same target
                // takes over.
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

} // namespace NuvTest
