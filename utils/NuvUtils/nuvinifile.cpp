// SPDX-License-Identifier: MIT
//
// Implementation notes: reading follows QSettings' INI reader (lines, quotes
// that may span lines, ";" comments, backslash escapes with octal and hex
// forms, unquoted commas making lists, "%XX"/"%UXXXX" in keys), with one
// change everywhere a byte is looked at: a GBK character is one unit, so its
// second byte is never taken for a backslash. Writing follows QSettings' INI
// writer without a codec, which escapes every character outside ASCII.
#include "nuvinifile_p.h"

#include "nuvhex_p.h"

#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSaveFile>
#include <QSize>
#include <QTextCodec>

namespace {

bool inRange(uchar c, uchar low, uchar high)
{
    return c >= low && c <= high;
}

// Bytes of the character at @p p: 2 for a GBK pair, 4 for a GB18030
// four-byte sequence, else 1.
int charLength(const char *p, const char *end)
{
    const uchar c = uchar(p[0]);
    if (!inRange(c, 0x81, 0xFE) || end - p < 2)
        return 1;
    const uchar t = uchar(p[1]);
    if (inRange(t, 0x40, 0x7E) || inRange(t, 0x80, 0xFE))
        return 2;
    if (inRange(t, 0x30, 0x39) && end - p >= 4 && inRange(uchar(p[2]), 0x81, 0xFE)
        && inRange(uchar(p[3]), 0x30, 0x39))
        return 4;
    return 1;
}

QTextCodec *gbk()
{
    static QTextCodec *codec = QTextCodec::codecForName("GBK");
    return codec;
}

QTextCodec *gb18030()
{
    static QTextCodec *codec = QTextCodec::codecForName("GB18030");
    return codec;
}

// Decodes the bytes [begin, end) of a value as Qt decodes a run of them,
// with one GBK decoder call (a lead byte without its second byte gives
// nothing), except that GB18030's four-byte sequences are taken as such.
void appendRun(QString &out, const char *begin, const char *end)
{
    const char *segment = begin;
    const auto flush = [&](const char *upTo) {
        if (upTo > segment && gbk())
            out += gbk()->toUnicode(segment, int(upTo - segment));
    };
    for (const char *p = begin; p < end;) {
        const int length = charLength(p, end);
        if (length == 4) {
            flush(p);
            out += gb18030() ? gb18030()->toUnicode(p, 4) : QString(QChar::ReplacementCharacter);
            segment = p + 4;
        }
        p += length;
    }
    flush(end);
}

// Qt's key syntax: "\" stands for "/", "%XX" and "%UXXXX" for characters,
// other bytes are Latin-1.
QString unescapeKey(const char *p, const char *end)
{
    QString out;
    while (p < end) {
        const uchar c = uchar(*p);
        if (c == '\\') {
            out += QLatin1Char('/');
            ++p;
            continue;
        }
        const int digits = (c == '%' && end - p > 1 && p[1] == 'U') ? 4 : 2;
        const char *first = p + (digits == 4 ? 2 : 1);
        bool ok = c == '%' && end - first >= digits;
        // Qt reads the digits with toInt(16), which takes spaces around
        // them, a sign and a "0x": "%+1" and "% A" are characters too.
        const int code = ok ? QByteArray(first, digits).toInt(&ok, 16) : 0;
        if (!ok) {
            out += QLatin1Char(char(c));
            ++p;
            continue;
        }
        out += QChar(ushort(code & 0xFFFF));
        p = first + digits;
    }
    return out;
}

void escapeKey(const QString &key, QByteArray &out)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const QChar qc : key) {
        const ushort c = qc.unicode();
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == '.') {
            out += char(c);
        } else if (c <= 0xFF) {
            out += '%';
            out += hex[c / 16];
            out += hex[c % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(c >> shift) & 0xF];
        }
    }
}

// Qt's escapes after a backslash that stand for one character.
char simpleEscape(uchar c)
{
    switch (c) {
    case 'a':
        return '\a';
    case 'b':
        return '\b';
    case 'f':
        return '\f';
    case 'n':
        return '\n';
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case 'v':
        return '\v';
    case '"':
    case '?':
    case '\'':
    case '\\':
        return char(c);
    default:
        return 0;
    }
}

void chopTrailingSpaces(QString &s, int limit)
{
    int n = s.size();
    while (n > limit && (s.at(n - 1) == QLatin1Char(' ') || s.at(n - 1) == QLatin1Char('\t')))
        --n;
    s.truncate(n);
}

// A value in Qt's syntax: a QString, or a QStringList when unquoted commas
// part it.
class ValueReader {
public:
    ValueReader(const char *p, const char *end)
        : m_p(p)
        , m_end(end)
    {
    }

    QVariant read()
    {
        skipSpaces();
        int chopLimit = 0;
        while (m_p < m_end) {
            const uchar c = uchar(*m_p);
            if (c == '\\') {
                escape();
                chopLimit = m_current.size();
            } else if (c == '"') {
                ++m_p;
                m_quoted = true;
                m_inQuotes = !m_inQuotes;
                if (!m_inQuotes)
                    skipSpaces();
            } else if (c == ',' && !m_inQuotes) {
                endElement(chopLimit);
                ++m_p;
                skipSpaces();
                chopLimit = 0;
            } else {
                // Up to the next byte Qt looks at: a run, as Qt decodes it.
                // Its first character may be a quoted comma.
                const char *run = m_p + charLength(m_p, m_end);
                while (run < m_end && *run != '\\' && *run != '"' && *run != ',')
                    run += charLength(run, m_end);
                run = qMin(run, m_end);
                appendRun(m_current, m_p, run);
                m_p = run;
            }
        }
        if (!m_quoted)
            chopTrailingSpaces(m_current, chopLimit);
        if (!m_isList)
            return m_current;
        m_list.append(m_current);
        return m_list;
    }

private:
    void skipSpaces()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t'))
            ++m_p;
    }

    void endElement(int chopLimit)
    {
        if (!m_quoted)
            chopTrailingSpaces(m_current, chopLimit);
        m_isList = true;
        m_list.append(m_current);
        m_current.clear();
        m_quoted = false;
    }

    // At a backslash: an escape, a line continuation, or a skipped character.
    void escape()
    {
        ++m_p;
        if (m_p >= m_end)
            return;
        const uchar c = uchar(*m_p);
        if (const char simple = simpleEscape(c)) {
            m_current += QLatin1Char(simple);
            ++m_p;
        } else if (c == 'x' && m_end - m_p > 1 && NuvHex::digitValue(uchar(m_p[1])) >= 0) {
            ++m_p;
            number(16);
        } else if (c >= '0' && c <= '7') {
            number(8);
        } else if (c == '\n' || c == '\r') {
            ++m_p;
            if (m_p < m_end && (*m_p == '\n' || *m_p == '\r') && uchar(*m_p) != c)
                ++m_p;
        } else {
            // Qt drops an unknown escape with the byte after it (of a GBK
            // pair, the first: the second is read anew).
            ++m_p;
        }
    }

    void number(int base)
    {
        uint value = 0;
        while (m_p < m_end) {
            const int digit = NuvHex::digitValue(uchar(*m_p));
            if (digit < 0 || digit >= base)
                break;
            value = (value * uint(base) + uint(digit)) & 0xFFFFu;
            ++m_p;
        }
        m_current += QChar(ushort(value));
    }

    const char *m_p;
    const char *m_end;
    QString m_current;
    QStringList m_list;
    bool m_isList = false;
    bool m_quoted = false;
    bool m_inQuotes = false;
};

// Qt's spaces between lines: form feeds and vertical tabs are not.
bool isSpace(uchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// One logical line of the file: [begin, end), '=' at equals (or null).
struct Line {
    const char *begin;
    const char *end;
    const char *equals;
};

// The next line from @p p on, past blank and comment lines; false at the end.
bool nextLine(const char *&p, const char *end, Line &line)
{
    for (;;) {
        while (p < end && isSpace(uchar(*p)))
            ++p;
        if (p >= end)
            return false;
        if (*p != ';')
            break;
        while (p < end && *p != '\n' && *p != '\r')
            ++p;
    }
    line = { p, p, nullptr };
    bool inQuotes = false;
    while (p < end) {
        const uchar c = uchar(*p);
        if ((c == '\n' || c == '\r' || c == ';') && !inQuotes)
            break;
        // An "=" inside quotes is part of the key ("a=b"=c), as for Qt.
        if (c == '=' && !line.equals && !inQuotes)
            line.equals = p;
        if (c == '"')
            inQuotes = !inQuotes;
        if (c == '\\' && end - p > 1) {
            p += 1 + charLength(p + 1, end);
            if (p < end && (*p == '\n' || *p == '\r') && *p != p[-1]
                && (p[-1] == '\n' || p[-1] == '\r'))
                ++p;
            continue;
        }
        p += charLength(p, end);
    }
    line.end = qMin(p, end);
    // A comment after the value: skip it with the line.
    if (p < end && *p == ';') {
        while (p < end && *p != '\n' && *p != '\r')
            ++p;
    }
    return true;
}

QString trimmed(const char *begin, const char *end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    return unescapeKey(begin, end);
}

// The section named in a header line, "" for the general one; false for a
// header without its "]", which is ignored.
bool sectionName(const Line &line, QString &name)
{
    // By byte, as Qt looks for it: a section name is Latin-1 like a key,
    // so a GBK lead byte before the "]" is no pair.
    const char *close = line.begin;
    while (close < line.end && *close != ']')
        ++close;
    if (close >= line.end)
        return false;
    const QByteArray raw = QByteArray(line.begin + 1, int(close - line.begin - 1)).trimmed();
    if (raw.compare("general", Qt::CaseInsensitive) == 0)
        name.clear();
    else if (raw.compare("%general", Qt::CaseInsensitive) == 0)
        name = QString::fromLatin1(raw.mid(1));
    else
        name = unescapeKey(raw.constData(), raw.constData() + raw.size());
    return true;
}

// Qt's writer for one string: escapes, quotes when a comma, semicolon, equals
// sign or a space at either end would change the reading.
void escapeString(const QString &s, QByteArray &out)
{
    const int start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfHex = false;
    for (const QChar qc : s) {
        const ushort c = qc.unicode();
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        if (escapeNextIfHex && c < 0x80 && NuvHex::digitValue(uchar(c)) >= 0) {
            out += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeNextIfHex = false;
        switch (c) {
        case 0:
            out += "\\0";
            escapeNextIfHex = true;
            break;
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += char(c);
            break;
        default:
            if (c <= 0x1F || c >= 0x7F) {
                out += "\\x" + QByteArray::number(c, 16);
                escapeNextIfHex = true;
            } else {
                out += char(c);
            }
        }
    }
    if (needsQuotes
        || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void escapeRaw(const QVariant &raw, QByteArray &out)
{
    if (raw.userType() != QMetaType::QStringList) {
        escapeString(raw.toString(), out);
        return;
    }
    const QStringList list = raw.toStringList();
    if (list.isEmpty()) {
        out += "@Invalid()";
        return;
    }
    for (int i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ", ";
        escapeString(list.at(i), out);
    }
}

// A value's text form, as QSettings stores it.
QString rawString(const QVariant &value)
{
    if (!value.isValid())
        return QStringLiteral("@Invalid()");
    if (value.userType() == QMetaType::QByteArray) {
        // Every byte: QString::fromLatin1(QByteArray) would stop at the first
        // zero, and a saved widget geometry holds several.
        const QByteArray bytes = value.toByteArray();
        return QStringLiteral("@ByteArray(") + QString::fromLatin1(bytes.constData(), bytes.size())
            + QLatin1Char(')');
    }
    if (value.userType() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // QSettings' own text forms of these: they have no string conversion, so
    // toString() below would store an empty value.
    if (value.userType() == QMetaType::QRect) {
        // The width and height wrapped as they were read (see farEdge()).
        const QRect r = value.toRect();
        const int width = int(uint(r.right()) - uint(r.left()) + 1u);
        const int height = int(uint(r.bottom()) - uint(r.top()) + 1u);
        return QStringLiteral("@Rect(%1 %2 %3 %4)")
            .arg(QString::number(r.x()), QString::number(r.y()), QString::number(width),
                QString::number(height));
    }
    if (value.userType() == QMetaType::QSize) {
        const QSize s = value.toSize();
        return QStringLiteral("@Size(%1 %2)")
            .arg(QString::number(s.width()), QString::number(s.height()));
    }
    if (value.userType() == QMetaType::QPoint) {
        const QPoint p = value.toPoint();
        return QStringLiteral("@Point(%1 %2)").arg(QString::number(p.x()), QString::number(p.y()));
    }
    const QString text = value.toString();
    return text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
}

// Qt's reading of the arguments of "@Size(w h)" and its kin, as its release
// builds run it: a space ends an argument, and so does every ")", which
// appends the argument read so far without starting a new one
// ("@Size(1)2)" is 1 by 12, "@Point(1 2))" has three arguments).
QStringList splitArgs(const QString &raw, int open)
{
    QStringList args;
    QString item;
    for (int i = open + 1; i < raw.size(); ++i) {
        const QChar c = raw.at(i);
        if (c == QLatin1Char(')')) {
            args.append(item);
        } else if (c == QLatin1Char(' ')) {
            args.append(item);
            item.clear();
        } else {
            item.append(c);
        }
    }
    return args;
}

// The numbers as QSettings reads them (toInt(), so a non-number is 0); false
// when there are not @p count of them.
bool geometryArgs(const QString &raw, int open, int count, int *args)
{
    const QStringList parts = splitArgs(raw, open);
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i)
        args[i] = parts.at(i).toInt();
    return true;
}

// The far edge of a span, wrapped to int as Qt's QRect computes it: the
// file may hold any numbers, and the width written back is the one read.
int farEdge(int start, int length)
{
    return int(uint(start) + uint(length) - 1u);
}

// "@Rect(", "@Size(" and "@Point(" values, or an invalid QVariant.
QVariant geometry(const QString &raw)
{
    int args[4] = {};
    if (raw.startsWith(QLatin1String("@Rect(")) && geometryArgs(raw, 5, 4, args))
        return QRect(
            QPoint(args[0], args[1]), QPoint(farEdge(args[0], args[2]), farEdge(args[1], args[3])));
    if (raw.startsWith(QLatin1String("@Size(")) && geometryArgs(raw, 5, 2, args))
        return QSize(args[0], args[1]);
    if (raw.startsWith(QLatin1String("@Point(")) && geometryArgs(raw, 6, 2, args))
        return QPoint(args[0], args[1]);
    return QVariant();
}

// The QVariant of one stored text; @p undecoded is set for "@Variant(...)"
// and "@DateTime(...)".
QVariant decoded(const QString &raw, bool *undecoded)
{
    if (!raw.startsWith(QLatin1Char('@')))
        return raw;
    if (raw.startsWith(QLatin1String("@@")))
        return raw.mid(1);
    if (raw == QLatin1String("@Invalid()"))
        return QVariant();
    if (raw.startsWith(QLatin1String("@ByteArray(")) && raw.endsWith(QLatin1Char(')')))
        return raw.mid(11, raw.size() - 12).toLatin1();
    if (raw.startsWith(QLatin1String("@String(")) && raw.endsWith(QLatin1Char(')')))
        return raw.mid(8, raw.size() - 9);
    if (raw.endsWith(QLatin1Char(')'))) {
        const QVariant shape = geometry(raw);
        if (shape.isValid())
            return shape;
    }
    // Qt deserialises these with QDataStream, which a planted line turns
    // into a huge allocation: never decoded here. Without the ")" they are
    // text for Qt too.
    if ((raw.startsWith(QLatin1String("@Variant(")) || raw.startsWith(QLatin1String("@DateTime(")))
        && raw.endsWith(QLatin1Char(')'))) {
        if (undecoded)
            *undecoded = true;
        return QVariant();
    }
    return raw;
}

} // namespace

QString NuvIniFile::normalisedKey(const QString &key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

NuvIniFile NuvIniFile::fromBytes(const QByteArray &bytes)
{
    NuvIniFile file;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    // A UTF-8 byte-order mark (an editor's): Qt looks for section headers
    // after it, but reads the keys before the first header from the file's
    // start, so a first key keeps the mark's bytes.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        const char *afterMark = p + 3;
        Line first {};
        if (nextLine(afterMark, end, first) && *first.begin == '[')
            p += 3;
    }
    QString section;
    Line line {};
    while (nextLine(p, end, line)) {
        if (*line.begin == '[') {
            // A header without its "]" is skipped: the keys after it stay
            // in the section they were in.
            QString name;
            if (sectionName(line, name))
                section = name;
            else
                ++file.m_skippedHeaders;
            continue;
        }
        if (!line.equals)
            continue;
        const QString name = trimmed(line.begin, line.equals);
        const QString key
            = normalisedKey(section.isEmpty() ? name : section + QLatin1Char('/') + name);
        if (key.isEmpty())
            continue;
        file.setRaw(key, ValueReader(line.equals + 1, line.end).read());
    }
    return file;
}

QByteArray NuvIniFile::toBytes() const
{
    // Sections in the order their first key was seen; [General] first.
    QStringList sections;
    QHash<QString, QVector<int>> members;
    for (int i = 0; i < m_entries.size(); ++i) {
        const QString &key = m_entries.at(i).key;
        const int slash = key.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : key.left(slash);
        if (!members.contains(section))
            sections << section;
        members[section].append(i);
    }
    if (sections.removeOne(QString()))
        sections.prepend(QString());

    QByteArray out;
    for (const QString &section : sections) {
        if (!out.isEmpty())
            out += '\n';
        out += '[';
        if (section.isEmpty())
            out += "General";
        else if (section.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            out += '%' + section.toLatin1();
        else
            escapeKey(section, out);
        out += "]\n";
        for (const int i : members.value(section)) {
            const Entry &entry = m_entries.at(i);
            escapeKey(section.isEmpty() ? entry.key : entry.key.mid(section.size() + 1), out);
            out += '=';
            escapeRaw(entry.raw, out);
            out += '\n';
        }
    }
    return out;
}

bool NuvIniFile::load(const QString &path)
{
    m_entries.clear();
    m_index.clear();
    m_skippedHeaders = 0;
    QFile file(path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *this = fromBytes(file.readAll());
    return true;
}

bool NuvIniFile::save(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = toBytes();
    // flush() first: commit() misses a write that fails while flushing.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool NuvIniFile::contains(const QString &key) const
{
    return m_index.contains(normalisedKey(key));
}

QVariant NuvIniFile::value(const QString &key) const
{
    const auto it = m_index.constFind(normalisedKey(key));
    if (it == m_index.cend())
        return QVariant();
    const QVariant &raw = m_entries.at(*it).raw;
    if (raw.userType() != QMetaType::QStringList)
        return decoded(raw.toString(), nullptr);
    QStringList list;
    for (const QString &element : raw.toStringList()) {
        // A list element stays text: a rectangle, size or point has none.
        const QVariant value = decoded(element, nullptr);
        list << (value.userType() == QMetaType::QRect || value.userType() == QMetaType::QSize
                    || value.userType() == QMetaType::QPoint
                ? element
                : value.toString());
    }
    return list;
}

bool NuvIniFile::isUndecoded(const QString &key) const
{
    const auto it = m_index.constFind(normalisedKey(key));
    if (it == m_index.cend())
        return false;
    bool undecoded = false;
    const QVariant &raw = m_entries.at(*it).raw;
    if (raw.userType() != QMetaType::QStringList)
        decoded(raw.toString(), &undecoded);
    return undecoded;
}

void NuvIniFile::setValue(const QString &key, const QVariant &value)
{
    if (value.userType() == QMetaType::QStringList) {
        QStringList raw;
        for (const QString &element : value.toStringList())
            raw << rawString(element);
        setRaw(normalisedKey(key), raw);
        return;
    }
    // A QVariantList has no string conversion: stored as the list of its
    // elements' texts, as QSettings stores it.
    if (value.userType() == QMetaType::QVariantList) {
        QStringList raw;
        for (const QVariant &element : value.toList())
            raw << rawString(element);
        setRaw(normalisedKey(key), raw);
        return;
    }
    setRaw(normalisedKey(key), rawString(value));
}

void NuvIniFile::setRaw(const QString &key, const QVariant &raw)
{
    if (key.isEmpty())
        return;
    const auto it = m_index.constFind(key);
    if (it != m_index.cend()) {
        m_entries[*it].raw = raw;
        return;
    }
    m_index.insert(key, m_entries.size());
    m_entries.append({ key, raw });
}
