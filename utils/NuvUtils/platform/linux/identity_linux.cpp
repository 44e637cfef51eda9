// SPDX-License-Identifier: MIT
//
// Device identity on Linux: the processor from /proc/cpuinfo, the board
// maker from the DMI table the kernel exports, the OS from os-release.
// Each reader takes the root of the tree it reads, so tests can point it
// at snapshot files.
#include "platform/nuvplatform_p.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

namespace NuvPlatform {

namespace {

QString pathUnder(const QString &root, const char *relative)
{
    return QDir(root.isEmpty() ? QStringLiteral("/") : root).filePath(QLatin1String(relative));
}

// Files under /proc report a size of 0 and atEnd() at once, so they are
// read line by line until readLine() gives nothing.
QStringList readLines(const QString &path)
{
    QStringList lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return lines;
    for (;;) {
        const QByteArray line = file.readLine();
        if (line.isEmpty())
            break;
        lines.append(QString::fromUtf8(line).trimmed());
    }
    return lines;
}

// One variable of an os-release file: KEY=value, the value optionally in
// single or double quotes, with backslash escapes inside double quotes.
QString osReleaseValue(const QString &root, const QString &key)
{
    QStringList lines = readLines(pathUnder(root, "etc/os-release"));
    if (lines.isEmpty())
        lines = readLines(pathUnder(root, "usr/lib/os-release"));
    const QString prefix = key + QLatin1Char('=');
    for (const QString &line : qAsConst(lines)) {
        if (!line.startsWith(prefix))
            continue;
        QString value = line.mid(prefix.size());
        if (value.size() >= 2 && value.startsWith(QLatin1Char('\''))
            && value.endsWith(QLatin1Char('\''))) {
            return value.mid(1, value.size() - 2);
        }
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"'))
            && value.endsWith(QLatin1Char('"'))) {
            value = value.mid(1, value.size() - 2);
            QString out;
            for (int i = 0; i < value.size(); ++i) {
                if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
                    ++i;
                out += value.at(i);
            }
            return out;
        }
        return value;
    }
    return QString();
}

QString capitalised(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

} // namespace

QString processorName(const QString &root)
{
    const QStringList lines = readLines(pathUnder(root, "proc/cpuinfo"));
    for (const QString &line : lines) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed() == QLatin1String("model name"))
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

QString boardVendor(const QString &root)
{
    const QStringList lines = readLines(pathUnder(root, "sys/class/dmi/id/board_vendor"));
    return lines.isEmpty() ? QString() : lines.first();
}

QString osName(const QString &root)
{
    const QString id = osReleaseValue(root, QStringLiteral("ID"));
    return capitalised(id.isEmpty() ? QSysInfo::kernelType() : id);
}

QString osVersion(const QString &root)
{
    return osReleaseValue(root, QStringLiteral("VERSION_ID"));
}

} // namespace NuvPlatform
