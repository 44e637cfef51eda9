// SPDX-License-Identifier: MIT
//
// The gestures end to end: shown widgets on the offscreen platform, touches
// through QTest::touchEvent, Qt's gesture manager, the recognisers and the
// gesture handler's signals; scrolling through NuvScroller and QScroller on
// a real scroll area; mouse events the system synthesised, injected through
// a real window.
#include "logcapture.h"
#include "nuvtestmain.h"
#include "touchscript.h"

#include <ClickShadowHandler.h>
#include <CommonEventFilter.h>
#include <GestureHandle/gesturehandler.h>
#include <NuvFourFingerGrabGesture.h>
#include <NuvResizeGesture.h>
#include <NuvResizeGestureRecognizer.h>
#include <NuvScroller.h>
#include <NuvTwoFingerScrollerGesture.h>
#include <NuvTwoFingerSwipeGesture.h>

#include <QLabel>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <memory>

namespace {

// A window with a child: gestures are grabbed either on the window itself
// or on the child, which Qt reaches through different deliveries.
struct Fixture {
    QWidget window;
    QWidget *child = nullptr;
    explicit Fixture()
    {
        // The sizes leave room for the drags in the tests: a child of 320 by 240 inside a 400 by
        // 300 window. The child sits at (40, 30), so its own coordinates differ from the window's,
        // and a handler that mixed the two up would report a position off by that offset.
        window.resize(400, 300);
        child = new QWidget(&window);
        child->setGeometry(40, 30, 320, 240);
    }
    QWidget *target(bool useChild) { return useChild ? child : &window; }
    bool show()
    {
        // Touches are delivered through a native window, so the tests call this after grabbing and
        // before the first touch. A false result means the window was not exposed in time, and
        // callers wrap the call in QVERIFY to stop there.
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

// Counts mouse presses that the system synthesised from touch.
class PressCounter : public QWidget {
public:
    using QWidget::QWidget;
    // Presses from other sources are not counted, so a test can read this right after
    // systemPress() to see whether the press was let through or filtered.
    int systemPresses = 0;

protected:
    // Accepting the touches keeps Qt from synthesising mouse events of its
    // own, as a widget that handles touch does.
    bool event(QEvent *e) override
    {
        // The gesture manager sees events in QApplication::notify(), before they reach the widget,
        // so ending the touches here does not hide them from the recognisers.
        if (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate
            || e->type() == QEvent::TouchEnd) {
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->source() == Qt::MouseEventSynthesizedBySystem)
            ++systemPresses;
        QWidget::mousePressEvent(e);
    }
};

// Sends a left press and release, marked as synthesised by the system, at a point in the widget's
// coordinates. The widget's window must have been shown, because windowHandle() is null until the
// native window exists. Delivery is synchronous, so the result can be checked as soon as this
// returns.
void systemPress(QWidget *widget, QPoint local)
{
    QWindow *window = widget->window()->windowHandle();
    const QPoint inWindow = widget->mapTo(widget->window(), local);
    const QPoint global = widget->mapToGlobal(local);
    // The event goes to the window and not straight to the widget, so Qt picks the receiver under
    // the position and application-wide event filters take part as they would with real input.
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(window,
        inWindow, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, Qt::NoModifier,
        Qt::MouseEventSynthesizedBySystem);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(window,
        inWindow, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, Qt::NoModifier,
        Qt::MouseEventSynthesizedBySystem);
}

} // namespace

// The tests run one after another against the same GestureHandler instance and touch device, so
// grabs and connections outlive a test function unless its objects are destroyed or it releases
// them. A function ending in _data supplies the rows for the test of the same name.
class TestGestureHandler : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void metaObjects();
    void swipe_data();
    void swipe();
    void resize_data();
    void resize();
    void grab_data();
    void grab();
    void scroll_data();
    void scroll();
    void scrollersShareOneRecognizer();
    void releaseOneTypeKeepsTheOther();
    void destroyedWidget();
    void scrollerNotForAScrollArea();
    void grabLogsTheType();
    void systemMouseDuringUndecidedResize();
    void systemMouseDuringScroll();

private:
    // Two fingers at @p a and @p a + (60, 0), moved together by @p move in
    // three steps, then lifted.
    void twoFingerDrag(QWidget *target, QPoint a, QPoint move, bool liftOneFirst = false);
    NuvTouchScript::TouchDevice *m_device = nullptr;
    GestureHandler *m_handler = nullptr;
};

void TestGestureHandler::initTestCase()
{
    m_device = QTest::createTouchDevice();
    m_handler = GestureHandler::instance();
}

// QTest::touchEvent() returns a temporary that sends its points when it is destroyed at the end of
// the statement, so one statement is one touch frame. The points chained in a statement therefore
// arrive together, as fingers on a real screen do.
void TestGestureHandler::twoFingerDrag(QWidget *target, QPoint a, QPoint move, bool liftOneFirst)
{
    const QPoint b = a + QPoint(60, 0);
    QTest::touchEvent(target, m_device).press(0, a, target);
    // The second finger lands in a later frame than the first, so the recognisers go through a
    // state with a single touch point before they see two.
    QTest::touchEvent(target, m_device).move(0, a, target).press(1, b, target);
    QPoint d;
    for (int step = 1; step <= 3; ++step) {
        // Multiplying before dividing makes the last step land exactly on the full move. For a
        // move of (-90, -150) the offsets are (-30, -50), (-60, -100) and (-90, -150).
        d = move * step / 3;
        QTest::touchEvent(target, m_device).move(0, a + d, target).move(1, b + d, target);
    }
    // Lifting one finger first gives a frame with one point released and one still down, followed
    // by the end of the touch. The other branch ends both points in a single frame.
    if (liftOneFirst) {
        QTest::touchEvent(target, m_device).move(0, a + d, target).release(1, b + d, target);
        QTest::touchEvent(target, m_device).release(0, a + d, target);
    } else {
        QTest::touchEvent(target, m_device).release(0, a + d, target).release(1, b + d, target);
    }
}

// Lists the signals a class declares itself, leaving out inherited ones by starting at
// methodOffset(). An entry holds the index within the class, the normalised signature and the
// parameter names, for example "4 gestureReiszeEnd(QObject*) [obj]".
static QStringList ownSignals(const QMetaObject &mo)
{
    QStringList out;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        const QMetaMethod m = mo.method(i);
        if (m.methodType() == QMetaMethod::Signal) {
            QStringList names;
            for (const QByteArray &n : m.parameterNames())
                names << QString::fromLatin1(n);
            out << QStringLiteral("%1 %2 [%3]")
                       .arg(i - mo.methodOffset())
                       .arg(QString::fromLatin1(m.methodSignature()), names.join(QLatin1Char(',')));
        }
    }
    return out;
}

// Starts at propertyOffset(), so properties inherited from QGesture, such as hotSpot, are left
// out. The order is that of declaration.
static QStringList ownProperties(const QMetaObject &mo)
{
    QStringList out;
    for (int i = mo.propertyOffset(); i < mo.propertyCount(); ++i)
        out << QStringLiteral("%1 %2").arg(QString::fromLatin1(mo.property(i).typeName()),
            QString::fromLatin1(mo.property(i).name()));
    return out;
}

void TestGestureHandler::metaObjects()
{
    // The comparison pins spelling, order and parameter names of the signals. Renaming or
    // reordering one fails here even if the callers still compile, so the odd spellings have to
    // stay as they are unless this list changes with them.
    QCOMPARE(ownSignals(GestureHandler::staticMetaObject),
        QStringList({ "0 pannelGrabbed(QPoint,bool) [screenPos,isStart]",
            "1 twoFingerSwiped(QPointF,double,QObject*) [hotSpot,swipeAngle,obj]",
            "2 resizeGestureGrabbed(QMargins,QObject*) [margin,obj]",
            "3 resizeScaleGestureGrabbed(QMarginsF,QObject*) [margin,obj]",
            "4 gestureReiszeEnd(QObject*) [obj]" }));
    // Five methods in all and five signals above: the handler exposes no slots or invokable
    // methods of its own.
    QCOMPARE(GestureHandler::staticMetaObject.methodCount()
            - GestureHandler::staticMetaObject.methodOffset(),
        5);
    QCOMPARE(ownSignals(CommonEventFilter::staticMetaObject),
        QStringList({ "0 eventTriggred(QObject*) [targetObject]" }));
    QCOMPARE(ownSignals(ClickShadowHandler::staticMetaObject), QStringList());
    QCOMPARE(ownSignals(NuvScroller::staticMetaObject), QStringList());
    QCOMPARE(ownProperties(NuvResizeGesture::staticMetaObject),
        QStringList({ "QPoint pos", "QPoint screenPos", "QMargins deltaMargins" }));
    QCOMPARE(ownProperties(NuvTwoFingerScrollerGesture::staticMetaObject),
        QStringList({ "QPointF pos" }));
    QCOMPARE(ownProperties(NuvTwoFingerSwipeGesture::staticMetaObject),
        QStringList(
            { "QPointF pos", "QPointF screenPos", "QPointF scenePos", "double swipeAngle" }));
    QCOMPARE(ownProperties(NuvFourFingerGrabGesture::staticMetaObject), QStringList());
    QCOMPARE(NuvResizeGesture::staticMetaObject.superClass(), &QGesture::staticMetaObject);
    // The margins property works through the meta-object.
    NuvResizeGesture g;
    // For a name that is not a declared property, setProperty() would store a dynamic property and
    // return false, so a true result shows that the declared property took the value.
    QVERIFY(g.setProperty("deltaMargins", QVariant::fromValue(QMargins(1, 2, 3, 4))));
    QCOMPARE(g.deltaMargins(), QMargins(1, 2, 3, 4));
}

void TestGestureHandler::swipe_data()
{
    QTest::addColumn<bool>("useChild");
    QTest::addColumn<QPoint>("move");
    QTest::addColumn<double>("angle");
    // Four directions on two kinds of target give eight rows. Angles run counter-clockwise from
    // the right; since y grows downwards on screen, an upward move of (0, -90) is 90 degrees and a
    // downward one 270.
    for (bool child : { false, true }) {
        const char *where = child ? "child widget" : "top-level widget";
        QTest::addRow("right, %s", where) << child << QPoint(90, 0) << 0.0;
        QTest::addRow("up, %s", where) << child << QPoint(0, -90) << 90.0;
        QTest::addRow("left, %s", where) << child << QPoint(-90, 0) << 180.0;
        QTest::addRow("down, %s", where) << child << QPoint(0, 90) << 270.0;
    }
}

void TestGestureHandler::swipe()
{
    QFETCH(bool, useChild);
    QFETCH(QPoint, move);
    QFETCH(double, angle);
    Fixture f;
    QWidget *target = f.target(useChild);
    m_handler->grabTwoFingerSwipe(target);
    QVERIFY(f.show());
    QSignalSpy spy(m_handler, &GestureHandler::twoFingerSwiped);
    // With moves of 90 pixels and the second finger 60 to the right, both fingers stay inside the
    // child in all four directions: x runs from 40 to 280 and y from 20 to 200.
    const QPoint start(130, 110);
    twoFingerDrag(target, start, move);
    // The drag has three moving frames of 30 pixels each, yet the swipe must be reported once for
    // the whole gesture.
    QCOMPARE(spy.count(), 1);
    // The expected hot spot is where the first finger went down, in screen coordinates, not the
    // middle between the fingers or the place where they ended.
    QCOMPARE(spy.at(0).at(0).toPointF(), QPointF(target->mapToGlobal(start)));
    // QCOMPARE compares doubles relative to their size, so in the rows that expect 0.0 the angle
    // has to be exactly zero; 360 would not pass.
    QCOMPARE(spy.at(0).at(1).toDouble(), angle);
    QCOMPARE(spy.at(0).at(2).value<QObject *>(), target);
}

void TestGestureHandler::resize_data()
{
    QTest::addColumn<bool>("useChild");
    QTest::newRow("top-level widget") << false;
    QTest::newRow("child widget") << true;
}

void TestGestureHandler::resize()
{
    QFETCH(bool, useChild);
    Fixture f;
    QWidget *target = f.target(useChild);
    m_handler->grabResizeGrab(target);
    QVERIFY(f.show());
    QList<QMargins> steps;
    QList<QMarginsF> scales;
    int ends = 0;
    // The lambdas below capture locals by reference, while the handler lives on after this test.
    // The context is declared after those locals and so is destroyed before them, which cuts the
    // connections in time.
    QObject context;
    connect(m_handler, &GestureHandler::resizeGestureGrabbed, &context,
        [&](const QMargins &m, QObject *obj) {
            QCOMPARE(obj, target);
            steps << m;
        });
    connect(m_handler, &GestureHandler::resizeScaleGestureGrabbed, &context,
        [&](const QMarginsF &m, QObject *) {
            // When this runs, the pixel margins of the same step must already be stored, so there
            // is one more step than there are scales. That fixes the order in which the handler
            // emits the two signals.
            QCOMPARE(scales.size() + 1, steps.size()); // right after the pixel step
            scales << m;
        });
    connect(m_handler, &GestureHandler::gestureReiszeEnd, &context, [&](QObject *obj) {
        QCOMPARE(obj, target);
        ++ends;
    });
    const QPoint a(100, 100);
    auto touch = [&] { return QTest::touchEvent(target, m_device); };
    touch().press(0, a, target);
    touch().move(0, a, target).press(1, QPoint(200, 100), target);
    // The fingers start 100 apart. A growth of 15 must not yet start a resize, while the growth of
    // 35 in the next frame must, so the threshold lies between the two.
    touch().move(0, a, target).move(1, QPoint(215, 100), target); // spacing +15: undecided
    touch().move(0, a, target).move(1, QPoint(235, 100), target); // +35: starts
    // Both fingers move outwards by 10: the left one from 100 to 90, the right one from 235 to
    // 245. The step is expected as -10 on the left and +10 on the right, so margins are signed
    // movements along the x axis and not amounts of growth.
    touch().move(0, QPoint(90, 100), target).move(1, QPoint(245, 100), target);
    touch().move(0, QPoint(90, 100), target).move(1, QPoint(245, 100), target); // no movement
    touch().release(0, QPoint(90, 100), target).release(1, QPoint(245, 100), target);
    // The first step is 20 and not 35, since it is measured from the undecided frame at 215 to
    // 235. The frame without movement adds no entry, so two steps remain.
    QCOMPARE(steps, QList<QMargins>({ QMargins(0, 0, 20, 0), QMargins(-10, 0, 10, 0) }));
    QCOMPARE(scales.size(), 2);
    // The scale is the pixel step divided by the finger spacing before that step: 215 - 100 = 115
    // here, and 235 - 100 = 135 for the second step.
    QCOMPARE(scales.at(0).right(), 20.0 / 115);
    QCOMPARE(scales.at(1).left(), -10.0 / 135);
    QCOMPARE(ends, 1);
}

void TestGestureHandler::grab_data()
{
    resize_data();
}

void TestGestureHandler::grab()
{
    QFETCH(bool, useChild);
    Fixture f;
    QWidget *target = f.target(useChild);
    m_handler->grabFourFingerGrab(target);
    QVERIFY(f.show());
    QSignalSpy spy(m_handler, &GestureHandler::pannelGrabbed);
    QList<QPoint> fingers;
    // Sends one frame with all the fingers in the list, shifted by the offset. The finger whose
    // index is pressId is pressed and the others are moved; with -1 none is pressed. A new finger
    // must be appended to the list before the call, or it is not part of the frame.
    auto frame = [&](int pressId, QPoint offset) {
        auto seq = QTest::touchEvent(target, m_device);
        for (int i = 0; i < fingers.size(); ++i) {
            if (i == pressId)
                seq.press(i, fingers.at(i) + offset, target);
            else
                seq.move(i, fingers.at(i) + offset, target);
        }
    };
    for (int i = 0; i < 4; ++i) {
        // The fingers land one per frame at (60, 100), (110, 110), (160, 120) and (210, 130), so
        // the recogniser passes through one, two and three touch points before the fourth arrives.
        fingers << QPoint(60 + 50 * i, 100 + 10 * i);
        frame(i, QPoint());
    }
    frame(-1, QPoint(0, 10));
    frame(-1, QPoint(0, 20));
    QTest::touchEvent(target, m_device)
        .move(0, fingers.at(0) + QPoint(0, 20), target)
        .move(1, fingers.at(1) + QPoint(0, 20), target)
        .move(2, fingers.at(2) + QPoint(0, 20), target)
        .release(3, fingers.at(3) + QPoint(0, 20), target);
    QTest::touchEvent(target, m_device)
        .release(0, fingers.at(0) + QPoint(0, 20), target)
        .release(1, fingers.at(1) + QPoint(0, 20), target)
        .release(2, fingers.at(2) + QPoint(0, 20), target);
    // One report when the fourth finger lands and one for each of the two moves. The frames that
    // lift the fingers must add nothing.
    QCOMPARE(spy.count(), 3);
    // The corners are the first and last finger, so the centre is ((60 + 210) / 2, (100 + 130) /
    // 2) = (135, 115) in the target's coordinates. The later reports follow it by 10 and 20
    // pixels, and the flag is true for the first one alone.
    const QPoint centre = target->mapToGlobal(QRect(QPoint(60, 100), QPoint(210, 130)).center());
    QCOMPARE(spy.at(0), QVariantList({ centre, true }));
    QCOMPARE(spy.at(1), QVariantList({ centre + QPoint(0, 10), false }));
    QCOMPARE(spy.at(2), QVariantList({ centre + QPoint(0, 20), false }));
}

void TestGestureHandler::scroll_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("regrab"); // first grabbed along the other axis
    QTest::newRow("vertical") << int(Qt::Vertical) << false;
    QTest::newRow("horizontal") << int(Qt::Horizontal) << false;
    QTest::newRow("grabbed again: only the orientation changes") << int(Qt::Horizontal) << true;
}

void TestGestureHandler::scroll()
{
    QFETCH(int, orientation);
    QFETCH(bool, regrab);
    QScrollArea area;
    auto *content = new QWidget;
    // Larger than the area in both directions, so both scroll bars have a range. Otherwise the
    // check that the other axis stayed at 0 would pass without proving anything.
    content->setFixedSize(1200, 1600);
    area.setWidget(content);
    area.resize(300, 240);
    // Away from the screen's origin, so that a position in the viewport's
    // coordinates taken for a screen position finds no widget to deliver to.
    area.move(420, 320);
    const auto axis = Qt::Orientation(orientation);
    if (regrab)
        m_handler->grabTwoFingerScroller(
            &area, axis == Qt::Vertical ? Qt::Horizontal : Qt::Vertical);
    m_handler->grabTwoFingerScroller(&area, axis);
    // A scroll area also pans on Qt's own two-finger gesture once its
    // viewport takes touches; without it, only the scroller moves the bars.
    area.viewport()->ungrabGesture(Qt::PanGesture);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QScrollBar *along
        = axis == Qt::Vertical ? area.verticalScrollBar() : area.horizontalScrollBar();
    QScrollBar *across
        = axis == Qt::Vertical ? area.horizontalScrollBar() : area.verticalScrollBar();
    QVERIFY(along->maximum() > 0 && across->maximum() > 0);
    // Diagonally up and to the left: only the scroller's own axis may move.
    twoFingerDrag(area.viewport(), QPoint(150, 180), QPoint(-90, -150), true);
    // The scroller may move the content from its own timer after the touch frames, so this keeps
    // processing events until the bar has moved or the time runs out.
    QTRY_VERIFY(along->value() > 0);
    // The fingers have left: the flick goes on along the same axis only, so
    // it need not be waited for.
    QScroller *scroller = QScroller::scroller(area.viewport());
    QVERIFY(scroller->state() != QScroller::Dragging && scroller->state() != QScroller::Pressed);
    scroller->stop();
    // The drag also went along this axis, by 90 or 150 pixels, and towards growing values, so a
    // scroller that followed both axes would leave a value above 0 here.
    QCOMPARE(across->value(), 0);
    m_handler->ungrabTwoFingerScroller(&area);
}

// Qt numbers custom gesture types consecutively as they are registered. Registering a probe before
// and after grabbing more areas therefore shows whether the grabs registered anything: the two
// numbers are neighbours when they did not.
void TestGestureHandler::scrollersShareOneRecognizer()
{
    struct Probe : QGestureRecognizer {
        // Registering calls create() to learn the gesture type. A plain QGesture has the type
        // Qt::CustomGesture, for which Qt hands out a new number.
        QGesture *create(QObject *) override { return new QGesture; }
        Result recognize(QGesture *, QObject *, QEvent *) override { return Ignore; }
    };
    // Widgets can be neither copied nor moved, and the handler knows them by address. Holding them
    // by pointer keeps those addresses fixed while the vector grows.
    std::vector<std::unique_ptr<QScrollArea>> areas;
    auto makeArea = [&] {
        areas.push_back(std::make_unique<QScrollArea>());
        auto *content = new QWidget;
        content->setFixedSize(600, 1600);
        areas.back()->setWidget(content);
        areas.back()->resize(300, 240);
        m_handler->grabTwoFingerScroller(areas.back().get(), Qt::Vertical);
        areas.back()->viewport()->ungrabGesture(Qt::PanGesture);
        return areas.back().get();
    };
    // This first grab comes before the first probe, so a recogniser that is registered on first
    // use already has its number and does not count in the comparison.
    makeArea();
    const Qt::GestureType before = QGestureRecognizer::registerRecognizer(new Probe);
    for (int i = 0; i < 5; ++i)
        makeArea();
    const Qt::GestureType after = QGestureRecognizer::registerRecognizer(new Probe);
    QCOMPARE(int(after), int(before) + 1);
    // The probes stay registered: Qt frees registered recognisers with the
    // application but never frees unregistered ones.

    // Each scroller still moves only its own area.
    QScrollArea *first = areas.at(1).get();
    QScrollArea *second = areas.at(2).get();
    // The areas are 300 wide, so an offset of 320 is meant to keep the second window from covering
    // the first, where the fingers go down.
    second->move(320, 0);
    first->show();
    second->show();
    QVERIFY(QTest::qWaitForWindowExposed(first));
    QVERIFY(QTest::qWaitForWindowExposed(second));
    twoFingerDrag(first->viewport(), QPoint(100, 180), QPoint(0, -150), true);
    QTRY_VERIFY(first->verticalScrollBar()->value() > 0);
    QScroller::scroller(first->viewport())->stop();
    QCOMPARE(second->verticalScrollBar()->value(), 0);
    // The scroll bar alone could still read 0 if the second scroller had been pressed but not yet
    // moved, so its state is checked as well.
    QCOMPARE(QScroller::scroller(second->viewport())->state(), QScroller::Inactive);
}

void TestGestureHandler::releaseOneTypeKeepsTheOther()
{
    Fixture f;
    QWidget *target = &f.window;
    m_handler->grabTwoFingerSwipe(target);
    m_handler->grabTwoFingerSwipe(target);
    m_handler->grabResizeGrab(target);
    QVERIFY(f.show());
    QSignalSpy swiped(m_handler, &GestureHandler::twoFingerSwiped);
    QSignalSpy resized(m_handler, &GestureHandler::resizeGestureGrabbed);
    // Two fingers that spread quickly: a swipe and a resize at once.
    auto spread = [&] {
        QTest::touchEvent(target, m_device).press(0, QPoint(200, 100), target);
        QTest::touchEvent(target, m_device)
            .move(0, QPoint(200, 100), target)
            .press(1, QPoint(260, 100), target);
        for (int x = 1; x <= 4; ++x)
            QTest::touchEvent(target, m_device)
                .move(0, QPoint(200 - 20 * x, 100), target)
                .move(1, QPoint(260 + 20 * x, 100), target);
        QTest::touchEvent(target, m_device)
            .release(0, QPoint(120, 100), target)
            .release(1, QPoint(340, 100), target);
    };
    spread();
    QCOMPARE(swiped.count(), 1); // grabbed twice, reported once
    QVERIFY(resized.count() > 0);
    // The swipe was grabbed twice but is released once, and that must be enough. The resize grab
    // on the same widget has to survive it.
    m_handler->ungrabTwoFingerSwipe(target);
    swiped.clear();
    resized.clear();
    spread();
    QCOMPARE(swiped.count(), 0);
    QVERIFY(resized.count() > 0);
    m_handler->ungrabResizeGrab(target);
    resized.clear();
    spread();
    QCOMPARE(resized.count(), 0);
    QCOMPARE(swiped.count(), 0);
}

void TestGestureHandler::destroyedWidget()
{
    {
        auto *doomed = new QScrollArea;
        doomed->setWidget(new QLabel(QStringLiteral("x")));
        m_handler->grabTwoFingerSwipe(doomed);
        m_handler->grabFourFingerGrab(doomed);
        m_handler->grabResizeGrab(doomed);
        m_handler->grabTwoFingerScroller(doomed, Qt::Vertical);
        // A second scroller on the same area, created beside the one the handler made. The
        // QPointer turns null when the object is destroyed, which shows that the scroller belongs
        // to its widget.
        QPointer<NuvScroller> own = new NuvScroller(doomed);
        delete doomed;
        // Deleted with its widget (the handler's one too: the sanitizer
        // build's leak check covers that).
        QVERIFY(own.isNull());
        // Released everywhere: these must not touch the dead widget.
        m_handler->ungrabTwoFingerSwipe(doomed);
        m_handler->ungrabTwoFingerScroller(doomed);
    }
    Fixture f;
    // The handler is shared by all tests, so after losing a widget with four kinds of grab it must
    // still serve a new one.
    m_handler->grabTwoFingerSwipe(&f.window);
    QVERIFY(f.show());
    QSignalSpy spy(m_handler, &GestureHandler::twoFingerSwiped);
    twoFingerDrag(&f.window, QPoint(100, 100), QPoint(90, 0));
    QCOMPARE(spy.count(), 1);
}

void TestGestureHandler::scrollerNotForAScrollArea()
{
    Fixture f;
    m_handler->grabTwoFingerScroller(&f.window, Qt::Vertical);
    m_handler->grabTwoFingerScroller(nullptr, Qt::Vertical);
    QVERIFY(f.show());
    // Neither call may have any effect: the attribute would be set if the plain widget had been
    // prepared for touch.
    QVERIFY(!f.window.testAttribute(Qt::WA_AcceptTouchEvents));
    // No result is compared after this drag or the release below. The test requires that both get
    // through on a widget that has no scroller.
    twoFingerDrag(&f.window, QPoint(100, 100), QPoint(0, -90), true);
    m_handler->ungrabTwoFingerScroller(&f.window);
}

void TestGestureHandler::grabLogsTheType()
{
    QWidget w;
    // The capture has to exist before the first grab, since it is the grab calls that write the
    // messages. The widget is never shown: logging does not depend on a window.
    NuvTest::LogCapture log("nuv.gesture", QtDebugMsg);
    m_handler->grabTwoFingerSwipe(&w);
    m_handler->grabTwoFingerSwipe(&w);
    m_handler->grabResizeGrab(&w);
    m_handler->grabFourFingerGrab(&w);
    // Every swipe and resize grab, with the registered type beside the
    // custom-gesture base; the grab of the four-finger gesture says nothing.
    QCOMPARE(log.count(QStringLiteral("Qt::CustomGesture"), QtDebugMsg), 3);
    QCOMPARE(log.count(QStringLiteral("Qt::GestureType("), QtDebugMsg), 3);
}

void TestGestureHandler::systemMouseDuringUndecidedResize()
{
    auto *recognizer = new NuvResizeGestureRecognizer; // filters mouse by default
    // Registering hands the recogniser over to Qt, which frees it with the application, so the
    // test does not delete it.
    static const Qt::GestureType type = QGestureRecognizer::registerRecognizer(recognizer);
    QWidget window;
    window.resize(300, 200);
    auto *w = new PressCounter(&window);
    w->setGeometry(0, 0, 300, 200);
    // The recogniser is used here without the handler, so the widget has to be set up for touch by
    // hand before it can receive the touches sent to it.
    w->setAttribute(Qt::WA_AcceptTouchEvents);
    w->grabGesture(type);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::touchEvent(w, m_device).press(0, QPoint(50, 50), w);
    systemPress(w, QPoint(50, 50));
    // One finger is down and the resize is neither started nor ruled out. The synthesised press
    // must be held back during that time, or the widget would react to a click in the middle of a
    // gesture.
    QCOMPARE(w->systemPresses, 0);
    QTest::touchEvent(w, m_device).release(0, QPoint(50, 50), w);
    // A one-finger touch ended: from now on the system's presses pass.
    systemPress(w, QPoint(50, 50));
    QCOMPARE(w->systemPresses, 1);
}

void TestGestureHandler::systemMouseDuringScroll()
{
    QScrollArea area;
    // The counter is the content and not the viewport. It lies under the positions used below, so
    // a press that gets through the filter lands on it.
    auto *content = new PressCounter;
    content->setFixedSize(600, 1600);
    area.setWidget(content);
    area.resize(300, 240);
    m_handler->grabTwoFingerScroller(&area, Qt::Vertical);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QWidget *vp = area.viewport();
    QTest::touchEvent(vp, m_device).press(0, QPoint(100, 150), vp);
    QTest::touchEvent(vp, m_device).move(0, QPoint(100, 150), vp).press(1, QPoint(160, 150), vp);
    // Both fingers go up by 10 pixels together and stay down, so the press that follows falls in
    // the middle of a two-finger touch.
    QTest::touchEvent(vp, m_device).move(0, QPoint(100, 140), vp).move(1, QPoint(160, 140), vp);
    systemPress(vp, QPoint(100, 140));
    QCOMPARE(content->systemPresses, 0);
    QTest::touchEvent(vp, m_device).move(0, QPoint(100, 140), vp).release(1, QPoint(160, 140), vp);
    QTest::touchEvent(vp, m_device).release(0, QPoint(100, 140), vp);
    // Ends any flick left over from the drag, so that the next press meets a resting scroller and
    // tests the filter alone.
    QScroller::scroller(vp)->stop();
    systemPress(vp, QPoint(100, 140));
    // The total is 1, which means that the press during the touch was dropped for good and not
    // delivered late.
    QCOMPARE(content->systemPresses, 1);
    m_handler->ungrabTwoFingerScroller(&area);
}

NUV_TEST_MAIN(TestGestureHandler)
#include "tst_gesturehandler.moc"
