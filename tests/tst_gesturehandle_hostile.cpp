// SPDX-License-Identifier: MIT
//
// The touch interpreter on real widgets. Hostile input and hostile callers: touch events without
// points, absurd coordinates, a target or handle destroyed while events are on their way. Runs on
// the offscreen platform and, through run_with_dummy_x.sh, on a real X server.
#include "gesturehandle_fixture.h"
#include "nuvtestmain.h"

#include <gesturehandle.h>
#include <platform/nuvplatform_p.h>

#include <QGraphicsScene>
#include <QGraphicsView>

#include <memory>

using NuvTest::playTouches;
using NuvTest::Recorder;
using NuvTest::s_injected;
using NuvTest::sendSystemMouse;
using NuvTest::shownRecorder;
using NuvTest::SignalLog;

namespace {

// Runs a function when any signal connected to fire() is emitted.
class SlotProbe : public QObject {
    Q_OBJECT
public:
    explicit SlotProbe(std::function<void()> fn)
        : m_fn(std::move(fn))
    {
    }
public Q_SLOTS:
    void fire() { m_fn(); }

private:
    std::function<void()> m_fn;
};

} // namespace

class TestGestureHandleHostile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { NuvTest::checkTouchPlatform(); }
    void init() { NuvTest::startRecordingInjections(); }
    void cleanup() { NuvTest::stopRecordingInjections(); }

    void touchEventsWithoutPoints_data();
    void touchEventsWithoutPoints();
    void hugeCoordinates_data();
    void hugeCoordinates();
    void destroyedTarget();
    void heldEventsEndWithoutLeak_data();
    void heldEventsEndWithoutLeak();
    void replayDeletesHandle();
    void deletedInSlot_data();
    void deletedInSlot();
};

void TestGestureHandleHostile::touchEventsWithoutPoints_data()
{
    QTest::addColumn<bool>("singleScroll");
    QTest::addColumn<bool>("handleMouse");
    QTest::newRow("two-finger scrolling") << false << false;
    QTest::newRow("one-finger scrolling, mouse handling") << true << true;
}

// Touch events whose point lists are empty, as a broken driver or a
// careless sender could produce them: counted, never read past the list.
void TestGestureHandleHostile::touchEventsWithoutPoints()
{
    QFETCH(bool, singleScroll);
    QFETCH(bool, handleMouse);
    Recorder target;
    GestureHandle handle;
    handle.setSingleScroll(singleScroll);
    handle.setTarget(&target, handleMouse, false);
    SignalLog log(&handle, true);
    for (QEvent::Type type :
        { QEvent::TouchBegin, QEvent::TouchUpdate, QEvent::TouchUpdate, QEvent::TouchEnd }) {
        const auto event = NuvTest::touchEvent(type, NuvTest::touchScreen());
        QVERIFY(QCoreApplication::sendEvent(&target, event.get()));
    }
    COMPARE_TEXTS(
        log.texts, QStringList({ QStringLiteral("max(0)"), QStringLiteral("fingers(0)") }));
    COMPARE_TEXTS(target.events, QStringList());
}

void TestGestureHandleHostile::hugeCoordinates_data()
{
    QTest::addColumn<QString>("far");
    QTest::newRow("3e9") << QStringLiteral("3e9");
    QTest::newRow("-3e9") << QStringLiteral("-3e9");
    QTest::newRow("1e300") << QStringLiteral("1e300");
    QTest::newRow("-1e300") << QStringLiteral("-1e300");
    QTest::newRow("inf") << QStringLiteral("inf");
    QTest::newRow("nan") << QStringLiteral("nan");
}

// Positions far outside any screen, as a broken driver could report them:
// scrolls, resizes and touch-made mouse events without overflowing anything
// (the sanitizer build checks).
void TestGestureHandleHostile::hugeCoordinates()
{
    QFETCH(QString, far);
    QGraphicsScene scene(0, 0, 1000, 1000);
    QGraphicsView view(&scene);
    view.resize(300, 200);
    for (bool single : { false, true }) {
        for (QWidget *target : { static_cast<QWidget *>(nullptr), view.viewport() }) {
            Recorder recorder;
            GestureHandle handle;
            handle.setSingleScroll(single);
            handle.setScrollAsWheel(true);
            handle.setTarget(target ? static_cast<QObject *>(&view) : &recorder, true, false);
            QWidget *touched = target ? target : &recorder;
            const QString f = far;
            playTouches(touched,
                QStringLiteral(
                    "1:P:100,100 2:P:200,100|1:M:%1,100 2:M:200,%1|1:M:-%1,%1 2:M:%1,-%1|"
                    "1:M:100,100 2:M:200,100|1:R:100,100 2:R:200,100")
                    .arg(f));
            playTouches(
                touched, QStringLiteral("1:P:%1,%1|1:M:-%1,%1|1:M:100,100|1:R:100,100").arg(f));
            playTouches(
                touched, QStringLiteral("1:P:100,100|1:M:%1,-%1|1:M:100,100|1:R:%1,100").arg(f));
        }
    }
}

void TestGestureHandleHostile::destroyedTarget()
{
    auto first = shownRecorder();
    QVERIFY(first);
    const auto second = shownRecorder();
    QVERIFY(second);
    GestureHandle handle;
    handle.setTarget(first.get(), true, false);
    SignalLog log(&handle);
    sendSystemMouse(first.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
    COMPARE_TEXTS(first->events, QStringList());
    first.reset();

    // The filter on another object interprets nothing.
    second->installEventFilter(&handle);
    playTouches(second.get(), QStringLiteral("1:P:10,10 2:P:60,10|1:M:10,50 2:M:60,50"));
    COMPARE_TEXTS(log.texts, QStringList());

    // The press held back for the destroyed target never reaches the next.
    sendSystemMouse(second.get(), QEvent::MouseButtonRelease, QPoint(50, 50), Qt::NoButton);
    handle.setTarget(second.get(), true, false);
    second->events.clear();
    sendSystemMouse(second.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
    sendSystemMouse(second.get(), QEvent::MouseButtonRelease, QPoint(50, 50), Qt::NoButton);
    COMPARE_TEXTS(second->events,
        QStringList({ QStringLiteral("press L"), QStringLiteral("release L sys") }));
}

// What ends a held-back sequence; the sanitizer build checks that none of
// the copies leaks.
void TestGestureHandleHostile::heldEventsEndWithoutLeak_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("replay") << QStringLiteral("replay");
    QTest::newRow("new touch") << QStringLiteral("touch");
    QTest::newRow("target destroyed") << QStringLiteral("target");
    QTest::newRow("handle destroyed") << QStringLiteral("handle");
    QTest::newRow("new target") << QStringLiteral("retarget");
}

void TestGestureHandleHostile::heldEventsEndWithoutLeak()
{
    QFETCH(QString, end);
    auto target = shownRecorder();
    QVERIFY(target);
    auto handle = std::make_unique<GestureHandle>();
    handle->setTarget(target.get(), true, false);
    sendSystemMouse(target.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
    sendSystemMouse(target.get(), QEvent::MouseMove, QPoint(52, 50), Qt::LeftButton);
    if (end == QLatin1String("replay")) {
        sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(52, 50), Qt::NoButton);
        QCOMPARE(target->events.size(), 3);
    } else if (end == QLatin1String("touch")) {
        playTouches(target.get(), QStringLiteral("1:P:10,10 2:P:60,10"));
        target->events.clear();
        sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(52, 50), Qt::NoButton);
        COMPARE_TEXTS(target->events, QStringList());
    } else if (end == QLatin1String("target")) {
        target.reset();
    } else if (end == QLatin1String("handle")) {
        handle.reset();
        sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(52, 50), Qt::NoButton);
        COMPARE_TEXTS(target->events, QStringList { QStringLiteral("release L sys") });
    } else {
        Recorder other;
        handle->setTarget(&other, true, false);
        handle->setTarget(target.get(), true, false);
        sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(52, 50), Qt::NoButton);
        COMPARE_TEXTS(target->events, QStringList { QStringLiteral("release L sys") });
    }
}

// The target's press handler deletes the handle while the held-back events
// are replayed: the replay stops touching the handle.
void TestGestureHandleHostile::replayDeletesHandle()
{
    const auto target = shownRecorder();
    QVERIFY(target);
    auto *handle = new GestureHandle;
    handle->setTarget(target.get(), true, false);
    target->onPress = [&handle] {
        delete handle;
        handle = nullptr;
    };
    sendSystemMouse(target.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
    sendSystemMouse(target.get(), QEvent::MouseMove, QPoint(50, 53), Qt::LeftButton);
    sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(50, 53), Qt::NoButton);
    QVERIFY(!handle);
    COMPARE_TEXTS(target->events,
        QStringList({ QStringLiteral("press L"), QStringLiteral("move"),
            QStringLiteral("release L sys") }));
}

// A slot of any signal may delete the handle, or its target and with it
// the handle as the target's child: the rest of that touch event must touch
// neither.
void TestGestureHandleHostile::deletedInSlot_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<bool>("deleteTarget"); // else the handle
    QTest::addColumn<bool>("view");
    QTest::addColumn<QString>("touches"); // touch sequences separated by '#'
    const QString scroll = QStringLiteral("1:P:100,100 2:P:200,100|1:M:100,140 2:M:200,140|"
                                          "1:S:100,140 2:M:200,150|1:M:100,150 2:R:200,150");
    const QString resize = QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100|"
                                          "1:M:80,100 2:M:225,100|1:R:80,100 2:R:225,100");
    const QString tap = QStringLiteral("1:P:10,10|1:R:10,10");
    const QString doubleTap = tap + QLatin1Char('#') + tap;
    struct Row {
        const char *signal;
        QString touches;
        bool viewOnly;
    };
    const Row rows[] = {
        { "maxTouchCountChanged(int)", scroll, false },
        { "touchPointCountChanged(int)", scroll, false },
        { "touchPointCountChanged(int)", tap, false },
        { "verticalScrolled(int,bool,QPointF)", scroll, false },
        { "scrollStayed(bool)", scroll, false },
        { "scrollFinished(bool)", scroll, false },
        { "gestureResized(int,int,int,int,QPoint)", resize, false },
        { "gestureReiszeEnd()", resize, false },
        { "doubleClicked()", doubleTap, false },
        { "viewVerticalScrolled(double,bool,QPointF)", scroll, true },
        { "viewGestureResized(double,double,double,double,QPointF)", resize, true },
    };
    for (const Row &row : rows) {
        for (bool view : { false, true }) {
            if (row.viewOnly && !view)
                continue;
            for (bool deleteTarget : { false, true }) {
                QTest::addRow("%s, %s%s, %s", row.signal, view ? "view " : "",
                    deleteTarget ? "target" : "handle",
                    row.touches == tap             ? "tap"
                        : row.touches == doubleTap ? "double tap"
                                                   : "two fingers")
                    << QByteArray(row.signal) << deleteTarget << view << row.touches;
            }
        }
    }
}

void TestGestureHandleHostile::deletedInSlot()
{
    QFETCH(QByteArray, signal);
    QFETCH(bool, deleteTarget);
    QFETCH(bool, view);
    QFETCH(QString, touches);
    QPointer<QWidget> target;
    QWidget *touched = nullptr;
    if (view) {
        auto *graphicsView = new QGraphicsView;
        graphicsView->setScene(new QGraphicsScene(0, 0, 1000, 1000, graphicsView));
        graphicsView->resize(300, 200);
        target = graphicsView;
        touched = graphicsView->viewport();
    } else {
        target = new Recorder;
        touched = target;
    }
    // Shown, so that the touches the view gets once the handle is gone find
    // their way through Qt's gesture manager as they would for the user.
    target->show();
    QVERIFY(QTest::qWaitForWindowExposed(target));
    QPointer<GestureHandle> handle = new GestureHandle(deleteTarget ? target.data() : nullptr);
    handle->setTarget(target, true, false);
    // The finger count changes first at the TouchBegin: deleting at its
    // second change tries an update, or the end.
    int left = signal.startsWith("touchPoint") ? 2 : 1;
    SlotProbe probe([&] {
        if (--left != 0)
            return;
        if (deleteTarget)
            delete target.data();
        else
            delete handle.data();
    });
    const QMetaObject &mo = GestureHandle::staticMetaObject;
    const int index = mo.indexOfSignal(signal.constData());
    QVERIFY(index >= 0);
    QVERIFY(QObject::connect(handle.data(), mo.method(index), &probe,
        probe.metaObject()->method(probe.metaObject()->indexOfSlot("fire()"))));
    for (const QString &sequence : touches.split(QLatin1Char('#'))) {
        if (target)
            playTouches(touched, sequence);
    }
    QCOMPARE(left, 0);
    QVERIFY(!handle);
    QCOMPARE(target.isNull(), deleteTarget);
    delete target.data();
}

NUV_TEST_MAIN(TestGestureHandleHostile)
#include "tst_gesturehandle_hostile.moc"
