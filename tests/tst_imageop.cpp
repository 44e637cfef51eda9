// SPDX-License-Identifier: MIT
//
// Avatar and image masking on small pictures made here, checked pixel by
// pixel. The application's default masks are stood in for by imageop.qrc: a
// full square under ":/utils/images/avatar_dest.svg" and a circle under
// ":/images/common/avatar_dest.svg".
#include "logcapture.h"
#include "nuvtestmain.h"

#include <ImageOp.h>
#include <nuvutils.h>

#include <QPainter>

#include <cmath>
#include <limits>

namespace {

// Premultiplied storage rounds the colour channels of translucent colours, one reason why results
// are compared through near() and not exactly.
QPixmap solid(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return QPixmap::fromImage(image);
}

// Left half @p left, right half @p right.
QPixmap halves(const QSize &size, const QColor &left, const QColor &right)
{
    // The right colour fills the whole image first and the left half is then replaced. An odd
    // width gives the extra column to the right: 5 / 2 = 2, so columns 0 and 1 are left and 2 to 4
    // are right.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(right);
    QPainter p(&image);
    // Source mode overwrites pixels instead of blending. With the default mode a transparent left
    // colour would leave the right colour showing.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(0, 0, size.width() / 2, size.height(), left);
    // The painter has to finish before the image is converted.
    p.end();
    return QPixmap::fromImage(image);
}

// Coordinates are physical pixels whatever ratio the pixmap carries, so tests at ratio 2 work out
// their positions in doubled units. Each call converts the whole pixmap, which is affordable only
// because the pictures are small.
QColor pixel(const QPixmap &pixmap, int x, int y)
{
    return pixmap.toImage().pixelColor(x, y);
}

// Stops at the first pixel that fails. A null pixmap has no pixels and passes, so a true result
// says nothing about the size; tests that care compare the size separately.
bool allPixels(const QPixmap &pixmap, const std::function<bool(QColor)> &test)
{
    const QImage image = pixmap.toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!test(image.pixelColor(x, y)))
                return false;
        }
    }
    return true;
}

// Each channel may differ by 2 levels, which covers rounding in blending and in premultiplied
// storage. Alpha counts like the colours, so a right colour at the wrong opacity still fails.
bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance
        && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QString describe(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

// A macro rather than a function, so that a failure is reported at the caller's line and returns
// from the test itself. Both arguments are expanded more than once and must therefore have no side
// effects.
#define COMPARE_COLOR(actual, expected)                                                            \
    QVERIFY2(near(actual, expected),                                                               \
        qPrintable(describe(actual) + QStringLiteral(" != ") + describe(expected)))

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kWhite(255, 255, 255);
// Black at alpha 0 is also what a premultiplied image reads back for a fully transparent pixel, so
// near() matches such pixels whatever colour they were filled with.
const QColor kClear(0, 0, 0, 0);

} // namespace

// QtTest runs each test once for every row of the _data() function that bears its name. Where a
// row holds a form number, the test turns it into a call, so the numbers in both places must
// agree.
class TestImageOp : public QObject {
    Q_OBJECT
private slots:
    // Runs after every row, so a ratio set by one test does not scale the SVG forms of the next.
    void cleanup() { NuvUtils::setDeviceRatio(1.0); }

    // The expected points are those at angles -pi, -pi/2, 0 and pi/2. A precision of 0.5 is a step
    // of half pi, and a full turn of 2 pi holds 2 / 0.5 = 4 such steps.
    void superEllipseFourPoints()
    {
        const std::vector<QPointF> points = ImageOp::superEllipse(10, 10, 2, 2, 0.5, 0, 0);
        const QPointF expected[] = { { -10, 0 }, { 0, -10 }, { 10, 0 }, { 0, 10 } };
        QCOMPARE(points.size(), size_t(4));
        for (int i = 0; i < 4; ++i) {
            // The cosine of pi/2 comes out as a tiny number and not as 0 in floating point, so the
            // coordinates cannot be compared exactly.
            QVERIFY2(std::abs(points[i].x() - expected[i].x()) < 1e-9
                    && std::abs(points[i].y() - expected[i].y()) < 1e-9,
                qPrintable(QStringLiteral("point %1").arg(i)));
        }
    }

    // With both exponents 2 the curve is an ordinary ellipse. Taking off the centre (5, -7) and
    // dividing by the half-axes 30 and 20 must put every point on the unit circle. The count is 2
    // / 0.01 = 200.
    void superEllipseOnEllipse()
    {
        const std::vector<QPointF> points = ImageOp::superEllipse(30, 20, 2, 2, 0.01, 5, -7);
        QCOMPARE(points.size(), size_t(200));
        for (const QPointF &p : points) {
            const double u = (p.x() - 5) / 30;
            const double v = (p.y() + 7) / 20;
            QVERIFY(std::abs(u * u + v * v - 1.0) < 1e-9);
        }
    }

    // A precision outside [0.001 ; 1.00) is always logged, but is refused only where no usable set
    // of points can come of it. Accepted values give about 2 / precision points: 0.0005 gives
    // 4000, and 1.5 gives 2 because the start counts as well as the one step that fits.
    void superEllipsePrecision_data()
    {
        QTest::addColumn<double>("precision");
        QTest::addColumn<int>("points");
        QTest::addColumn<bool>("logged");
        QTest::newRow("in range 0.5") << 0.5 << 4 << false;
        QTest::newRow("1.5 is used, logged") << 1.5 << 2 << true;
        QTest::newRow("0.0005 is used, logged") << 0.0005 << 4000 << true;
        QTest::newRow("zero refused") << 0.0 << 0 << true;
        QTest::newRow("negative refused") << -0.25 << 0 << true;
        QTest::newRow("NaN refused") << std::numeric_limits<double>::quiet_NaN() << 0 << true;
        // Near pi neighbouring doubles lie about 4e-16 apart, so adding a step of this size leaves
        // the angle unchanged and a loop over it would not end.
        QTest::newRow("too small to advance refused") << 1e-20 << 0 << true;
        // This step does advance, but 2 / 1e-9 would be two billion points.
        QTest::newRow("billions of points refused") << 1e-9 << 0 << true;
    }
    void superEllipsePrecision()
    {
        QFETCH(double, precision);
        QFETCH(int, points);
        QFETCH(bool, logged);
        NuvTest::LogCapture log("nuv.image", QtDebugMsg);
        const auto result = ImageOp::superEllipse(10, 10, 2, 2, precision, 0, 0);
        // One point more or less is accepted, because the rounding of thousands of added steps
        // decides whether the last one still falls inside the turn.
        QVERIFY2(
            std::abs(int(result.size()) - points) <= 1, qPrintable(QString::number(result.size())));
        // The text is looked up as it stands, so it has to change together with the message in the
        // library. Rows in range check that it is absent.
        QCOMPARE(log.contains(
                     QStringLiteral("use numbers from range [0.001 ; 1.00) for precision parametr"),
                     QtDebugMsg),
            logged);
    }

    void superEllipseSkipsRepeatedPoints()
    {
        // Half-axes of zero put every point on the centre: the first is kept
        // unless it equals the starting (0, 0).
        QCOMPARE(ImageOp::superEllipse(0, 0, 2, 2, 0.1, 3, 4).size(), size_t(1));
        // Each point is compared with the one before it. Around (3, 4) the first differs from the
        // starting (0, 0) and is kept while the rest repeat it; around (0, 0) even the first is a
        // repeat, so nothing is left.
        QCOMPARE(ImageOp::superEllipse(0, 0, 2, 2, 0.1, 0, 0).size(), size_t(0));
    }

    // The right half is blue at alpha 0, so the green background must show there without a trace
    // of blue, while the opaque red half hides it.
    void backgroundAvatar()
    {
        const QPixmap result = ImageOp::backgroundAvatar(
            halves(QSize(8, 4), kRed, QColor(0, 0, 255, 0)), QColor(0, 128, 0));
        QCOMPARE(result.size(), QSize(8, 4));
        COMPARE_COLOR(pixel(result, 1, 1), kRed);
        COMPARE_COLOR(pixel(result, 6, 1), QColor(0, 128, 0));
    }

    // The avatars differ in size from the mask except in the last row, so the others also cover
    // scaling to the mask's 6 x 6. The half mask is opaque in columns 0 to 2 and clear in columns
    // 3 to 5.
    void magicAvatarMask_data()
    {
        QTest::addColumn<QPixmap>("avatar");
        QTest::addColumn<QPixmap>("mask");
        QTest::addColumn<QColor>("left");
        QTest::addColumn<QColor>("right");
        const QSize s(6, 6);
        QTest::newRow("transparent mask")
            << solid(QSize(9, 7), kRed) << solid(s, kClear) << kClear << kClear;
        QTest::newRow("opaque mask")
            << solid(QSize(9, 7), kRed) << solid(s, Qt::black) << kRed << kRed;
        // Within the mask the avatar lies on white, so its transparent parts come out opaque
        // white. The form with a frame differs; see magicAvatarFrame().
        QTest::newRow("opaque mask, transparent avatar shows white")
            << solid(QSize(3, 3), kClear) << solid(s, Qt::black) << kWhite << kWhite;
        QTest::newRow("half mask")
            << solid(QSize(2, 2), kRed) << halves(s, Qt::black, kClear) << kRed << kClear;
        // The result takes its opacity from the mask: red stays at 255 and alpha becomes 128.
        QTest::newRow("mask alpha carries over")
            << solid(QSize(6, 6), kRed) << solid(s, QColor(0, 0, 0, 128)) << QColor(255, 0, 0, 128)
            << QColor(255, 0, 0, 128);
    }
    void magicAvatarMask()
    {
        QFETCH(QPixmap, avatar);
        QFETCH(QPixmap, mask);
        QFETCH(QColor, left);
        QFETCH(QColor, right);
        // Works in place: the avatar passed in is replaced by the cut-out, which has the size of
        // the mask.
        ImageOp::magicAvatar(avatar, mask);
        QCOMPARE(avatar.size(), mask.size());
        // Columns 2 and 3 lie on either side of the middle, so an edge that is shifted or blurred
        // by scaling fails.
        for (int y = 0; y < 6; ++y) {
            COMPARE_COLOR(pixel(avatar, 0, y), left);
            COMPARE_COLOR(pixel(avatar, 2, y), left);
            COMPARE_COLOR(pixel(avatar, 3, y), right);
            COMPARE_COLOR(pixel(avatar, 5, y), right);
        }
    }

    // The bar starts at (height / 5) * 4 with the integer division first. Both heights therefore
    // give row 48: 60 / 5 * 4 = 48, and 64 / 5 = 12 gives 48 too, where 64 * 4 / 5 would give 51.
    void labelBar_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("height 60") << 60;
        QTest::newRow("height 64") << 64;
    }
    void labelBar()
    {
        QFETCH(int, height);
        QPixmap avatar = solid(QSize(30, 30), kWhite);
        ImageOp::magicAvatar(avatar, solid(QSize(60, height), Qt::black), QStringLiteral("AB"));
        // Black at alpha 127 over white, at both edges (the text is in the
        // middle).
        const QColor bar(128, 128, 128);
        // White under the bar comes to 255 x (1 - 127 / 255) = 128. Row 47 is the last one above
        // the bar and must stay untouched.
        for (int x : { 0, 59 }) {
            COMPARE_COLOR(pixel(avatar, x, 47), kWhite);
            COMPARE_COLOR(pixel(avatar, x, 48), bar);
            COMPARE_COLOR(pixel(avatar, x, height - 1), bar);
        }
    }

    void labelText()
    {
        // On a black avatar only the text shows: white, centred in the bar
        // less its bottom 10 pixels (rows 96 to 109 of 120).
        QPixmap avatar = solid(QSize(50, 50), Qt::black);
        ImageOp::magicAvatar(avatar, solid(QSize(120, 120), Qt::black), QStringLiteral("HHHH"));
        const QImage image = avatar.toImage();
        // If no text is drawn, top stays -1 and brightest stays low, so the checks after the loop
        // fail instead of passing on an empty range.
        int top = -1, bottom = -1, left = 120, right = -1, brightest = 0;
        for (int y = 0; y < 120; ++y) {
            for (int x = 0; x < 120; ++x) {
                const int grey = qGray(image.pixel(x, y));
                brightest = qMax(brightest, grey);
                // Leaves out the faint edge pixels of antialiased glyphs, which would widen the
                // measured box. The translucent black bar adds nothing, as the avatar is black
                // already.
                if (grey < 128)
                    continue;
                top = top < 0 ? y : top;
                bottom = y;
                left = qMin(left, x);
                right = qMax(right, x);
            }
        }
        // Nearly full white shows that the text is drawn opaque and not with the bar's
        // translucency.
        QVERIFY2(brightest >= 250, qPrintable(QString::number(brightest)));
        QVERIFY2(
            top >= 96 && bottom <= 109, qPrintable(QStringLiteral("%1-%2").arg(top).arg(bottom)));
        // The sum of the first and last row is twice the middle, which avoids halves. A difference
        // of up to 2 lets the text sit one row off centre; the columns are checked the same way
        // against 0 + 119.
        QVERIFY(qAbs((top + bottom) - (96 + 109)) <= 2);
        QVERIFY2(qAbs((left + right) - 119) <= 2,
            qPrintable(QStringLiteral("%1-%2").arg(left).arg(right)));
    }

    // At height 60 the bar has rows 48 to 59; less 10 pixels that leaves 2 rows, too few for a
    // line of text. At 120 it leaves 14 and at 192 it leaves 30, so the rows run from cramped to
    // roomy.
    void labelTextWhole_data()
    {
        QTest::addColumn<int>("height");
        // 60, 64 and 96 logical pixels at ratios 1 and 2, and the sizes
        // where the bar less 10 pixels first holds a line of text.
        for (int height : { 60, 64, 96, 100, 110, 120, 128, 192 })
            QTest::newRow(qPrintable(QStringLiteral("height %1").arg(height))) << height;
    }
    // The text has to be the same height in every bar. A reference drawn on a mask 400 high, where
    // the bar has 80 rows, gives that height without the test knowing the font.
    void labelTextWhole()
    {
        // On a black avatar the text shows wherever it is drawn, so a line
        // that sticks out of the bar shows above or below it.
        QFETCH(int, height);
        // Finds the first and last row holding a bright pixel, or -1 for both if there is none.
        // The letters of "Gly" reach both above and below the small letters, so text cut off at
        // either side comes out shorter.
        const auto textRows = [](int h, int *top, int *bottom) {
            QPixmap avatar = solid(QSize(10, 10), Qt::black);
            ImageOp::magicAvatar(avatar, solid(QSize(80, h), Qt::black), QStringLiteral("Gly"));
            const QImage image = avatar.toImage();
            *top = -1;
            *bottom = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (qGray(image.pixel(x, y)) < 128)
                        continue;
                    *top = *top < 0 ? y : *top;
                    *bottom = y;
                }
            }
        };
        int wholeTop = 0, wholeBottom = 0;
        textRows(400, &wholeTop, &wholeBottom);
        int top = 0, bottom = 0;
        textRows(height, &top, &bottom);
        const int barTop = (height / 5) * 4;
        const QString rows = QStringLiteral("%1-%2").arg(top).arg(bottom);
        // This comes before the comparison of heights on purpose: with no text at all both
        // differences could be 0 and agree, but a top of -1 is rejected here. The text may use the
        // bar down to its last row.
        QVERIFY2(top >= barTop && bottom <= height - 1, qPrintable(rows));
        // As tall as where the bar is roomy: no part of a glyph is lost.
        QCOMPARE(bottom - top, wholeBottom - wholeTop);
    }

    void magicAvatarFrame()
    {
        // A transparent left half of the avatar shows the frame behind the
        // cut-out, the mask's centred square keeps the rest of the avatar.
        QPixmap avatar = halves(QSize(5, 5), kClear, kRed);
        ImageOp::magicAvatar(avatar, solid(QSize(6, 6), Qt::black), solid(QSize(10, 10), kBlue));
        QCOMPARE(avatar.size(), QSize(10, 10));
        // The 6 x 6 cut-out sits at (10 - 6) / 2 = 2 and covers pixels 2 to 7. Column 2 is inside
        // it, yet blue, because the avatar is transparent there; no white is put behind it as in
        // the form without a frame.
        COMPARE_COLOR(pixel(avatar, 1, 5), kBlue);
        COMPARE_COLOR(pixel(avatar, 8, 5), kBlue);
        COMPARE_COLOR(pixel(avatar, 2, 5), kBlue);
        COMPARE_COLOR(pixel(avatar, 6, 2), kRed);
        COMPARE_COLOR(pixel(avatar, 7, 7), kRed);
        COMPARE_COLOR(pixel(avatar, 6, 1), kBlue);
    }

    void borderAvatar()
    {
        QPixmap avatar = solid(QSize(4, 4), kRed);
        // The avatar is centred at its own size, not stretched: 4 x 4 in 10 x 8 starts at column 3
        // and row 2 and ends at column 6 and row 5. The checks sit on both sides of those edges.
        ImageOp::borderAvatar(avatar, solid(QSize(10, 8), kBlue));
        QCOMPARE(avatar.size(), QSize(10, 8));
        COMPARE_COLOR(pixel(avatar, 3, 2), kRed);
        COMPARE_COLOR(pixel(avatar, 6, 5), kRed);
        COMPARE_COLOR(pixel(avatar, 2, 2), kBlue);
        COMPARE_COLOR(pixel(avatar, 7, 5), kBlue);
        COMPARE_COLOR(pixel(avatar, 3, 6), kBlue);
    }

    void maskImageOpacity()
    {
        const QPixmap picture = halves(QSize(8, 4), QColor(200, 100, 50), kClear);
        // At opacity 0 the pixels must come back exactly, so this compares the images without a
        // tolerance.
        QCOMPARE(ImageOp::maskImage(picture, 0.0).toImage(), picture.toImage());
        const QPixmap black = ImageOp::maskImage(picture, 1.0);
        COMPARE_COLOR(pixel(black, 1, 1), QColor(0, 0, 0));
        // Darkening keeps the picture's own alpha: a transparent pixel must not turn into opaque
        // black.
        COMPARE_COLOR(pixel(black, 6, 1), kClear);
        const QPixmap half = ImageOp::maskImage(picture, 0.5);
        COMPARE_COLOR(pixel(half, 1, 1), QColor(100, 50, 25));
    }

    // 8 x 8 pixels at ratio 2 are 4 x 4 logical ones. A fill measured in logical units but painted
    // in pixels would darken only a quarter of the picture, which is why all pixels are checked
    // and not just one.
    void maskImageKeepsRatio()
    {
        // A picture at ratio 2 is darkened over its whole area.
        QPixmap picture = solid(QSize(8, 8), kRed);
        picture.setDevicePixelRatio(2.0);
        const QPixmap result = ImageOp::maskImage(picture, 1.0);
        QCOMPARE(result.devicePixelRatio(), 2.0);
        QVERIFY(allPixels(result, [](QColor c) { return near(c, QColor(0, 0, 0)); }));
    }

    void inputsWithRatioKeepTheirPixels()
    {
        // Pixmaps that carry a ratio (results of the SVG forms) compose by
        // their pixels, as at ratio 1.
        const QPixmap avatar = halves(QSize(8, 8), kRed, kBlue);
        const QPixmap mask = halves(QSize(8, 8), Qt::black, kClear);
        // The copy shares its pixels with avatar until magicAvatar() replaces it, so avatar itself
        // stays intact for the second run.
        QPixmap plain = avatar;
        ImageOp::magicAvatar(plain, mask);
        QPixmap scaledAvatar = avatar;
        scaledAvatar.setDevicePixelRatio(2.0);
        QPixmap scaledMask = mask;
        scaledMask.setDevicePixelRatio(2.0);
        ImageOp::magicAvatar(scaledAvatar, scaledMask);
        // Comparing QImages covers size, format and pixels but not the device ratio, which fits
        // here: only the pixels have to be the same.
        QCOMPARE(scaledAvatar.toImage(), plain.toImage());

        QPixmap bordered = solid(QSize(4, 4), kRed);
        bordered.setDevicePixelRatio(2.0);
        ImageOp::borderAvatar(bordered, solid(QSize(10, 10), kBlue));
        // The 4 x 4 pixels land on pixels 3 to 6. Were the ratio of 2 applied, the avatar would
        // shrink to 2 x 2 pixels and leave (3, 3) and (6, 6) blue.
        COMPARE_COLOR(pixel(bordered, 3, 3), kRed);
        COMPARE_COLOR(pixel(bordered, 6, 6), kRed);
        COMPARE_COLOR(pixel(bordered, 7, 7), kBlue);
    }

    void maskImageIcon()
    {
        const QPixmap result
            = ImageOp::maskImage(solid(QSize(11, 10), kRed), solid(QSize(4, 4), kBlue), 1.0);
        // The offset is rounded down: (11 - 4) / 2 = 3 across and (10 - 4) / 2 = 3 down, so the
        // icon covers pixels 3 to 6 both ways. It keeps its full blue at opacity 1, which means it
        // is drawn after the darkening.
        COMPARE_COLOR(pixel(result, 3, 3), kBlue);
        COMPARE_COLOR(pixel(result, 6, 6), kBlue);
        COMPARE_COLOR(pixel(result, 2, 3), QColor(0, 0, 0));
        COMPARE_COLOR(pixel(result, 7, 6), QColor(0, 0, 0));
    }

    void roundedRect_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSize>("pixels");
        // Along each corner's diagonal, the last pixel wholly outside and
        // the first wholly inside an arc of 4 logical pixels.
        QTest::addColumn<int>("outside");
        // At ratio 1 the arc's centre is (4, 4). The inner corner of pixel 0 is 3 x 1.414 = 4.24
        // away, so it lies outside; the outer corner of pixel 2 is 2.83 away, so it lies inside.
        // Pixel 1 is cut by the arc and left unchecked.
        QTest::addColumn<int>("inside");
        QTest::newRow("ratio 1") << 1.0 << QSize(40, 20) << 0 << 2;
        // Here the radius is 8 pixels: the inner corner of pixel 1 is 6 x 1.414 = 8.49 from the
        // centre, outside, and the outer corner of pixel 3 is 7.07 away, inside.
        QTest::newRow("ratio 2") << 2.0 << QSize(80, 40) << 1 << 3;
        QTest::newRow("ratio 1.5 rounds") << 1.5 << QSize(60, 30) << 0 << 2;
    }
    void roundedRect()
    {
        QFETCH(double, ratio);
        QFETCH(QSize, pixels);
        QFETCH(int, outside);
        QFETCH(int, inside);
        const QPixmap result
            = ImageOp::roundedRectCoursePixmap(solid(QSize(50, 30), kRed), QSizeF(40, 20), ratio);
        QCOMPARE(result.size(), pixels);
        QCOMPARE(result.devicePixelRatio(), ratio);
        const int w = pixels.width() - 1;
        const int h = pixels.height() - 1;
        for (const QPoint &corner : { QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h) })
            QCOMPARE(pixel(result, corner.x(), corner.y()).alpha(), 0);
        // Each step points from a corner towards the middle, and its signs pick the corner it
        // starts from: (-1, 1) belongs to the top right one at (w, 0).
        for (const QPoint &step : { QPoint(1, 1), QPoint(-1, 1), QPoint(1, -1), QPoint(-1, -1) }) {
            const QPoint corner(step.x() > 0 ? 0 : w, step.y() > 0 ? 0 : h);
            const QPoint out = corner + step * outside;
            const QPoint in = corner + step * inside;
            QCOMPARE(pixel(result, out.x(), out.y()).alpha(), 0);
            COMPARE_COLOR(pixel(result, in.x(), in.y()), kRed);
        }
        COMPARE_COLOR(pixel(result, w / 2, h / 2), kRed);
        // The middles of the left and top edges must be solid, so the shape reaches the border and
        // only its corners are cut.
        COMPARE_COLOR(pixel(result, 0, h / 2), kRed);
        COMPARE_COLOR(pixel(result, w / 2, 0), kRed);
    }

    void svgFormsAtRatio_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::newRow("ratio 1") << 1.0;
        QTest::newRow("ratio 2") << 2.0;
    }
    // A logical size of 30 gives 60 pixels at ratio 2, tagged with that ratio. The two default
    // masks are told apart by the corner pixel: transparent with the circle, used for a plain
    // pixmap, and opaque with the square, used for the label and for SVG pictures.
    void svgFormsAtRatio()
    {
        QFETCH(double, ratio);
        NuvUtils::setDeviceRatio(ratio);
        const int n = qRound(30 * ratio);
        // The circle mask: corners transparent, the middle the avatar.
        const QPixmap round = ImageOp::magicAvatarSvg(solid(QSize(7, 7), kRed), QSize(30, 30));
        QCOMPARE(round.size(), QSize(n, n));
        QCOMPARE(round.devicePixelRatio(), ratio);
        QCOMPARE(pixel(round, 0, 0).alpha(), 0);
        COMPARE_COLOR(pixel(round, n / 2, n / 2), kRed);
        // The square mask with a label bar that starts at (h / 5) * 4.
        const QPixmap labelled = ImageOp::magicAvatarSvg(
            solid(QSize(7, 7), kWhite), QSize(30, 30), QStringLiteral("Ann"));
        QCOMPARE(labelled.size(), QSize(n, n));
        QCOMPARE(labelled.devicePixelRatio(), ratio);
        COMPARE_COLOR(pixel(labelled, 0, 0), kWhite);
        // For 30 pixels the bar starts at row 24, for 60 at row 48. Column 0 is read because the
        // centred text does not reach it.
        COMPARE_COLOR(pixel(labelled, 0, n / 5 * 4 - 1), kWhite);
        COMPARE_COLOR(pixel(labelled, 0, n / 5 * 4), QColor(128, 128, 128));
        // An SVG picture cut out by the square mask.
        const QPixmap svg
            = ImageOp::magicAvatarSvg(QStringLiteral(":/test/icon.svg"), QSize(30, 30));
        QCOMPARE(svg.size(), QSize(n, n));
        QVERIFY(allPixels(svg, [](QColor c) { return near(c, QColor(0, 255, 0)); }));
        // makeSvgPixmap renders at the physical size and keeps ratio 1.
        const QPixmap icon = ImageOp::makeSvgPixmap(QStringLiteral(":/test/icon.svg"), QSize(5, 5));
        // A size of 5 becomes 10 pixels at device ratio 2, but the pixmap is not tagged with the
        // ratio, unlike the results of magicAvatarSvg(). A caller that lays it out by logical size
        // has to allow for that.
        QCOMPARE(icon.size(), QSize(qRound(5 * ratio), qRound(5 * ratio)));
        QCOMPARE(icon.devicePixelRatio(), 1.0);
    }

    void svgBorder()
    {
        NuvUtils::setDeviceRatio(2.0);
        const QPixmap result = ImageOp::magicAvatarSvg(
            solid(QSize(9, 9), kRed), QStringLiteral(":/test/frame.svg"), QSize(20, 20));
        QCOMPARE(result.size(), QSize(40, 40));
        QCOMPARE(result.devicePixelRatio(), 2.0);
        COMPARE_COLOR(pixel(result, 0, 20), kBlue);
        COMPARE_COLOR(pixel(result, 20, 39), kBlue);
        COMPARE_COLOR(pixel(result, 20, 20), kRed);
        // Inside the frame, outside the circle: transparent.
        QCOMPARE(pixel(result, 5, 5).alpha(), 0);
    }

    // At a whole ratio a cut-out made at the logical size and then stretched repeats columns in
    // pairs or threes; at 1.5 it repeats every other one. The label row covers the second path
    // with a frame.
    void framedIsSmooth_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("labelled");
        QTest::newRow("ratio 2") << 2.0 << false;
        QTest::newRow("ratio 2, label") << 2.0 << true;
        QTest::newRow("ratio 1.5") << 1.5 << false;
        QTest::newRow("ratio 3") << 3.0 << false;
    }
    void framedIsSmooth()
    {
        // A steep ramp of red: wherever the inner cut-out is stretched
        // without smoothing, a column repeats its neighbour.
        QFETCH(double, ratio);
        QFETCH(bool, labelled);
        NuvUtils::setDeviceRatio(ratio);
        // 256 levels of red over at most 120 result columns rise by 2 or more per column, so
        // neighbours still differ after rounding to whole levels.
        QImage ramp(256, 4, QImage::Format_ARGB32_Premultiplied);
        for (int x = 0; x < 256; ++x) {
            for (int y = 0; y < 4; ++y)
                ramp.setPixelColor(x, y, QColor(x, 0, 0));
        }
        const QPixmap avatar = QPixmap::fromImage(ramp);
        const QString frame = QStringLiteral(":/test/frame.svg");
        const QPixmap result = labelled
            ? ImageOp::magicAvatarSvg(avatar, frame, QSize(40, 40), QStringLiteral("x"))
            : ImageOp::magicAvatarSvg(avatar, frame, QSize(40, 40));
        const int n = qRound(40 * ratio);
        QCOMPARE(result.size(), QSize(n, n));
        // The middle row, within the circle and clear of the frame.
        const QImage image = result.toImage();
        // The loop reads x + 1 too, so it ends one column before three quarters of the width are
        // passed. The middle row is also above the label bar, which starts at four fifths of the
        // height.
        for (int x = n / 4; x < n * 3 / 4; ++x) {
            QVERIFY2(image.pixelColor(x + 1, n / 2).red() > image.pixelColor(x, n / 2).red(),
                qPrintable(QStringLiteral("column %1").arg(x)));
        }
    }

    void overlay()
    {
        NuvUtils::setDeviceRatio(2.0);
        // The overlay's size is the logical size; its left half is drawn on
        // top of the whole result.
        const QPixmap result = ImageOp::magicAvatarSvg(
            solid(QSize(9, 9), kRed), halves(QSize(10, 10), kBlue, kClear));
        QCOMPARE(result.size(), QSize(20, 20));
        QCOMPARE(result.devicePixelRatio(), 2.0);
        // The overlay's 10 columns are spread over 20, so its blue half covers columns 0 to 9. Its
        // clear half lets the avatar through.
        COMPARE_COLOR(pixel(result, 4, 10), kBlue);
        COMPARE_COLOR(pixel(result, 15, 10), kRed);
    }

    // The result measures overlay pixels / overlay ratio x device ratio. An overlay of 20 pixels
    // at ratio 2 is 10 logical pixels, which makes 20 at device ratio 2 but only 10 at device
    // ratio 1.
    void overlayWithRatio_data()
    {
        QTest::addColumn<double>("deviceRatio");
        QTest::addColumn<double>("overlayRatio");
        QTest::addColumn<int>("pixels");
        // Overlays of 10 logical pixels.
        QTest::newRow("overlay at 2, device 2") << 2.0 << 2.0 << 20;
        QTest::newRow("overlay at 2, device 1") << 1.0 << 2.0 << 10;
        QTest::newRow("overlay at 1.5, device 1.5") << 1.5 << 1.5 << 15;
    }
    void overlayWithRatio()
    {
        QFETCH(double, deviceRatio);
        QFETCH(double, overlayRatio);
        QFETCH(int, pixels);
        NuvUtils::setDeviceRatio(deviceRatio);
        const int overlayPixels = qRound(10 * overlayRatio);
        QPixmap overlay = halves(QSize(overlayPixels, overlayPixels), kBlue, kClear);
        overlay.setDevicePixelRatio(overlayRatio);
        const QPixmap result = ImageOp::magicAvatarSvg(solid(QSize(9, 9), kRed), overlay);
        QCOMPARE(result.size(), QSize(pixels, pixels));
        QCOMPARE(result.devicePixelRatio(), deviceRatio);
        // A quarter and three quarters of the width stay clear of the seam between the halves,
        // which falls in the middle and may be blended when the overlay is scaled.
        COMPARE_COLOR(pixel(result, pixels / 4, pixels / 2), kBlue);
        COMPARE_COLOR(pixel(result, pixels * 3 / 4, pixels / 2), kRed);
    }

    void maskSvgImage()
    {
        NuvUtils::setDeviceRatio(2.0);
        QPixmap picture = solid(QSize(20, 20), kRed);
        picture.setDevicePixelRatio(2.0);
        const QPixmap result
            = ImageOp::maskSvgImage(picture, QStringLiteral(":/test/icon.svg"), QSize(4, 4), 0.5);
        // The picture is not scaled, as it already has the device ratio. The icon is 4 logical or
        // 8 physical pixels wide and starts at (20 - 8) / 2 = 6.
        QCOMPARE(result.size(), QSize(20, 20));
        QCOMPARE(result.devicePixelRatio(), 2.0);
        // The icon covers pixels 6 to 13, the rest is red at half darkness.
        COMPARE_COLOR(pixel(result, 6, 6), QColor(0, 255, 0));
        COMPARE_COLOR(pixel(result, 13, 13), QColor(0, 255, 0));
        COMPARE_COLOR(pixel(result, 5, 10), QColor(128, 0, 0));
        COMPARE_COLOR(pixel(result, 14, 10), QColor(128, 0, 0));
        // A missing icon draws nothing.
        const QPixmap plain = ImageOp::maskSvgImage(
            picture, QStringLiteral(":/test/missing.svg"), QSize(4, 4), 0.5);
        QVERIFY(allPixels(plain, [](QColor c) { return near(c, QColor(128, 0, 0)); }));
    }

    // Forms 0, 1 and 2 pick the overload in defaultImages(): without a frame, with one, and with a
    // frame and text.
    void defaultImages_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<double>("ratio");
        QTest::newRow("plain, ratio 1") << 0 << 1.0;
        QTest::newRow("plain, ratio 2") << 0 << 2.0;
        QTest::newRow("framed, ratio 2") << 1 << 2.0;
        QTest::newRow("framed with text, ratio 2") << 2 << 2.0;
    }
    void defaultImages()
    {
        QFETCH(int, form);
        QFETCH(double, ratio);
        NuvUtils::setDeviceRatio(ratio);
        const QString icon = QStringLiteral(":/test/icon.svg");
        const QString frame = QStringLiteral(":/test/frame.svg");
        const QSize size(20, 20);
        const QColor orange(255, 128, 0);
        QPixmap result;
        if (form == 0)
            result = ImageOp::maskDefaultImage(size, icon, QSize(4, 4), 0.5, orange);
        else if (form == 1)
            result = ImageOp::maskDefaultImage(frame, size, icon, QSize(4, 4), 0.5, orange);
        else
            result = ImageOp::maskDefaultImage(
                frame, size, icon, QSize(4, 4), QStringLiteral("x"), 0.5, orange);
        const int n = qRound(20 * ratio);
        QCOMPARE(result.size(), QSize(n, n));
        QCOMPARE(result.devicePixelRatio(), ratio);
        COMPARE_COLOR(pixel(result, n / 2, n / 2), QColor(0, 255, 0));
        // A quarter of the way in lies outside the icon, which covers pixels 16 to 23 of 40, or 8
        // to 11 of 20. Orange (255, 128, 0) at half darkness is (128, 64, 0); the icon in the
        // middle keeps its full green.
        COMPARE_COLOR(pixel(result, n / 4, n / 2), QColor(128, 64, 0));
        // The plain form is cut out round, so its corner is empty. With a frame the darkening
        // covers the frame as well, turning blue 255 into 128.
        if (form == 0)
            QCOMPARE(pixel(result, 0, 0).alpha(), 0);
        else
            COMPARE_COLOR(pixel(result, 0, n / 2), QColor(0, 0, 128)); // the frame, darkened
    }

    void drawSvgIntoRect()
    {
        QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        ImageOp::drawSvg(&p, QStringLiteral(":/test/icon.svg"), QRectF(2, 2, 4, 4));
        // A null painter has to be ignored: no crash, and no change to the image.
        ImageOp::drawSvg(nullptr, QStringLiteral(":/test/icon.svg"), QRectF(2, 2, 4, 4));
        p.end();
        // The rectangle covers pixels 2 to 5 and its edges lie on pixel borders, so nothing is
        // blended and exact colours can be compared. Pixels 1 and 6 are the first ones outside.
        QCOMPARE(image.pixelColor(2, 2), QColor(0, 255, 0));
        QCOMPARE(image.pixelColor(5, 5), QColor(0, 255, 0));
        QCOMPARE(image.pixelColor(6, 6).alpha(), 0);
        QCOMPARE(image.pixelColor(1, 1).alpha(), 0);
    }

    // A null picture gives a transparent result of the size the call would normally make, so a
    // layout built on it does not collapse. The pixels column holds that size for each form.
    void nullPicture_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<double>("ratio");
        // The SVG forms run at device ratio 2, for a logical size of 20.
        QTest::newRow("magicAvatar") << 0 << QSize(12, 10) << 1.0;
        QTest::newRow("magicAvatar, label") << 1 << QSize(12, 10) << 1.0;
        // With a frame the result has the frame's size, 14 x 16, and not the mask's 12 x 10.
        QTest::newRow("magicAvatar, frame") << 2 << QSize(14, 16) << 1.0;
        QTest::newRow("magicAvatarSvg") << 3 << QSize(40, 40) << 2.0;
        QTest::newRow("magicAvatarSvg, label") << 4 << QSize(40, 40) << 2.0;
        QTest::newRow("magicAvatarSvg, overlay") << 5 << QSize(40, 40) << 2.0;
        QTest::newRow("magicAvatarSvg, border") << 6 << QSize(40, 40) << 2.0;
        QTest::newRow("magicAvatarSvg, border, label") << 7 << QSize(40, 40) << 2.0;
        // Uses the ratio passed to it, 1.5, and not the device ratio of 2: 30 x 20 becomes 45 x
        // 30.
        QTest::newRow("roundedRectCoursePixmap") << 8 << QSize(45, 30) << 1.5;
    }
    void nullPicture()
    {
        // Not the mask's shape in its colour, nor a white rounded square.
        QFETCH(int, form);
        QFETCH(QSize, pixels);
        QFETCH(double, ratio);
        NuvUtils::setDeviceRatio(2.0);
        const QString frame = QStringLiteral(":/test/frame.svg");
        const QString text = QStringLiteral("Ann");
        const QPixmap mask = solid(QSize(12, 10), Qt::black);
        NuvTest::LogCapture log("nuv.image", QtDebugMsg);
        // Still null when it goes into forms 0 to 2, which work in place; there it is the missing
        // picture and the result at once.
        QPixmap result;
        switch (form) {
        case 0:
        case 1:
        case 2:
            if (form == 0)
                ImageOp::magicAvatar(result, mask);
            else if (form == 1)
                ImageOp::magicAvatar(result, mask, text);
            else
                ImageOp::magicAvatar(result, mask, solid(QSize(14, 16), kBlue));
            break;
        case 3:
            result = ImageOp::magicAvatarSvg(QPixmap(), QSize(20, 20));
            break;
        case 4:
            result = ImageOp::magicAvatarSvg(QPixmap(), QSize(20, 20), text);
            break;
        case 5:
            result = ImageOp::magicAvatarSvg(QPixmap(), solid(QSize(20, 20), kBlue));
            break;
        case 6:
            result = ImageOp::magicAvatarSvg(QPixmap(), frame, QSize(20, 20));
            break;
        case 7:
            result = ImageOp::magicAvatarSvg(QPixmap(), frame, QSize(20, 20), text);
            break;
        default:
            result = ImageOp::roundedRectCoursePixmap(QPixmap(), QSizeF(30, 20), 1.5);
        }
        QCOMPARE(result.size(), pixels);
        QCOMPARE(result.devicePixelRatio(), ratio);
        QVERIFY(allPixels(result, [](QColor c) { return c.alpha() == 0; }));
        // One message of any level: a form that works through another must not repeat the warning
        // on the way.
        QCOMPARE(log.lines().size(), 1);
        QCOMPARE(log.count(QStringLiteral("the picture is null"), QtWarningMsg), 1);
    }

    // The mask column names the default mask each form asks for: the square for SVG pictures and
    // labels, the circle for the others.
    void missingDefaultMask_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("mask");
        const QString utils = QStringLiteral(":/utils/images/avatar_dest.svg");
        const QString common = QStringLiteral(":/images/common/avatar_dest.svg");
        QTest::newRow("SVG picture") << 0 << utils;
        QTest::newRow("pixmap") << 1 << common;
        QTest::newRow("label") << 2 << utils;
        QTest::newRow("overlay") << 3 << common;
        QTest::newRow("border") << 4 << common;
        QTest::newRow("border, label") << 5 << utils;
        QTest::newRow("default avatar") << 6 << common;
    }
    void missingDefaultMask()
    {
        // An application that ships no mask: this test's resources are
        // taken away for the call.
        struct WithoutResources {
            WithoutResources() { Q_CLEANUP_RESOURCE(imageop); }
            ~WithoutResources() { Q_INIT_RESOURCE(imageop); }
        };
        QFETCH(int, form);
        QFETCH(QString, mask);
        const QPixmap red = solid(QSize(9, 9), kRed);
        const QString text = QStringLiteral("Ann");
        const QSize size(20, 20);
        NuvTest::LogCapture log("nuv.image", QtDebugMsg);
        QPixmap result;
        {
            WithoutResources away;
            // Confirms that the mask is really gone. If it were still found, the row would test
            // the ordinary path.
            QVERIFY(!QFile::exists(mask));
            const std::function<QPixmap()> forms[] = {
                [&] { return ImageOp::magicAvatarSvg(QStringLiteral(":/test/icon.svg"), size); },
                [&] { return ImageOp::magicAvatarSvg(red, size); },
                [&] { return ImageOp::magicAvatarSvg(red, size, text); },
                [&] { return ImageOp::magicAvatarSvg(red, solid(size, kClear)); },
                [&] { return ImageOp::magicAvatarSvg(red, QString(), size); },
                [&] { return ImageOp::magicAvatarSvg(red, QString(), size, text); },
                [&] { return ImageOp::maskDefaultImage(size, QString(), size, 0.5, kRed); },
            };
            result = forms[form]();
        }
        // The device ratio is 1 here, so the pixel size equals the logical size asked for.
        QCOMPARE(result.size(), size);
        QVERIFY(allPixels(result, [](QColor c) { return c.alpha() == 0; }));
        // The full list is compared, so there is one warning and it names the mask in question. It
        // starts with magicAvatarSvg even for the default avatar, whose cut-out is made by that
        // function.
        QCOMPARE(log.texts(QtWarningMsg),
            QStringList { QStringLiteral("ImageOp::magicAvatarSvg: the default avatar mask %1 is "
                                         "missing from the application's resources (the masks "
                                         "are :/utils/images/avatar_dest.svg and "
                                         ":/images/common/avatar_dest.svg); the cut-out is "
                                         "transparent")
                              .arg(mask) });
        // Back for the other tests.
        QVERIFY(QFile::exists(mask));
    }

    // Unlike in nullPicture(), there is no target size here either: the mask or frame is null, the
    // size is empty, or the size would come from the null picture. The result is then null and not
    // a transparent pixmap.
    void nullInputs()
    {
        QPixmap avatar;
        ImageOp::magicAvatar(avatar, QPixmap());
        QVERIFY(avatar.isNull());
        ImageOp::borderAvatar(avatar, QPixmap());
        QVERIFY(avatar.isNull());
        QVERIFY(ImageOp::maskImage(QPixmap(), QPixmap(), 1.0).isNull());
        QVERIFY(ImageOp::roundedRectCoursePixmap(QPixmap(), QSizeF(0, 0), 1.0).isNull());
        QVERIFY(ImageOp::magicAvatarSvg(QPixmap(), QSize(0, 0)).isNull());
        QVERIFY(ImageOp::backgroundAvatar(QPixmap(), kRed).isNull());
    }
};

// As the test class is defined in this source file, its moc file is included below.
NUV_TEST_MAIN(TestImageOp)
#include "tst_imageop.moc"
