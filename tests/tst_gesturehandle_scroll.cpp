// SPDX-License-Identifier: MIT
//
// The touch interpreter on real widgets. Scrolling and resizing: constructed touch sequences
// against the signals they must give, in widget and scene coordinates, and the injected wheel
// events of scroll-as-wheel.
// Runs on the offscreen platform and, through run_with_dummy_x.sh, on a real
// X server.
#include "gesturehandle_fixture.h"
#include "logcapture.h"
#include "nuvtestmain.h"

#include <gesturehandle.h>
#include <platform/nuvplatform_p.h>

#include <QComboBox>
#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QListWidget>
#include <QMetaMethod>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>

#include <memory>

using NuvTest::playTouches;
using NuvTest::Recorder;
using NuvTest::s_injected;
using NuvTest::sendSystemMouse;
using NuvTest::shownRecorder;
using NuvTest::SignalLog;

// Feeds scripted touch sequences to a GestureHandle and compares the signals it emits, written as
// short texts by SignalLog, with the expected list. The data-driven tests share one path: build a
// target, set the handle on it, attach the log, play the touches, compare. The log has to be
// attached before the touches or the signals are missed. Injected input is recorded around each
// test through init and cleanup, except where a test removes the injector to let real wheel events
// through. The last two tests use the static scroller functions and need no handle.
class TestGestureHandleScroll : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { NuvTest::checkTouchPlatform(); }
    void init() { NuvTest::startRecordingInjections(); }
    void cleanup() { NuvTest::stopRecordingInjections(); }

    void signalIndexes_data();
    void signalIndexes();
    void scroll_data();
    void scroll();
    void singleScroll_data();
    void singleScroll();
    void resize_data();
    void resize();
    void restingFingerMakesNoStep_data();
    void restingFingerMakesNoStep();
    void fingerCounts();
    void sceneCoordinates();
    void scrollAreaWatchedThroughViewport();
    void captureDisabled();
    void logLines();
    void scrollAsWheel();
    void staticScrollers();
    void itemViewFollowsOneFinger();
};

// The row number is the signal's index within the class, so the order of this table is part of the
// test. A signal with shorter forms takes one index for each form, longest first, as moc numbers a
// signal with default arguments.
void TestGestureHandleScroll::signalIndexes_data()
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

void TestGestureHandleScroll::signalIndexes()
{
    QFETCH(int, index);
    QFETCH(QByteArray, signature);
    QFETCH(QByteArray, names);
    const QMetaObject &mo = GestureHandle::staticMetaObject;
    // methodOffset skips the methods inherited from the base classes, so index 0 is the first
    // signal that GestureHandle itself declares.
    const QMetaMethod method = mo.method(mo.methodOffset() + index);
    QCOMPARE(method.methodType(), QMetaMethod::Signal);
    QCOMPARE(method.methodSignature(), signature);
    QCOMPARE(method.parameterNames().join(','), names);
    QCOMPARE(method.access(), QMetaMethod::Public);
    // Nothing else of the class's own: a slot or signal added anywhere
    // would shift the indexes the application's connections rely on.
    QCOMPARE(mo.methodCount() - mo.methodOffset(), 24);
}

// A scroll starts when the first finger has moved more than 30 pixels along one axis since its
// press, and the larger movement picks the axis. Both fingers usually move alike here, which keeps
// their distance constant and so rules out a resize. Rows that end with the fingers still down
// expect no finished text.
void TestGestureHandleScroll::scroll_data()
{
    QTest::addColumn<QString>("touches");
    QTest::addColumn<QStringList>("expected");
    const QString begin = QStringLiteral("1:P:100,100 2:P:200,100|");
    QTest::newRow("31 x and 10 y: horizontal")
        << begin + QStringLiteral("1:M:131,110 2:M:231,110|1:R:131,110 2:R:231,110")
        << QStringList { QStringLiteral("h(31,begin)"), QStringLiteral("finished(h)") };
    // Steps are differences between successive events: 100 to 69 is -31 and starts the scroll, 69
    // to 60 is -9.
    QTest::newRow("moving left: negative steps")
        << begin + QStringLiteral("1:M:69,100 2:M:169,100|1:M:60,100 2:M:160,100")
        << QStringList { QStringLiteral("h(-31,begin)"), QStringLiteral("h(-9)") };
    QTest::newRow("equal x and y: vertical") << begin + QStringLiteral("1:M:131,131 2:M:231,131")
                                             << QStringList { QStringLiteral("v(31,begin)") };
    // Exactly 30 pixels do not start a scroll, and lifting afterwards gives no finished signal,
    // because there was nothing to finish.
    QTest::newRow("30 pixels: not yet")
        << begin + QStringLiteral("1:M:130,120 2:M:230,120|1:R:130,120 2:R:230,120")
        << QStringList();
    // The first event moves 20 and is too short; the second brings the total to 40 and starts the
    // scroll. The begin signal carries the last step of 20, not the total of 40, so the pixels
    // spent on reaching the threshold are not reported.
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
    // Once the scroll is vertical, the 10 pixels on x leave a y step of 0, and a step of 0 gives
    // no signal.
    QTest::newRow("steps across the axis are no steps")
        << begin + QStringLiteral("1:M:100,140 2:M:200,140|1:M:110,140 2:M:210,140")
        << QStringList { QStringLiteral("v(40,begin)") };
    // The first finger alone is measured. The second finger's 10 pixels do not count, and the
    // resting first finger turns the event into a stayed signal.
    QTest::newRow("first finger rests: stayed")
        << begin + QStringLiteral("1:M:100,140 2:M:200,140|1:S:100,140 2:M:200,150")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("stayed(v)") };
    // The event that lifts finger 2 also moves finger 1 from 140 to 150, yet it gives just the
    // finish and no step of 10. The remaining finger then travels 40 more pixels without starting
    // a new scroll.
    QTest::newRow("a finger lifts: finished, then nothing")
        << begin
            + QStringLiteral("1:M:140,100 2:M:240,100|1:M:150,100 2:R:240,100|"
                             "1:M:190,100|1:R:190,100")
        << QStringList { QStringLiteral("h(40,begin)"), QStringLiteral("finished(h)") };
    QTest::newRow("both lift together: finished")
        << begin + QStringLiteral("1:M:140,100 2:M:240,100|1:R:140,100 2:R:240,100")
        << QStringList { QStringLiteral("h(40,begin)"), QStringLiteral("finished(h)") };
    // The event in which the third finger lands ends the scroll, and its own 10-pixel step is
    // dropped.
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
    // The first finger has not moved, so there is no scroll. The distance grows from 100 to about
    // 112, which is also too little for a resize.
    QTest::newRow("second finger only moves: no scroll")
        << begin + QStringLiteral("1:S:100,100 2:M:200,150") << QStringList();
}

void TestGestureHandleScroll::scroll()
{
    QFETCH(QString, touches);
    QFETCH(QStringList, expected);
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, false, false);
    SignalLog log(&handle);
    playTouches(&target, touches);
    COMPARE_TEXTS(log.texts, expected);
    // Scroll-as-wheel was not switched on, so a recognised scroll must stay a signal and inject
    // nothing.
    QVERIFY(s_injected.isEmpty());
}

// With single scrolling on, one finger scrolls too, except when it starts near the bottom edge and
// moves across, or near the right edge and moves down. Such drags are left to the mouse. The edge
// rows pin the limit with starts on both sides of it.
void TestGestureHandleScroll::singleScroll_data()
{
    // The target is 300 x 200.
    QTest::addColumn<QString>("touches");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("one finger down the middle")
        << QStringLiteral("1:P:100,100|1:M:100,140|1:M:100,150|1:R:100,150")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("v(10)"),
               QStringLiteral("finished(v)") };
    QTest::newRow("one finger across the middle")
        << QStringLiteral("1:P:100,100|1:M:60,100|1:R:60,100")
        << QStringList { QStringLiteral("h(-40,begin)"), QStringLiteral("finished(h)") };
    // The height is 200, so a start at y 161 lies inside the bottom strip and the one at y 159 in
    // the next row lies outside it. The movement is the same 40 pixels in both.
    QTest::newRow("across, starting 40 px above the bottom: mouse")
        << QStringLiteral("1:P:100,161|1:M:140,161|1:M:180,161|1:R:180,161") << QStringList();
    QTest::newRow("across, starting 41 px above the bottom: scroll") << QStringLiteral(
        "1:P:100,159|1:M:140,159") << QStringList { QStringLiteral("h(40,begin)") };
    // The same limit on the other axis: with a width of 300, x 261 is inside the right strip and x
    // 259 is outside.
    QTest::newRow("down, starting 40 px left of the right edge: mouse")
        << QStringLiteral("1:P:261,50|1:M:261,90|1:M:261,130") << QStringList();
    QTest::newRow("down, starting 41 px left of the right edge: scroll")
        << QStringLiteral("1:P:259,50|1:M:259,90") << QStringList { QStringLiteral("v(40,begin)") };
    // The start position decides. This finger begins at y 150, above the strip, and may run into
    // it down to 190.
    QTest::newRow("down along the bottom: scroll") << QStringLiteral("1:P:100,150|1:M:100,190")
                                                   << QStringList { QStringLiteral("v(40,begin)") };
    QTest::newRow("two fingers scroll as well")
        << QStringLiteral("1:P:100,100 2:P:150,100|1:M:100,140 2:M:150,140")
        << QStringList { QStringLiteral("v(40,begin)") };
    // The first finger starts 10 pixels from the right edge and moves down, which would be a mouse
    // drag for one finger alone.
    QTest::newRow("two fingers at the right edge: no edge rule")
        << QStringLiteral("1:P:290,50 2:P:250,50|1:M:290,90 2:M:250,90")
        << QStringList { QStringLiteral("v(40,begin)") };
    // A scroll begun with two fingers does not carry on with one, although one finger would have
    // been enough to start it. The 10-pixel step in the lifting event is dropped.
    QTest::newRow("second finger lifts: finished")
        << QStringLiteral("1:P:100,100 2:P:150,100|1:M:100,140 2:M:150,140|1:M:100,150 2:R:150,140")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("finished(v)") };
    // The event in which finger 2 lands still reports finger 1's step from 140 to 150, so neither
    // a finish nor a second begin appears.
    QTest::newRow("a second finger joins: the scroll goes on")
        << QStringLiteral("1:P:100,100|1:M:100,140|1:M:100,150 2:P:150,100|1:M:100,160 2:M:150,110")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("v(10)"),
               QStringLiteral("v(10)") };
}

void TestGestureHandleScroll::singleScroll()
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

// A resize starts when the distance between the fingers has changed by at least 30 pixels. The
// four numbers are the steps of the left, top, right and bottom edges, in that order. Which finger
// drives which edge follows from where the fingers lie, not from the order in which they landed.
void TestGestureHandleScroll::resize_data()
{
    QTest::addColumn<QString>("touches");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("spread across: left and right edges")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100|1:M:80,100 2:M:225,100|"
                          "1:R:80,100 2:R:225,100")
        << QStringList { QStringLiteral("resized(-15,0,15,0)"),
               QStringLiteral("resized(-5,0,10,0)"), QStringLiteral("resizeEnd") };
    // Finger 1 moves 30 to the right, but as it is the right-hand finger its step goes into the
    // third number, and the left edge stays at 0.
    QTest::newRow("first finger on the right: it drives the right edge")
        << QStringLiteral("1:P:200,100 2:P:100,100|1:M:230,100 2:S:100,100")
        << QStringList { QStringLiteral("resized(0,0,30,0)") };
    // The distance shrinks from 100 to 70, so a pinch counts as a change just as a spread does.
    // The top edge moves down by 15 and the bottom edge up by 15.
    QTest::newRow("pinch down the middle: top and bottom edges")
        << QStringLiteral("1:P:100,50 2:P:100,150|1:M:100,65 2:M:100,135")
        << QStringList { QStringLiteral("resized(0,15,0,-15)") };
    QTest::newRow("first finger below: it drives the bottom edge")
        << QStringLiteral("1:P:100,150 2:P:100,50|1:M:100,190 2:S:100,50")
        << QStringList { QStringLiteral("resized(0,0,0,40)") };
    // The finger moves 25 on both axes, which stretches the distance from about 71 to 106. At 45
    // degrees neither axis is dropped.
    QTest::newRow("diagonal: both edges")
        << QStringLiteral("1:P:100,50 2:P:150,100|1:S:100,50 2:M:175,125")
        << QStringList { QStringLiteral("resized(0,0,25,25)") };
    // The angle is that of the finger's movement: 40 across and 10 down is about 14 degrees. The
    // line between the fingers ends at only about 6 degrees. The 10 pixels on y are suppressed.
    QTest::newRow("14 degrees off the x axis: horizontal only")
        << QStringLiteral("1:P:100,100 2:P:150,100|1:S:100,100 2:M:190,110")
        << QStringList { QStringLiteral("resized(0,0,40,0)") };
    QTest::newRow("76 degrees off the x axis: vertical only")
        << QStringLiteral("1:P:100,50 2:P:100,100|1:S:100,50 2:M:110,140")
        << QStringList { QStringLiteral("resized(0,0,0,40)") };
    // Both fingers moved 25, one across and one down: on a tie the second
    // finger leads, so the resize is vertical.
    QTest::newRow("tie between the fingers: the second leads")
        << QStringLiteral("1:P:100,100 2:P:200,200|1:M:75,100 2:M:200,225")
        << QStringList { QStringLiteral("resized(0,0,0,25)") };
    // The fingers part by 10 and 19 pixels, one short of the 30 that the first row reaches with 15
    // and 15.
    QTest::newRow("29 pixels: nothing")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:90,100 2:M:219,100") << QStringList();
    // The first finger has moved 40 on x (a scroll), but the distance grew
    // by 40 too: the resize is decided first.
    QTest::newRow("resize wins over scroll in the same event")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:60,100 2:S:200,100")
        << QStringList { QStringLiteral("resized(-40,0,0,0)") };
    // The kind of gesture is settled once. In the last event the distance changes by more than 30,
    // from 100 to about 108 at most by the scroll's own measure being ignored, and the first
    // finger's 10 pixels are still reported as a scroll step.
    QTest::newRow("scroll first: no resize later")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:100,140 2:M:200,140|1:M:100,150 2:M:200,190")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("v(10)") };
    // Unlike a scroll, which reports its finish when a third finger lands, a resize stops
    // silently, and the later movement and the final lift stay silent too.
    QTest::newRow("a third finger ends it without resizeEnd")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100|"
                          "1:M:80,100 2:M:220,100 3:P:150,150|1:M:70,100 2:M:230,100 3:M:150,150|"
                          "1:R:70,100 2:R:230,100 3:R:150,150")
        << QStringList { QStringLiteral("resized(-15,0,15,0)") };
    // Finger 2 lifts and lands again at 300. Finger 1 still counts from its press at 100, so the
    // distance goes from 200 to 240 and passes the limit; from its place at 80 it would have grown
    // by just 20. The steps remain those since the previous event, -10 and 10. The end comes when
    // both fingers lift, not at the first lift.
    QTest::newRow("one finger lifts: the next two-finger move recognises afresh")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100|1:M:85,100 2:R:215,100|"
                          "1:M:80,100 2:P:300,100|1:M:70,100 2:M:310,100|1:R:70,100 2:R:310,100")
        << QStringList { QStringLiteral("resized(-15,0,15,0)"),
               QStringLiteral("resized(-10,0,10,0)"), QStringLiteral("resizeEnd") };
}

void TestGestureHandleScroll::resize()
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

void TestGestureHandleScroll::restingFingerMakesNoStep_data()
{
    QTest::addColumn<QString>("touches");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("scroll: the first finger rests")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:100,140 2:M:200,140|1:S:100,140 2:M:200,150")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("stayed(v)") };
    // Finger 1 rests at 90 after coming from 100. Taking its step from an outdated last position
    // would repeat the -10, where 0 is expected; finger 2 moves on from 240 to 250.
    QTest::newRow("resize: the first finger rests")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:90,100 2:M:240,100|1:S:90,100 2:M:250,100")
        << QStringList { QStringLiteral("resized(-10,0,40,0)"),
               QStringLiteral("resized(0,0,10,0)") };
}

// Steps are measured from the previous touch event, whatever last position
// a resting finger carries (Qt 6 leaves it where the finger was before its
// last move).
void TestGestureHandleScroll::restingFingerMakesNoStep()
{
    QFETCH(QString, touches);
    QFETCH(QStringList, expected);
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, false, false);
    SignalLog log(&handle);
    // The two extra arguments set this run apart from scroll and resize. The scroll row repeats a
    // script of scroll_data, so the result must be the same either way.
    playTouches(&target, touches, true, true);
    COMPARE_TEXTS(log.texts, expected);
}

void TestGestureHandleScroll::fingerCounts()
{
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, false, false);
    // The second argument adds the finger counts to the log, which the scroll and resize tests
    // leave out to keep their lists short.
    SignalLog log(&handle, true);
    playTouches(&target,
        QStringLiteral("1:P:10,10|1:S:10,10 2:P:50,50|1:S:10,10 2:S:50,50 3:P:90,90|"
                       "1:S:10,10 2:R:50,50 3:S:90,90|1:R:10,10 3:R:90,90"));
    // On the first touch the maximum is told before the count, later the count comes first. The
    // maximum is told when it rises, so lifting finger 2 gives a count alone, and lifting the last
    // two together goes from 2 straight to 0.
    COMPARE_TEXTS(log.texts,
        QStringList(
            { QStringLiteral("max(1)"), QStringLiteral("fingers(1)"), QStringLiteral("fingers(2)"),
                QStringLiteral("max(2)"), QStringLiteral("fingers(3)"), QStringLiteral("max(3)"),
                QStringLiteral("fingers(2)"), QStringLiteral("fingers(0)") }));
}

// The view shows its scene at twice its size, scrolled to (100, 50): the
// view signals carry half the pixel steps, and scene start positions.
void TestGestureHandleScroll::sceneCoordinates()
{
    QGraphicsScene scene(0, 0, 1000, 1000);
    QGraphicsView view(&scene);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setFrameShape(QFrame::NoFrame);
    // Without an anchor the view does not adjust its scroll position when it is scaled, so the
    // position comes from the scroll bar values set below.
    view.setTransformationAnchor(QGraphicsView::NoAnchor);
    view.resize(400, 300);
    view.scale(2, 2);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Scroll bar values are in view pixels, which is twice the scene distance here: 200 and 100
    // put scene point (100, 50) in the top left corner.
    view.horizontalScrollBar()->setValue(200);
    view.verticalScrollBar()->setValue(100);
    QCOMPARE(view.mapToScene(QPoint(0, 0)), QPointF(100, 50));

    GestureHandle handle;
    handle.setTarget(&view, false, false);
    SignalLog log(&handle);
    // The connections below gather start positions in the order of emission. The plain
    // gestureResized is not connected, so the resize adds one entry and not two.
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
    // The second sequence turns the same view to a resize: finger 1 goes from 100 to 70 and the
    // distance from 100 to 130. Both forms of the signal are expected with -30; what differs from
    // the scroll is that no halved step appears.
    playTouches(viewport, QStringLiteral("1:P:100,100 2:P:200,100|1:M:70,100 2:M:200,100"));
    COMPARE_TEXTS(log.texts,
        QStringList({ QStringLiteral("v(40,begin)"), QStringLiteral("vv(20,begin)"),
            QStringLiteral("v(10)"), QStringLiteral("vv(5)"), QStringLiteral("finished(v)"),
            QStringLiteral("resized(-30,0,0,0)"), QStringLiteral("viewResized(-30,0,0,0)") }));
    // The plain scroll signal gives its start in screen coordinates. The view signals give scene
    // coordinates: viewport point (100, 100) is (200 + 100) / 2 = 150 across and (100 + 100) / 2 =
    // 100 down.
    const QPointF screenStart = QPointF(viewport->mapToGlobal(QPoint(100, 100)));
    QCOMPARE(starts,
        QList<QPointF>(
            { screenStart, QPointF(150, 100), screenStart, QPointF(150, 100), QPointF(150, 100) }));
}

// For a scroll area the handle listens on the viewport, where Qt delivers the input. The same
// script is therefore played twice: on the area itself it must give nothing, on the viewport a
// scroll of 40.
void TestGestureHandleScroll::scrollAreaWatchedThroughViewport()
{
    QScrollArea area;
    area.resize(300, 200);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    GestureHandle handle;
    handle.setTarget(&area, false, false);
    QVERIFY(area.viewport()->testAttribute(Qt::WA_AcceptTouchEvents));
    SignalLog log(&handle);
    const QString touches = QStringLiteral("1:P:10,10 2:P:60,10|1:M:10,50 2:M:60,50");
    playTouches(&area, touches);
    COMPARE_TEXTS(log.texts, QStringList());
    playTouches(area.viewport(), touches);
    COMPARE_TEXTS(log.texts, QStringList { QStringLiteral("v(40,begin)") });
}

// Mouse handling and the finger counts are both switched on, so that an empty log and an empty
// event list show that nothing at all is interpreted while capturing is off. Switching it on again
// must work without setting the target anew.
void TestGestureHandleScroll::captureDisabled()
{
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, true, false);
    handle.setCapturEnable(false);
    SignalLog log(&handle, true);
    playTouches(&target, QStringLiteral("1:P:10,10 2:P:60,10|1:M:10,50 2:M:60,50"));
    COMPARE_TEXTS(log.texts, QStringList());
    COMPARE_TEXTS(target.events, QStringList());
    handle.setCapturEnable(true);
    playTouches(&target, QStringLiteral("1:P:10,10 2:P:60,10|1:M:10,50 2:M:60,50"));
    // The log holds finger counts as well, so the test looks for the scroll among the texts and
    // does not compare the whole list.
    QVERIFY(log.texts.contains(QStringLiteral("v(40,begin)")));
}

void TestGestureHandleScroll::logLines()
{
    NuvTest::LogCapture log("nuv.touch", QtDebugMsg);
    Recorder target;
    GestureHandle handle;
    handle.setTarget(&target, true, false);
    // The click is told after its held-back press has been replayed.
    QStringList pressesSeen;
    target.onPress = [&] {
        // This runs while the replayed press is being delivered. A count of 0 at that moment means
        // the log line comes after the press.
        pressesSeen << QString::number(log.count(QStringLiteral("mouse recginized"), QtInfoMsg));
    };
    // Three sequences, one for each outcome: a scroll by 40, a resize from distance 100 to 130,
    // and a tap. That gives three touch begins and one recognition of each kind. The message texts
    // are matched as they are spelled in the log.
    playTouches(&target, QStringLiteral("1:P:10,10 2:P:60,10|1:M:10,50 2:M:60,50"));
    playTouches(&target, QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100"));
    playTouches(&target, QStringLiteral("1:P:10,10|1:R:10,10"));
    COMPARE_TEXTS(pressesSeen, QStringList { QStringLiteral("0") });
    QCOMPARE(log.count(QStringLiteral("touch begin"), QtDebugMsg), 3);
    QCOMPARE(log.count(QStringLiteral("scroll action recognized"), QtDebugMsg), 1);
    QCOMPARE(log.count(QStringLiteral("resize action recognized"), QtInfoMsg), 1);
    QCOMPARE(log.count(QStringLiteral("mouse recginized"), QtInfoMsg), 1);
}

// 31 pixels start the scroll, then a 12-pixel step: wheel events of exactly
// as many units reach the widget under the cursor.
void TestGestureHandleScroll::scrollAsWheel()
{
    // Takes out the recorder that init installed, so that the wheel events are really injected and
    // can reach a widget.
    NuvPlatform::setInputInjector(nullptr);
    const auto target = shownRecorder();
    QVERIFY(target);
    auto *child = new Recorder(target.get());
    child->setGeometry(150, 100, 100, 80);
    child->show();
    const QPoint cursorAt = child->mapToGlobal(QPoint(10, 15));
    QCursor::setPos(cursorAt);
    QTRY_COMPARE(QCursor::pos(), cursorAt);
    // Moving the cursor may itself send events to the child. They are let through and cleared
    // first, or they would be counted with the wheel events.
    QCoreApplication::processEvents();
    child->events.clear();

    GestureHandle handle;
    handle.setScrollAsWheel(true);
    handle.setTarget(target.get(), false, false);
    // The fingers stay away from the child, which shows that the wheel goes to the cursor and not
    // to the touch. On y the steps are 31, 12, 0 and -12; the third event moves 10 pixels on x
    // alone and must give no wheel event, which leaves three.
    playTouches(target.get(),
        QStringLiteral("1:P:20,20 2:P:60,20|1:M:20,51 2:M:60,51|1:M:20,63 2:M:60,63|"
                       "1:M:30,63 2:M:70,63|1:M:30,51 2:M:70,51"));
    // Injected events may take a while to arrive, so the count is waited for before the contents
    // are compared.
    QTRY_COMPARE(child->events.size(), 3);
    COMPARE_TEXTS(child->events,
        QStringList({ QStringLiteral("wheel 0,31"), QStringLiteral("wheel 0,12"),
            QStringLiteral("wheel 0,-12") }));
    QCOMPARE(child->lastPos, QPoint(10, 15));
}

// Kinetic scrolling by mouse reacts to a left press; by touch it doesn't.
void TestGestureHandleScroll::staticScrollers()
{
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
    // Both areas hold more than they can show, 1000 pixels in 200 and a list of 200 rows, so there
    // is something to scroll.
    QVERIFY(scrollable(&byMouse));
    QVERIFY(scrollable(&byTouch));
    QComboBox box;
    box.addItem(QStringLiteral("one"));

    GestureHandle::grabScollAreaScroll(&byMouse, true);
    GestureHandle::grabItemViewScroll(&byTouch, false);
    GestureHandle::grabComboBoxScroll(&box, true);
    // A null widget is allowed in all three functions and must simply do nothing.
    GestureHandle::grabItemViewScroll(nullptr, true);
    GestureHandle::grabComboBoxScroll(nullptr, true);
    GestureHandle::grabScollAreaScroll(nullptr, false);
    // The gesture is grabbed on the viewport, and for a combo box on the viewport of its popup
    // list, so that is where it is looked up.
    QVERIFY(QScroller::grabbedGesture(box.view()->viewport()) != Qt::GestureType(0));
    QVERIFY(QScroller::grabbedGesture(byTouch.viewport()) != Qt::GestureType(0));

    // The scroller's state tells the two kinds apart: a left press moves it to Pressed when the
    // mouse gesture is grabbed and leaves it Inactive when the touch gesture is.
    QTest::mousePress(byMouse.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    QTRY_COMPARE(QScroller::scroller(byMouse.viewport())->state(), QScroller::Pressed);
    QTest::mouseRelease(byMouse.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mousePress(byTouch.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
    QCOMPARE(QScroller::scroller(byTouch.viewport())->state(), QScroller::Inactive);
    QTest::mouseRelease(byTouch.viewport(), Qt::LeftButton, {}, QPoint(50, 50));

    for (QWidget *w : { byMouse.viewport(), byTouch.viewport(), box.view()->viewport() })
        QScroller::ungrabGesture(w);
}

// The kinetic scrolling grabbed for touch follows one finger dragged
// through the window system, as on a touch screen.
void TestGestureHandleScroll::itemViewFollowsOneFinger()
{
    QListWidget view;
    for (int i = 0; i < 200; ++i)
        view.addItem(QString::number(i));
    view.resize(200, 200);
    GestureHandle::grabItemViewScroll(&view, false);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    NuvTest::ScreenTouches touches(view.viewport());
    // The finger goes up by 140 pixels in steps, which pulls the content up and raises the scroll
    // bar value from 0.
    touches.play(QStringLiteral("0:P:100,170|0:M:100,150|0:M:100,120|0:M:100,90|0:M:100,60|"
                                "0:M:100,30"));
    // Checked with the finger still down, so the movement comes from following the drag and not
    // from the kinetic run after the release.
    QTRY_VERIFY(view.verticalScrollBar()->value() > 0);
    touches.play(QStringLiteral("0:R:100,30"));
    QScroller::ungrabGesture(view.viewport());
}

NUV_TEST_MAIN(TestGestureHandleScroll)
#include "tst_gesturehandle_scroll.moc"
