// SPDX-License-Identifier: MIT
//
// Helpers of the tests that run nuvtool's imaging commands (qr, avatar,
// gallery) as a user does.
#pragma once

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace NuvImagingTool {

struct Result {
    int status = -1;
    QByteArray out, err;
};

inline Result nuvtool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(NUVTOOL_PATH), args);
    Result r;
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.status = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline QString describe(const Result &r)
{
    return QStringLiteral("status %1, stderr: %2").arg(r.status).arg(QString::fromUtf8(r.err));
}

// The dark modules of an SVG from genQrCode as "x,y".
inline QSet<QString> svgSquares(const QByteArray &svg)
{
    QSet<QString> set;
    auto it = QRegularExpression(QStringLiteral("M(\\d+,\\d+)h1v1h-1z"))
                  .globalMatch(QString::fromUtf8(svg));
    while (it.hasNext())
        set.insert(it.next().captured(1));
    return set;
}

inline QByteArray zbar(const QString &png)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (tool.isEmpty())
        qFatal("zbarimg is missing: install zbar-tools (ci/setup)");
    QProcess p;
    p.start(tool, { QStringLiteral("--raw"), QStringLiteral("-q"), png });
    p.waitForFinished(20000);
    return p.readAllStandardOutput();
}

// A refused command line: exit @p status, the command's own message, and
// no file at @p out.
inline void checkRefused(const QStringList &args, int status, const QString &out)
{
    const Result r = nuvtool(args);
    QVERIFY2(r.status == status, qPrintable(describe(r)));
    QVERIFY2(r.err.contains("nuvtool " + args.first().toUtf8() + ": "), r.err.constData());
    QVERIFY(!QFile::exists(out));
}

} // namespace NuvImagingTool
