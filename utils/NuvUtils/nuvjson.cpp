// SPDX-License-Identifier: MIT
//
// Implementation notes: the scanner follows JSON's structure only as far as
// it needs to find each object's members and their names (strings decoded,
// numbers and literals skipped up to the next delimiter); whether the text is
// valid JSON stays Qt's decision. On anything unexpected it gives up and the
// original text goes to Qt unchanged.
#include "nuvjson_p.h"

#include <QHash>
#include <QString>
#include <QVector>

#include <algorithm>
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

    // A string at m_p (on its opening quote), decoded into @p out.
    bool string(QString &out)
    {
        ++m_p;
        const char *run = m_p;
        while (!atEnd()) {
            const char c = *m_p;
            if (c == '"') {
                out += QString::fromUtf8(run, int(m_p - run));
                ++m_p;
                return true;
            }
            if (c != '\\') {
                ++m_p;
                continue;
            }
            out += QString::fromUtf8(run, int(m_p - run));
            if (m_end - m_p < 2)
                return false;
            const char e = m_p[1];
            m_p += 2;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += QLatin1Char(e);
                break;
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u': {
                if (m_end - m_p < 4)
                    return false;
                int unit = 0;
                for (int k = 0; k < 4; ++k) {
                    const int h = hexValue(m_p[k]);
                    if (h < 0)
                        return false;
                    unit = unit * 16 + h;
                }
                m_p += 4;
                out += QChar(ushort(unit));
                break;
            }
            default:
                return false;
            }
            run = m_p;
        }
        return false;
    }

    // A number or literal: everything up to the next delimiter.
    bool scalar()
    {
        const char *start = m_p;
        while (!atEnd() && *m_p != ',' && *m_p != ']' && *m_p != '}' && *m_p != ' ' && *m_p != '\t'
            && *m_p != '\n' && *m_p != '\r')
            ++m_p;
        return m_p > start;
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
