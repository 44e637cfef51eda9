// SPDX-License-Identifier: MIT
//
// The cookie store's load and save of a 1 and a 32 MiB file against a
// plain decoder and encoder of the same format built on zlib's crc32(),
// both reading and replacing the file the same way (QFile, QSaveFile).
// Rounds alternate the two; prints medians and the ratio ours / peer in
// speed (above 1: ours is faster).
#include "benchutil.h"

#include <cookiemanager.h>

#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Map = std::unordered_map<std::string, std::string>;

// A store that loads the file anew, as a restarted process does.
class FreshStore : public CookieManager {
public:
    FreshStore() = default;
    ~FreshStore() = default;
};

QString cookiePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/cookie.data");
}

// The peer: the format written straight down, checksums by zlib.
uint32_t peerCrc(const char *data, size_t length)
{
    return uint32_t(crc32_z(0, reinterpret_cast<const Bytef *>(data), length));
}

Map peerDecode(const QByteArray &bytes)
{
    Map map;
    const char *data = bytes.constData();
    const size_t size = size_t(bytes.size());
    if (size < 5 || std::memcmp(data, "NVCK\x01", 5) != 0)
        return map;
    size_t pos = 5;
    while (size - pos >= 12) {
        const size_t keyLength = qFromBigEndian<quint32>(data + pos);
        const size_t valueLength = qFromBigEndian<quint32>(data + pos + 4);
        const size_t record = 12 + keyLength + valueLength;
        if (record > size - pos)
            break;
        const char *key = data + pos + 8;
        if (peerCrc(data + pos, record - 4)
            == qFromBigEndian<quint32>(key + keyLength + valueLength))
            map[std::string(key, keyLength)] = std::string(key + keyLength, valueLength);
        pos += record;
    }
    return map;
}

QByteArray peerEncode(const Map &map)
{
    size_t total = 5;
    for (const auto &pair : map)
        total += 12 + pair.first.size() + pair.second.size();
    QByteArray out;
    out.reserve(int(total));
    out.append("NVCK\x01", 5);
    for (const auto &pair : map) {
        const int start = out.size();
        char lengths[8];
        qToBigEndian<quint32>(quint32(pair.first.size()), lengths);
        qToBigEndian<quint32>(quint32(pair.second.size()), lengths + 4);
        out.append(lengths, 8);
        out.append(pair.first.data(), int(pair.first.size()));
        out.append(pair.second.data(), int(pair.second.size()));
        char crc[4];
        qToBigEndian<quint32>(peerCrc(out.constData() + start, size_t(out.size() - start)), crc);
        out.append(crc, 4);
    }
    return out;
}

void peerSave(const Map &map)
{
    QSaveFile file(cookiePath());
    file.open(QIODevice::WriteOnly);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(peerEncode(map));
    file.flush();
    file.commit();
}

// Pairs of the sizes a browser-like store holds, about @p bytes in all.
Map cookies(qint64 bytes)
{
    Map map;
    qint64 total = 0;
    for (int i = 0; total < bytes; ++i) {
        std::string key = "cookie-" + std::to_string(i) + "-session";
        std::string value(size_t(40 + (i * 37) % 400), char('a' + i % 26));
        total += 12 + qint64(key.size() + value.size());
        map.emplace(std::move(key), std::move(value));
    }
    return map;
}

using NuvBench::median;
using NuvBench::seconds;

// One row: @p ours and @p peer alternating over @p rounds rounds.
void row(const char *name, qint64 bytes, int rounds, const std::function<void()> &ours,
    const std::function<void()> &peer)
{
    std::vector<double> ourTimes, peerTimes, ratios;
    for (int r = 0; r < rounds; ++r) {
        double a = 0, b = 0;
        if (r % 2) {
            b = seconds(peer);
            a = seconds(ours);
        } else {
            a = seconds(ours);
            b = seconds(peer);
        }
        ourTimes.push_back(a);
        peerTimes.push_back(b);
        ratios.push_back(b / a);
    }
    const double mb = double(bytes) / 1e6;
    std::printf("  %-14s ours %7.1f MB/s   zlib-based %7.1f MB/s   ratio %.2f\n", name,
        mb / median(ourTimes), mb / median(peerTimes), median(ratios));
}

void size(qint64 bytes, int rounds)
{
    const Map map = cookies(bytes);
    peerSave(map);
    const qint64 fileSize = QFileInfo(cookiePath()).size();
    std::printf("%lld MiB file, %zu pairs, medians of %d rounds (goal: ratio >= 0.90)\n",
        bytes / (1024 * 1024), map.size(), rounds);
    bool same = true;
    row(
        "load", fileSize, rounds, [] { FreshStore store; },
        [&] {
            QFile file(cookiePath());
            file.open(QIODevice::ReadOnly);
            same = peerDecode(file.readAll()).size() == map.size() && same;
        });
    // A save is what set() does: the whole file encoded and replaced.
    FreshStore store;
    const std::string key = map.begin()->first;
    int n = 0;
    row(
        "save", fileSize, rounds, [&] { store.set(key, std::to_string(++n)); },
        [&] { peerSave(map); });
    if (!same)
        std::printf("  the zlib-based decoder read another number of pairs\n");
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_cookies"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Cookie store load and save against zlib."));
    parser.addHelpOption();
    const QCommandLineOption roundsOption(QStringLiteral("rounds"),
        QStringLiteral("Rounds per row (default 9)."), QStringLiteral("n"), QStringLiteral("9"));
    parser.addOption(roundsOption);
    parser.process(app);
    const int rounds = std::max(1, parser.value(roundsOption).toInt());
    QDir().mkpath(QFileInfo(cookiePath()).absolutePath());
    size(1024 * 1024, rounds);
    size(32 * 1024 * 1024, rounds);
    return 0;
}
