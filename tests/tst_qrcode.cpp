// SPDX-License-Identifier: MIT
//
// QR codes as SVG text: the document line by line, the squares against the
// encoder's own module matrix, and every code rendered by QSvgRenderer and
// by rsvg-convert and decoded by zbarimg back to its text. The two external
// programs are part of the set-up (ci/debian-packages.txt); a missing one
// fails the test.
#include "logcapture.h"
#include "nuvtestmain.h"

#include <nuvutils.h>

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <qrcodegen/qrcodegen.hpp>

#include <stdexcept>

namespace {

// The fixed prolog, which document() compares and then cuts off by its size. It ends with a
// newline, so what remains starts right at the svg tag and splits into lines without an empty
// first one.
const QByteArray kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
                         "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n";

// The dark modules of @p text as the encoder sees them, as squares in the
// order rows then columns.
QStringList expectedSquares(const QString &text, int border, int *size)
{
    using qrcodegen::QrCode;
    // encodeText() takes a C string and stops at the first zero byte, so a text holding one cannot
    // be checked through this function; decodes() covers that case.
    const QrCode qr = QrCode::encodeText(text.toUtf8().constData(), QrCode::Ecc::LOW);
    *size = qr.getSize();
    QStringList squares;
    // Rows are the outer loop because callers compare the list in order, not just by content. Each
    // dark module becomes a closed unit square moved in by the border: module (0,0) with border 4
    // gives "M4,4h1v1h-1z".
    for (int y = 0; y < qr.getSize(); ++y) {
        for (int x = 0; x < qr.getSize(); ++x) {
            if (qr.getModule(x, y))
                squares << QStringLiteral("M%1,%2h1v1h-1z").arg(x + border).arg(y + border);
        }
    }
    return squares;
}

QString longUrl()
{
    return QStringLiteral("https://classroom.example.org/join/7f3a9c21?lesson=algebra-2&teacher="
                          "m.tran&redirect=%2Fcourse%2F1234%2Fchapter%2F5%3Fpage%3D17%26mode%3Dview"
                          "&utm_source=desktop&utm_medium=qr&token=aBcDeFgHiJkLmNoPqRsTuVwXyZ0123");
}

// A text from a file of tests/data/qr, bytes as they are.
QString dataText(const char *name)
{
    QFile file(QStringLiteral(NUV_TEST_DATA_DIR "/qr/") + QLatin1String(name));
    // QVERIFY cannot be used in a function that returns a value, and this one also runs while data
    // rows are being built. A missing file therefore ends the whole program instead of failing one
    // test.
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data %s", name);
    return QString::fromUtf8(file.readAll());
}

// A text that needs a symbol larger than version 25, whose squares no longer
// fit one path element of QSvgRenderer.
QString largeText()
{
    return dataText("large-symbol.txt");
}

// Searches PATH; the result is empty when the program is not found, which initTestCase() tests
// for.
QString tool(const char *name)
{
    return QStandardPaths::findExecutable(QString::fromLatin1(name));
}

// Runs @p program; returns its standard output, or fails the test.
bool run(const QString &program, const QStringList &args, QByteArray *output)
{
    QProcess p;
    p.start(program, args);
    // waitForFinished() is false both when the program never started and when 20 seconds have
    // passed. The exit status is checked before the exit code because the code of a crashed
    // program means nothing. On failure @p output stays as it was.
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << "failed:" << p.readAllStandardError();
        return false;
    }
    *output = p.readAllStandardOutput();
    return true;
}

} // namespace

// Checks NuvUtils::genQrCode() from the strictest view to the loosest: exact text in document()
// and knownDocument(), drawn pixels in colourAlpha(), and the decoded payload in decodes(). A
// harmless change of the SVG layout breaks the first kind only; a wrong module or a lost border
// can also show in the last.
class TestQrCode : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this once before the other tests and skips them if it fails, so decodes() can
    // rely on both tools and on m_dir.
    void initTestCase()
    {
        QVERIFY2(!tool("zbarimg").isEmpty(), "zbarimg is missing: install zbar-tools (ci/setup)");
        QVERIFY2(!tool("rsvg-convert").isEmpty(),
            "rsvg-convert is missing: install librsvg2-bin (ci/setup)");
        QVERIFY(m_dir.isValid());
    }

    // The "modules" column is the side of the symbol without its border, 4 * version + 17: 21 for
    // version 1 and 25 for version 2.
    void document_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("border");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("fill");
        QTest::addColumn<int>("modules");
        QTest::newRow("empty text is version 1")
            << QString() << 4 << QColor(Qt::black) << QStringLiteral("000000") << 21;
        // The colour is given in upper case and expected in lower case, as the document writes it.
        QTest::newRow("colour #1A2B3C")
            << QStringLiteral("hello") << 2 << QColor(QStringLiteral("#1A2B3C"))
            << QStringLiteral("1a2b3c") << 21;
        QTest::newRow("invalid colour draws black")
            << QStringLiteral("hello") << 1 << QColor() << QStringLiteral("000000") << 21;
        // The 20 bytes of this URL exceed the 17 that version 1 holds at level LOW, so the symbol
        // is version 2 with 25 modules. With no border the first square starts at 0,0.
        QTest::newRow("border 0") << QStringLiteral("https://example.org/") << 0 << QColor(Qt::red)
                                  << QStringLiteral("ff0000") << 25;
        // Large coordinates must still be written as whole decimal numbers: the view box side is
        // 21 + 2 * 100000 = 200021.
        QTest::newRow("wide border")
            << QStringLiteral("x") << 100000 << QColor(Qt::blue) << QStringLiteral("0000ff") << 21;
    }
    void document()
    {
        QFETCH(QString, text);
        QFETCH(int, border);
        QFETCH(QColor, color);
        QFETCH(QString, fill);
        QFETCH(int, modules);
        const QByteArray svg = NuvUtils::genQrCode(text, border, color);
        QVERIFY(svg.startsWith(kHead));
        QVERIFY(svg.endsWith("\n</svg>\n"));
        const QStringList lines = QString::fromUtf8(svg.mid(kHead.size())).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 5); // svg, rect, path, /svg, and the empty rest
        // The border lies on both sides, so version 1 with border 4 gives 21 + 8 = 29 units.
        const int n = modules + 2 * border;
        QCOMPARE(lines.at(0),
            QStringLiteral(
                "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 %1 %1\">")
                .arg(n));
        QCOMPARE(lines.at(1),
            QStringLiteral(
                "\t<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\" stroke-width=\"0\"/>"));
        // The stroke attribute must follow the fill directly, so this also proves that an opaque
        // colour gets no fill-opacity.
        const QRegularExpression path(QStringLiteral(
            "^\t<path d=\"([^\"]*)\" fill=\"#([0-9a-f]{6})\" stroke-width=\"0\"/>$"));
        const QRegularExpressionMatch m = path.match(lines.at(2));
        QVERIFY2(m.hasMatch(), qPrintable(lines.at(2).left(200)));
        QCOMPARE(m.captured(2), fill);
        int size = 0;
        const QStringList squares = expectedSquares(text, border, &size);
        QCOMPARE(size, modules);
        // Compared as one string, so the order of the squares and the single space between them
        // count too.
        QCOMPARE(m.captured(1), squares.join(QLatin1Char(' ')));
        // The finder pattern's first row starts every code.
        QVERIFY(m.captured(1).startsWith(
            QStringLiteral("M%1,%1h1v1h-1z M%2,%1h1v1h-1z").arg(border).arg(border + 1)));
    }

    void colourAlpha_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("fill");
        // The top-left module as drawn over the white background.
        QTest::addColumn<QColor>("drawn");
        // The expected fragment runs on into the next attribute; otherwise an unwanted
        // fill-opacity after the colour would go unnoticed.
        QTest::newRow("opaque: no opacity")
            << QColor(0, 0, 255) << QStringLiteral("fill=\"#0000ff\" stroke-width")
            << QColor(0, 0, 255);
        // Alpha 128 is 128 / 255 = 0.502 in the document. Over white, red stays 255 while green
        // and blue become 255 - 128 = 127.
        QTest::newRow("half transparent red")
            << QColor(255, 0, 0, 128)
            << QStringLiteral("fill=\"#ff0000\" fill-opacity=\"0.502\" stroke")
            << QColor(255, 127, 127);
        QTest::newRow("transparent: nothing shows")
            << QColor(0, 0, 0, 0) << QStringLiteral("fill=\"#000000\" fill-opacity=\"0\" stroke")
            << QColor(255, 255, 255);
    }
    void colourAlpha()
    {
        QFETCH(QColor, color);
        QFETCH(QString, fill);
        QFETCH(QColor, drawn);
        const QByteArray svg = NuvUtils::genQrCode(QStringLiteral("hello"), 0, color);
        QVERIFY2(svg.contains(fill.toUtf8()), svg.constData());
        QSvgRenderer renderer(svg);
        QVERIFY(renderer.isValid());
        // "hello" without a border is 21 units wide, so 210 pixels give 10 per module, and pixel
        // (5,5) lies inside the top-left module, which is dark in every QR code.
        QImage image(210, 210, QImage::Format_RGB32);
        // Starting from black proves that the white comes from the document's own rect: without it
        // the transparent row would read black instead of white.
        image.fill(Qt::black);
        QPainter p(&image);
        renderer.render(&p);
        p.end();
        const QColor actual = image.pixelColor(5, 5);
        // A difference of 2 per channel allows for rounding in the blend.
        QVERIFY2(qAbs(actual.red() - drawn.red()) <= 2 && qAbs(actual.green() - drawn.green()) <= 2
                && qAbs(actual.blue() - drawn.blue()) <= 2,
            qPrintable(actual.name()));
    }

    void knownDocument()
    {
        // A document kept from an earlier run, whose picture scanned.
        QFile file(QStringLiteral(NUV_TEST_DATA_DIR "/qr/hello-border4.svg"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A byte for byte comparison: any change to the output, even in white space, needs a new
        // data file whose picture has been scanned again.
        QCOMPARE(NuvUtils::genQrCode(QStringLiteral("hello"), 4, Qt::black), file.readAll());
    }

    void largeSymbolSplitsPath()
    {
        const QString text = largeText();
        const QByteArray svg = NuvUtils::genQrCode(text, 4, Qt::black);
        int size = 0;
        const QStringList squares = expectedSquares(text, 4, &size);
        // Version 25 has 4 * 25 + 17 = 117 modules a side. This and the next check guard the test
        // data: a smaller symbol would fit one path and test nothing here.
        QVERIFY(size > 117); // above version 25
        QVERIFY(squares.size() > 6553);
        // With the multiline option ^ and $ match at each line, so globalMatch() finds every path
        // element in the document.
        const QRegularExpression path(
            QStringLiteral("^\t<path d=\"([^\"]*)\" fill=\"#000000\" stroke-width=\"0\"/>$"),
            QRegularExpression::MultilineOption);
        QStringList all;
        auto it = path.globalMatch(QString::fromUtf8(svg));
        int elements = 0;
        while (it.hasNext()) {
            const QStringList part = it.next().captured(1).split(QLatin1Char(' '));
            QVERIFY(part.size() <= 6553);
            all += part;
            ++elements;
        }
        // Division rounded up, so no element is wasted: 6553 squares need 13105 / 6553 = 1
        // element, 6554 need 13106 / 6553 = 2.
        QCOMPARE(elements, (int(squares.size()) + 6552) / 6553);
        // The parts joined in document order must equal the whole list, so no square is lost,
        // doubled or moved where the path is split.
        QCOMPARE(all, squares);
        // QSvgRenderer reads every element whole.
        NuvTest::LogCapture log("qt.svg", QtWarningMsg);
        // Created after the log capture, so warnings given while parsing count as well as those
        // given while drawing. The pixels themselves are not looked at.
        QSvgRenderer renderer(svg);
        QVERIFY(renderer.isValid());
        QImage image(200, 200, QImage::Format_ARGB32);
        QPainter painter(&image);
        renderer.render(&painter);
        QVERIFY2(log.texts().isEmpty(), qPrintable(log.joined()));
    }

    void exceptions()
    {
        try {
            NuvUtils::genQrCode(QStringLiteral("hello"), -1, Qt::black);
            QFAIL("no exception for a negative border");
        } catch (const std::domain_error &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("Border must be non-negative"));
        }
        // Lower-case letters need byte mode, where the largest symbol holds 2953 bytes at level
        // LOW, so 3000 are too many. The 3000 Chinese characters below take 9000 bytes in UTF-8.
        QVERIFY_EXCEPTION_THROWN(NuvUtils::genQrCode(QString(3000, QLatin1Char('a')), 4, Qt::black),
            qrcodegen::data_too_long);
        // Still refused as a length error by a caller that knows no qrcodegen.
        QVERIFY_EXCEPTION_THROWN(
            NuvUtils::genQrCode(QString(3000, QChar(0x4E8C)), 4, Qt::black), std::length_error);
    }

    void decodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<int>("border");
        QTest::newRow("ASCII") << QStringLiteral("Hello, classroom!") << QColor(Qt::black) << 4;
        QTest::newRow("long URL, dark blue") << longUrl() << QColor(0x1a, 0x2b, 0x5c) << 2;
        QTest::newRow("Vietnamese") << QStringLiteral("Xin chào các bạn học sinh, hôm nay chúng ta "
                                                      "học phương trình bậc hai.")
                                    << QColor(Qt::black) << 4;
        QTest::newRow("Chinese, dark green")
            << QStringLiteral("同学们好，今天我们学习二次方程。") << QColor(0, 90, 40) << 4;
        QTest::newRow("short Vietnamese")
            << QStringLiteral("Xin chào các bạn") << QColor(Qt::black) << 4;
        QTest::newRow("short Chinese") << QStringLiteral("同学们好") << QColor(Qt::black) << 4;
        QTest::newRow("zero byte inside") << dataText("zero-byte.txt") << QColor(Qt::black) << 4;
        QTest::newRow("large version") << largeText() << QColor(Qt::black) << 4;
    }
    // Writes the SVG to m_dir, draws it with both renderers at the same pixel size and decodes
    // each PNG. A fault in one renderer thus cannot hide a fault in the document.
    void decodes()
    {
        QFETCH(QString, text);
        QFETCH(QColor, color);
        QFETCH(int, border);
        const QByteArray svg = NuvUtils::genQrCode(text, border, color);
        const int n = QSvgRenderer(svg).viewBox().width();
        // A whole number of pixels per module keeps the edges sharp. A view box of 29 gives 1000 /
        // 29 = 34 pixels per module and a picture of 986.
        const int scale = qMax(4, 1000 / n);
        // The row name becomes a file name, each other character replaced by one underscore: "long
        // URL, dark blue" gives "long_URL__dark_blue". Row names must stay distinct after this, or
        // files overwrite each other.
        const QString tag
            = QString::fromLatin1(QTest::currentDataTag())
                  .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]")), QStringLiteral("_"));
        const QString svgPath = m_dir.filePath(tag + QStringLiteral(".svg"));
        QFile file(svgPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(svg);
        // Closing flushes the file, which rsvg-convert opens by its path below.
        file.close();

        // Qt's renderer.
        QImage image(n * scale, n * scale, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            // The inner scope ends the painter before the image is saved.
            QPainter painter(&image);
            QSvgRenderer(svg).render(&painter);
        }
        const QString qtPng = m_dir.filePath(tag + QStringLiteral("-qt.png"));
        QVERIFY(image.save(qtPng));

        // The independent renderer.
        const QString rsvgPng = m_dir.filePath(tag + QStringLiteral("-rsvg.png"));
        // The picture goes to the file named by -o, so standard output is of no interest.
        QByteArray ignored;
        QVERIFY(run(tool("rsvg-convert"),
            { QStringLiteral("-w"), QString::number(n * scale), QStringLiteral("-h"),
                QString::number(n * scale), QStringLiteral("-o"), rsvgPng, svgPath },
            &ignored));

        // Binary output: the payload's bytes as they are. Without it zbar
        // guesses a character set, and takes short UTF-8 texts for Shift JIS
        // or Latin-1.
        for (const QString &png : { qtPng, rsvgPng }) {
            QByteArray decoded;
            QVERIFY2(run(tool("zbarimg"),
                         { QStringLiteral("--raw"), QStringLiteral("-q"),
                             QStringLiteral("-Sbinary"), png },
                         &decoded),
                qPrintable(png));
            // Compared as bytes and in full, so even an added newline would fail.
            QCOMPARE(decoded, text.toUtf8());
        }
    }

private:
    // Holds the SVG and PNG files of decodes() and removes them when the test object is destroyed.
    QTemporaryDir m_dir;
};

NUV_TEST_MAIN(TestQrCode)
#include "tst_qrcode.moc"
