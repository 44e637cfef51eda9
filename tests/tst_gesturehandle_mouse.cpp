// SPDX-License-Identifier: MIT
//
// The touch interpreter on real widgets. Touch-made mouse events held back and replayed:
// system-made mouse events through the window, and real touches for which the handle makes them.
// Runs on the offscreen platform and, through run_with_dummy_x.sh, on a real
// X server.
#include "gesturehandle_fixture.h"
#include "nuvtestmain.h"

#include <gesturehandle.h>
#include <platform/nuvplatform_p.h>

#include <QPushButton>

#include <memory>

using NuvTest::playTouches;
using NuvTest::Recorder;
using NuvTest::s_injected;
using NuvTest::sendSystemMouse;
using NuvTest::shownRecorder;
using NuvTest::SignalLog;

class TestGestureHandleMouse : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { NuvTest::checkTouchPlatform(); }
    void init() { NuvTest::startRecordingInjections(); }
    void cleanup() { NuvTest::stopRecordingInjections(); }

    void systemMouse_data();
    void systemMouse();
    void multiTouchMouse_data();
    void multiTouchMouse();
    void tapClicksButton_data();
    void tapClicksButton();
    void tapOnChild();
    void doubleTap();
    void dragFromScreenCorner();
};

// Mouse events with the system's touch source, through the window, without
// touches (as a system that makes them would send them).
void TestGestureHandleMouse::systemMouse_data()
{
    QTest::addColumn<bool>("handleMouse");
    QTest::addColumn<QString>("moves"); // y offsets of the moves after the press at (50, 50)
    QTest::addColumn<QStringList>("beforeRelease");
    QTest::addColumn<QStringList>("afterRelease");
    QTest::newRow("tap: held back, replayed with the release")
        << true << QString() << QStringList()
        << QStringList { QStringLiteral("press L"), QStringLiteral("release L sys") };
    QTest::newRow("small wobble: still a click")
        << true << QStringLiteral("5 8") << QStringList()
        << QStringList { QStringLiteral("press L"), QStringLiteral("move"), QStringLiteral("move"),
               QStringLiteral("release L sys") };
    // The move that decides is replayed as a copy and then passes itself.
    QTest::newRow("9 pixels: the drag is replayed and goes on")
        << true << QStringLiteral("5 9 20")
        << QStringList { QStringLiteral("press L"), QStringLiteral("move"), QStringLiteral("move"),
               QStringLiteral("move sys"), QStringLiteral("move sys") }
        << QStringList { QStringLiteral("press L"), QStringLiteral("move"), QStringLiteral("move"),
               QStringLiteral("move sys"), QStringLiteral("move sys"),
               QStringLiteral("release L sys") };
    QTest::newRow("no mouse handling: everything passes")
        << false << QStringLiteral("20")
        << QStringList { QStringLiteral("press L sys"), QStringLiteral("move sys") }
        << QStringList { QStringLiteral("press L sys"), QStringLiteral("move sys"),
               QStringLiteral("release L sys") };
}

void TestGestureHandleMouse::systemMouse()
{
    QFETCH(bool, handleMouse);
    QFETCH(QString, moves);
    QFETCH(QStringList, beforeRelease);
    QFETCH(QStringList, afterRelease);
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), handleMouse, false);
    sendSystemMouse(target.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
    QPoint at(50, 50);
    const QStringList offsets = moves.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &dy : offsets) {
        at = QPoint(50, 50 + dy.toInt());
        sendSystemMouse(target.get(), QEvent::MouseMove, at, Qt::LeftButton);
    }
    COMPARE_TEXTS(target->events, beforeRelease);
    // Where the pointer is: a release elsewhere would come with a move first.
    sendSystemMouse(target.get(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    COMPARE_TEXTS(target->events, afterRelease);
}

// Mouse events made from a two-finger touch.
void TestGestureHandleMouse::multiTouchMouse_data()
{
    QTest::addColumn<bool>("mouseInMultiTouch");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("swallowed") << false << QStringList();
    QTest::newRow("let through when asked")
        << true << QStringList { QStringLiteral("press L"), QStringLiteral("release L qt") };
}

void TestGestureHandleMouse::multiTouchMouse()
{
    QFETCH(bool, mouseInMultiTouch);
    QFETCH(QStringList, expected);
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), true, mouseInMultiTouch);
    QTest::touchEvent(target.get(), NuvTest::touchScreen())
        .press(0, QPoint(50, 50), target.get())
        .press(1, QPoint(60, 50), target.get());
    QTest::touchEvent(target.get(), NuvTest::touchScreen())
        .release(0, QPoint(50, 50), target.get())
        .release(1, QPoint(60, 50), target.get());
    COMPARE_TEXTS(target->events, expected);
}

// Real touches through the window: the handle makes the mouse events that
// no Linux platform makes, and a tap clicks a button that is the target.
void TestGestureHandleMouse::tapClicksButton_data()
{
    QTest::addColumn<bool>("handleMouse");
    QTest::newRow("mouse handling") << true;
    QTest::newRow("no mouse handling") << false;
}

void TestGestureHandleMouse::tapClicksButton()
{
    QFETCH(bool, handleMouse);
    QPushButton button(QStringLiteral("tap me"));
    button.resize(200, 100);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    GestureHandle handle;
    handle.setTarget(&button, handleMouse, false);
    QSignalSpy clicked(&button, &QPushButton::clicked);
    QSignalSpy pressed(&button, &QPushButton::pressed);
    QTest::touchEvent(&button, NuvTest::touchScreen()).press(0, QPoint(50, 50), &button);
    QCOMPARE(pressed.count(), handleMouse ? 0 : 1);
    QTest::touchEvent(&button, NuvTest::touchScreen()).move(0, QPoint(52, 51), &button);
    QTest::touchEvent(&button, NuvTest::touchScreen()).release(0, QPoint(52, 51), &button);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(clicked.count(), 1);
    // A scroll made with two fingers is no click.
    QTest::touchEvent(&button, NuvTest::touchScreen())
        .press(0, QPoint(50, 20), &button)
        .press(1, QPoint(100, 20), &button);
    QTest::touchEvent(&button, NuvTest::touchScreen())
        .move(0, QPoint(50, 60), &button)
        .move(1, QPoint(100, 60), &button);
    QTest::touchEvent(&button, NuvTest::touchScreen())
        .release(0, QPoint(50, 60), &button)
        .release(1, QPoint(100, 60), &button);
    QCOMPARE(clicked.count(), 1);
}

// As a system's touch-made mouse: a tap on a button inside the target
// clicks the button; a tap beside it reaches the target, held back and
// replayed.
void TestGestureHandleMouse::tapOnChild()
{
    const auto target = shownRecorder();
    QVERIFY(target);
    auto *button = new QPushButton(QStringLiteral("inside"), target.get());
    button->setGeometry(150, 100, 100, 50);
    button->show();
    GestureHandle handle;
    handle.setTarget(target.get(), true, false);
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::touchEvent(target.get(), NuvTest::touchScreen())
        .press(0, QPoint(160, 110), target.get());
    QTest::touchEvent(target.get(), NuvTest::touchScreen())
        .release(0, QPoint(161, 110), target.get());
    QCOMPARE(clicked.count(), 1);
    COMPARE_TEXTS(target->events, QStringList());

    QTest::touchEvent(target.get(), NuvTest::touchScreen()).press(0, QPoint(40, 40), target.get());
    QTest::touchEvent(target.get(), NuvTest::touchScreen())
        .release(0, QPoint(40, 40), target.get());
    COMPARE_TEXTS(
        target->events, QStringList({ QStringLiteral("press L"), QStringLiteral("release L qt") }));
    QCOMPARE(target->lastPos, QPoint(40, 40));
    QCOMPARE(clicked.count(), 1);
}

void TestGestureHandleMouse::doubleTap()
{
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), true, false);
    SignalLog log(&handle);
    for (int i = 0; i < 2; ++i) {
        QTest::touchEvent(target.get(), NuvTest::touchScreen())
            .press(0, QPoint(50, 50), target.get());
        QTest::touchEvent(target.get(), NuvTest::touchScreen())
            .release(0, QPoint(51, 50), target.get());
    }
    COMPARE_TEXTS(log.texts, QStringList { QStringLiteral("doubleClicked") });
    COMPARE_TEXTS(target->events,
        QStringList({ QStringLiteral("press L"), QStringLiteral("release L qt"),
            QStringLiteral("dblclick L qt"), QStringLiteral("press L"),
            QStringLiteral("release L qt") }));
}

// A press at the screen's origin is a press like any other: a drag starting
// there is still a drag, with its moves. System-made mouse events through
// the window, at the global positions a window in the screen's corner has.
void TestGestureHandleMouse::dragFromScreenCorner()
{
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), true, false);
    QWindow *window = target->window()->windowHandle();
    auto send = [&](QEvent::Type type, int dx, Qt::MouseButtons buttons) {
        const QPoint local = target->mapTo(target->window(), QPoint(50 + dx, 50));
        QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(
            window, local, QPoint(dx, 0), buttons, Qt::LeftButton, type, Qt::NoModifier,
            Qt::MouseEventSynthesizedBySystem);
    };
    send(QEvent::MouseButtonPress, 0, Qt::LeftButton);
    send(QEvent::MouseMove, 5, Qt::LeftButton);
    send(QEvent::MouseMove, 20, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, 20, Qt::NoButton);
    COMPARE_TEXTS(target->events,
        QStringList({ QStringLiteral("press L"), QStringLiteral("move"), QStringLiteral("move"),
            QStringLiteral("move sys"), QStringLiteral("release L sys") }));
}

NUV_TEST_MAIN(TestGestureHandleMouse)
#include "tst_gesturehandle_mouse.moc"
