// SPDX-License-Identifier: MIT
//
// CPU and memory figures from /proc. The kernel counts processor time in
// clock ticks (USER_HZ); the platform layer speaks 100-nanosecond units, so
// every time is converted on the way out.
#include "platform/nuvplatform_p.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace NuvPlatform {

namespace {

// /proc files are small; anything bigger is not what we expect to parse.
constexpr qint64 kMaxLine = 64 * 1024;
constexpr int kMaxLines = 4096;

QString procPath(const QString &root, const QString &rest)
{
    QString base = root;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1Char('/') + rest;
}

QString processPath(const QString &root, qint64 pid, const char *file)
{
    return procPath(root, QStringLiteral("proc/%1/%2").arg(pid).arg(QLatin1String(file)));
}

QList<QByteArray> readLines(const QString &path, int maxLines)
{
    QList<QByteArray> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    while (lines.size() < maxLines) {
        const QByteArray line = file.readLine(kMaxLine);
        if (line.isEmpty())
            break;
        lines.append(line.trimmed());
    }
    return lines;
}

bool toNumber(const QByteArray &text, quint64 *value)
{
    bool ok = false;
    const quint64 v = text.toULongLong(&ok, 10);
    if (ok)
        *value = v;
    return ok;
}

quint64 ticksTo100ns(quint64 ticks)
{
    static const quint64 hz = [] {
        const long v = sysconf(_SC_CLK_TCK);
        return v > 0 ? quint64(v) : quint64(100);
    }();
    constexpr quint64 perSecond = 10000000;
    return ticks / hz * perSecond + ticks % hz * perSecond / hz;
}

// "Key:   1234 kB" lines of /proc/meminfo and /proc/<pid>/status, in bytes.
bool kilobyteField(const QList<QByteArray> &lines, const char *key, quint64 *bytes)
{
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray &line : lines) {
        if (!line.startsWith(prefix))
            continue;
        const QList<QByteArray> parts = line.mid(prefix.size()).simplified().split(' ');
        quint64 kb = 0;
        if (parts.size() != 2 || parts.at(1) != "kB" || !toNumber(parts.at(0), &kb)
            || kb > (Q_UINT64_C(1) << 53))
            return false;
        *bytes = kb * 1024;
        return true;
    }
    return false;
}

} // namespace

bool readSystemTimes(SystemTimes *times, const QString &root)
{
    const QList<QByteArray> lines = readLines(procPath(root, QStringLiteral("proc/stat")), 1);
    if (lines.isEmpty())
        return false;
    const QList<QByteArray> fields = lines.first().simplified().split(' ');
    // cpu user nice system idle [iowait irq softirq steal [guest guest_nice]]
    if (fields.size() < 5 || fields.first() != "cpu")
        return false;
    quint64 v[8] = {};
    const int count = qMin(int(fields.size()) - 1, 8);
    for (int i = 0; i < count; ++i) {
        if (!toNumber(fields.at(i + 1), &v[i]))
            return false;
    }
    // Guest time is already part of user and nice, so it is not added again.
    // Time stolen by a hypervisor was not ours to use: it counts as busy, as
    // the processors were not free for this machine's programs.
    const quint64 user = v[0] + v[1];
    const quint64 idle = v[3] + v[4];
    const quint64 kernel = v[2] + v[5] + v[6] + v[7] + idle;
    times->idle = ticksTo100ns(idle);
    times->kernel = ticksTo100ns(kernel);
    times->user = ticksTo100ns(user);
    return true;
}

bool readProcessTimes(qint64 pid, ProcessTimes *times, const QString &root)
{
    const QList<QByteArray> lines = readLines(processPath(root, pid, "stat"), 1);
    if (lines.isEmpty())
        return false;
    // The command name in parentheses may itself hold spaces and ')'.
    const QByteArray &line = lines.first();
    const int close = line.lastIndexOf(')');
    if (close < 0)
        return false;
    const QList<QByteArray> fields = line.mid(close + 1).simplified().split(' ');
    // fields[0] is the state (field 3 of the line); utime and stime are
    // fields 14 and 15.
    quint64 utime = 0;
    quint64 stime = 0;
    if (fields.size() < 13 || !toNumber(fields.at(11), &utime) || !toNumber(fields.at(12), &stime))
        return false;
    times->user = ticksTo100ns(utime);
    times->kernel = ticksTo100ns(stime);
    return true;
}

bool readMemoryStatus(MemoryStatus *status, const QString &root)
{
    const QList<QByteArray> lines
        = readLines(procPath(root, QStringLiteral("proc/meminfo")), kMaxLines);
    quint64 total = 0;
    quint64 available = 0;
    if (!kilobyteField(lines, "MemTotal", &total)
        || !kilobyteField(lines, "MemAvailable", &available) || total == 0 || available > total)
        return false;
    status->total = total;
    status->available = available;
    status->load = unsigned(qRound(100.0 * double(total - available) / double(total)));
    return true;
}

qint64 readWorkingSetBytes(qint64 pid, const QString &root)
{
    const QList<QByteArray> lines = readLines(processPath(root, pid, "status"), kMaxLines);
    quint64 rss = 0;
    if (!kilobyteField(lines, "VmRSS", &rss))
        return -1;
    return qint64(rss);
}

} // namespace NuvPlatform
