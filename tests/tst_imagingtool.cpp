// SPDX-License-Identifier: MIT
//
// nuvtool's qr, avatar and gallery commands on real files, as a user runs
// them: outputs are read back (and QR codes decoded with zbarimg), bad
// input ends with a message and exit status 1 or 2, never a crash.
#include "nuvtestmain.h"

#include <nuvutils.h>

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

struct Result {
    int status = -1;
    QByteArray out, err;
};

Result nuvtool(const QStringList &args)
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

QString describe(const Result &r)
{
    return QStringLiteral("status %1, stderr: %2").arg(r.status).arg(QString::fromUtf8(r.err));
}

// The dark modules of an SVG from genQrCode as "x,y".
QSet<QString> svgSquares(const QByteArray &svg)
{
    QSet<QString> set;
    auto it = QRegularExpression(QStringLiteral("M(\\d+,\\d+)h1v1h-1z"))
                  .globalMatch(QString::fromUtf8(svg));
    while (it.hasNext())
        set.insert(it.next().captured(1));
    return set;
}

QByteArray zbar(const QString &png)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (tool.isEmpty())
        qFatal("zbarimg is missing: install zbar-tools (ci/setup)");
    QProcess p;
    p.start(tool, { QStringLiteral("--raw"), QStringLiteral("-q"), png });
    p.waitForFinished(20000);
    return p.readAllStandardOutput();
}

} // namespace

class TestImagingTool : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QImage photo(100, 80, QImage::Format_RGB32);
        photo.fill(QColor(255, 0, 0));
        QVERIFY(photo.save(path("photo.png")));
        QFile text(path("notimage.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("this is no picture\n");
    }

    void qrTerminalShowsTheSymbol_data()
    {
        QTest::addColumn<bool>("invert");
        QTest::newRow("light modules lit") << false;
        QTest::newRow("inverted: dark modules lit") << true;
    }
    void qrTerminalShowsTheSymbol()
    {
        QFETCH(bool, invert);
        const QString text = QStringLiteral("https://example.org/");
        QStringList args
            = { QStringLiteral("qr"), text, QStringLiteral("--border"), QStringLiteral("3"),
                  QStringLiteral("--svg"), path("code.svg"), QStringLiteral("--show") };
        if (invert)
            args << QStringLiteral("--invert");
        const Result r = nuvtool(args);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        QFile file(path("code.svg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray svg = file.readAll();
        QCOMPARE(svg, NuvUtils::genQrCode(text, 3, Qt::black));

        // Read the half blocks back, module by module (31 modules: the last
        // line has only its upper half).
        const QStringList lines
            = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const int n = 25 + 2 * 3;
        QCOMPARE(lines.size(), (n + 1) / 2);
        QSet<QString> dark;
        for (int row = 0; row < lines.size(); ++row) {
            QCOMPARE(lines.at(row).size(), n);
            for (int x = 0; x < n; ++x) {
                const QChar c = lines.at(row).at(x);
                const bool topLit = c == QChar(0x2588) || c == QChar(0x2580);
                const bool bottomLit = c == QChar(0x2588) || c == QChar(0x2584);
                if (topLit == invert)
                    dark.insert(QStringLiteral("%1,%2").arg(x).arg(2 * row));
                if (2 * row + 1 < n && bottomLit == invert)
                    dark.insert(QStringLiteral("%1,%2").arg(x).arg(2 * row + 1));
                if (2 * row + 1 == n)
                    QVERIFY(!bottomLit);
            }
        }
        QCOMPARE(dark, svgSquares(svg));
    }

    void qrQuietWithFile_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("printed");
        QTest::newRow("no file: printed") << QStringList() << true;
        QTest::newRow("--png: quiet")
            << QStringList { QStringLiteral("--png"), path("q.png") } << false;
        QTest::newRow("--svg: quiet")
            << QStringList { QStringLiteral("--svg"), path("q.svg") } << false;
        QTest::newRow("--png --show: printed")
            << QStringList { QStringLiteral("--png"), path("q.png"), QStringLiteral("--show") }
            << true;
    }
    void qrQuietWithFile()
    {
        QFETCH(QStringList, extra);
        QFETCH(bool, printed);
        const Result r
            = nuvtool(QStringList { QStringLiteral("qr"), QStringLiteral("hello") } + extra);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        QCOMPARE(r.err, QByteArray());
        // Version 1 with the default border: 29 modules, 15 lines.
        QCOMPARE(r.out.count('\n'), printed ? 15 : 0);
        if (!printed)
            QCOMPARE(r.out, QByteArray());
    }

    void qrSizeBelowOnePixelPerModule()
    {
        const Result r
            = nuvtool({ QStringLiteral("qr"), QStringLiteral("hello"), QStringLiteral("--png"),
                path("tiny.png"), QStringLiteral("--size"), QStringLiteral("28") });
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("--size 28 is below one pixel per module: this code has 29 modules "
                                "per side with its border; use --size 29 or more"),
            r.err.constData());
        QVERIFY(!QFile::exists(path("tiny.png")));
        const Result fits
            = nuvtool({ QStringLiteral("qr"), QStringLiteral("hello"), QStringLiteral("--png"),
                path("tiny.png"), QStringLiteral("--size"), QStringLiteral("29") });
        QVERIFY2(fits.status == 0, qPrintable(describe(fits)));
        QCOMPARE(zbar(path("tiny.png")), QByteArray("hello\n"));
    }

    void qrPngDecodes()
    {
        const QString text = QStringLiteral("Hello from nuvtool");
        const Result r = nuvtool({ QStringLiteral("qr"), text, QStringLiteral("--color"),
            QStringLiteral("#1a2b5c"), QStringLiteral("--png"), path("code.png"),
            QStringLiteral("--size"), QStringLiteral("300") });
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        QCOMPARE(QImage(path("code.png")).size(), QSize(300, 300));
        QCOMPARE(zbar(path("code.png")), text.toUtf8() + '\n');
    }

    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        const QString photo = path("photo.png");
        const QString out = path("refused.png");
        QTest::newRow("qr negative border") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--border"), QStringLiteral("-1") }
                                            << 2;
        QTest::newRow("qr border not a number") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--border"), QStringLiteral("wide") }
                                                << 2;
        QTest::newRow("qr border too wide to print") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--border"), QStringLiteral("1000000000") }
                                                     << 2;
        QTest::newRow("qr unknown colour") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--color"), QStringLiteral("blurple") }
                                           << 2;
        QTest::newRow("qr text too long")
            << QStringList { QStringLiteral("qr"), QString(3000, QLatin1Char('a')) } << 1;
        QTest::newRow("qr png size 0") << QStringList { QStringLiteral("qr"), QStringLiteral("x"),
            QStringLiteral("--png"), out, QStringLiteral("--size"), QStringLiteral("0") }
                                       << 2;
        QTest::newRow("qr png into a missing folder") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--png"), path("no/such/folder/x.png") }
                                                      << 1;
        QTest::newRow("avatar unreadable image") << QStringList { QStringLiteral("avatar"),
            path("notimage.png"), QStringLiteral("--out"), out }
                                                 << 1;
        QTest::newRow("avatar missing image") << QStringList { QStringLiteral("avatar"),
            path("missing.png"), QStringLiteral("--out"), out }
                                              << 1;
        QTest::newRow("avatar missing mask") << QStringList { QStringLiteral("avatar"), photo,
            QStringLiteral("--mask"), path("missing.svg"), QStringLiteral("--out"), out }
                                             << 1;
        QTest::newRow("avatar without --out")
            << QStringList { QStringLiteral("avatar"), photo } << 2;
        QTest::newRow("avatar ratio 0") << QStringList { QStringLiteral("avatar"), photo,
            QStringLiteral("--ratio"), QStringLiteral("0"), QStringLiteral("--out"), out }
                                        << 2;
        QTest::newRow("avatar unknown output type") << QStringList { QStringLiteral("avatar"),
            photo, QStringLiteral("--out"), path("avatar.nope") }
                                                    << 2;
    }
    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        const Result r = nuvtool(args);
        QVERIFY2(r.status == status, qPrintable(describe(r)));
        QVERIFY2(r.err.contains("nuvtool " + args.first().toUtf8() + ": "), r.err.constData());
        QVERIFY(!QFile::exists(path("refused.png")));
    }

    void avatar_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("cornerClear");
        const QString circle = QStringLiteral(NUV_TEST_DATA_DIR "/imaging/circle.svg");
        const QString frame = QStringLiteral(NUV_TEST_DATA_DIR "/imaging/frame.svg");
        QTest::newRow("default mask") << QStringList() << 64 << true;
        QTest::newRow("default mask, ratio 2, label") << QStringList { QStringLiteral("--ratio"),
            QStringLiteral("2"), QStringLiteral("--text"), QStringLiteral("Ann") }
                                                      << 128 << true;
        QTest::newRow("own mask, size 40") << QStringList { QStringLiteral("--mask"), circle,
            QStringLiteral("--size"), QStringLiteral("40") }
                                           << 40 << true;
        QTest::newRow("own mask and square border, ratio 2")
            << QStringList { QStringLiteral("--mask"), circle, QStringLiteral("--border"), frame,
                   QStringLiteral("--ratio"), QStringLiteral("2") }
            << 128 << false;
        QTest::newRow("default mask, square border")
            << QStringList { QStringLiteral("--border"), frame } << 64 << false;
    }
    void avatar()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, pixels);
        QFETCH(bool, cornerClear);
        const QString out = path("avatar.png");
        QFile::remove(out);
        const Result r = nuvtool(QStringList { QStringLiteral("avatar"), path("photo.png"),
                                     QStringLiteral("--out"), out }
            + extra);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        const QImage image(out);
        QCOMPARE(image.size(), QSize(pixels, pixels));
        QCOMPARE(image.pixelColor(0, 0).alpha() == 0, cornerClear);
        QCOMPARE(image.pixelColor(pixels / 2, pixels / 3), QColor(255, 0, 0));
    }

    void avatarCropsToCentredSquare_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("crop");
        // Bands of 15 pixels at the ends of the long side: blue, then green.
        QTest::newRow("4:3, cropped") << QSize(120, 90) << true;
        QTest::newRow("4:3, --no-crop squeezes it") << QSize(120, 90) << false;
        QTest::newRow("3:4, cropped") << QSize(90, 120) << true;
    }
    void avatarCropsToCentredSquare()
    {
        QFETCH(QSize, picture);
        QFETCH(bool, crop);
        const bool wide = picture.width() > picture.height();
        QImage image(picture, QImage::Format_RGB32);
        image.fill(Qt::red);
        for (int i = 0; i < 15; ++i) {
            for (int j = 0; j < 90; ++j) {
                const int end = (wide ? picture.width() : picture.height()) - 1 - i;
                image.setPixelColor(wide ? i : j, wide ? j : i, Qt::blue);
                image.setPixelColor(wide ? end : j, wide ? j : end, Qt::green);
            }
        }
        const QString photo = path("banded.png");
        QVERIFY(image.save(photo));
        const QString out = path("banded-avatar.png");
        QStringList args { QStringLiteral("avatar"), photo, QStringLiteral("--out"), out };
        if (!crop)
            args << QStringLiteral("--no-crop");
        const Result r = nuvtool(args);
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        const QImage avatar(out);
        QCOMPARE(avatar.size(), QSize(64, 64));
        // Inside the mask, near both ends of the long side and in the middle.
        const QPoint first = wide ? QPoint(3, 32) : QPoint(32, 3);
        const QPoint last = wide ? QPoint(60, 32) : QPoint(32, 60);
        QCOMPARE(avatar.pixelColor(32, 32), QColor(Qt::red));
        QCOMPARE(avatar.pixelColor(first), crop ? QColor(Qt::red) : QColor(Qt::blue));
        QCOMPARE(avatar.pixelColor(last), crop ? QColor(Qt::red) : QColor(Qt::green));
    }

    void gallery()
    {
        const QString dir = path("gallery");
        const Result r = nuvtool({ QStringLiteral("gallery"), QStringLiteral("--out"), dir });
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        for (const char *name : { "avatars.png", "default-avatars.png", "thumbnails.png" })
            QVERIFY(!QImage(dir + QLatin1Char('/') + QLatin1String(name)).isNull());
        // Every code on the QR sheet scans.
        QCOMPARE(zbar(dir + QStringLiteral("/qrcodes.png")).count('\n'), 8);
    }

    void shapesMatchTheToolsMasks()
    {
        // The tool's super-ellipse mask and border are what superEllipse
        // gives today.
        // A folder that does not exist yet is made, as --out does.
        const QString dir = path("shapes/new");
        QVERIFY(!QFile::exists(dir));
        const Result r = nuvtool({ QStringLiteral("gallery"), QStringLiteral("--shapes"), dir });
        QVERIFY2(r.status == 0, qPrintable(describe(r)));
        for (const char *name : { "superellipse.svg", "superellipse_border.svg" }) {
            QFile made(dir + QLatin1Char('/') + QLatin1String(name));
            QFile kept(QStringLiteral(NUVTOOL_IMAGES_DIR "/") + QLatin1String(name));
            QVERIFY(made.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
            QCOMPARE(made.readAll(), kept.readAll());
        }
    }

private:
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    QTemporaryDir m_dir;
};

NUV_TEST_MAIN(TestImagingTool)
#include "tst_imagingtool.moc"
