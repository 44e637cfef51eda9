// SPDX-License-Identifier: MIT
//
// The touch interpreter on real widgets. The long press: a still finger held for more than a second
// becomes an injected right click, and its touch-made left press never arrives. Runs on the
// offscreen platform and, through run_with_dummy_x.sh, on a real X server.
#include "gesturehandle_fixture.h"
#include "nuvtestmain.h"
#include "touchfeeder.h"

#include <gesturehandle.h>
#include <platform/nuvplatform_p.h>

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QTimer>

#include <memory>

using NuvTest::playTouches;
using NuvTest::Recorder;
using NuvTest::s_injected;
using NuvTest::sendSystemMouse;
using NuvTest::shownRecorder;
using NuvTest::SignalLog;

class TestGestureHandleLongPress : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { NuvTest::checkTouchPlatform(); }
    void init() { NuvTest::startRecordingInjections(); }
    void cleanup() { NuvTest::stopRecordingInjections(); }

    void longPressRightClick();
    void longPressSystemMouse();
    void slowDragIsNoLongPress();
};

// A finger held still for more than a second: the held-back left press
// never arrives, a real right click does, at the widget under the cursor,
// and its context menu opens.
void TestGestureHandleLongPress::longPressRightClick()
{
    NuvPlatform::setInputInjector(nullptr);
    const auto target = shownRecorder();
    QVERIFY(target);
    auto *child = new Recorder(target.get());
    child->setGeometry(150, 100, 100, 80);
    child->setContextMenuPolicy(Qt::ActionsContextMenu);
    child->addAction(new QAction(QStringLiteral("Copy"), child));
    child->show();
    const QPoint cursorAt = child->mapToGlobal(QPoint(30, 20));
    QCursor::setPos(cursorAt);
    QTRY_COMPARE(QCursor::pos(), cursorAt);
    QCoreApplication::processEvents();
    child->events.clear();

    GestureHandle handle;
    handle.setTarget(target.get(), true, false);
    SignalLog log(&handle);
    QTest::touchEvent(target.get(), NuvTest::touchScreen()).press(0, QPoint(40, 40), target.get());
    QElapsedTimer held;
    held.start();
    QTRY_VERIFY_WITH_TIMEOUT(held.hasExpired(1000), 2000);

    QStringList menuActions;
    QTimer closer;
    connect(&closer, &QTimer::timeout, this, [&] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *a : menu->actions())
                menuActions << a->text();
            menu->close();
        }
    });
    closer.start(10);
    QTest::touchEvent(target.get(), NuvTest::touchScreen())
        .release(0, QPoint(40, 40), target.get());
    COMPARE_TEXTS(log.texts, QStringList { QStringLiteral("rightClick") });
    QTRY_COMPARE(menuActions, QStringList { QStringLiteral("Copy") });
    // Where the menu opens on the press (X11), the open menu takes the
    // release, as it does for the user's own right click.
    COMPARE_TEXTS(child->events.mid(0, 2),
        QStringList({ QStringLiteral("press R"), QStringLiteral("menu") }));
    QCOMPARE(child->lastPos, QPoint(30, 20));
    // The target sees the right click only as the child passes it up.
    COMPARE_TEXTS(target->events.filter(QStringLiteral(" L")), QStringList());
}

// The same with the system's touch-made mouse events through the window,
// the release arriving after the TouchEnd: swallowed, as is the press.
void TestGestureHandleLongPress::longPressSystemMouse()
{
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), true, false);
    SignalLog log(&handle);
    playTouches(target.get(), QStringLiteral("1:P:40,40"));
    sendSystemMouse(target.get(), QEvent::MouseButtonPress, QPoint(40, 40), Qt::LeftButton);
    QElapsedTimer held;
    held.start();
    QTRY_VERIFY_WITH_TIMEOUT(held.hasExpired(1000), 2000);
    playTouches(target.get(), QStringLiteral("1:R:40,40"), false);
    COMPARE_TEXTS(log.texts, QStringList { QStringLiteral("rightClick") });
    sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(40, 40), Qt::NoButton);
    COMPARE_TEXTS(target->events, QStringList());
    QCOMPARE(s_injected.size(), 1);
    QCOMPARE(s_injected.at(0).kind, NuvPlatform::InjectedInput::RightClick);
}

// A finger that travelled further than a click may wander is a drag,
// however long it took: no right click, whatever the mouse handling.
void TestGestureHandleLongPress::slowDragIsNoLongPress()
{
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), false, false);
    SignalLog log(&handle);
    NuvTest::ScreenTouches touches(target.get());
    touches.play(QStringLiteral("0:P:20,100|0:M:80,100|0:M:140,100"), 300);
    QElapsedTimer held;
    held.start();
    QTRY_VERIFY_WITH_TIMEOUT(held.hasExpired(1000), 2000);
    touches.play(QStringLiteral("0:M:200,100|0:M:270,100|0:R:270,100"), 300);
    COMPARE_TEXTS(log.texts, QStringList());
    QVERIFY(s_injected.isEmpty());
    QVERIFY(!target->events.contains(QStringLiteral("menu")));
}

NUV_TEST_MAIN(TestGestureHandleLongPress)
#include "tst_gesturehandle_longpress.moc"
