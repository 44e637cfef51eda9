// SPDX-License-Identifier: MIT
//
// The touch interpreter on real widgets: constructed touch sequences against
// the signals they must give, touch-made mouse events through a real window,
// and the injected right click and wheel events as they arrive. Runs on the
// offscreen platform and, through run_with_dummy_x.sh, on a real X server.
#include "gesturehandle_testutil.h"
#include "logcapture.h"
#include "nuvtestmain.h"

#include <gesturehandle.h>
#include <platform/nuvplatform_p.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListWidget>
#include <QMenu>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTimer>
#include <QWheelEvent>
#include <qpa/qwindowsysteminterface.h>

#include <memory>

using NuvTest::playTouches;

// Lists of event texts compare as one line each, so a failure shows both.
#define COMPARE_TEXTS(actual, expected)                                                            \
    QCOMPARE((actual).join(QLatin1String(", ")), QStringList(expected).join(QLatin1String(", ")))
using NuvTest::SignalLog;

namespace {

// Plays touch sequences and system-style mouse events into widgets watched by a GestureHandle,
// then compares the signals it emits and the events that still reach the widget, both written down
// as short texts. Right clicks and wheel steps that the handle wants injected are collected in
// s_injected while recordInjection is installed. init() installs it and cleanup() removes it
// around each test row; longPressRightClick() and scrollAsWheel() switch it off themselves, to see
// the real events arrive. Slots ending in _data supply rows to the slot of the same name.
QVector<NuvPlatform::InjectedInput> s_injected;

// A plain function has no state of its own, so it appends to the file-wide list, which init()
// empties before the next row.
void recordInjection(const NuvPlatform::InjectedInput &input)
{
    s_injected << input;
}

// A widget that writes down the mouse, wheel and context-menu events it
// gets: "press L sys", "release L qt", "move", "dblclick", "wheel 12",
// "menu" ("sys", "qt" or "" for the source).
class Recorder : public QWidget {
public:
    explicit Recorder(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        // The edge rows of singleScroll_data() are worked out for this size: a start at y 159 is
        // 41 above the bottom, one at x 259 is 41 from the right.
        resize(300, 200);
    }
    // In order of arrival. Tests clear it after their preparations, so that stray enter or cursor
    // moves don't count.
    QStringList events;
    // In this widget's own coordinates, taken from the latest mouse or wheel event; a context-menu
    // event leaves it unchanged.
    QPoint lastPos;
    // Runs at a press, after the press has been noted, but not at a double click. It may delete
    // the GestureHandle, but not this widget, since event() still goes on to QWidget::event().
    std::function<void()> onPress;

protected:
    // Event filters run before event(), so what the handle swallows is not written down. Noting
    // comes first, then QWidget's own handling, which opens context menus and leaves mouse events
    // unaccepted. A child Recorder therefore passes its events up, and a parent Recorder notes
    // them too.
    bool event(QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            note(static_cast<QMouseEvent *>(e));
            break;
        // Both axes are written, so "wheel 0,31" also states that nothing moved sideways.
        case QEvent::Wheel: {
            auto *w = static_cast<QWheelEvent *>(e);
            events
                << QStringLiteral("wheel %1,%2").arg(w->angleDelta().x()).arg(w->angleDelta().y());
            lastPos = w->position().toPoint();
            break;
        }
        case QEvent::ContextMenu:
            events << QStringLiteral("menu");
            break;
        default:
            break;
        }
        return QWidget::event(e);
    }

private:
    // Builds the text in three parts: kind, button, source. An event without a source mark is how
    // the copies replayed by the handle show up, so "press L" followed by "release L sys" reads as
    // a replayed press and then the system's own release.
    void note(QMouseEvent *m)
    {
        static const QHash<int, QString> names = {
            { QEvent::MouseButtonPress, QStringLiteral("press") },
            { QEvent::MouseButtonRelease, QStringLiteral("release") },
            { QEvent::MouseButtonDblClick, QStringLiteral("dblclick") },
            { QEvent::MouseMove, QStringLiteral("move") },
        };
        QString text = names.value(m->type());
        // A move has no button of its own, so none is written. Any button other than the right one
        // reads as L.
        if (m->type() != QEvent::MouseMove)
            text += m->button() == Qt::RightButton ? QStringLiteral(" R") : QStringLiteral(" L");
        if (m->source() == Qt::MouseEventSynthesizedBySystem)
            text += QStringLiteral(" sys");
        else if (m->source() == Qt::MouseEventSynthesizedByQt)
            text += QStringLiteral(" qt");
        events << text;
        lastPos = m->pos();
        if (m->type() == QEvent::MouseButtonPress && onPress)
            onPress();
    }
};

// A mouse event with the system's touch source through the window, as the
// platform plugin delivers it. Time stamps lie far apart, so presses never
// make a double click by accident.
void sendSystemMouse(QWidget *w, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons)
{
    // Shared by all callers, so the distance of 10000 ms also holds between two tests that run one
    // after the other.
    static ulong timestamp = 0;
    timestamp += 10000;
    // The window handle exists only once the widget has a native window, so w or its top-level
    // parent must have been shown before; shownRecorder() sees to that.
    QWindow *window = w->window()->windowHandle();
    // The window system speaks in window coordinates, so a position inside a child is mapped to
    // the top-level widget first. Qt then finds the receiving widget itself.
    const QPoint local = w->mapTo(w->window(), pos);
    // Synchronous delivery means the event has been handled when the call returns, so callers
    // compare right after it. The changed button is always given as the left one; buttons is the
    // state after the event, hence Qt::NoButton for a release.
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(window,
        timestamp, local, window->mapToGlobal(local), buttons, Qt::LeftButton, type, Qt::NoModifier,
        Qt::MouseEventSynthesizedBySystem);
}

// Runs a function when any signal connected to fire() is emitted.
class SlotProbe : public QObject {
    Q_OBJECT
public:
    explicit SlotProbe(std::function<void()> fn)
        : m_fn(std::move(fn))
    {
    }
public Q_SLOTS:
    // Has no parameters, so it can be connected to a signal with any parameter list. It is a real
    // slot because deletedInSlot() connects through QMetaMethod, which takes no lambda.
    void fire() { m_fn(); }

private:
    std::function<void()> m_fn;
};

} // namespace

class TestGestureHandle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // With NUV_DUMMY_X set the run must really be on xcb; on another platform the tests could
        // pass without having tried X at all.
        if (!qEnvironmentVariableIsEmpty("NUV_DUMMY_X"))
            QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        NuvTest::touchScreen();
    }
    // QtTest runs this before each data row, not just once per test, so inputs recorded by one row
    // are not counted in the next.
    void init()
    {
        s_injected.clear();
        NuvPlatform::setInputInjector(&recordInjection);
    }
    // Runs after a failed row as well. A null injector brings back the platform's own injection,
    // which the two tests with real right clicks and wheel events rely on.
    void cleanup() { NuvPlatform::setInputInjector(nullptr); }

    void signalIndexes_data();
    void signalIndexes();
    void scroll_data();
    void scroll();
    void singleScroll_data();
    void singleScroll();
    void resize_data();
    void resize();
    void fingerCounts();
    void touchEventsWithoutPoints_data();
    void touchEventsWithoutPoints();
    void hugeCoordinates_data();
    void hugeCoordinates();
    void sceneCoordinates();
    void scrollAreaWatchedThroughViewport();
    void captureDisabled();
    void logLines();
    void systemMouse_data();
    void systemMouse();
    void multiTouchMouse_data();
    void multiTouchMouse();
    void tapClicksButton_data();
    void tapClicksButton();
    void tapOnChild();
    void doubleTap();
    void longPressRightClick();
    void longPressSystemMouse();
    void scrollAsWheel();
    void destroyedTarget();
    void heldEventsEndWithoutLeak_data();
    void heldEventsEndWithoutLeak();
    void replayDeletesHandle();
    void deletedInSlot_data();
    void deletedInSlot();
    void staticScrollers();

private:
    // Gives back null when the window isn't exposed in time. QVERIFY can't be used here, as it
    // returns without a value, so callers must check the pointer before using it. The unique_ptr
    // lets a test destroy the widget at a moment of its choosing.
    std::unique_ptr<Recorder> shownRecorder()
    {
        auto w = std::make_unique<Recorder>();
        w->move(100, 100);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        return w;
    }
};

// The position in the table is the expected index. The meta-object lists signals in the order of
// their declaration, and a default argument adds a shorter form right after the full one, so
// gestureResized takes 0 and 1 and gestureReiszeEnd comes at 4.
void TestGestureHandle::signalIndexes_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<QByteArray>("names"); // parameter names, as connections by name see them
    const char *table[][2] = {
        { "gestureResized(int,int,int,int,QPoint)", "dx1,dy1,dx2,dy2,startPoint" },
        { "gestureResized(int,int,int,int)", "dx1,dy1,dx2,dy2" },
        { "viewGestureResized(double,double,double,double,QPointF)", "dx1,dy1,dx2,dy2,startPoint" },
        { "viewGestureResized(double,double,double,double)", "dx1,dy1,dx2,dy2" },
        { "gestureReiszeEnd()", "" },
        { "horizontalScrolled(int,bool,QPointF)", "delta,isBegin,startPost" },
        { "horizontalScrolled(int,bool)", "delta,isBegin" },
        { "horizontalScrolled(int)", "delta" },
        { "viewHorizontalScrolled(double,bool,QPointF)", "delta,isBegin,startPost" },
        { "viewHorizontalScrolled(double,bool)", "delta,isBegin" },
        { "viewHorizontalScrolled(double)", "delta" },
        { "verticalScrolled(int,bool,QPointF)", "delta,isBegin,startPost" },
        { "verticalScrolled(int,bool)", "delta,isBegin" },
        { "verticalScrolled(int)", "delta" },
        { "viewVerticalScrolled(double,bool,QPointF)", "delta,isBegin,startPost" },
        { "viewVerticalScrolled(double,bool)", "delta,isBegin" },
        { "viewVerticalScrolled(double)", "delta" },
        { "scrollStayed(bool)", "isHorizantal" },
        { "scrollFinished(bool)", "isHorizantal" },
        { "doubleClicked()", "" },
        { "pressCanceled()", "" },
        { "maxTouchCountChanged(int)", "count" },
        { "rightButtonAboutToBeClick()", "" },
        { "touchPointCountChanged(int)", "count" },
    };
    for (int i = 0; i < int(sizeof table / sizeof *table); ++i)
        QTest::addRow("%d %s", i, table[i][0])
            << i << QByteArray(table[i][0]) << QByteArray(table[i][1]);
}

void TestGestureHandle::signalIndexes()
{
    QFETCH(int, index);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, names);
    const QMetaObject &mo = GestureHandle::staticMetaObject;
    // methodOffset() skips what is inherited from QObject, so index 0 is the first method
    // GestureHandle declares itself.
    const QMetaMethod method = mo.method(mo.methodOffset() + index);
    QCOMPARE(method.methodType(), QMetaMethod::Signal);
    QCOMPARE(method.methodSignature(), signature);
    QCOMPARE(method.parameterNames().join(','), names);
    QCOMPARE(method.access(), QMetaMethod::Public);
    // Nothing else of the class's own: a slot or signal added anywhere
    // would shift the indexes the application's connections rely on.
    QCOMPARE(mo.methodCount() - mo.methodOffset(), 24);
}

// A touch sequence is a row of events separated by '|', each listing its fingers as id:state:x,y
// with P for press, M for move, S for resting and R for release. The expected texts give the axis,
// the step and whether it begins the scroll. A scroll starts when the first finger has moved more
// than 30 along one axis; steps are whole pixels since the previous event.
void TestGestureHandle::scroll_data()
{
    QTest::addColumn<QString>("touches");
    QTest::addColumn<QStringList>("expected");
    // The fingers lie 100 apart. Moving both alike keeps that distance, so these rows can't turn
    // into a resize.
    const QString begin = QStringLiteral("1:P:100,100 2:P:200,100|");
    QTest::newRow("31 x and 10 y: horizontal")
        << begin + QStringLiteral("1:M:131,110 2:M:231,110|1:R:131,110 2:R:231,110")
        << QStringList { QStringLiteral("h(31,begin)") };
    // The first step is 69 - 100 = -31 and passes the threshold regardless of its sign; the second
    // is 60 - 69 = -9.
    QTest::newRow("moving left: negative steps")
        << begin + QStringLiteral("1:M:69,100 2:M:169,100|1:M:60,100 2:M:160,100")
        << QStringList { QStringLiteral("h(-31,begin)"), QStringLiteral("h(-9)") };
    QTest::newRow("equal x and y: vertical") << begin + QStringLiteral("1:M:131,131 2:M:231,131")
                                             << QStringList { QStringLiteral("v(31,begin)") };
    // 30 across and 20 down make about 36 in a straight line, and still nothing starts: the
    // threshold looks at each axis by itself and has to be exceeded, not just reached.
    QTest::newRow("30 pixels: not yet")
        << begin + QStringLiteral("1:M:130,120 2:M:230,120|1:R:130,120 2:R:230,120")
        << QStringList();
    // At y 120 the finger has moved 20, too little. At 140 it has moved 40, so the scroll begins,
    // but the signal carries the step since the last event, 140 - 120 = 20, and not the 40 in
    // total.
    QTest::newRow("later steps are no begin")
        << begin
            + QStringLiteral("1:M:100,120 2:M:200,120|1:M:100,140 2:M:200,140|"
                             "1:M:100,152 2:M:200,152")
        << QStringList { QStringLiteral("v(20,begin)"), QStringLiteral("v(12)") };
    // The threshold is reached by a sub-pixel step: the scroll starts, but
    // its first step rounds to nothing, so no begin signal comes at all.
    QTest::newRow("sub-pixel step over the threshold: no begin") << begin
            + QStringLiteral("1:M:130.4,100 2:M:230.4,100|1:M:130.6,100 2:M:230.6,100|"
                             "1:M:140,100 2:M:240,100") << QStringList { QStringLiteral("h(9)") };
    // Once the axis is chosen it stays: the 10 pixels to the right in the second move are dropped
    // instead of being reported as a horizontal step.
    QTest::newRow("steps across the axis are no steps")
        << begin + QStringLiteral("1:M:100,140 2:M:200,140|1:M:110,140 2:M:210,140")
        << QStringList { QStringLiteral("v(40,begin)") };
    // Steps follow the first finger. When it rests, the second finger's 10 pixels give no step,
    // just scrollStayed.
    QTest::newRow("first finger rests: stayed")
        << begin + QStringLiteral("1:M:100,140 2:M:200,140|1:S:100,140 2:M:200,150")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("stayed(v)") };
    // The event with the lifted finger gives only scrollFinished, although the other finger moved
    // 10 in it. The remaining finger's 40 pixels afterwards start nothing new.
    QTest::newRow("a finger lifts: finished, then nothing")
        << begin
            + QStringLiteral("1:M:140,100 2:M:240,100|1:M:150,100 2:R:240,100|"
                             "1:M:190,100|1:R:190,100")
        << QStringList { QStringLiteral("h(40,begin)"), QStringLiteral("finished(h)") };
    QTest::newRow("both lift together: no finished")
        << begin + QStringLiteral("1:M:140,100 2:M:240,100|1:R:140,100 2:R:240,100")
        << QStringList { QStringLiteral("h(40,begin)") };
    // The third finger ends the scroll in the event in which it lands; the step of 10 in that
    // event is lost, and so are the later moves with three fingers.
    QTest::newRow("a third finger finishes")
        << begin
            + QStringLiteral("1:M:100,140 2:M:200,140|1:M:100,150 2:M:200,150 3:P:50,50|"
                             "1:M:100,190 2:M:200,190 3:M:50,90")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("finished(v)") };
    QTest::newRow("one finger: no scroll without single scrolling")
        << QStringLiteral("1:P:100,100|1:M:100,150|1:R:100,150") << QStringList();
    QTest::newRow("three fingers: no scroll")
        << QStringLiteral("1:P:100,100 2:P:150,100 3:P:200,100|1:M:100,150 2:M:150,150 3:M:200,150")
        << QStringList();
    // The second finger moves 50 down, but the scroll is decided by the first. The distance grows
    // from 100 to about 112, too little for a resize.
    QTest::newRow("second finger only moves: no scroll")
        << begin + QStringLiteral("1:S:100,100 2:M:200,150") << QStringList();
}

void TestGestureHandle::scroll()
{
    QFETCH(QString, touches);
    QFETCH(QStringList, expected);
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, false, false);
    SignalLog log(&handle);
    playTouches(&target, touches);
    COMPARE_TEXTS(log.texts, expected);
    // Without setScrollAsWheel() a scroll is told by signals alone and nothing is injected.
    QVERIFY(s_injected.isEmpty());
}

void TestGestureHandle::singleScroll_data()
{
    // The target is 300 x 200.
    QTest::addColumn<QString>("touches");
    QTest::addColumn<QStringList>("expected");
    // With single scrolling on, one finger starts a scroll by the same threshold. Lifting it gives
    // no scrollFinished, as the expected list ends with the last step.
    QTest::newRow("one finger down the middle")
        << QStringLiteral("1:P:100,100|1:M:100,140|1:M:100,150|1:R:100,150")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("v(10)") };
    QTest::newRow("one finger across the middle") << QStringLiteral(
        "1:P:100,100|1:M:60,100|1:R:60,100") << QStringList { QStringLiteral("h(-40,begin)") };
    // A one-finger move across is no scroll when it starts close to the bottom. With a height of
    // 200, a start at y 161 is left to the mouse and the next row's start at y 159 scrolls.
    QTest::newRow("across, starting 40 px above the bottom: mouse")
        << QStringLiteral("1:P:100,161|1:M:140,161|1:M:180,161|1:R:180,161") << QStringList();
    QTest::newRow("across, starting 41 px above the bottom: scroll") << QStringLiteral(
        "1:P:100,159|1:M:140,159") << QStringList { QStringLiteral("h(40,begin)") };
    // The matching rule for moves downwards looks at the right edge: with a width of 300, a start
    // at x 261 is left to the mouse and a start at x 259 scrolls.
    QTest::newRow("down, starting 40 px left of the right edge: mouse")
        << QStringLiteral("1:P:261,50|1:M:261,90|1:M:261,130") << QStringList();
    QTest::newRow("down, starting 41 px left of the right edge: scroll")
        << QStringLiteral("1:P:259,50|1:M:259,90") << QStringList { QStringLiteral("v(40,begin)") };
    // Starts 50 above the bottom and ends 10 above it, yet scrolls as usual.
    QTest::newRow("down along the bottom: scroll") << QStringLiteral("1:P:100,150|1:M:100,190")
                                                   << QStringList { QStringLiteral("v(40,begin)") };
    QTest::newRow("two fingers scroll as well")
        << QStringLiteral("1:P:100,100 2:P:150,100|1:M:100,140 2:M:150,140")
        << QStringList { QStringLiteral("v(40,begin)") };
    // The first finger starts 10 from the right edge, where a single finger would not scroll; with
    // two fingers the edge makes no difference.
    QTest::newRow("two fingers at the right edge: no edge rule")
        << QStringLiteral("1:P:290,50 2:P:250,50|1:M:290,90 2:M:250,90")
        << QStringList { QStringLiteral("v(40,begin)") };
    // The second finger's lifting finishes the scroll even though one finger would be enough to
    // scroll here.
    QTest::newRow("second finger lifts: finished")
        << QStringLiteral("1:P:100,100 2:P:150,100|1:M:100,140 2:M:150,140|1:M:100,150 2:R:150,140")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("finished(v)") };
    // The scroll was begun by one finger. The second one changes neither the axis nor the steps,
    // which still follow the first finger: 140 to 150, then 150 to 160.
    QTest::newRow("a second finger joins: the scroll goes on")
        << QStringLiteral("1:P:100,100|1:M:100,140|1:M:100,150 2:P:150,100|1:M:100,160 2:M:150,110")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("v(10)"),
               QStringLiteral("v(10)") };
}

void TestGestureHandle::singleScroll()
{
    QFETCH(QString, touches);
    QFETCH(QStringList, expected);
    Recorder target;
    GestureHandle handle;
    handle.setSingleScroll(true);
    handle.setTarget(&target, false, false);
    SignalLog log(&handle);
    playTouches(&target, touches);
    COMPARE_TEXTS(log.texts, expected);
}

// The four numbers are the steps of the left, top, right and bottom edge since the previous event.
// A resize starts when the distance between the fingers has changed by 30 or more, larger or
// smaller. The finger's place decides which edge it drives, and its direction decides whether one
// axis or both take part.
void TestGestureHandle::resize_data()
{
    QTest::addColumn<QString>("touches");
    QTest::addColumn<QStringList>("expected");
    // The distance grows from 100 to 215 - 85 = 130, just enough. The next event moves the left
    // finger by 5 and the right one by 10, and lifting both together gives the end signal.
    QTest::newRow("spread across: left and right edges")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100|1:M:80,100 2:M:225,100|"
                          "1:R:80,100 2:R:225,100")
        << QStringList { QStringLiteral("resized(-15,0,15,0)"),
               QStringLiteral("resized(-5,0,10,0)"), QStringLiteral("resizeEnd") };
    // Finger 1 is not always the left one. It starts at x 200, right of finger 2, so its 30 pixels
    // go to the third number.
    QTest::newRow("first finger on the right: it drives the right edge")
        << QStringLiteral("1:P:200,100 2:P:100,100|1:M:230,100 2:S:100,100")
        << QStringList { QStringLiteral("resized(0,0,30,0)") };
    // The distance shrinks from 100 to 135 - 65 = 70, a change of 30. The top edge moves down by
    // 15 and the bottom edge up by 15.
    QTest::newRow("pinch down the middle: top and bottom edges")
        << QStringLiteral("1:P:100,50 2:P:100,150|1:M:100,65 2:M:100,135")
        << QStringList { QStringLiteral("resized(0,15,0,-15)") };
    QTest::newRow("first finger below: it drives the bottom edge")
        << QStringLiteral("1:P:100,150 2:P:100,50|1:M:100,190 2:S:100,50")
        << QStringList { QStringLiteral("resized(0,0,0,40)") };
    // The second finger moves 25 across and 25 down, at 45 degrees. The distance grows from about
    // 71 to 106, and both axes are reported.
    QTest::newRow("diagonal: both edges")
        << QStringLiteral("1:P:100,50 2:P:150,100|1:S:100,50 2:M:175,125")
        << QStringList { QStringLiteral("resized(0,0,25,25)") };
    // 40 across and 10 down is an angle of about 14 degrees. The move counts as purely horizontal,
    // so the 10 pixels down don't appear in the signal.
    QTest::newRow("14 degrees off the x axis: horizontal only")
        << QStringLiteral("1:P:100,100 2:P:150,100|1:S:100,100 2:M:190,110")
        << QStringList { QStringLiteral("resized(0,0,40,0)") };
    // The mirror case: 10 across and 40 down is about 76 degrees, so the 10 pixels across are
    // dropped.
    QTest::newRow("76 degrees off the x axis: vertical only")
        << QStringLiteral("1:P:100,50 2:P:100,100|1:S:100,50 2:M:110,140")
        << QStringList { QStringLiteral("resized(0,0,0,40)") };
    // Both fingers moved 25, one across and one down: on a tie the second
    // finger leads, so the resize is vertical.
    QTest::newRow("tie between the fingers: the second leads")
        << QStringLiteral("1:P:100,100 2:P:200,200|1:M:75,100 2:M:200,225")
        << QStringList { QStringLiteral("resized(0,0,0,25)") };
    // The distance becomes 219 - 90 = 129, one short of the change the first row starts with.
    QTest::newRow("29 pixels: nothing")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:90,100 2:M:219,100") << QStringList();
    // The first finger has moved 40 on x (a scroll), but the distance grew
    // by 40 too: the resize is decided first.
    QTest::newRow("resize wins over scroll in the same event")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:60,100 2:S:200,100")
        << QStringList { QStringLiteral("resized(-40,0,0,0)") };
    // The second finger moves 50 in the last event, the first only 10; the scroll goes on and
    // reports the first finger's 10.
    QTest::newRow("scroll first: no resize later")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:100,140 2:M:200,140|1:M:100,150 2:M:200,190")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("v(10)") };
    // The event that brings the third finger gives no step, although the other two moved in it.
    // After that neither the moves nor the lifting give a signal, so a receiver can't count on
    // gestureReiszeEnd after each resize.
    QTest::newRow("a third finger ends it without resizeEnd")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100|"
                          "1:M:80,100 2:M:220,100 3:P:150,150|1:M:70,100 2:M:230,100 3:M:150,150|"
                          "1:R:70,100 2:R:230,100 3:R:150,150")
        << QStringList { QStringLiteral("resized(-15,0,15,0)") };
    // The distance is measured against where the fingers went down. Finger 1 went down at x 100
    // and finger 2 comes back at 300, so they start 200 apart. At 80 and 300 they are 220 apart,
    // not enough; at 70 and 310 they are 240 apart and a new resize begins, with the step of 10 on
    // each side.
    QTest::newRow("one finger lifts: the next two-finger move recognises afresh")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100|1:M:85,100 2:R:215,100|"
                          "1:M:80,100 2:P:300,100|1:M:70,100 2:M:310,100|1:R:70,100 2:R:310,100")
        << QStringList { QStringLiteral("resized(-15,0,15,0)"),
               QStringLiteral("resized(-10,0,10,0)"), QStringLiteral("resizeEnd") };
}

void TestGestureHandle::resize()
{
    QFETCH(QString, touches);
    QFETCH(QStringList, expected);
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, false, false);
    SignalLog log(&handle);
    playTouches(&target, touches);
    COMPARE_TEXTS(log.texts, expected);
}

void TestGestureHandle::fingerCounts()
{
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, false, false);
    // The second argument makes the log include the finger counts, which the other tests leave out
    // to keep their lists short.
    SignalLog log(&handle, true);
    playTouches(&target,
        QStringLiteral("1:P:10,10|1:S:10,10 2:P:50,50|1:S:10,10 2:S:50,50 3:P:90,90|"
                       "1:S:10,10 2:R:50,50 3:S:90,90|1:R:10,10 3:R:90,90"));
    // At the TouchBegin the maximum is told before the count; later the count comes first. A
    // lifted finger is no longer counted in the event that lifts it, hence 2 and then 0 at the
    // end, while the maximum stays at 3 and isn't told again.
    COMPARE_TEXTS(log.texts,
        QStringList(
            { QStringLiteral("max(1)"), QStringLiteral("fingers(1)"), QStringLiteral("fingers(2)"),
                QStringLiteral("max(2)"), QStringLiteral("fingers(3)"), QStringLiteral("max(3)"),
                QStringLiteral("fingers(2)"), QStringLiteral("fingers(0)") }));
}

void TestGestureHandle::touchEventsWithoutPoints_data()
{
    QTest::addColumn<bool>("singleScroll");
    QTest::addColumn<bool>("handleMouse");
    QTest::newRow("two-finger scrolling") << false << false;
    QTest::newRow("one-finger scrolling, mouse handling") << true << true;
}

// Touch events whose point lists are empty, as a broken driver or a
// careless sender could produce them: counted, never read past the list.
void TestGestureHandle::touchEventsWithoutPoints()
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
        // Built by hand with an empty point list. The states are empty too, since there is no
        // finger they could describe.
        QTouchEvent event(type, NuvTest::touchScreen(), Qt::NoModifier, Qt::TouchPointStates(), {});
        // sendEvent must report the event as handled, for the begin, both updates and the end
        // alike.
        QVERIFY(QCoreApplication::sendEvent(&target, &event));
    }
    // Zero is told once, at the begin. The later events have the same count, so they give no
    // further signal, and no scroll, resize or click either.
    COMPARE_TEXTS(
        log.texts, QStringList({ QStringLiteral("max(0)"), QStringLiteral("fingers(0)") }));
    COMPARE_TEXTS(target.events, QStringList());
}

void TestGestureHandle::hugeCoordinates_data()
{
    // 3e9 is beyond the range of a 32-bit int (about 2.1e9), 1e300 is beyond any integer type, and
    // inf and nan survive ordinary comparisons and differences in their own odd ways.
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
void TestGestureHandle::hugeCoordinates()
{
    QFETCH(QString, far);
    QGraphicsScene scene(0, 0, 1000, 1000);
    QGraphicsView view(&scene);
    view.resize(300, 200);
    for (bool single : { false, true }) {
        // The null entry stands for the plain Recorder made inside the loop. The other one is the
        // viewport of the graphics view, with the view itself as the handle's target, so the scene
        // signals are computed as well.
        for (QWidget *target : { static_cast<QWidget *>(nullptr), view.viewport() }) {
            Recorder recorder;
            GestureHandle handle;
            handle.setSingleScroll(single);
            // Lets the scroll steps take the way through wheel injection too; recordInjection
            // catches them, so no real wheel event results.
            handle.setScrollAsWheel(true);
            handle.setTarget(target ? static_cast<QObject *>(&view) : &recorder, true, false);
            QWidget *touched = target ? target : &recorder;
            const QString f = far;
            // Three sequences follow: two fingers jumping out and back, one finger that starts far
            // away and returns, and one that starts near and is lifted far away. Nothing is
            // compared, as the numbers have no useful meaning; the test is that each step gets
            // through.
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

// The view shows its scene at twice its size, scrolled to (100, 50): the
// view signals carry half the pixel steps, and scene start positions.
void TestGestureHandle::sceneCoordinates()
{
    QGraphicsScene scene(0, 0, 1000, 1000);
    QGraphicsView view(&scene);
    // Without scroll bars and frame the viewport fills the view, and with NoAnchor scaling doesn't
    // shift the scene by itself. The positions below can then be worked out by hand.
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    view.setTransformationAnchor(QGraphicsView::NoAnchor);
    view.resize(400, 300);
    view.scale(2, 2);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Scroll bar values are in scaled pixels: 200 and 100 at twice the size are 100 and 50 in the
    // scene. The comparison below makes sure of this before anything depends on it.
    view.horizontalScrollBar()->setValue(200);
    view.verticalScrollBar()->setValue(100);
    QCOMPARE(view.mapToScene(QPoint(0, 0)), QPointF(100, 50));

    GestureHandle handle;
    handle.setTarget(&view, false, false);
    SignalLog log(&handle);
    // Gathers start positions from three signals in one list, so their order across the signals is
    // checked as well. The start of gestureResized is not among them.
    QList<QPointF> starts;
    connect(&handle, &GestureHandle::viewVerticalScrolled, this,
        [&](double, bool, const QPointF &start) { starts << start; });
    connect(&handle, &GestureHandle::verticalScrolled, this,
        [&](int, bool, const QPointF &start) { starts << start; });
    connect(&handle, &GestureHandle::viewGestureResized, this,
        [&](double, double, double, double, const QPointF &start) { starts << start; });
    QWidget *viewport = view.viewport();
    playTouches(viewport,
        QStringLiteral("1:P:100,100 2:P:200,100|1:M:100,140 2:M:200,140|1:M:100,150 2:M:200,150|"
                       "1:R:100,150 2:R:200,150"));
    playTouches(viewport, QStringLiteral("1:P:100,100 2:P:200,100|1:M:70,100 2:M:200,100"));
    // A step of 40 pixels is 20 in the scene and a step of 10 is 5. The resize step is not
    // converted: viewGestureResized carries the same -30 as gestureResized, and just its start
    // position is in scene coordinates.
    COMPARE_TEXTS(log.texts,
        QStringList({ QStringLiteral("v(40,begin)"), QStringLiteral("vv(20,begin)"),
            QStringLiteral("v(10)"), QStringLiteral("vv(5)"), QStringLiteral("resized(-30,0,0,0)"),
            QStringLiteral("viewResized(-30,0,0,0)") }));
    // The plain scroll signal gives its start on the screen, the view signals in the scene: pixel
    // (100,100) is 100 / 2 + 100 = 150 across and 100 / 2 + 50 = 100 down. Two scroll steps with
    // two signals each and one resize make five entries, and the start stays the same for the
    // second step.
    const QPointF screenStart = QPointF(viewport->mapToGlobal(QPoint(100, 100)));
    QCOMPARE(starts,
        QList<QPointF>(
            { screenStart, QPointF(150, 100), screenStart, QPointF(150, 100), QPointF(150, 100) }));
}

void TestGestureHandle::scrollAreaWatchedThroughViewport()
{
    QScrollArea area;
    area.resize(300, 200);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    GestureHandle handle;
    // For a scroll area the handle watches the viewport, where Qt delivers touches, and not the
    // area itself. The same touches therefore do nothing when sent to the area.
    handle.setTarget(&area, false, false);
    // Qt gives touch events only to widgets with this attribute, so setTarget() has to set it on
    // the viewport.
    QVERIFY(area.viewport()->testAttribute(Qt::WA_AcceptTouchEvents));
    SignalLog log(&handle);
    const QString touches = QStringLiteral("1:P:10,10 2:P:60,10|1:M:10,50 2:M:60,50");
    playTouches(&area, touches);
    COMPARE_TEXTS(log.texts, QStringList());
    playTouches(area.viewport(), touches);
    COMPARE_TEXTS(log.texts, QStringList { QStringLiteral("v(40,begin)") });
}

void TestGestureHandle::captureDisabled()
{
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, true, false);
    // Switched off, the handle tells nothing, not even finger counts, and makes no mouse events
    // although mouse handling was asked for.
    handle.setCapturEnable(false);
    SignalLog log(&handle, true);
    playTouches(&target, QStringLiteral("1:P:10,10 2:P:60,10|1:M:10,50 2:M:60,50"));
    COMPARE_TEXTS(log.texts, QStringList());
    COMPARE_TEXTS(target.events, QStringList());
    // Switching it on again is enough; the target need not be set a second time.
    handle.setCapturEnable(true);
    playTouches(&target, QStringLiteral("1:P:10,10 2:P:60,10|1:M:10,50 2:M:60,50"));
    QVERIFY(log.texts.contains(QStringLiteral("v(40,begin)")));
}

void TestGestureHandle::logLines()
{
    NuvTest::LogCapture log("nuv.touch", QtDebugMsg);
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, true, false);
    // The click is told after its held-back press has been replayed.
    QStringList pressesSeen;
    // Counts the click's log lines at the moment the press arrives. The expected "0" shows that
    // the line is written only after the press.
    target.onPress = [&] {
        pressesSeen << QString::number(log.count(QStringLiteral("mouse recginized"), QtInfoMsg));
    };
    // One scroll, one resize and one tap: three touch begins, and one line for each kind of
    // gesture. The texts searched for must match the log messages letter by letter, with their
    // spelling as it stands.
    playTouches(&target, QStringLiteral("1:P:10,10 2:P:60,10|1:M:10,50 2:M:60,50"));
    playTouches(&target, QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100"));
    playTouches(&target, QStringLiteral("1:P:10,10|1:R:10,10"));
    COMPARE_TEXTS(pressesSeen, QStringList { QStringLiteral("0") });
    QCOMPARE(log.count(QStringLiteral("touch begin"), QtDebugMsg), 3);
    QCOMPARE(log.count(QStringLiteral("scroll action recognized"), QtDebugMsg), 1);
    QCOMPARE(log.count(QStringLiteral("resize action recognized"), QtInfoMsg), 1);
    QCOMPARE(log.count(QStringLiteral("mouse recginized"), QtInfoMsg), 1);
}

// Mouse events with the system's touch source, through the window, without
// touches (as a system that makes them would send them).
void TestGestureHandle::systemMouse_data()
{
    QTest::addColumn<bool>("handleMouse");
    QTest::addColumn<QString>("moves"); // y offsets of the moves after the press at (50, 50)
    QTest::addColumn<QStringList>("beforeRelease");
    QTest::addColumn<QStringList>("afterRelease");
    // Nothing arrives before the release. Then the press comes as a copy, without the source mark,
    // and the release follows as the system's own event.
    QTest::newRow("tap: held back, replayed with the release")
        << true << QString() << QStringList()
        << QStringList { QStringLiteral("press L"), QStringLiteral("release L sys") };
    // 5 and 8 pixels from the press are still taken for an unsteady finger, so both moves are held
    // back with the press and come out as copies at the release.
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

void TestGestureHandle::systemMouse()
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
    // The offsets count from the press at y 50 and don't add up: "5 9 20" gives y 55, 59 and 70.
    for (const QString &dy : offsets) {
        at = QPoint(50, 50 + dy.toInt());
        sendSystemMouse(target.get(), QEvent::MouseMove, at, Qt::LeftButton);
    }
    // Compared before the release as well, to tell events that were held back from those that
    // passed at once.
    COMPARE_TEXTS(target->events, beforeRelease);
    // Where the pointer is: a release elsewhere would come with a move first.
    sendSystemMouse(target.get(), QEvent::MouseButtonRelease, at, Qt::NoButton);
    COMPARE_TEXTS(target->events, afterRelease);
}

// Mouse events made from a two-finger touch.
void TestGestureHandle::multiTouchMouse_data()
{
    QTest::addColumn<bool>("mouseInMultiTouch");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("swallowed") << false << QStringList();
    QTest::newRow("let through when asked")
        << true << QStringList { QStringLiteral("press L"), QStringLiteral("release L qt") };
}

void TestGestureHandle::multiTouchMouse()
{
    QFETCH(bool, mouseInMultiTouch);
    QFETCH(QStringList, expected);
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), true, mouseInMultiTouch);
    // QTest::touchEvent sends its points when the temporary object goes at the end of the
    // statement, so both presses here form one touch event with two fingers.
    QTest::touchEvent(target.get(), NuvTest::touchScreen())
        .press(0, QPoint(50, 50), target.get())
        .press(1, QPoint(60, 50), target.get());
    QTest::touchEvent(target.get(), NuvTest::touchScreen())
        .release(0, QPoint(50, 50), target.get())
        .release(1, QPoint(60, 50), target.get());
    // Two fingers give at most one press and one release, as there is just one mouse.
    COMPARE_TEXTS(target->events, expected);
}

// Real touches through the window: the handle makes the mouse events that
// no Linux platform makes, and a tap clicks a button that is the target.
void TestGestureHandle::tapClicksButton_data()
{
    QTest::addColumn<bool>("handleMouse");
    QTest::newRow("mouse handling") << true;
    QTest::newRow("no mouse handling") << false;
}

void TestGestureHandle::tapClicksButton()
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
    // With mouse handling the press is held back until it is clear that the touch is a click, so
    // the button isn't down yet; without it the press goes through at once.
    QCOMPARE(pressed.count(), handleMouse ? 0 : 1);
    // A wobble of 2 across and 1 down is well below what makes a drag, and must not cost the
    // click.
    QTest::touchEvent(&button, NuvTest::touchScreen()).move(0, QPoint(52, 51), &button);
    QTest::touchEvent(&button, NuvTest::touchScreen()).release(0, QPoint(52, 51), &button);
    // Whether held back or not, the tap ends as exactly one press and one click.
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
void TestGestureHandle::tapOnChild()
{
    const auto target = shownRecorder();
    QVERIFY(target);
    auto *button = new QPushButton(QStringLiteral("inside"), target.get());
    button->setGeometry(150, 100, 100, 50);
    button->show();
    GestureHandle handle;
    handle.setTarget(target.get(), true, false);
    QSignalSpy clicked(button, &QPushButton::clicked);
    // (160,110) in the target is (10,10) inside the button, so the mouse events made from this tap
    // belong to the button, and the target must not note any.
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
    // The tap beside the button keeps its position in the target's coordinates through holding
    // back and replay.
    QCOMPARE(target->lastPos, QPoint(40, 40));
    QCOMPARE(clicked.count(), 1);
}

void TestGestureHandle::doubleTap()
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
    // The first tap gives a replayed press and Qt's release. At the second, the double click
    // passes at once, and a press without source mark and the release follow it. A receiver thus
    // gets a press after the double click.
    COMPARE_TEXTS(target->events,
        QStringList({ QStringLiteral("press L"), QStringLiteral("release L qt"),
            QStringLiteral("dblclick L qt"), QStringLiteral("press L"),
            QStringLiteral("release L qt") }));
}

// A finger held still for more than a second: the held-back left press
// never arrives, a real right click does, at the widget under the cursor,
// and its context menu opens.
void TestGestureHandle::longPressRightClick()
{
    // The right click is to be a real one this time, so the recorder that init() installed is
    // taken out; cleanup() sets null again, which does no harm.
    NuvPlatform::setInputInjector(nullptr);
    const auto target = shownRecorder();
    QVERIFY(target);
    auto *child = new Recorder(target.get());
    child->setGeometry(150, 100, 100, 80);
    // With this policy QWidget builds the menu from the widget's own actions, so the menu can be
    // recognised by its "Copy" entry.
    child->setContextMenuPolicy(Qt::ActionsContextMenu);
    child->addAction(new QAction(QStringLiteral("Copy"), child));
    child->show();
    const QPoint cursorAt = child->mapToGlobal(QPoint(30, 20));
    // The right click arrives where the cursor is, not where the finger is. Moving the cursor can
    // take a moment on a real X server, hence the wait; the moves it causes are processed and
    // cleared before the test proper.
    QCursor::setPos(cursorAt);
    QTRY_COMPARE(QCursor::pos(), cursorAt);
    QCoreApplication::processEvents();
    child->events.clear();

    GestureHandle handle;
    handle.setTarget(target.get(), true, false);
    SignalLog log(&handle);
    QTest::touchEvent(target.get(), NuvTest::touchScreen()).press(0, QPoint(40, 40), target.get());
    // Waits a little over a second with the event loop running, so timers can fire while the
    // finger is down. The timeout of 2000 leaves room for a slow machine.
    QElapsedTimer held;
    held.start();
    QTRY_VERIFY_WITH_TIMEOUT(held.hasExpired(1000), 2000);

    QStringList menuActions;
    QTimer closer;
    // QWidget opens such a menu with a nested event loop that lasts until the menu closes. The
    // timer has to run before the release, or the test would hang in the open menu; it notes the
    // entries and closes it.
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
    // The signal is there as soon as the release has been sent, while the click itself travels
    // through the window system and is waited for below.
    COMPARE_TEXTS(log.texts, QStringList { QStringLiteral("rightClick") });
    QTRY_COMPARE(menuActions, QStringList { QStringLiteral("Copy") });
    // Where the menu opens on the press (X11), the open menu takes the
    // release, as it does for the user's own right click.
    COMPARE_TEXTS(child->events.mid(0, 2),
        QStringList({ QStringLiteral("press R"), QStringLiteral("menu") }));
    // The child's own coordinates of the cursor; the finger was at (40,40) in the target.
    QCOMPARE(child->lastPos, QPoint(30, 20));
    // The target sees the right click only as the child passes it up.
    COMPARE_TEXTS(target->events.filter(QStringLiteral(" L")), QStringList());
}

// The same with the system's touch-made mouse events through the window,
// the release arriving after the TouchEnd: swallowed, as is the press.
void TestGestureHandle::longPressSystemMouse()
{
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), true, false);
    SignalLog log(&handle);
    // The finger goes down here and is lifted in a call of its own after the wait, with the
    // system's press coming in between.
    playTouches(target.get(), QStringLiteral("1:P:40,40"));
    sendSystemMouse(target.get(), QEvent::MouseButtonPress, QPoint(40, 40), Qt::LeftButton);
    QElapsedTimer held;
    held.start();
    QTRY_VERIFY_WITH_TIMEOUT(held.hasExpired(1000), 2000);
    playTouches(target.get(), QStringLiteral("1:R:40,40"), false);
    COMPARE_TEXTS(log.texts, QStringList { QStringLiteral("rightClick") });
    sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(40, 40), Qt::NoButton);
    // Neither half of the left click may get through: a lone release would be as wrong for the
    // target as a late press.
    COMPARE_TEXTS(target->events, QStringList());
    // The recorder is in place here, so the right click ends in the list and no real event
    // follows.
    QCOMPARE(s_injected.size(), 1);
    QCOMPARE(s_injected.at(0).kind, NuvPlatform::InjectedInput::RightClick);
}

// 31 pixels start the scroll, then a 12-pixel step: wheel events of exactly
// as many units reach the widget under the cursor.
void TestGestureHandle::scrollAsWheel()
{
    NuvPlatform::setInputInjector(nullptr);
    const auto target = shownRecorder();
    QVERIFY(target);
    auto *child = new Recorder(target.get());
    child->setGeometry(150, 100, 100, 80);
    child->show();
    // The fingers move over the target at the upper left while the cursor rests over the child, so
    // it can be told that the wheel follows the cursor.
    const QPoint cursorAt = child->mapToGlobal(QPoint(10, 15));
    QCursor::setPos(cursorAt);
    QTRY_COMPARE(QCursor::pos(), cursorAt);
    QCoreApplication::processEvents();
    child->events.clear();

    GestureHandle handle;
    handle.setScrollAsWheel(true);
    handle.setTarget(target.get(), false, false);
    // The first finger goes from y 20 to 51, then to 63, then 10 to the side, then back to 51.
    // That makes 31, 12, nothing and -12: three wheel events, with fingers moving down giving
    // positive values.
    playTouches(target.get(),
        QStringLiteral("1:P:20,20 2:P:60,20|1:M:20,51 2:M:60,51|1:M:20,63 2:M:60,63|"
                       "1:M:30,63 2:M:70,63|1:M:30,51 2:M:70,51"));
    // Injected events can arrive later than the touches, so the number is waited for before the
    // contents are compared.
    QTRY_COMPARE(child->events.size(), 3);
    COMPARE_TEXTS(child->events,
        QStringList({ QStringLiteral("wheel 0,31"), QStringLiteral("wheel 0,12"),
            QStringLiteral("wheel 0,-12") }));
    QCOMPARE(child->lastPos, QPoint(10, 15));
}

void TestGestureHandle::destroyedTarget()
{
    auto first = shownRecorder();
    QVERIFY(first);
    const auto second = shownRecorder();
    QVERIFY(second);
    GestureHandle handle;
    handle.setTarget(first.get(), true, false);
    SignalLog log(&handle);
    // Leaves a press held back in the handle, which the empty event list confirms, and then the
    // target is destroyed.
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
    // Drops whatever the release above left, so that the list below is exactly one new click. A
    // leftover press from the first target would show up as an extra entry.
    second->events.clear();
    sendSystemMouse(second.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
    sendSystemMouse(second.get(), QEvent::MouseButtonRelease, QPoint(50, 50), Qt::NoButton);
    COMPARE_TEXTS(second->events,
        QStringList({ QStringLiteral("press L"), QStringLiteral("release L sys") }));
}

// What ends a held-back sequence; the sanitizer build checks that none of
// the copies leaks.
void TestGestureHandle::heldEventsEndWithoutLeak_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("replay") << QStringLiteral("replay");
    QTest::newRow("new touch") << QStringLiteral("touch");
    QTest::newRow("target destroyed") << QStringLiteral("target");
    QTest::newRow("handle destroyed") << QStringLiteral("handle");
    QTest::newRow("new target") << QStringLiteral("retarget");
}

void TestGestureHandle::heldEventsEndWithoutLeak()
{
    QFETCH(QString, end);
    auto target = shownRecorder();
    QVERIFY(target);
    auto handle = std::make_unique<GestureHandle>();
    handle->setTarget(target.get(), true, false);
    // After these two calls the handle holds copies of a press and a move; 2 pixels are too few to
    // release them as a drag.
    sendSystemMouse(target.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
    sendSystemMouse(target.get(), QEvent::MouseMove, QPoint(52, 50), Qt::LeftButton);
    if (end == QLatin1String("replay")) {
        sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(52, 50), Qt::NoButton);
        // Press and move as copies, then the release itself.
        QCOMPARE(target->events.size(), 3);
    } else if (end == QLatin1String("touch")) {
        // A touch with two fingers is no click, so the held events are given up. The release that
        // belongs to them is swallowed too, instead of reaching the target without its press.
        playTouches(target.get(), QStringLiteral("1:P:10,10 2:P:60,10"));
        target->events.clear();
        sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(52, 50), Qt::NoButton);
        COMPARE_TEXTS(target->events, QStringList());
    } else if (end == QLatin1String("target")) {
        target.reset();
    } else if (end == QLatin1String("handle")) {
        handle.reset();
        // With the handle gone nothing filters the target any more, so the release passes, but the
        // press and the move went with the handle.
        sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(52, 50), Qt::NoButton);
        COMPARE_TEXTS(target->events, QStringList { QStringLiteral("release L sys") });
    } else {
        Recorder other;
        // Changing to another target and back is enough to drop the held events; the release then
        // passes by itself, because no press is waiting for it.
        handle->setTarget(&other, true, false);
        handle->setTarget(target.get(), true, false);
        sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(52, 50), Qt::NoButton);
        COMPARE_TEXTS(target->events, QStringList { QStringLiteral("release L sys") });
    }
}

// The target's press handler deletes the handle while the held-back events
// are replayed: the replay stops touching the handle.
void TestGestureHandle::replayDeletesHandle()
{
    const auto target = shownRecorder();
    QVERIFY(target);
    auto *handle = new GestureHandle;
    handle->setTarget(target.get(), true, false);
    // Called in the middle of the replay, on the handle's own stack. The pointer is captured by
    // reference and set to null, so the test can tell that the deletion took place.
    target->onPress = [&handle] {
        delete handle;
        handle = nullptr;
    };
    sendSystemMouse(target.get(), QEvent::MouseButtonPress, QPoint(50, 50), Qt::LeftButton);
    sendSystemMouse(target.get(), QEvent::MouseMove, QPoint(50, 53), Qt::LeftButton);
    sendSystemMouse(target.get(), QEvent::MouseButtonRelease, QPoint(50, 53), Qt::NoButton);
    QVERIFY(!handle);
    // The sequence still arrives whole: the held move after the deletion, then the release.
    COMPARE_TEXTS(target->events,
        QStringList({ QStringLiteral("press L"), QStringLiteral("move"),
            QStringLiteral("release L sys") }));
}

// A slot of any signal may delete the handle, or its target and with it
// the handle as the target's child: the rest of that touch event must touch
// neither.
void TestGestureHandle::deletedInSlot_data()
{
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<bool>("deleteTarget"); // else the handle
    QTest::addColumn<bool>("view");
    QTest::addColumn<QString>("touches"); // touch sequences separated by '#'
    // One sequence for all scroll signals: the second event begins the scroll, in the third the
    // first finger rests (stayed), in the fourth the second finger lifts (finished).
    const QString scroll = QStringLiteral("1:P:100,100 2:P:200,100|1:M:100,140 2:M:200,140|"
                                          "1:S:100,140 2:M:200,150|1:M:100,150 2:R:200,150");
    const QString resize = QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100|"
                                          "1:M:80,100 2:M:225,100|1:R:80,100 2:R:225,100");
    const QString tap = QStringLiteral("1:P:10,10|1:R:10,10");
    const QString doubleTap = tap + QLatin1Char('#') + tap;
    struct Row {
        const char *signal;
        QString touches;
        // Marks signals that are given only for a graphics view; their rows without a view are
        // left out, as the slot would not be called.
        bool viewOnly;
    };
    // touchPointCountChanged is listed twice because its second change falls differently: with the
    // scroll sequence it comes in an update, when one of two fingers lifts, and with a tap at the
    // end. The nine plain entries give four rows each and the two view entries two, 40 in all.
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

void TestGestureHandle::deletedInSlot()
{
    QFETCH(QByteArray, signal);
    QFETCH(bool, deleteTarget);
    QFETCH(bool, view);
    QFETCH(QString, touches);
    // A QPointer turns null when the slot deletes the target, so the test can ask afterwards
    // without touching freed memory.
    QPointer<QWidget> target;
    QWidget *touched = nullptr;
    if (view) {
        auto *graphicsView = new QGraphicsView;
        // The scene is a child of the view and goes with it in either way of deletion.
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
    // When the target is to be deleted it becomes the handle's parent, so both go in the same
    // delete. Otherwise the handle has no parent and the target outlives it.
    QPointer<GestureHandle> handle = new GestureHandle(deleteTarget ? target.data() : nullptr);
    handle->setTarget(target, true, false);
    // The finger count changes first at the TouchBegin: deleting at its
    // second change tries an update, or the end.
    int left = signal.startsWith("touchPoint") ? 2 : 1;
    // Acts only when the count reaches zero. A further call would make it negative, so the check
    // for zero at the end shows both that the signal came and that it didn't come again after the
    // deletion.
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
    // The signal is known by its text only, so the connection is made through the meta-object's
    // methods instead of member pointers.
    QVERIFY(QObject::connect(handle.data(), mo.method(index), &probe,
        probe.metaObject()->method(probe.metaObject()->indexOfSlot("fire()"))));
    for (const QString &sequence : touches.split(QLatin1Char('#'))) {
        // The target may have gone in the sequence before, and touched would then point to freed
        // memory; target is the one that knows.
        if (target)
            playTouches(touched, sequence);
    }
    QCOMPARE(left, 0);
    QVERIFY(!handle);
    // Deleting the handle alone must leave the target alive. It is deleted below; where it has
    // gone already, deleting a null pointer does nothing.
    QCOMPARE(target.isNull(), deleteTarget);
    delete target.data();
}

// Kinetic scrolling by mouse reacts to a left press; by touch it doesn't.
void TestGestureHandle::staticScrollers()
{
    // The area has to be exposed before mouse events can be tried on it. The widget content of
    // 1000 x 1000 and the 200 items are larger than the 200 x 200 area, so there is something to
    // scroll.
    auto scrollable = [](QAbstractScrollArea *area) {
        area->resize(200, 200);
        area->show();
        return QTest::qWaitForWindowExposed(area);
    };
    QScrollArea byMouse;
    auto *content = new QWidget;
    content->resize(1000, 1000);
    byMouse.setWidget(content);
    QListWidget byTouch;
    for (int i = 0; i < 200; ++i)
        byTouch.addItem(QString::number(i));
    QVERIFY(scrollable(&byMouse));
    QVERIFY(scrollable(&byTouch));
    QComboBox box;
    box.addItem(QStringLiteral("one"));

    // The second argument chooses the input: true for the left mouse button, false for touch.
    GestureHandle::grabScollAreaScroll(&byMouse, true);
    GestureHandle::grabItemViewScroll(&byTouch, false);
    GestureHandle::grabComboBoxScroll(&box, true);
    // Null is accepted by all three functions; the calls just have to return.
    GestureHandle::grabItemViewScroll(nullptr, true);
    GestureHandle::grabComboBoxScroll(nullptr, true);
    GestureHandle::grabScollAreaScroll(nullptr, false);
    // The gesture is grabbed on the viewport, and for the combo box on that of its list. A value
    // other than zero says that a scroller gesture is in place there.
    QVERIFY(QScroller::grabbedGesture(box.view()->viewport()) != Qt::GestureType(0));
    QVERIFY(QScroller::grabbedGesture(byTouch.viewport()) != Qt::GestureType(0));

    QTest::mousePress(byMouse.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    // The press reaches the scroller by way of the gesture, so its state is waited for. The touch
    // variant below must remain inactive after the same press.
    QTRY_COMPARE(QScroller::scroller(byMouse.viewport())->state(), QScroller::Pressed);
    QTest::mouseRelease(byMouse.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mousePress(byTouch.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(QScroller::scroller(byTouch.viewport())->state(), QScroller::Inactive);
    QTest::mouseRelease(byTouch.viewport(), Qt::LeftButton, {}, QPoint(50, 50));

    // Takes the gestures away while the viewports still exist, before the widgets are destroyed at
    // the end of the function.
    for (QWidget *w : { byMouse.viewport(), byTouch.viewport(), box.view()->viewport() })
        QScroller::ungrabGesture(w);
}

NUV_TEST_MAIN(TestGestureHandle)
#include "tst_gesturehandle.moc"
