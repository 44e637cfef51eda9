// SPDX-License-Identifier: MIT
//
// Implementation notes: the scanner checks JSON's grammar strictly (numbers,
// literals, escapes, UTF-8, no raw control characters) while it collects each
// object's member names; on anything it does not accept it gives up and the
// original text goes to Qt unchanged. So a member is only ever left out of
// text that is valid JSON, where Qt would have dropped it too; the rest of
// the verdict stays Qt's.
#include "nuvjson_p.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Qt refuses deeper nesting anyway; the bound keeps the recursion small.
constexpr int s_maxDepth = 1030;

class Scanner {
public:
    explicit Scanner(const QByteArray &json)
        : m_begin(json.constData())
        , m_p(json.constData())
        , m_end(json.constData() + json.size())
    {
    }

    bool run()
    {
        skipSpace();
        return value(0);
    }
    // Spans [first, second) to leave out, in no particular order.
    QVector<QPair<int, int>> cuts;

private:
    int offset() const { return int(m_p - m_begin); }
    bool atEnd() const { return m_p >= m_end; }

    void skipSpace()
    {
        while (!atEnd() && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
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

    // Four hex digits at m_p as one UTF-16 unit, or -1.
    int unit()
    {
        if (m_end - m_p < 4)
            return -1;
        int value = 0;
        for (int k = 0; k < 4; ++k) {
            const int h = hexValue(m_p[k]);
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
        const int first = unit();
        if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF))
            return false;
        out += QChar(ushort(first));
        if (first < 0xD800 || first > 0xDBFF)
            return true;
        // A high surrogate must come with its low half.
        if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
            return false;
        m_p += 2;
        const int second = unit();
        if (second < 0xDC00 || second > 0xDFFF)
            return false;
        out += QChar(ushort(second));
        return true;
    }

    // A string at m_p (on its opening quote), decoded into @p out. Only
    // strictly valid strings pass: no raw control characters, valid UTF-8.
    bool string(QString &out)
    {
        ++m_p;
        const char *run = m_p;
        while (!atEnd()) {
            const uchar c = uchar(*m_p);
            if (c == '"' || c == '\\') {
                out += QString::fromUtf8(run, int(m_p - run));
                ++m_p;
                if (c == '"')
                    return true;
                if (!escape(out))
                    return false;
                run = m_p;
                continue;
            }
            if (c < 0x20)
                return false;
            const int length = utf8Length();
            if (length == 0)
                return false;
            m_p += length;
        }
        return false;
    }

    bool digits()
    {
        const char *start = m_p;
        while (!atEnd() && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p > start;
    }

    // A number in JSON's grammar, or true, false or null.
    bool scalar()
    {
        for (const char *word : { "true", "false", "null" }) {
            const qptrdiff n = qptrdiff(std::strlen(word));
            if (m_end - m_p >= n && std::memcmp(m_p, word, size_t(n)) == 0) {
                m_p += n;
                return true;
            }
        }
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
        return true;
    }

    bool value(int depth)
    {
        if (atEnd() || depth > s_maxDepth)
            return false;
        switch (*m_p) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"': {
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
        for (;;) {
            skipSpace();
            if (atEnd() || *m_p != '"')
                return false;
            Member member { QString(), offset() };
            if (!string(member.name))
                return false;
            skipSpace();
            if (atEnd() || *m_p++ != ':')
                return false;
            skipSpace();
            if (!value(depth))
                return false;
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
        markReplaced(members);
        return true;
    }

    // A member replaced by a later one of the same name goes, with the
    // separator after it, up to where the next member starts.
    void markReplaced(const QVector<Member> &members)
    {
        if (members.size() < 2)
            return;
        QHash<QString, int> last;
        for (int i = 0; i < members.size(); ++i)
            last.insert(members.at(i).name, i);
        if (last.size() == members.size())
            return;
        for (int i = 0; i < members.size(); ++i) {
            if (last.value(members.at(i).name) != i)
                cuts.append({ members.at(i).start, members.at(i + 1).start });
        }
    }

    const char *m_begin;
    const char *m_p;
    const char *m_end;
};

} // namespace

QByteArray NuvJson::withoutReplacedMembers(const QByteArray &json)
{
    Scanner scanner(json);
    if (!scanner.run() || scanner.cuts.isEmpty())
        return json;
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
    return out;
}

QJsonDocument NuvJson::parse(const QByteArray &json, QJsonParseError *error)
{
    try {
        return QJsonDocument::fromJson(withoutReplacedMembers(json), error);
    } catch (const std::bad_alloc &) {
        if (error) {
            error->error = QJsonParseError::DocumentTooLarge;
            error->offset = 0;
        }
        return QJsonDocument();
    }
}
