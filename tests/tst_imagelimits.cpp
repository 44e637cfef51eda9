// SPDX-License-Identifier: MIT
//
// The bounds of the imaging code: pictures read from files, canvases made
// for a caller's size, and device ratios. Each refused case must come back
// as a null result with its warning, never as gigabytes allocated or a
// float converted to int out of range (UBSan in the sanitizer build).
#include "logcapture.h"
#include "nuvtestmain.h"

#include <ImageOp.h>
#include <nuvutils.h>

#include <QImage>

#include <functional>
#include <limits>

namespace {

// NaN compares false with everything, so a range check written as two rejecting comparisons would
// let it through. Rows with NaN are therefore needed beside those with infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

QPixmap solid(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return QPixmap::fromImage(image);
}

// QFINDTESTDATA gives an empty string when the file is not found, which oversizedPicture() checks
// before it loads.
QString imagingData(const char *name)
{
    return QFINDTESTDATA(QStringLiteral("data/imaging/") + QLatin1String(name));
}

} // namespace

class TestImageLimits : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this after every data row too. The static is set directly because
    // storedRatioClamped() leaves NaN or infinity in it, and a ratio left behind would change the
    // canvas sizes of the next test.
    void cleanup() { NuvUtils::s_deviceRatio = 1.0; }

    void oversizedPicture_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("size");
        // 65535 x 65535 is 4294836225 pixels, more than an int holds, so a count multiplied out in
        // int would overflow before it met the limit.
        QTest::newRow("declares 65535 x 65535 in 1 KB")
            << imagingData("declared-65535x65535.png") << QStringLiteral("65535x65535");
        // The limit, 134217728, is 16384 x 8192. One more column makes 134225920 pixels, 8192
        // over.
        QTest::newRow("one pixel over the bound")
            << imagingData("declared-16385x8192.png") << QStringLiteral("16385x8192");
        QTest::newRow("a whole 144-megapixel picture")
            << imagingData("whole-12000x12000.png") << QStringLiteral("12000x12000");
    }
    void oversizedPicture()
    {
        QFETCH(QString, path);
        QFETCH(QString, size);
        QVERIFY(!path.isEmpty());
        NuvTest::LogCapture log("nuv.utils", QtDebugMsg);
        QVERIFY(NuvUtils::loadFromPath(path).isNull());
        const QStringList warnings = log.texts(QtWarningMsg);
        // Comparing the whole list fails on a second warning as well as on a missing one. The
        // two-string arg() fills %1 and %2 in one pass, so a percent sign in the path is not taken
        // for a place marker.
        QCOMPARE(warnings,
            QStringList {
                QStringLiteral("image too large: %1 pixels, over the limit of 134217728: %2")
                    .arg(size, path) });
        QCOMPARE(log.count(QStringLiteral("invalid image:")), 0);
    }

    void misnamedPictureStillLoads()
    {
        // The size is read by the reader that can read the file.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.gif"));
        QImage image(6, 3, QImage::Format_RGB32);
        image.fill(Qt::blue);
        // The explicit format overrides the suffix: the file holds PNG data under a .gif name, so
        // a reader chosen by the suffix alone could not read it.
        QVERIFY(image.save(path, "PNG"));
        NuvTest::LogCapture log("nuv.utils", QtDebugMsg);
        const QPixmap pixmap = NuvUtils::loadFromPath(path);
        QCOMPARE(pixmap.size(), QSize(6, 3));
        // Column 5, row 2 is the last pixel of the 6 x 3 picture, so a partly decoded one would
        // fail here.
        QCOMPARE(pixmap.toImage().pixelColor(5, 2), QColor(Qt::blue));
        QCOMPARE(log.texts(QtWarningMsg), QStringList());
    }

    // The form column is the index into the forms array in oversizedCanvas(), so rows and array
    // entries must keep the same order. The ratio is the device ratio set for the call, and
    // operation is the name its warning must begin with.
    void oversizedCanvas_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("operation");
        const QString avatarSvg = QStringLiteral("ImageOp::magicAvatarSvg");
        const QString defaults = QStringLiteral("ImageOp::maskDefaultImage");
        QTest::newRow("cut out, 20000 x 20000") << 0 << 1.0 << avatarSvg;
        // The limit, 67108864, is 8192 x 8192; one more column goes 8192 pixels over it.
        QTest::newRow("cut out, 8193 x 8192") << 1 << 1.0 << avatarSvg;
        // 25 million logical pixels are under the limit, but at ratio 2 the canvas is 10000 x
        // 10000, or 100 million. The bound applies to physical pixels.
        QTest::newRow("cut out, 5000 x 5000 at ratio 2") << 2 << 2.0 << avatarSvg;
        QTest::newRow("label") << 3 << 1.0 << avatarSvg;
        QTest::newRow("SVG picture") << 4 << 1.0 << avatarSvg;
        QTest::newRow("border") << 5 << 1.0 << avatarSvg;
        QTest::newRow("border, label") << 6 << 1.0 << avatarSvg;
        QTest::newRow("default") << 7 << 1.0 << defaults;
        QTest::newRow("default, border") << 8 << 1.0 << defaults;
        QTest::newRow("default, border, label, at ratio 1/16") << 9 << 0.0625 << defaults;
        QTest::newRow("SVG rasterised") << 10 << 1.0 << QStringLiteral("ImageOp::makeSvgPixmap");
        QTest::newRow("thumbnail 30000 x 30000")
            << 11 << 1.0 << QStringLiteral("ImageOp::roundedRectCoursePixmap");
        // The device ratio stays 1 here. The 2 is the last argument of the call itself and makes
        // the thumbnail 10000 x 10000 pixels.
        QTest::newRow("thumbnail 5000 x 5000 at ratio 2")
            << 12 << 1.0 << QStringLiteral("ImageOp::roundedRectCoursePixmap");
    }
    void oversizedCanvas()
    {
        QFETCH(int, form);
        QFETCH(double, ratio);
        QFETCH(QString, operation);
        NuvUtils::setDeviceRatio(ratio);
        const QPixmap picture = solid(QSize(8, 8), Qt::red);
        const QString svg = QStringLiteral(":/missing.svg");
        const QString text = QStringLiteral("Ann");
        const QSize huge(20000, 20000);
        // Building the array runs none of the calls; the row's index picks the one that does. The
        // lambdas capture by reference, which holds because they run before this function returns.
        const std::function<QPixmap()> forms[] = {
            [&] { return ImageOp::magicAvatarSvg(picture, huge); },
            [&] { return ImageOp::magicAvatarSvg(picture, QSize(8193, 8192)); },
            [&] { return ImageOp::magicAvatarSvg(picture, QSize(5000, 5000)); },
            [&] { return ImageOp::magicAvatarSvg(picture, huge, text); },
            [&] { return ImageOp::magicAvatarSvg(svg, huge); },
            [&] { return ImageOp::magicAvatarSvg(picture, svg, huge); },
            [&] { return ImageOp::magicAvatarSvg(picture, svg, huge, text); },
            [&] { return ImageOp::maskDefaultImage(huge, svg, QSize(4, 4), 0.5, Qt::red); },
            [&] { return ImageOp::maskDefaultImage(svg, huge, svg, QSize(4, 4), 0.5, Qt::red); },
            // 20000 x 20000 at 1/16 is small; the picture it is filled in is not.
            [&] {
                return ImageOp::maskDefaultImage(svg, huge, svg, QSize(4, 4), text, 0.5, Qt::red);
            },
            [&] { return ImageOp::makeSvgPixmap(svg, huge); },
            [&] { return ImageOp::roundedRectCoursePixmap(picture, QSizeF(30000, 30000), 1.0); },
            [&] { return ImageOp::roundedRectCoursePixmap(picture, QSizeF(5000, 5000), 2.0); },
        };
        NuvTest::LogCapture log("nuv.image", QtDebugMsg);
        QVERIFY(forms[form]().isNull());
        const QStringList warnings = log.texts(QtWarningMsg);
        // Exactly one warning: a form that works through another must not report the refusal
        // twice, nor may the SVG path add a warning of its own.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().startsWith(operation + QStringLiteral(": a canvas of ")),
            qPrintable(warnings.first()));
        QVERIFY2(warnings.first().endsWith(
                     QStringLiteral("is over the limit of 67108864 pixels; the result is null")),
            qPrintable(warnings.first()));
    }

    // Accepted ratios run from 1/16 to 16, both included (see deviceRatioBounds()), so 16.001 and
    // 0.062 fall just outside, 1/16 being 0.0625.
    void deviceRatioRefused_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("NaN") << kNaN;
        QTest::newRow("infinity") << kInf;
        QTest::newRow("minus infinity") << -kInf;
        QTest::newRow("1e9") << 1e9;
        QTest::newRow("just over 16") << 16.001;
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -2.0;
        QTest::newRow("just under 1/16") << 0.062;
    }
    void deviceRatioRefused()
    {
        QFETCH(double, ratio);
        // A good ratio other than the default comes first, so a refusal that reset the ratio to
        // 1.0 fails just as one that stored the bad value.
        NuvUtils::setDeviceRatio(1.5);
        NuvTest::LogCapture log("nuv.image", QtDebugMsg);
        NuvUtils::setDeviceRatio(ratio);
        QCOMPARE(NuvUtils::deviceRatio(), 1.5);
        QCOMPARE(log.count(QStringLiteral("NuvUtils::setDeviceRatio: refused"), QtWarningMsg), 1);
        // The sizes stay those of the last good ratio.
        QCOMPARE(NuvUtils::scaleSizeByDeviceRatio(QSize(101, 33)), QSize(152, 50));
    }

    // Both ends are powers of two and held exactly in a double, so they compare without a
    // tolerance.
    void deviceRatioBounds()
    {
        NuvTest::LogCapture log("nuv.image", QtDebugMsg);
        NuvUtils::setDeviceRatio(16.0);
        QCOMPARE(NuvUtils::deviceRatio(), 16.0);
        NuvUtils::setDeviceRatio(0.0625);
        QCOMPARE(NuvUtils::deviceRatio(), 0.0625);
        QCOMPARE(log.texts(QtWarningMsg), QStringList());
    }

    void storedRatioClamped_data()
    {
        // Set past setDeviceRatio(), straight into the public static.
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSize>("scaled");
        // NaN scales to 0. A result too large stops at 2^30 = 1073741824 with its sign kept: 10 at
        // ratio 1e9 would be 1e10, while an int ends at 2147483647.
        QTest::newRow("NaN") << kNaN << QSize(0, 0);
        QTest::newRow("infinity") << kInf << QSize(1 << 30, 1 << 30);
        QTest::newRow("minus infinity") << -kInf << QSize(-(1 << 30), -(1 << 30));
        QTest::newRow("1e9") << 1e9 << QSize(1 << 30, 1 << 30);
    }
    void storedRatioClamped()
    {
        QFETCH(double, ratio);
        QFETCH(QSize, scaled);
        NuvUtils::s_deviceRatio = ratio;
        QCOMPARE(NuvUtils::scaleSizeByDeviceRatio(QSize(10, 10)), scaled);
        // Whatever that gives, no image of it is made.
        NuvTest::LogCapture log("nuv.image", QtDebugMsg);
        // Sizes of 0 x 0, of negative sides and of 2^30 x 2^30 must all end in a null pixmap. Only
        // that is checked; the captured messages are not compared.
        QVERIFY(ImageOp::magicAvatarSvg(solid(QSize(4, 4), Qt::red), QSize(10, 10)).isNull());
        QVERIFY(ImageOp::maskDefaultImage(
            QSize(10, 10), QStringLiteral(":/missing.svg"), QSize(4, 4), 0.5, Qt::red)
                    .isNull());
    }

    // The logical size of an overlay is its pixels divided by its ratio: 10 / 0 is infinite, 10 /
    // 1e-300 is 1e301 and 10 / NaN is NaN, none of which fits an int.
    void overlayWithUnusableRatio_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("tiny") << 1e-300;
        QTest::newRow("NaN") << kNaN;
    }
    void overlayWithUnusableRatio()
    {
        QFETCH(double, ratio);
        QPixmap overlay = solid(QSize(10, 10), Qt::blue);
        overlay.setDevicePixelRatio(ratio);
        NuvTest::LogCapture log("nuv.image", QtDebugMsg);
        // No canvas of a size worked out from it is made.
        QVERIFY(ImageOp::magicAvatarSvg(solid(QSize(4, 4), Qt::red), overlay).isNull());
    }

    // This ratio is an argument of the call, so setDeviceRatio() does not filter it and the
    // function has to refuse it itself. At 1e9 a width of 40 would come to 4e10 pixels.
    void thumbnailRatioRefused_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("NaN") << kNaN;
        QTest::newRow("infinity") << kInf;
        QTest::newRow("1e9") << 1e9;
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -1.0;
    }
    void thumbnailRatioRefused()
    {
        QFETCH(double, ratio);
        NuvTest::LogCapture log("nuv.image", QtDebugMsg);
        const QPixmap result
            = ImageOp::roundedRectCoursePixmap(solid(QSize(8, 8), Qt::red), QSizeF(40, 20), ratio);
        QVERIFY(result.isNull());
        QCOMPARE(log.count(QStringLiteral("ImageOp::roundedRectCoursePixmap: refused the ratio"),
                     QtWarningMsg),
            1);
    }
};

// The moc file has to be included below because the Q_OBJECT class is defined in this source file
// and not in a header.
NUV_TEST_MAIN(TestImageLimits)
#include "tst_imagelimits.moc"
