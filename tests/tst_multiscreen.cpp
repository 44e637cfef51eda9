// SPDX-License-Identifier: MIT
//
// Two screens side by side with different scale factors, on the private X
// server of run_with_dummy_x.sh (see there for the layout):
//
//   DUMMY0  logical (0,0) 1920x1080, ratio 1,   1000 x 560 mm
//   DUMMY1  logical (1920,0) 853x683, ratio 1.5, 376 x 301 mm
//           (native 1280x1024; Qt keeps the top-left and scales the size)
#include "nuvtestmain.h"

#include <highdpi.h>
#include <nuvutils.h>

#include <QCursor>
#include <QRegularExpression>
#include <QScreen>

namespace {

// Looks screens up by name, so the tests don't depend on the order in which Qt lists them. A name
// that matches nothing gives null. initTestCase() checks both names once, which is why the later
// tests use the result without a check.
QScreen *screenNamed(const QString &name)
{
    const auto screens = QGuiApplication::screens();
    for (QScreen *s : screens) {
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

// QTest::ignoreMessage() covers one message, and a test fails if that message never arrives. So
// one call is needed for each line that the next NuvUtils call will log, at info level and
// matching the pattern.
void expectDiagonalLog(const char *pattern)
{
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QLatin1String(pattern)));
}

} // namespace

// Checks coordinate mapping, screen lookup and diagonal measurement against two screens of known
// geometry. initTestCase() pins that geometry first, and the numbers in the data tables hold for
// this layout alone.
class TestMultiScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A skip here, in initTestCase(), skips the whole class, so no test runs against some
        // other layout.
        if (qEnvironmentVariableIsEmpty("NUV_DUMMY_X"))
            QSKIP("needs the two-screen X server: run through tests/run_with_dummy_x.sh");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QScreen *first = screenNamed(QStringLiteral("DUMMY0"));
        QScreen *second = screenNamed(QStringLiteral("DUMMY1"));
        QVERIFY(first && second);
        // The "on none: primary" row of screenAtPoint_data() relies on DUMMY0 being the primary
        // screen.
        QCOMPARE(QGuiApplication::primaryScreen(), first);
        QCOMPARE(first->geometry(), QRect(0, 0, 1920, 1080));
        QCOMPARE(second->geometry(), QRect(1920, 0, 853, 683));
        QCOMPARE(first->devicePixelRatio(), 1.0);
        QCOMPARE(second->devicePixelRatio(), 1.5);
    }

    // The offset from the screen's top-left is scaled, and the top-left itself is not: 2020 - 1920
    // = 100, times 1.5 is 150, plus 1920 gives 2070. Points on no screen come back unchanged.
    void toNativePixel_data()
    {
        QTest::addColumn<QPoint>("logical");
        QTest::addColumn<QPoint>("native");
        QTest::newRow("ratio 1 screen") << QPoint(100, 100) << QPoint(100, 100);
        QTest::newRow("ratio 1.5 screen") << QPoint(2020, 100) << QPoint(2070, 150);
        QTest::newRow("top-left of the 1.5 screen") << QPoint(1920, 0) << QPoint(1920, 0);
        // An offset of 1 scales to 1.5 and rounds to 2, on both axes.
        QTest::newRow("halves round up") << QPoint(1921, 1) << QPoint(1922, 2);
        // The last logical column has offset 852, and 852 * 1.5 = 1278, which gives 3198. The last
        // row is 682 * 1.5 = 1023.
        QTest::newRow("far corner of the 1.5 screen") << QPoint(2772, 682) << QPoint(3198, 1023);
        QTest::newRow("below the 1.5 screen, on none") << QPoint(2020, 900) << QPoint(2020, 900);
        QTest::newRow("left of everything") << QPoint(-10, 10) << QPoint(-10, 10);
    }
    void toNativePixel()
    {
        QFETCH(QPoint, logical);
        QFETCH(QPoint, native);
        QCOMPARE(HighDpi::toNativePixel(logical), native);
    }

    // The inverse mapping: 2070 - 1920 = 150, divided by 1.5 is 100, which gives 2020.
    void fromNativePixel_data()
    {
        QTest::addColumn<QPoint>("native");
        QTest::addColumn<QPoint>("logical");
        QTest::newRow("ratio 1 screen") << QPoint(100, 100) << QPoint(100, 100);
        QTest::newRow("ratio 1.5 screen") << QPoint(2070, 150) << QPoint(2020, 100);
        // x 3090 lies past the logical right edge at 1920 + 853 = 2773, so the screen has to be
        // found by its native extent. The offset 1170 / 1.5 = 780 then gives 2700.
        QTest::newRow("beyond the logical size") << QPoint(3090, 900) << QPoint(2700, 600);
        // Native width int(853 * 1.5) = 1279: x 3198 is the last column.
        QTest::newRow("last native column") << QPoint(3198, 1023) << QPoint(2772, 682);
        // Offset 1279 is one past the last valid offset, 1278, so the point is on no screen and
        // stays as it is.
        QTest::newRow("past the last column") << QPoint(3199, 0) << QPoint(3199, 0);
        QTest::newRow("below everything") << QPoint(100, 1100) << QPoint(100, 1100);
    }
    void fromNativePixel()
    {
        QFETCH(QPoint, native);
        QFETCH(QPoint, logical);
        QCOMPARE(HighDpi::fromNativePixel(native), logical);
    }

    void screenAtPoint_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("found");
        QTest::addColumn<double>("ratio");
        QTest::newRow("first screen") << QPoint(100, 100) << "DUMMY0" << true << 1.0;
        QTest::newRow("second screen") << QPoint(2020, 100) << "DUMMY1" << true << 1.5;
        // DUMMY0 covers x 0 to 1919, so 1920 is the first column of DUMMY1.
        QTest::newRow("border belongs to the second")
            << QPoint(1920, 500) << "DUMMY1" << true << 1.5;
        QTest::newRow("on none: primary") << QPoint(2020, 900) << "DUMMY0" << false << 1.0;
    }
    void screenAtPoint()
    {
        QFETCH(QPoint, pos);
        QFETCH(QString, name);
        QFETCH(bool, found);
        QFETCH(double, ratio);
        // Starts as the opposite of the expected value, so a call that never sets the flag fails
        // the comparison.
        bool wasFound = !found;
        QCOMPARE(NuvUtils::screen(pos, &wasFound), screenNamed(name));
        QCOMPARE(wasFound, found);
        QCOMPARE(NuvUtils::screenDeviceRatio(pos), ratio);
    }

    void widgetOnSecondScreen()
    {
        QWidget widget;
        // Logical coordinates: x 2000 to 2199 and y 100 to 249 lie wholly inside DUMMY1, so no
        // other screen can claim the window.
        widget.setGeometry(2000, 100, 200, 150);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTRY_COMPARE(NuvUtils::screen(&widget), screenNamed(QStringLiteral("DUMMY1")));
        QCOMPARE(NuvUtils::screenDeviceRatio(&widget), 1.5);
        // The child is never shown and has no window of its own, so its ratio has to come by way
        // of its parent. The parent deletes it.
        QWidget *child = new QWidget(&widget);
        QCOMPARE(NuvUtils::screenDeviceRatio(child), 1.5);
    }

    void diagonals()
    {
        QScreen *panel = screenNamed(QStringLiteral("DUMMY0"));
        QScreen *monitor = screenNamed(QStringLiteral("DUMMY1"));
        QCOMPARE(panel->physicalSize(), QSizeF(1000, 560));
        QCOMPARE(monitor->physicalSize(), QSizeF(376, 301));

        // sqrt(1000² + 560²) is about 1146.1 mm, or 114.6 cm, and dividing by 2.54 gives 45.12
        // inches. For the monitor, sqrt(376² + 301²) is about 481.6 mm, or 18.96 inches.
        expectDiagonalLog("^diagonal: 114\\.6\\d* cm, 45\\.1\\d* inch$");
        QVERIFY(qAbs(NuvUtils::getScreenSize(panel) - 45.123f) < 0.01f);
        // isLargeScreen() measures and logs again, and the expectation above is already used up.
        expectDiagonalLog("^diagonal: 114\\.6\\d* cm, 45\\.1\\d* inch$");
        QVERIFY(NuvUtils::isLargeScreen(panel));
        expectDiagonalLog("^diagonal: 48\\.16\\d* cm, 18\\.96\\d* inch$");
        QVERIFY(qAbs(NuvUtils::getScreenSize(monitor) - 18.962f) < 0.01f);
        expectDiagonalLog("^diagonal: 48\\.16\\d* cm, 18\\.96\\d* inch$");
        QVERIFY(!NuvUtils::isLargeScreen(monitor));

        // The largest screen decides, wherever it is.
        expectDiagonalLog("^diagonal: 114");
        // The calls without a screen measure both screens, so each needs two expected lines.
        expectDiagonalLog("^diagonal: 48");
        QVERIFY(qAbs(NuvUtils::getMaxScreenSize() - 45.123f) < 0.01f);
        expectDiagonalLog("^diagonal: 114");
        expectDiagonalLog("^diagonal: 48");
        QVERIFY(NuvUtils::isLargeScreen());
    }

    void diagonalUnderCursor_data()
    {
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<float>("inches");
        // The f suffix matters: QtTest checks a value's type against its column, and a double does
        // not fit a float column.
        QTest::newRow("on the panel") << QPoint(500, 500) << 45.123f;
        QTest::newRow("on the monitor") << QPoint(2300, 300) << 18.962f;
    }
    void diagonalUnderCursor()
    {
        QFETCH(QPoint, cursor);
        QFETCH(float, inches);
        // QCursor::setPos(QPoint) scales by the primary screen's ratio; the
        // screen under the point must do it.
        QCursor::setPos(NuvUtils::screen(cursor, nullptr), cursor);
        QTRY_COMPARE(QCursor::pos(), cursor);
        // The pattern is loose because the diagonal differs by row; the comparison below checks
        // the value.
        expectDiagonalLog("^diagonal: ");
        const float got = NuvUtils::getScreenSize();
        QVERIFY2(qAbs(got - inches) < 0.01f, qPrintable(QString::number(double(got))));
    }
};

NUV_TEST_MAIN(TestMultiScreen)
#include "tst_multiscreen.moc"
