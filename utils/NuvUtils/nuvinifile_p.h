// SPDX-License-Identifier: MIT
//
// NuvIniFile: the INI files of the client ("settings.ini",
// "NUVServerProxy.ini") read and written in Qt's INI syntax, without
// QSettings.
//
// QSettings loses data in these files: with a GBK codec it takes the second
// byte 0x5C of a GBK character for an escape (a folder "D:/運動" reads back
// as "D:/" and can swallow the next line); GB18030 reads some GBK bytes as
// other characters; characters outside the BMP are written as "?"; and it
// decodes "@Variant(" values with QDataStream, which a single planted line
// turns into a 2^64-byte allocation.
//
// Reading: raw bytes outside ASCII are GBK (as earlier versions wrote them).
// Escapes, quotes, comments, list commas, "%XX" key escapes, sections, the
// "@Size(...)" forms and a leading UTF-8 byte-order mark are read as
// QSettings with "gbk" reads them, its quirks included, except where that
// loses data. Values stay in Qt's text form ("@@" for a leading "@",
// "@Variant(...)" undecoded); value() turns them into QVariants.
//
// Where the reading differs from QSettings("gbk"), on purpose:
// - A GBK character's second byte 0x5C is never an escape (Qt's is, and
//   the rest of the value and the next line break).
// - GB18030's four-byte sequences, which GBK lacks, are characters (Qt's
//   GBK decoder makes replacement characters of them).
// - "@Variant(" and "@DateTime(" values are never decoded: value() reads
//   them as absent (Qt decodes them with QDataStream, and one planted line
//   makes it allocate 2^64 bytes).
// - A section header without its "]" on its line is skipped, and the keys
//   after it stay in the section before (Qt takes the rest of the line for
//   the name, so a line cut short or "[" typed alone moves every key after
//   it into a section the application never reads). A ";" ends a line
//   outside quotes, so "[s;x]" is such a header too (Qt: section "s").
//   skippedHeaders() counts them.
// - A key with empty parts ("/a", "a//b", "a/") is read under its
//   normalised name ("a", "a/b"). Qt keeps it apart but its value() looks
//   up the normalised name only, so earlier versions never read such a line
//   and only a hand edit makes one; a later line of either spelling wins.
//   A line with an empty key ("=x") is skipped.
//
// Writing: Qt's syntax with every non-ASCII character as a "\x" escape, so
// the file is plain ASCII that Qt's own reader, with any codec, reads back as
// the same values. Keys without a "/" go to [General], others to the section
// of their first part, in the order the keys were first seen.
#pragma once

#include "nuvutils_export.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class NUV_AUTOTEST_EXPORT NuvIniFile {
public:
    /// One key and its value in Qt's text form: a QString, or a QStringList
    /// for a list value.
    struct Entry {
        QString key; ///< normalised: parts joined by single "/"
        QVariant raw;
    };

    /// Parses @p bytes; never fails (what cannot be read is skipped).
    static NuvIniFile fromBytes(const QByteArray &bytes);
    /// The file's bytes, plain ASCII.
    QByteArray toBytes() const;

    /// Reads @p path; false (and nothing read) when it exists but cannot be
    /// read. A missing file reads as empty, and true.
    bool load(const QString &path);
    /// Replaces @p path atomically; false and the old file untouched on failure.
    bool save(const QString &path) const;

    bool contains(const QString &key) const;
    /// The value under @p key (an invalid QVariant when absent): strings,
    /// string lists, QByteArray for "@ByteArray(...)", QRect, QSize and QPoint
    /// for "@Rect(...)", "@Size(...)" and "@Point(...)", the text of
    /// "@String(...)", an invalid QVariant for "@Invalid()". A
    /// "@Variant(...)" or "@DateTime(...)" value is never decoded: it reads
    /// as absent.
    QVariant value(const QString &key) const;
    /// Stores @p value under @p key in Qt's text form (strings, lists, byte
    /// arrays, rectangles, sizes, points, lists of values, and whatever
    /// converts to a string).
    void setValue(const QString &key, const QVariant &value);
    /// Whether the stored value of @p key is one value() refuses to decode.
    bool isUndecoded(const QString &key) const;

    const QVector<Entry> &entries() const { return m_entries; }
    /// How many section headers fromBytes() skipped for lacking their "]".
    int skippedHeaders() const { return m_skippedHeaders; }
    /// @p key with empty parts dropped ("/a//b/" is "a/b").
    static QString normalisedKey(const QString &key);

private:
    void setRaw(const QString &key, const QVariant &raw);

    QVector<Entry> m_entries;
    QHash<QString, int> m_index;
    int m_skippedHeaders = 0;
};
