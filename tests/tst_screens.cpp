// SPDX-License-Identifier: MIT
//
// Screen functions on the offscreen platform: one 800x600 screen of
// 203.2 x 152.4 mm (a 10-inch diagonal). Several screens with different
// scale factors are covered by tst_multiscreen on a dummy X server.
#include "nuvtestmain.h"

#include <highdpi.h>
#include <nuvscreen_p.h>
#include <nuvutils.h>

#include <QDialog>
#include <QScreen>

// The expected numbers rest on the offscreen platform's single screen, with its origin at (0, 0).
// The device ratio is shared by the whole process, so a test that changes it depends on cleanup()
// to put it back.
class TestScreens : public QObject {
    Q_OBJECT
private slots:
    // Runs after a failed row too, so the next row finds the 1.0 that scaleSizeByDeviceRatio()
    // checks for at its start.
    void cleanup() { NuvUtils::setDeviceRatio(1.0); }

    void scaleSizeByDeviceRatio_data()
    {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("expected");
        // 101 * 1.5 = 151.5 becomes 152 and 33 * 1.5 = 49.5 becomes 50: width and height are
        // rounded separately.
        QTest::newRow("halves round up") << 1.5 << QSize(101, 33) << QSize(152, 50);
        QTest::newRow("ratio 1 keeps") << 1.0 << QSize(101, 33) << QSize(101, 33);
        // 3 * 1.25 = 3.75 goes up to 4, while 1 * 1.25 = 1.25 goes down to 1.
        QTest::newRow("below half rounds down") << 1.25 << QSize(3, 1) << QSize(4, 1);
        QTest::newRow("ratio 2") << 2.0 << QSize(40, 7) << QSize(80, 14);
        QTest::newRow("empty stays empty") << 1.5 << QSize(0, 0) << QSize(0, 0);
    }
    void scaleSizeByDeviceRatio()
    {
        QFETCH(double, ratio);
        QFETCH(QSize, size);
        QFETCH(QSize, expected);
        QCOMPARE(NuvUtils::deviceRatio(), 1.0); // the initial value
        NuvUtils::setDeviceRatio(ratio);
        QCOMPARE(NuvUtils::scaleSizeByDeviceRatio(size), expected);
    }

    void diagonal_data()
    {
        QTest::addColumn<QSizeF>("millimetres");
        QTest::addColumn<double>("cm");
        QTest::addColumn<bool>("large");
        // The square root of 1000² + 560² is 1146.12 mm, or 114.612 cm, which is above the limit
        // of 101.6 cm.
        QTest::newRow("presentation panel 1000x560") << QSizeF(1000, 560) << 114.612 << true;
        QTest::newRow("desktop monitor 527x296") << QSizeF(527, 296) << 60.444 << false;
        QTest::newRow("offscreen 203.2x152.4") << QSizeF(203.2, 152.4) << 25.4 << false;
        // A size of 0 x 0 must give a diagonal of 0 and count as not large.
        QTest::newRow("unknown size") << QSizeF(0, 0) << 0.0 << false;
    }
    void diagonal()
    {
        QFETCH(QSizeF, millimetres);
        QFETCH(double, cm);
        QFETCH(bool, large);
        const double got = NuvScreenMetrics::diagonalCm(millimetres);
        // The table holds three decimals, so an exact comparison would fail on the rounding.
        QVERIFY2(qAbs(got - cm) < 0.001, qPrintable(QString::number(got)));
        QCOMPARE(NuvScreenMetrics::isLargeDiagonal(got), large);
    }

    void largeMeansMoreThan40Inches()
    {
        // 40 inches are 40 * 2.54 = 101.6 cm, and exactly that much is not yet large.
        QVERIFY(!NuvScreenMetrics::isLargeDiagonal(101.6));
        QVERIFY(NuvScreenMetrics::isLargeDiagonal(101.61));
    }

    void offscreenScreen()
    {
        QScreen *primary = QGuiApplication::primaryScreen();
        // One expected message per call: each of these calls has to measure and log anew, so a
        // cached result would fail the test.
        QTest::ignoreMessage(QtInfoMsg, "diagonal: 25.4 cm, 10 inch");
        QCOMPARE(NuvUtils::getScreenSize(primary), 10.0f);
        QTest::ignoreMessage(QtInfoMsg, "diagonal: 25.4 cm, 10 inch");
        QCOMPARE(NuvUtils::getMaxScreenSize(), 10.0f);
        QTest::ignoreMessage(QtInfoMsg, "diagonal: 25.4 cm, 10 inch");
        QVERIFY(!NuvUtils::isLargeScreen());
        QTest::ignoreMessage(QtInfoMsg, "diagonal: 25.4 cm, 10 inch");
        QVERIFY(!NuvUtils::isLargeScreen(primary));
        QTest::ignoreMessage(QtInfoMsg, "diagonal: 25.4 cm, 10 inch");
        // Leaving the argument out measures a screen, while passing nullptr, as below, gives 0.
        // The two must not be merged.
        QCOMPARE(NuvUtils::getScreenSize(), 10.0f);
        // No screen: nothing measured, nothing logged.
        QCOMPARE(NuvUtils::getScreenSize(nullptr), 0.0f);
        QVERIFY(!NuvUtils::isLargeScreen(nullptr));
    }

    void screenAtPoint_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<bool>("found");
        QTest::newRow("inside") << QPoint(400, 300) << true;
        // The screen covers x from 0 to 799 and y from 0 to 599, so (799, 599) is its last pixel
        // and x = 800 is already outside.
        QTest::newRow("bottom-right pixel") << QPoint(799, 599) << true;
        QTest::newRow("just outside") << QPoint(800, 0) << false;
        QTest::newRow("far away") << QPoint(-5000, -5000) << false;
    }
    void screenAtPoint()
    {
        QFETCH(QPoint, pos);
        QFETCH(bool, found);
        // Starts as the opposite of the expected value, so the check below fails if the function
        // leaves the flag unwritten.
        bool wasFound = !found;
        // A point on no screen still gets the primary one; only the flag tells the cases apart,
        // and callers may pass nullptr for it.
        QCOMPARE(NuvUtils::screen(pos, &wasFound), QGuiApplication::primaryScreen());
        QCOMPARE(wasFound, found);
        QCOMPARE(NuvUtils::screen(pos, nullptr), QGuiApplication::primaryScreen());
        QCOMPARE(NuvUtils::screenDeviceRatio(pos), 1.0);
        if (!found) {
            // With no screen under the point there is nothing to scale by, so it comes back
            // unchanged in both directions.
            QCOMPARE(HighDpi::toNativePixel(pos), pos);
            QCOMPARE(HighDpi::fromNativePixel(pos), pos);
        }
    }

    void noWidget()
    {
        QCOMPARE(NuvUtils::screen(static_cast<QWidget *>(nullptr)), nullptr);
        // The ratio falls back to a neutral 1.0 even though there is no screen to ask.
        QCOMPARE(NuvUtils::screenDeviceRatio(static_cast<QWidget *>(nullptr)), 1.0);
        QCOMPARE(NuvUtils::getTopLevelParentWidget(nullptr), nullptr);
    }

    void topLevelParent()
    {
        QWidget top;
        QWidget *middle = new QWidget(&top);
        QWidget *leaf = new QWidget(middle);
        QCOMPARE(NuvUtils::getTopLevelParentWidget(leaf), &top);
        QCOMPARE(NuvUtils::getTopLevelParentWidget(&top), &top);
        // Unlike QWidget::window(), the walk goes on through child windows.
        QDialog *dialog = new QDialog(leaf);
        // The parent chain is inDialog, dialog, leaf, middle, top. window() stops at the dialog,
        // because a dialog is a window itself, but the walk must reach top.
        QWidget *inDialog = new QWidget(dialog);
        QCOMPARE(inDialog->window(), dialog);
        QCOMPARE(NuvUtils::getTopLevelParentWidget(inDialog), &top);
    }
};

NUV_TEST_MAIN(TestScreens)
#include "tst_screens.moc"
