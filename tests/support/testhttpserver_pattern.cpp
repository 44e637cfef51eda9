// SPDX-License-Identifier: MIT
//
// The deterministic body pattern of generated replies.
#include "testhttpserver.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

#include <limits>

namespace NuvTest {

// Takes a word index, not a byte position. Adding a constant, xor-shifting and multiplying by an
// odd number can each be undone modulo 2^64, so two indexes cannot share a word.
static inline quint64 mixWord(quint64 x)
{
    // splitmix64: every 8-byte word differs, so no short period exists.
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A byte depends on its absolute position alone, so slices cut anywhere fit together. Offset 13
// with size 5 takes bytes 5 to 7 of word 1, then bytes 0 and 1 of word 2, lowest byte first.
static void fillPattern(char *out, qint64 offset, qint64 size)
{
    qint64 i = 0;
    while (i < size) {
        const qint64 pos = offset + i;
        const quint64 w = mixWord(quint64(pos) >> 3);
        for (int b = int(pos & 7); b < 8 && i < size; ++b, ++i)
            out[i] = char(w >> (8 * b));
    }
}

QByteArray patternData(qint64 offset, qint64 size)
{
    if (size <= 0 || offset < 0 || size > std::numeric_limits<int>::max() - 64)
        return QByteArray();
    QByteArray out(int(size), Qt::Uninitialized);
    fillPattern(out.data(), offset, size);
    return out;
}

QByteArray patternMd5(qint64 size)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    const qint64 slice = 1 << 20;
    QByteArray buf(int(slice), Qt::Uninitialized);
    for (qint64 off = 0; off < size; off += slice) {
        const qint64 n = qMin(slice, size - off);
        fillPattern(buf.data(), off, n);
        // fromRawData() does not copy, so the hash has to take the slice before the next round
        // overwrites buf.
        md5.addData(QByteArray::fromRawData(buf.constData(), int(n)));
    }
    return md5.result().toHex();
}

bool checkPattern(const QByteArray &data, qint64 offset)
{
    // Empty data matches at any offset; a negative offset fails for anything else, because
    // patternData() then returns an empty array.
    return data == patternData(offset, data.size());
}

QByteArray writePatternFile(const QString &path, qint64 size)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    const qint64 slice = 1 << 20;
    // A small file gets a buffer of its own size, and size 0 still gets one byte.
    QByteArray buf(int(qMin<qint64>(slice, qMax<qint64>(size, 1))), Qt::Uninitialized);
    for (qint64 off = 0; off < size; off += slice) {
        const qint64 n = qMin(slice, size - off);
        fillPattern(buf.data(), off, n);
        md5.addData(QByteArray::fromRawData(buf.constData(), int(n)));
        // Leaving without commit() makes QSaveFile drop its temporary file, so a file already at
        // path stays as it was.
        if (file.write(buf.constData(), n) != n)
            return QByteArray();
    }
    if (!file.commit())
        return QByteArray();
    return md5.result().toHex();
}

QByteArray fileMd5(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (!md5.addData(&file))
        return QByteArray();
    return md5.result().toHex();
}

} // namespace NuvTest
