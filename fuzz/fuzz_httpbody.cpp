// SPDX-License-Identifier: MIT
//
// The fuzz entry of the HTTP body reader: the same body fed whole and in
// pieces must get the same verdict and the same bytes; a payload the entry
// compresses itself (gzip, zlib or raw deflate, optionally repeated into a
// small bomb) must come back exactly, or be refused as too large when it
// is over the limit.
//
// Input: byte 0 chooses the mode, byte 1 the limit, byte 2 the piece sizes;
// the rest is the body (or the payload to compress).
#include "fuzz_entries.h"

#include "HttpClient_p.h"

#include <QByteArray>
#include <QNetworkReply>

#include <cstdio>
#include <cstdlib>

#include <zlib.h>

namespace {

[[noreturn]] void failBody(const QString &what)
{
    std::fprintf(stderr, "nuvfuzz httpbody: %s\n", qPrintable(what));
    std::abort();
}

QByteArray deflated(const QByteArray &data, int windowBits)
{
    z_stream z {};
    if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return result == Z_STREAM_END ? out : QByteArray();
}

struct Verdict {
    bool ok = false;
    int error = 0;
    QByteArray body;
};

// Feeds @p body in pieces whose sizes come from @p seed (0: whole).
Verdict read(const QByteArray &encoding, const QByteArray &body, qint64 limit, uint seed)
{
    HttpBodyReader reader(limit);
    reader.setEncoding(encoding);
    bool ok = true;
    uint state = seed;
    for (int at = 0; ok && at < body.size();) {
        int piece = body.size() - at;
        if (seed != 0) {
            state = state * 1103515245u + 12345u;
            piece = qMin(piece, int(1 + (state >> 16) % 97));
        }
        ok = reader.feed(body.mid(at, piece));
        at += piece;
    }
    ok = ok && reader.finish();
    if (ok != !reader.failed())
        failBody(QStringLiteral("verdict and failed() disagree"));
    if (!ok && !reader.body().isEmpty())
        failBody(QStringLiteral("a refused body kept its bytes"));
    return { ok, reader.errorCode(), reader.body() };
}

} // namespace

void NuvFuzz::httpBody(const QByteArray &input)
{
    if (input.size() < 3)
        return;
    const uchar mode = uchar(input.at(0));
    const qint64 limit = uchar(input.at(1)) == 0 ? qint64(1) << 20 : uchar(input.at(1)) * 64;
    const uint seed = uchar(input.at(2)) | 1u;
    static const char *const encodings[] = { "identity", "gzip", "deflate", "x-gzip" };
    QByteArray encoding = encodings[mode & 3];
    QByteArray payload = input.mid(3);
    QByteArray body = payload;
    const bool roundTrip = mode & 4;
    if (roundTrip) {
        // A small bomb: the payload repeated up to 256 times (at most about
        // 1 MiB inflated) compresses to little.
        if (mode & 8)
            payload = payload.repeated(1 + (mode >> 4) * 17);
        static const int bits[] = { 31, 15, -15 };
        const int windowBits = bits[(mode >> 4) % 3];
        encoding = windowBits == 31 ? "gzip" : "deflate";
        body = deflated(payload, windowBits);
        if (body.isEmpty())
            return;
    }
    const Verdict whole = read(encoding, body, limit, 0);
    const Verdict pieces = read(encoding, body, limit, seed);
    if (whole.ok != pieces.ok || whole.error != pieces.error || whole.body != pieces.body)
        failBody(QStringLiteral("whole %1/%2, in pieces %3/%4")
                     .arg(whole.ok)
                     .arg(whole.error)
                     .arg(pieces.ok)
                     .arg(pieces.error));
    if (roundTrip) {
        const bool fits = payload.size() <= limit;
        if (fits && (!whole.ok || whole.body != payload))
            failBody(QStringLiteral("a compressed payload did not come back"));
        if (!fits && whole.error != QNetworkReply::UnknownContentError)
            failBody(QStringLiteral("a payload over the limit was not refused as too large"));
    }
}
