// SPDX-License-Identifier: MIT
#include "cookiemanager.h"

#include "cookiemanager_p.h"
#include "nuvlogging_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtEndian>

#include <zlib.h>

#include <cstdint>

namespace {

// A char array without a terminating zero, so sizeof gives exactly the 4 bytes written; the
// version byte after them completes s_headerSize.
constexpr char s_magic[4] = { 'N', 'V', 'C', 'K' };
constexpr quint8 s_version = 1;
constexpr int s_headerSize = 5;
constexpr int s_recordOverhead = 12; // two lengths and the checksum
// A cookie store is small; a larger file is read only this far.
constexpr qint64 s_maxFileSize = 64 * 1024 * 1024;

QString cookieFilePath()
{
    return QStringLiteral("%1/cookie.data")
        .arg(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

// zlib's CRC-32, the checksum the file has always held; its sliced tables
// run several times faster than a byte-at-a-time loop.
quint32 checksum(const char *data, size_t length)
{
    return quint32(::crc32_z(0, reinterpret_cast<const Bytef *>(data), length));
}

void appendBigEndian(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QByteArray NuvCookieFile::encode(const Map &map)
{
    // One allocation for the whole file: it may hold tens of MiB.
    qint64 total = s_headerSize;
    for (const auto &pair : map)
        total += s_recordOverhead + qint64(pair.first.size() + pair.second.size());
    QByteArray out;
    out.reserve(int(qMin<qint64>(total, s_maxFileSize)));
    out.append(s_magic, sizeof s_magic);
    out.append(static_cast<char>(s_version));
    for (const auto &pair : map) {
        // Such a pair could not be read back (see load()); it lives in memory only.
        if (pair.first.size() + pair.second.size() > size_t(s_maxFileSize / 2)) {
            qCWarning(nuvStore) << "cookie too large for the cookie file, kept in memory only";
            continue;
        }
        const int start = out.size();
        appendBigEndian(out, static_cast<quint32>(pair.first.size()));
        appendBigEndian(out, static_cast<quint32>(pair.second.size()));
        out.append(pair.first.data(), static_cast<int>(pair.first.size()));
        out.append(pair.second.data(), static_cast<int>(pair.second.size()));
        appendBigEndian(out, checksum(out.constData() + start, size_t(out.size() - start)));
    }
    return out;
}

NuvCookieFile::Decoded NuvCookieFile::decode(const QByteArray &bytes, Map &map)
{
    Decoded result;
    if (bytes.size() < s_headerSize || !bytes.startsWith(QByteArray::fromRawData(s_magic, 4))
        || static_cast<quint8>(bytes.at(4)) != s_version) {
        result.known = false;
        return result;
    }
    const char *data = bytes.constData();
    const qint64 size = bytes.size();
    qint64 pos = s_headerSize;
    while (pos < size) {
        if (size - pos < s_recordOverhead) {
            result.cut = true;
            break;
        }
        const quint64 keyLength = qFromBigEndian<quint32>(data + pos);
        const quint64 valueLength = qFromBigEndian<quint32>(data + pos + 4);
        const quint64 recordSize = s_recordOverhead + keyLength + valueLength;
        if (recordSize > quint64(size - pos)) {
            result.cut = true;
            break;
        }
        const char *key = data + pos + 8;
        const char *value = key + keyLength;
        const quint32 stored = qFromBigEndian<quint32>(value + valueLength);
        if (checksum(data + pos, size_t(recordSize - 4)) == stored)
            map[std::string(key, size_t(keyLength))] = std::string(value, size_t(valueLength));
        else
            ++result.damaged;
        pos += qint64(recordSize);
    }
    return result;
}

CookieManager::CookieManager()
{
    // Runs without the mutex: instance() hands the store out only once construction has finished.
    load();
}

CookieManager::~CookieManager() = default;

CookieManager &CookieManager::instance()
{
    static CookieManager store;
    return store;
}

void CookieManager::load()
{
    const QString path = cookieFilePath();
    if (!QFileInfo::exists(path)) {
        qCInfo(nuvStore) << "file not exists";
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(nuvStore).noquote() << "cannot read the cookie file:" << file.errorString();
        return;
    }
    const qint64 fileSize = file.size();
    // Kept apart from the decoder's cut flag: if the size limit falls exactly between two records,
    // decode() sees a clean end although the rest was never read.
    const bool tooLarge = fileSize > s_maxFileSize;
    // read(n) reserves n bytes whatever the file holds: ask for no more than it has.
    const QByteArray bytes = file.read(qBound<qint64>(0, fileSize, s_maxFileSize));
    file.close();

    // What every earlier version leaves after a set(): nothing stored yet.
    if (bytes.isEmpty() && !tooLarge)
        return;
    const NuvCookieFile::Decoded result = NuvCookieFile::decode(bytes, m_map);
    if (!result.known) {
        // The file is left alone here; the next set() replaces it in the current format.
        qCWarning(nuvStore) << "cookie file of an unknown format, starting empty";
        return;
    }
    const int damaged = result.damaged;
    const bool cut = result.cut;
    if (damaged > 0 || cut || tooLarge) {
        qCWarning(nuvStore).nospace()
            << "cookie file damaged: kept " << m_map.size() << " pairs, skipped " << damaged
            << (cut || tooLarge ? ", lost the end" : "");
    }
}

std::string CookieManager::get(const std::string &key)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    // operator[] would add an empty pair here, which the next sync() would write to the file.
    const auto it = m_map.find(key);
    return it == m_map.end() ? std::string() : it->second;
}

void CookieManager::set(const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_map[key] = value;
    // Still under the lock, so two writers cannot overlap and the file matches the map at this
    // moment; a get() on another thread waits for the disk meanwhile.
    sync();
}

void CookieManager::sync()
{
    const QString path = cookieFilePath();
    // The result is not checked, since a missing folder makes the open below fail, which is
    // logged.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Writes go to a temporary file that takes the real name only in commit(), so an early return
    // leaves the old cookie file in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(nuvStore).noquote() << "cannot write the cookie file:" << file.errorString();
        return;
    }
    // Cookies may be session tokens: the owner alone may read them.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = NuvCookieFile::encode(m_map);
    // flush() first: commit() misses a write that fails while flushing.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        // Logged before cancelWriting(), which sets an error text of its own.
        qCWarning(nuvStore).noquote() << "cannot write the cookie file:" << file.errorString();
        file.cancelWriting();
    }
}
