// SPDX-License-Identifier: MIT
//
// multipart/form-data parsing of recorded request bodies, and the header
// lines shared with the request parser.
#include "testhttpserver_p.h"

namespace NuvTest {

// Turns header blocks and multipart bodies into lists by plain byte searches. parseMultipart()
// gets the boundary from Content-Type through headerParam(), which relies on splitParams() and
// unquote(), then walks from delimiter to delimiter and reads each part's headers with
// parseHeaderLines(). Malformed input ends the walk without an error: parts found so far stay, and
// multipartValid is set only at the closing delimiter.
static QByteArray unquote(QByteArray v)
{
    v = v.trimmed();
    if (v.size() >= 2 && v.startsWith('"') && v.endsWith('"')) {
        QByteArray out;
        for (int i = 1; i < v.size() - 1; ++i) {
            // Drops the backslash and keeps the character after it. A backslash right before the
            // closing quote has nothing to escape and is kept.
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
        // The escape is copied whole, so an escaped quote doesn't flip the quoted state; unquote()
        // removes the backslash later.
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
    // Starts at 1 because entry 0 is the value itself, such as "form-data". When the key is
    // absent, *out is left untouched.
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

HttpHeaderList parseHeaderLines(const QByteArray &block)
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

void parseMultipart(HttpRequestRecord *r)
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
        // For boundary "b" and body "--b", CRLF, CRLF, "hi", CRLF, "--b--", pos starts at 3, the
        // data spans 7 to 8, and pos then becomes 9 + 2 + 3 = 14, where "--" ends the walk.
        if (body.mid(pos, 2) == "--") {
            r->multipartValid = true;
            return;
        }
        if (body.mid(pos, 2) != "\r\n")
            return;
        pos += 2;
        HttpFormPart part;
        int dataStart;
        // An empty line right after the delimiter means a part without headers. Searching for the
        // double CRLF here would run on into the data.
        if (body.mid(pos, 2) == "\r\n") {
            dataStart = pos + 2;
        } else {
            const int headEnd = body.indexOf("\r\n\r\n", pos);
            if (headEnd < 0)
                return;
            part.headers = parseHeaderLines(body.mid(pos, headEnd - pos));
            dataStart = headEnd + 4;
        }
        // The CRLF before a delimiter belongs to the delimiter, so it is left out of the data.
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

} // namespace NuvTest
