// SPDX-License-Identifier: MIT
//
// Implementation notes: Qt's parser is lenient (raw control characters,
// unknown escapes, "1." and ".5" pass) and leaks even when it fails later in
// the text. So the scanner walks the structure leniently, at least as far as
// Qt gets, and collects each object's member names. A replaced member is
// left out only when its own text is strictly valid JSON (which Qt accepts
// too), so the verdict on the rest stays Qt's and the document is the one Qt
// would build. Text with replaced members that the scanner cannot follow, or
// whose replaced members are not strictly valid, is refused outright: Qt
// would leak on it.
#include "nuvjson_p.h"

#include "nuvhex_p.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Qt refuses deeper nesting anyway; the bound keeps the recursion small.
constexpr int s_maxDepth = 1030;
// Qt sorts an object's members with std::sort, which is stable only up to
// this many elements (libstdc++'s insertion-sort threshold).
constexpr int s_qtStableSortMembers = 16;

class Scanner {
public:
    Scanner(const char *begin, const char *end, bool strict)
        : m_begin(begin)
        , m_p(begin)
        , m_end(end)
        , m_strict(strict)
    {
    }

    // The whole text: one value (after Qt's optional byte-order mark).
    bool run()
    {
        if (m_end - m_p >= 3 && std::memcmp(m_p, "\xEF\xBB\xBF", 3) == 0)
            m_p += 3;
        skipSpace();
        return value(0);
    }
    // One member, name and value, and nothing after it.
    bool member()
    {
        QString name;
        if (atEnd() || *m_p != '"' || !string(name))
            return false;
        skipSpace();
        if (atEnd() || *m_p++ != ':')
            return false;
        skipSpace();
        if (!value(0))
            return false;
        skipSpace();
        return atEnd();
    }

    // Spans [first, second) to leave out, in no particular order.
    QVector<QPair<int, int>> cuts;
    bool replaced = false; ///< some member is replaced by a later one
    bool refused = false; ///< and it cannot be left out safely
    bool wide = false; ///< an object with a replaced member is over Qt's stable sort
    int deepest = 0;

private:
    int offset() const { return int(m_p - m_begin); }
    bool atEnd() const { return m_p >= m_end; }

    void skipSpace()
    {
        while (!atEnd() && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    // The length of the UTF-8 sequence at m_p when it is a valid one (no
    // overlong forms, surrogates or code points above U+10FFFF), else 0.
    int utf8Length() const
    {
        const auto *u = reinterpret_cast<const uchar *>(m_p);
        const qptrdiff left = m_end - m_p;
        const auto cont = [&](int k) { return k < left && (u[k] & 0xC0) == 0x80; };
        if (u[0] < 0x80)
            return 1;
        if (u[0] >= 0xC2 && u[0] <= 0xDF)
            return cont(1) ? 2 : 0;
        if (u[0] >= 0xE0 && u[0] <= 0xEF) {
            if (!cont(1) || !cont(2))
                return 0;
            const uint cp = (uint(u[0] & 0x0F) << 12) | (uint(u[1] & 0x3F) << 6);
            return (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) ? 0 : 3;
        }
        if (u[0] >= 0xF0 && u[0] <= 0xF4) {
            if (!cont(1) || !cont(2) || !cont(3))
                return 0;
            const uint cp = (uint(u[0] & 0x07) << 18) | (uint(u[1] & 0x3F) << 12);
            return (cp < 0x10000 || cp > 0x10FFFF) ? 0 : 4;
        }
        return 0;
    }

    // The valid UTF-8 sequence of @p length at m_p, decoded by hand:
    // QString::fromUtf8 would drop a byte-order mark, which Qt's parser
    // keeps in a name.
    void appendUtf8(QString &out, int length) const
    {
        const auto *u = reinterpret_cast<const uchar *>(m_p);
        static const uchar leadMask[] = { 0, 0x7F, 0x1F, 0x0F, 0x07 };
        uint cp = u[0] & leadMask[length];
        for (int k = 1; k < length; ++k)
            cp = (cp << 6) | (u[k] & 0x3F);
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(ushort(cp));
        }
    }

    // Four hex digits at m_p as one UTF-16 unit, or -1.
    int unit()
    {
        if (m_end - m_p < 4)
            return -1;
        int value = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = NuvHex::digitValue(uchar(m_p[k]));
            if (h < 0)
                return -1;
            value = value * 16 + h;
        }
        m_p += 4;
        return value;
    }

    // The escape after a backslash (m_p past it), appended to @p out.
    bool escape(QString &out)
    {
        if (atEnd())
            return false;
        const char e = *m_p++;
        static const char simple[] = "\"\\/bfnrt";
        static const char meant[] = "\"\\/\b\f\n\r\t";
        if (const char *hit = e ? std::strchr(simple, e) : nullptr) {
            out += QLatin1Char(meant[hit - simple]);
            return true;
        }
        if (e != 'u')
            return false;
        // Lone surrogates pass: Qt reads them as the unit they name and
        // writes them so itself.
        const int first = unit();
        if (first < 0)
            return false;
        out += QChar(ushort(first));
        return true;
    }

    // A string at m_p (on its opening quote), decoded into @p out. Only
    // strictly valid strings pass: no raw control characters, valid UTF-8.
    bool string(QString &out)
    {
        if (!m_strict)
            return lenientString(out);
        ++m_p;
        while (!atEnd()) {
            const uchar c = uchar(*m_p);
            if (c == '"' || c == '\\') {
                ++m_p;
                if (c == '"')
                    return true;
                if (!escape(out))
                    return false;
                continue;
            }
            if (c < 0x20)
                return false;
            const int length = utf8Length();
            if (length == 0)
                return false;
            appendUtf8(out, length);
            m_p += length;
        }
        return false;
    }

    // Qt's way: anything up to an unescaped quote; the backslash hides the
    // byte after it.
    bool skipLenientString()
    {
        ++m_p;
        while (!atEnd() && *m_p != '"')
            m_p += (*m_p == '\\' && m_end - m_p > 1) ? 2 : 1;
        if (atEnd())
            return false;
        ++m_p;
        return true;
    }

    bool lenientString(QString &out)
    {
        const char *start = m_p + 1;
        if (!skipLenientString())
            return false;
        // A strictly valid name is compared decoded, as Qt compares it
        // ("d\u0061ta" is "data"). Qt also reads names JSON does not allow
        // (unknown escapes, control characters) and may take one for another
        // name: see object().
        // Plain ASCII without escapes (nearly every name) decodes to itself.
        const char *close = m_p - 1;
        if (std::all_of(start, close,
                [](char c) { return uchar(c) >= 0x20 && uchar(c) < 0x80 && c != '\\'; })) {
            out = QString::fromLatin1(start, int(close - start));
            return true;
        }
        Scanner strict(start - 1, m_p, true);
        QString decoded;
        if (strict.string(decoded) && strict.atEnd()) {
            out = decoded;
        } else {
            out = QString::fromLatin1(start, int(m_p - 1 - start));
            m_lenientName = true;
        }
        return true;
    }

    bool digits()
    {
        const char *start = m_p;
        while (!atEnd() && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p > start;
    }

    // A number in JSON's grammar that Qt can hold (finite), or true, false or
    // null; not strict: anything up to the next delimiter.
    bool scalar()
    {
        if (!m_strict) {
            const char *start = m_p;
            while (!atEnd() && !std::strchr(",]} \t\n\r", *m_p))
                ++m_p;
            return m_p > start;
        }
        for (const char *word : { "true", "false", "null" }) {
            const qptrdiff n = qptrdiff(std::strlen(word));
            if (m_end - m_p >= n && std::memcmp(m_p, word, size_t(n)) == 0) {
                m_p += n;
                return true;
            }
        }
        const char *start = m_p;
        if (!atEnd() && *m_p == '-')
            ++m_p;
        if (!atEnd() && *m_p == '0')
            ++m_p;
        else if (atEnd() || *m_p < '1' || *m_p > '9' || !digits())
            return false;
        if (!atEnd() && *m_p == '.') {
            ++m_p;
            if (!digits())
                return false;
        }
        if (!atEnd() && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (!atEnd() && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return false;
        }
        return std::isfinite(std::strtod(QByteArray(start, int(m_p - start)).constData(), nullptr));
    }

    bool value(int depth)
    {
        if (atEnd() || depth > s_maxDepth)
            return false;
        deepest = std::max(deepest, depth);
        switch (*m_p) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"': {
            // A string value is only passed over when lenient: decoding it
            // (as names are) would be thrown away.
            if (!m_strict)
                return skipLenientString();
            QString ignored;
            return string(ignored);
        }
        default:
            return scalar();
        }
    }

    bool array(int depth)
    {
        ++m_p;
        skipSpace();
        if (!atEnd() && *m_p == ']') {
            ++m_p;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (atEnd())
                return false;
            if (*m_p == ']') {
                ++m_p;
                return true;
            }
            if (*m_p++ != ',')
                return false;
        }
    }

    struct Member {
        QString name;
        int start; // the name's opening quote
        int end; // just after the value
    };

    bool object(int depth)
    {
        ++m_p;
        skipSpace();
        if (!atEnd() && *m_p == '}') {
            ++m_p;
            return true;
        }
        QVector<Member> members;
        bool lenientName = false;
        for (;;) {
            skipSpace();
            if (atEnd() || *m_p != '"')
                return false;
            Member member { QString(), offset(), 0 };
            m_lenientName = false;
            if (!string(member.name))
                return false;
            lenientName = lenientName || m_lenientName;
            skipSpace();
            if (atEnd() || *m_p++ != ':')
                return false;
            skipSpace();
            if (!value(depth))
                return false;
            member.end = offset();
            members.append(std::move(member));
            skipSpace();
            if (atEnd())
                return false;
            if (*m_p == '}') {
                ++m_p;
                break;
            }
            if (*m_p++ != ',')
                return false;
        }
        // Which of several members Qt takes for one name is unknown when a
        // name is outside JSON's syntax: such text is refused.
        if (lenientName && members.size() > 1) {
            replaced = true;
            refused = true;
        }
        markReplaced(members);
        return true;
    }

    static bool hasRepeatedName(const QVector<Member> &members)
    {
        for (int i = 1; i < members.size(); ++i) {
            for (int j = 0; j < i; ++j) {
                if (members.at(i).name == members.at(j).name)
                    return true;
            }
        }
        return false;
    }

    // A member replaced by a later one of the same name goes, with the
    // separator after it, up to where the next member starts; only when its
    // own text is strictly valid, which Qt would accept as well.
    void markReplaced(const QVector<Member> &members)
    {
        if (members.size() < 2)
            return;
        // Small objects, the usual case, are told free of repeated names
        // without building a hash.
        if (members.size() <= 8 && !hasRepeatedName(members))
            return;
        QHash<QString, int> last;
        for (int i = 0; i < members.size(); ++i)
            last.insert(members.at(i).name, i);
        if (last.size() == members.size())
            return;
        replaced = true;
        wide = wide || members.size() > s_qtStableSortMembers;
        for (int i = 0; i < members.size(); ++i) {
            const Member &m = members.at(i);
            if (last.value(m.name) == i)
                continue;
            Scanner strict(m_begin + m.start, m_begin + m.end, true);
            if (!strict.member())
                refused = true;
            cuts.append({ m.start, members.at(i + 1).start });
        }
    }

    const char *m_begin;
    const char *m_p;
    const char *m_end;
    bool m_strict;
    bool m_lenientName = false; // the last name read was outside JSON's syntax
};

// Leaving text out can lower the nesting below Qt's limit; near it, refuse.
constexpr int s_qtDepthMargin = 1000;

} // namespace

NuvJson::Cleaned NuvJson::clean(const QByteArray &json)
{
    Scanner scanner(json.constData(), json.constData() + json.size(), false);
    const bool followed = scanner.run();
    if (!scanner.replaced)
        return { json, Cleaned::Unchanged };
    if (!followed || scanner.refused || scanner.deepest > s_qtDepthMargin)
        return { QByteArray(), Cleaned::Refused };
    QVector<QPair<int, int>> cuts = scanner.cuts;
    std::sort(cuts.begin(), cuts.end());
    QByteArray out;
    out.reserve(json.size());
    int pos = 0;
    for (const auto &cut : cuts) {
        // A cut inside one already made (a nested object of a replaced member).
        if (cut.first < pos)
            continue;
        out.append(json.constData() + pos, cut.first - pos);
        pos = cut.second;
    }
    out.append(json.constData() + pos, json.size() - pos);
    return { out, Cleaned::LeftOut, scanner.wide };
}

QJsonDocument NuvJson::parse(const QByteArray &json, QJsonParseError *error)
{
    try {
        const Cleaned cleaned = clean(json);
        if (cleaned.outcome == Cleaned::Refused) {
            if (error) {
                error->error = QJsonParseError::IllegalValue;
                error->offset = 0;
            }
            return QJsonDocument();
        }
        return QJsonDocument::fromJson(cleaned.text, error);
    } catch (const std::bad_alloc &) {
        if (error) {
            error->error = QJsonParseError::DocumentTooLarge;
            error->offset = 0;
        }
        return QJsonDocument();
    }
}
