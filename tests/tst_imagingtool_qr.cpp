// SPDX-License-Identifier: MIT
//
// nuvtool qr on real files, as a user runs it: the terminal picture is read
// back module by module, PNGs are decoded with zbarimg, and bad input ends
// with a message and exit status 1 or 2.
#include "imagingtool_testutil.h"
#include "nuvtestmain.h"

#include <nuvutils.h>

#include <QImage>
#include <QTemporaryDir>

using namespace NuvImagingTool;

// Drives nuvtool with argument lists and checks exit status, output streams and files written.
// Each test gets a Result from nuvtool() and compares its status, out and err with what the
// options call for, while image files are read back from one temporary folder that the tests
// share. The data functions supply rows that the test of the same name fetches. A failed QVERIFY
// or QCOMPARE leaves the test at once, so later steps can rely on earlier ones.
class TestImagingToolQr : public QObject {
    Q_OBJECT
private slots:
    // When this check fails, Qt Test skips the tests, so none of them builds paths from an
    // unusable folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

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
        // --show is needed next to --svg, because a file option on its own silences the terminal
        // picture; see qrQuietWithFile.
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
        // Ties the file to the library's own output for the same text and border, so the SVG can
        // serve as the reference for the terminal picture below.
        QCOMPARE(svg, NuvUtils::genQrCode(text, 3, Qt::black));

        // Read the half blocks back, module by module (31 modules: the last
        // line has only its upper half).
        const QStringList lines
            = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The 20 bytes of text exceed what a version 1 symbol holds in byte mode, so this is
        // version 2 with 25 modules a side. Three border modules on both sides make 31, printed as
        // (31 + 1) / 2 = 16 lines.
        const int n = 25 + 2 * 3;
        QCOMPARE(lines.size(), (n + 1) / 2);
        QSet<QString> dark;
        for (int row = 0; row < lines.size(); ++row) {
            // Also guards the at(x) calls below: a line of another length ends the test here.
            QCOMPARE(lines.at(row).size(), n);
            for (int x = 0; x < n; ++x) {
                const QChar c = lines.at(row).at(x);
                // The full block U+2588 lights both halves, U+2580 the upper and U+2584 the lower;
                // with any other character both halves count as unlit.
                const bool topLit = c == QChar(0x2588) || c == QChar(0x2580);
                const bool bottomLit = c == QChar(0x2588) || c == QChar(0x2584);
                // Without --invert an unlit half is a dark module, with it a lit half is: false ==
                // false and true == true both insert. Character row 4 covers module rows 8 and 9.
                if (topLit == invert)
                    dark.insert(QStringLiteral("%1,%2").arg(x).arg(2 * row));
                // On the last line, row 15, the lower half would be module row 31, outside 0 to
                // 30. Without the bound its unlit halves would count as dark modules when invert
                // is false.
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
        // A count of zero newlines would still let through text without a line end, so the output
        // must be empty as well.
        if (!printed)
            QCOMPARE(r.out, QByteArray());
    }

    void qrSizeBelowOnePixelPerModule()
    {
        // "hello" gives 21 modules plus a border of 4 on both sides, 29 in all, so 28 is the
        // largest size that must fail.
        const Result r
            = nuvtool({ QStringLiteral("qr"), QStringLiteral("hello"), QStringLiteral("--png"),
                path("tiny.png"), QStringLiteral("--size"), QStringLiteral("28") });
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.contains("--size 28 is below one pixel per module: this code has 29 modules "
                                "per side with its border; use --size 29 or more"),
            r.err.constData());
        // Has to come before the second run, which writes the same file name.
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
        // The text needs 25 modules, 33 with the border, and 300 is not a multiple of 33. The
        // image must still have exactly the size asked for.
        QCOMPARE(QImage(path("code.png")).size(), QSize(300, 300));
        // zbarimg ends each decoded symbol with a newline, hence the one added to the expected
        // text.
        QCOMPARE(zbar(path("code.png")), text.toUtf8() + '\n');
    }

    // Status 2 goes with option values that are refused, status 1 with well-formed commands that
    // cannot be carried out: text beyond the capacity of a symbol, or a file that cannot be
    // created.
    void qrRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        const QString out = path("refused.png");
        QTest::newRow("qr negative border") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--border"), QStringLiteral("-1") }
                                            << 2;
        QTest::newRow("qr border not a number") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--border"), QStringLiteral("wide") }
                                                << 2;
        // The value is a valid int, and even 2 * 1000000000 + 21 stays below 2147483647, so
        // neither parsing nor overflow of the side length would turn it away.
        QTest::newRow("qr border too wide to print") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--border"), QStringLiteral("1000000000") }
                                                     << 2;
        QTest::newRow("qr unknown colour") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--color"), QStringLiteral("blurple") }
                                           << 2;
        // The largest QR symbol holds 2953 bytes in byte mode, which lower-case letters need, so
        // 3000 cannot fit.
        QTest::newRow("qr text too long")
            << QStringList { QStringLiteral("qr"), QString(3000, QLatin1Char('a')) } << 1;
        QTest::newRow("qr png size 0") << QStringList { QStringLiteral("qr"), QStringLiteral("x"),
            QStringLiteral("--png"), out, QStringLiteral("--size"), QStringLiteral("0") }
                                       << 2;
        QTest::newRow("qr png into a missing folder") << QStringList { QStringLiteral("qr"),
            QStringLiteral("x"), QStringLiteral("--png"), path("no/such/folder/x.png") }
                                                      << 1;
    }
    void qrRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        NuvImagingTool::checkRefused(args, status, path("refused.png"));
    }

private:
    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }

    // Deletes the folder and its contents when the test object is destroyed.
    QTemporaryDir m_dir;
};

NUV_TEST_MAIN(TestImagingToolQr)
#include "tst_imagingtool_qr.moc"
