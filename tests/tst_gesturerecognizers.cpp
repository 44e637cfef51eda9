// SPDX-License-Identifier: MIT
//
// The recognisers fed directly with touch sequences: each row is a script
// (frames separated by '|', in the touch-script format) and the result
// expected after each frame, then the gesture's fields after the last one.
#include "nuvtestmain.h"
#include "touchfeeder.h"

#include <NuvFourFingerGrabGesture.h>
#include <NuvFourFingerGrabRecognizer.h>
#include <NuvResizeGesture.h>
#include <NuvResizeGestureRecognizer.h>
#include <NuvTwoFingerScrollerGesture.h>
#include <NuvTwoFingerScrollerRecognizer.h>
#include <NuvTwoFingerSwipeGesture.h>
#include <NuvTwoFingerSwipeRecognizer.h>

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest>

#include <cmath>
#include <memory>

using NuvTest::resultLetter;
using NuvTest::script;

// Runs four gesture recognisers without Qt's gesture manager: the tests build touch and mouse
// events themselves, pass them straight to recognize() and compare the letter of each result.
// QtTest calls initTestCase() first, then every other private slot; a slot ending in _data fills
// the table whose rows the slot of the same name reads with QFETCH. Most tests go through feed(),
// which turns a script into events for m_target; the later ones build their events in the test,
// because they need other targets, several copies of a frame or unusual points. The two devices
// and m_target are shared by all tests, while each recogniser and gesture is created afresh, so no
// touch state passes from one row to the next.
class TestGestureRecognizers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void resize_data();
    void resize();
    void resizeMouse_data();
    void resizeMouse();
    void scroll_data();
    void scroll();
    void swipe_data();
    void swipe();
    void grab_data();
    void grab();
    void positionsInTheGrabbingWidget();
    void touchEventsWithoutPoints();
    void hugeCoordinates_data();
    void hugeCoordinates();
    void eachFrameJudgedOnce_data();
    void eachFrameJudgedOnce();
    void partialCopiesJudgedOnce_data();
    void partialCopiesJudgedOnce();
    void restingFingerMakesNoStep();

private:
    // Feeds every frame and returns the results, space-separated.
    QString feed(QGestureRecognizer &recognizer, QGesture *gesture, const QString &frames,
        QStringList *afterEach = nullptr,
        const std::function<QString()> &probe = std::function<QString()>());
    // These two own the devices; m_screen and m_pad below are plain pointers into them, valid once
    // initTestCase() has run.
    std::unique_ptr<NuvTouchScript::TouchDevice> m_screenDevice;
    std::unique_ptr<NuvTouchScript::TouchDevice> m_padDevice;
    NuvTouchScript::TouchDevice *m_screen = nullptr;
    NuvTouchScript::TouchDevice *m_pad = nullptr;
    QWidget m_target;
};

void TestGestureRecognizers::initTestCase()
{
    // Where the feeder puts the screen positions of its points.
    m_target.setGeometry(1000, 500, 400, 300);
    // The expected screen positions in this class are the local ones plus (1000, 500), such as
    // (1100, 600) for a finger at (100, 100). If the platform placed the widget elsewhere they
    // would all be off, so this is checked first: when initTestCase() fails, QtTest runs none of
    // the tests.
    QCOMPARE(m_target.mapToGlobal(QPoint(0, 0)), QPoint(1000, 500));
    m_screenDevice = NuvTest::makeTouchDevice(NuvTouchScript::DeviceType::TouchScreen);
    m_padDevice = NuvTest::makeTouchDevice(NuvTouchScript::DeviceType::TouchPad);
    m_screen = m_screenDevice.get();
    m_pad = m_padDevice.get();
}

// The recogniser and gesture belong to the caller and keep their state afterwards, so a test can
// send a mouse event next and see how the touch left them. The probe runs after each recognize()
// call, and only if a list to fill was passed too.
QString TestGestureRecognizers::feed(QGestureRecognizer &recognizer, QGesture *gesture,
    const QString &frames, QStringList *afterEach, const std::function<QString()> &probe)
{
    const NuvTouchScript::TouchScript s = script(frames);
    // The script itself picks the device; anything but a touch pad is fed as the touch screen.
    NuvTouchScript::TouchDevice *device
        = s.device == NuvTouchScript::DeviceType::TouchPad ? m_pad : m_screen;
    NuvTest::TouchFeeder feeder;
    QStringList results;
    for (const NuvTouchScript::TouchFrame &frame : s.frames) {
        auto event = feeder.event(frame, device, &m_target);
        results << resultLetter(recognizer.recognize(gesture, &m_target, event.get()));
        if (afterEach && probe)
            *afterEach << probe();
    }
    return results.join(QLatin1Char(' '));
}

// Two fingers 100 pixels apart on the x axis, the second landing at 10 ms.
#define TWO_X "0 0:P:100,100|10 0:S:100,100 1:P:200,100"

void TestGestureRecognizers::resize_data()
{
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QString>("results");
    QTest::addColumn<QMargins>("delta");
    QTest::addColumn<QMarginsF>("scale");

    const QMargins none;
    QTest::newRow("spacing grown by 29: undecided") << TWO_X "|20 0:S:100,100 1:M:229,100"
                                                    << "M I I" << none << QMarginsF();
    // The left finger rests, so the left margin is 0, and the right edge gets the second finger's
    // 30. The ratio is 30 / 100 = 0.3.
    QTest::newRow("spacing grown by 30: starts, left finger drives the left edge")
        << TWO_X "|20 0:S:100,100 1:M:230,100"
        << "M I T" << QMargins(0, 0, 30, 0) << QMarginsF(0, 0, 0.3, 0);
    // Both fingers move inwards by 15: the left one to the right, +15, and the right one to the
    // left, -15. The spacing falls from 100 to 70, and shrinking by 30 counts like growing by 30.
    QTest::newRow("spacing shrunk by 30 starts too")
        << TWO_X "|20 0:M:115,100 1:M:185,100"
        << "M I T" << QMargins(15, 0, -15, 0) << QMarginsF(0.15, 0, -0.15, 0);
    // The margins are per step and do not add up: the last frame reports 235 - 230 = 5, not the 35
    // since the press, and divides it by the 130 pixels the fingers were apart just before.
    QTest::newRow("first update after the start: only the last step")
        << TWO_X "|20 0:S:100,100 1:M:230,100|30 0:S:100,100 1:M:235,100"
        << "M I T T" << QMargins(0, 0, 5, 0) << QMarginsF(0, 0, 5.0 / 130, 0);
    // Both fingers shift by the same 49, so the spacing stays 100 and only the travel of the first
    // finger counts. The next row takes it to 50, where the touch is given up.
    QTest::newRow("first finger travelled 49: still undecided")
        << TWO_X "|20 0:M:149,100 1:M:249,100"
        << "M I I" << none << QMarginsF();
    QTest::newRow("first finger travelled 50 before the spacing changed: refused for good")
        << TWO_X "|20 0:M:150,100 1:M:250,100|30 0:S:150,100 1:M:300,100"
                 "|40 0:R:150,100 1:R:300,100"
        << "M I C I I" << none << QMarginsF();
    // The spacing in the last two moves is 140 and then 190, well over 30 more than at the start,
    // and the first finger is only 10 from its press. The refusal must therefore be remembered,
    // not worked out again from the current positions.
    QTest::newRow("refused, back within 50 and spread by 30: still no resize")
        << TWO_X "|20 0:M:150,100 1:M:250,100|30 0:M:110,100 1:M:250,100"
                 "|40 0:M:110,100 1:M:300,100|50 0:R:110,100 1:R:300,100"
        << "M I C I I I" << none << QMarginsF();
    // Each finger moves 20, the first to the left and the second down. The start needs the spacing
    // taken as dx + dy: it goes from 100 to 120 + 20 = 140, while the straight-line distance would
    // grow by only about 22 and stay under the limit of 30. The first finger's 20 to the left is
    // dropped, since the leading finger moves only vertically.
    QTest::newRow("tie between the fingers: the second leads (dx 0: vertical only)")
        << TWO_X "|20 0:M:80,100 1:M:200,120"
        << "M I T" << QMargins(0, 20, 0, 0) << QMarginsF();
    QTest::newRow("vertical spread: top and bottom edges")
        << "0 0:P:100,100|10 0:S:100,100 1:P:100,200|20 0:S:100,100 1:M:100,240"
        << "M I T" << QMargins(0, 0, 0, 40) << QMarginsF(0, 0, 0, 0.4);
    // Here too dx + dy decides: 200 becomes 240, while the straight line would grow from about 141
    // to 170, just short of 30.
    QTest::newRow("diagonal: both edges")
        << "0 0:P:100,100|10 0:S:100,100 1:P:200,200|20 0:S:100,100 1:M:220,220"
        << "M I T" << QMargins(0, 0, 20, 20) << QMarginsF(0, 0, 0.2, 0.2);
    // The second finger moves by (40, 10), and atan(10 / 40) is about 14 degrees. That is near
    // enough to the axis for the 10 pixels downwards to be dropped: the top margin stays 0.
    QTest::newRow("14 degrees off the x axis: horizontal only")
        << TWO_X "|20 0:S:100,100 1:M:240,110"
        << "M I T" << QMargins(0, 0, 40, 0) << QMarginsF(0, 0, 0.4, 0);
    // One more pixel down, atan(11 / 40), brings in the vertical edge. Both fingers were at y 100
    // before the move, and in such a tie the second finger takes the top edge, hence 11 on top and
    // not at the bottom. The vertical spacing was 0, so the top ratio is 0 rather than a division
    // by zero.
    QTest::newRow("15.4 degrees off the x axis: both edges")
        << TWO_X "|20 0:S:100,100 1:M:240,111"
        << "M I T" << QMargins(0, 11, 40, 0) << QMarginsF(0, 0, 0.4, 0);
    // The same tie on the other axis: with both fingers at x 100 the second one takes the left
    // edge, so its (20, 20) becomes 20 on the left and 20 at the bottom.
    QTest::newRow("fingers on one vertical line, diagonal move: x ratio 0, not infinite")
        << "0 0:P:100,100|10 0:S:100,100 1:P:100,200|20 0:S:100,100 1:M:120,220"
        << "M I T" << QMargins(20, 0, 0, 20) << QMarginsF(0, 0, 0, 0.2);
    QTest::newRow("third finger before the start: cancel")
        << TWO_X "|20 0:S:100,100 1:S:200,100 2:P:300,100"
        << "M I C" << none << QMarginsF();
    // The second finger moves another 10 after the finish. The margins must still be zero at the
    // end, so neither the finish nor the ignored frames may leave an old step behind.
    QTest::newRow("third finger after the start: finish once, with no movement")
        << TWO_X "|20 0:S:100,100 1:M:230,100|30 0:S:100,100 1:S:230,100 2:P:300,100"
                 "|40 0:S:100,100 1:M:240,100 2:S:300,100|50 0:R:100,100 1:R:240,100 2:R:300,100"
        << "M I T F I I" << none << QMarginsF();
    // The frame that lifts the second finger still carries its step from 230 to 235 and triggers.
    // After that the remaining finger changes nothing, and the finish comes only when it is lifted
    // as well, with the margins back at zero.
    QTest::newRow("finger lifted after the start: its last step, ignore, finish at the end")
        << TWO_X "|20 0:S:100,100 1:M:230,100|30 0:S:100,100 1:R:235,100|40 0:M:90,100"
                 "|50 0:R:90,100"
        << "M I T T I F" << none << QMarginsF();
    // A finger that moves 9 alone is taken as a one-finger touch. The later spread from 91 to 151
    // would be wide enough, but the decision holds for the whole touch.
    QTest::newRow("single finger moved 9 before the second landed: never a resize")
        << "0 0:P:100,100|5 0:M:109,100|10 0:S:109,100 1:P:200,100|20 0:S:109,100 1:M:260,100"
        << "M I I I" << none << QMarginsF();
    // At 8 the touch stays open. The spacing to start from is the one when the second finger
    // lands, 200 - 108 = 92, so the step of 60 gives the ratio 60 / 92.
    QTest::newRow("single finger moved 8: a resize may follow")
        << "0 0:P:100,100|5 0:M:108,100|10 0:S:108,100 1:P:200,100|20 0:S:108,100 1:M:260,100"
        << "M I I T" << QMargins(0, 0, 60, 0) << QMarginsF(0, 0, 60.0 / 92, 0);
    QTest::newRow("one finger only: nothing") << "0 0:P:100,100|10 0:M:300,100|20 0:R:300,100"
                                              << "M I I" << none << QMarginsF();
}

void TestGestureRecognizers::resize()
{
    QFETCH(QString, frames);
    QFETCH(QString, results);
    QFETCH(QMargins, delta);
    QFETCH(QMarginsF, scale);
    NuvResizeGestureRecognizer recognizer;
    std::unique_ptr<QGesture> gesture(recognizer.create(&m_target));
    // The cast also checks that create() returned the recogniser's own gesture type, whose margins
    // are read below.
    auto *g = qobject_cast<NuvResizeGesture *>(gesture.get());
    QVERIFY(g);
    QCOMPARE(feed(recognizer, g, frames), results);
    QCOMPARE(g->deltaMargins(), delta);
    const QMarginsF s = g->scaleMargins();
    // Checked for every row, also those whose ratios are not compared: a spacing of 0 on one axis
    // must not leave an infinite or NaN ratio in the gesture.
    QVERIFY(std::isfinite(s.left()) && std::isfinite(s.top()) && std::isfinite(s.right())
        && std::isfinite(s.bottom()));
    // Rows that end on a trigger carry that step's ratios.
    if (results.endsWith(QLatin1Char('T'))) {
        // QCOMPARE is tolerant for doubles, which suits values like 5.0 / 130, but an expected 0
        // matches nothing but 0.
        QCOMPARE(s.left(), scale.left());
        QCOMPARE(s.top(), scale.top());
        QCOMPARE(s.right(), scale.right());
        QCOMPARE(s.bottom(), scale.bottom());
    }
    // Where the first finger went down, whatever happened since.
    QCOMPARE(g->pos(), QPoint(100, 100));
    QCOMPARE(g->screenPos(), QPoint(1100, 600));
    QCOMPARE(g->hotSpot(), QPointF(1100, 600));
}

// A platform may turn touches into mouse events as well. While the touch is, or may still become,
// a resize, such an event must not reach the widget too, or one touch would act twice; H is the
// result that swallows it. The scripts stop at the moment of interest, mostly with fingers still
// down, because the answer depends on the state the touch has reached.
void TestGestureRecognizers::resizeMouse_data()
{
    QTest::addColumn<QString>("frames");
    QTest::addColumn<bool>("filter");
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("result");

    // Held as an int because the source column is one; resizeMouse() casts it back to the enum.
    const int system = Qt::MouseEventSynthesizedBySystem;
    QTest::newRow("undecided touch, system press: swallowed")
        << "0 0:P:100,100" << true << system << "H";
    QTest::newRow("two fingers resizing, system press: swallowed")
        << TWO_X "|20 0:S:100,100 1:M:230,100" << true << system << "H";
    QTest::newRow("real mouse press passes")
        << "0 0:P:100,100" << true << int(Qt::MouseEventNotSynthesized) << "I";
    QTest::newRow("press synthesised by Qt passes")
        << "0 0:P:100,100" << true << int(Qt::MouseEventSynthesizedByQt) << "I";
    QTest::newRow("filter off: passes") << "0 0:P:100,100" << false << system << "I";
    QTest::newRow("after a one-finger touch ended: passes")
        << "0 0:P:100,100|10 0:R:100,100" << true << system << "I";
    // The move is 9 pixels down, so the limit of 8 applies on either axis. Once the touch can no
    // longer become a resize, its mouse events are let through.
    QTest::newRow("single finger moved more than 8: passes")
        << "0 0:P:100,100|10 0:M:100,109" << true << system << "I";
}

// One expected letter serves the press, the move and the release. They are sent one after the
// other with no touch event between them, so handling one must not change the answer for the next.
void TestGestureRecognizers::resizeMouse()
{
    QFETCH(QString, frames);
    QFETCH(bool, filter);
    QFETCH(int, source);
    QFETCH(QString, result);
    NuvResizeGestureRecognizer recognizer;
    recognizer.setFilterMouse(filter);
    std::unique_ptr<QGesture> gesture(recognizer.create(&m_target));
    feed(recognizer, gesture.get(), frames);
    const QEvent::Type types[]
        = { QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease };
    for (QEvent::Type type : types) {
        // A mouse move names no button that caused it, and the left button counts as held only
        // during the press.
        QMouseEvent mouse(type, QPointF(100, 100), QPointF(100, 100), QPointF(1100, 600),
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier,
            Qt::MouseEventSource(source));
        QCOMPARE(resultLetter(recognizer.recognize(gesture.get(), &m_target, &mouse)), result);
    }
    // A double click is no press: never swallowed.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(100, 100), QPointF(100, 100),
        QPointF(1100, 600), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier,
        Qt::MouseEventSynthesizedBySystem);
    QCOMPARE(
        resultLetter(recognizer.recognize(gesture.get(), &m_target, &dbl)), QStringLiteral("I"));
}

// Unlike the other recognisers, this one triggers on the first finger already. The start flag
// turns to 1 on the frame where the second finger lands and falls back to 0 on the next frame that
// is handled. The mouse column shows whether the scroll still holds the touch after the last
// frame.
void TestGestureRecognizers::scroll_data()
{
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QString>("results");
    QTest::addColumn<QString>("startFlags"); // isStartTouch after each frame
    QTest::addColumn<QString>("mouse"); // result for a mouse press after the last frame

    // Lifting one of the two fingers is enough to finish. The other finger's further move and its
    // release are then ignored, and mouse events pass again.
    QTest::newRow("two fingers scroll, lifting one finishes")
        << TWO_X "|20 0:M:100,80 1:M:200,80|30 0:M:100,60 1:R:200,60|40 0:M:100,50"
                 "|50 0:R:100,50"
        << "T T T F I I"
        << "0 1 0 0 0 0"
        << "I";
    QTest::newRow("mouse swallowed while scrolling") << TWO_X "|20 0:M:100,80 1:M:200,80"
                                                     << "T T T"
                                                     << "0 1 0"
                                                     << "H";
    // The "device touchpad" part only selects the device and yields no frame, hence three results
    // for the three touch frames. The first press triggers on a pad as well, but the second finger
    // does not set the start flag.
    QTest::newRow("touch pad: every update ignored")
        << "device touchpad|" TWO_X "|20 0:M:100,80 1:M:200,80"
        << "T I I"
        << "0 0 0"
        << "I";
    QTest::newRow("both fingers lifted at once: the TouchEnd finishes")
        << TWO_X "|20 0:M:100,80 1:M:200,80|30 0:R:100,80 1:R:200,80"
        << "T T T F"
        << "0 1 0 0"
        << "I";
    // Ignoring the frame with the third finger leaves the gesture as it was: the start flag keeps
    // its 1, and mouse events are still swallowed.
    QTest::newRow("three fingers: ignored") << TWO_X "|20 0:S:100,100 1:S:200,100 2:P:300,100"
                                            << "T T I"
                                            << "0 1 1"
                                            << "H";
    // The trigger on the first press does not swallow the mouse by itself: with one finger down, a
    // press still gets through.
    QTest::newRow("one finger: ignored") << "0 0:P:100,100|10 0:M:100,50"
                                         << "T I"
                                         << "0 0"
                                         << "I";
}

void TestGestureRecognizers::scroll()
{
    QFETCH(QString, frames);
    QFETCH(QString, results);
    QFETCH(QString, startFlags);
    QFETCH(QString, mouse);
    NuvTwoFingerScrollerRecognizer recognizer;
    std::unique_ptr<QGesture> gesture(recognizer.create(&m_target));
    auto *g = qobject_cast<NuvTwoFingerScrollerGesture *>(gesture.get());
    QVERIFY(g);
    QStringList flags;
    // The flag is read after each frame, since it is back at 0 by the end of a scroll and a single
    // check afterwards would miss it.
    QCOMPARE(feed(recognizer, g, frames, &flags,
                 [g] { return g->isStartTouch() ? QStringLiteral("1") : QStringLiteral("0"); }),
        results);
    QCOMPARE(flags.join(QLatin1Char(' ')), startFlags);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), QPointF(1, 1),
        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, Qt::MouseEventSynthesizedBySystem);
    // Sent last, as its answer reflects the state in which the script left the recogniser.
    QCOMPARE(resultLetter(recognizer.recognize(g, &m_target, &press)), mouse);
}

// The rows fix both limits at their edges: 50 pixels are enough and 49 are not, 500 ms are in time
// and 501 are not. The time runs from the first finger at 0 ms, not from the second at 10 ms.
// Angles go anticlockwise from the right, so a move up, where y gets smaller, is 90. Rows without
// a finish expect the angle to be still 0.
void TestGestureRecognizers::swipe_data()
{
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QString>("results");
    QTest::addColumn<double>("angle");

    QTest::newRow("50 pixels in 500 ms to the right: finish, angle 0")
        << TWO_X "|500 0:M:150,100 1:M:250,100"
        << "M T F" << 0.0;
    QTest::newRow("501 ms: too slow, cancel") << TWO_X "|501 0:M:150,100 1:M:250,100"
                                              << "M T C" << 0.0;
    // Falling short of the distance is no refusal: the touch stays a candidate while there is time
    // left.
    QTest::newRow("49 pixels: still a candidate") << TWO_X "|100 0:M:149,100 1:M:249,100"
                                                  << "M T T" << 0.0;
    QTest::newRow("second finger lands: candidate") << TWO_X << "M T" << 0.0;
    QTest::newRow("up: 90") << TWO_X "|100 0:M:100,40 1:M:200,40"
                            << "M T F" << 90.0;
    QTest::newRow("left: 180") << TWO_X "|100 0:M:40,100 1:M:140,100"
                               << "M T F" << 180.0;
    QTest::newRow("down: 270") << TWO_X "|100 0:M:100,160 1:M:200,160"
                               << "M T F" << 270.0;
    // After the finish, further movement of the same two fingers gives no second swipe, although
    // 120 ms is well within the time. A third finger is still answered with a cancel.
    QTest::newRow("after the finish: two fingers ignored, three cancel")
        << TWO_X "|100 0:M:160,100 1:M:260,100|120 0:M:170,100 1:M:270,100"
                 "|130 0:S:170,100 1:S:270,100 2:P:300,300"
        << "M T F I C" << 0.0;
    QTest::newRow("third finger: cancel") << TWO_X "|20 0:S:100,100 1:S:200,100 2:P:300,100"
                                          << "M T C" << 0.0;
    QTest::newRow("one finger flick: ignored") << "0 0:P:100,100|100 0:M:200,100|110 0:R:200,100"
                                               << "M I I" << 0.0;
}

void TestGestureRecognizers::swipe()
{
    QFETCH(QString, frames);
    QFETCH(QString, results);
    QFETCH(double, angle);
    NuvTwoFingerSwipeRecognizer recognizer;
    std::unique_ptr<QGesture> gesture(recognizer.create(&m_target));
    auto *g = qobject_cast<NuvTwoFingerSwipeGesture *>(gesture.get());
    QVERIFY(g);
    QCOMPARE(feed(recognizer, g, frames), results);
    QCOMPARE(g->swipeAngle(), angle);
    // The fingers have moved up to 70 pixels by now, but the swipe reports where the first one
    // went down, so a receiver can tell where the gesture began.
    QCOMPARE(g->pos(), QPointF(100, 100));
    QCOMPARE(g->screenPos(), QPointF(1100, 600));
    QCOMPARE(g->hotSpot(), QPointF(1100, 600));
}

// Four fingers on a row, 60 pixels apart.
#define FOUR                                                                                       \
    "0 0:P:100,100|10 0:S:100,100 1:P:160,100|20 0:S:100,100 1:S:160,100 2:P:220,100"              \
    "|30 0:S:100,100 1:S:160,100 2:S:220,100 3:P:280,120"

// The centre is the middle of the box around the fingers, not the mean of their positions. In
// FOUR, x runs from 100 to 280 and y from 100 to 120, which gives (190, 110) and on the screen
// (1190, 610). The fourth finger sits 20 lower so that the two differ: the mean y would be 105.
void TestGestureRecognizers::grab_data()
{
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QString>("results");
    QTest::addColumn<QPointF>("hotSpot");

    // Marks the rows in which no hot spot may be set; grab() then checks hasHotSpot() instead of a
    // position.
    const QPointF none(-1, -1);
    QTest::newRow("three fingers: maybe")
        << "0 0:P:100,100|10 0:S:100,100 1:P:160,100|20 0:S:100,100 1:S:160,100 2:P:220,100"
        << "M M M" << none;
    QTest::newRow("fourth finger: trigger at the centre of the fingers")
        << FOUR << "M M M T" << QPointF(1190, 610);
    QTest::newRow("the hand moves: trigger, centre follows")
        << FOUR "|40 0:M:100,200 1:M:160,200 2:M:220,200 3:M:280,220"
        << "M M M T T" << QPointF(1190, 710);
    // The fifth finger at (400, 300) stretches the box to x 100 to 400 and y 100 to 300, so the
    // centre is (250, 200), on the screen (1250, 700).
    QTest::newRow("fifth finger: centre of all five")
        << FOUR "|40 0:S:100,100 1:S:160,100 2:S:220,100 3:S:280,120 4:P:400,300"
        << "M M M T T" << QPointF(1250, 700);
    // The hot spot keeps the centre of all four fingers. Without the lifted one the box would
    // start at x 160 and the centre would jump to 220 just as the grab ends.
    QTest::newRow("one finger lifted: finish, then ignored")
        << FOUR "|40 0:R:100,100 1:S:160,100 2:S:220,100 3:S:280,120"
                "|50 1:M:170,100 2:S:220,100 3:S:280,120"
        << "M M M T F I" << QPointF(1190, 610);
    QTest::newRow("all four lifted at once: TouchEnd ignored")
        << FOUR "|40 0:R:100,100 1:R:160,100 2:R:220,100 3:R:280,120"
        << "M M M T I" << QPointF(1190, 610);
}

void TestGestureRecognizers::grab()
{
    QFETCH(QString, frames);
    QFETCH(QString, results);
    QFETCH(QPointF, hotSpot);
    NuvFourFingerGrabRecognizer recognizer;
    std::unique_ptr<QGesture> gesture(recognizer.create(&m_target));
    QVERIFY(qobject_cast<NuvFourFingerGrabGesture *>(gesture.get()));
    QCOMPARE(feed(recognizer, gesture.get(), frames), results);
    if (hotSpot != QPointF(-1, -1))
        QCOMPARE(gesture->hotSpot(), hotSpot);
    else
        QVERIFY(!gesture->hasHotSpot());
}

// Qt delivers a touch to the widget under the finger, here a child of the
// widget that grabbed the gesture, with points in the child's coordinates;
// the gestures report positions in the grabbing widget's, which is what a
// scroll area's QScroller needs while its content moves under the fingers.
void TestGestureRecognizers::positionsInTheGrabbingWidget()
{
    // On the stack although it has a parent: it is destroyed when the test ends, before m_target,
    // and takes itself off the parent's list, so it is not deleted twice.
    QWidget child(&m_target);
    child.setGeometry(30, 40, 200, 200);
    NuvTest::TouchFeeder feeder;
    // The child lies at (30, 40) in a widget at (1000, 500), so its origin on the screen is (1030,
    // 540). The offset must agree with that, or the local and the screen positions of a point
    // would contradict each other.
    feeder.screenOffset = QPointF(1030, 540);
    NuvTwoFingerScrollerRecognizer scroll;
    NuvTwoFingerSwipeRecognizer swipe;
    NuvResizeGestureRecognizer resize;
    std::unique_ptr<QGesture> scrollGesture(scroll.create(&m_target));
    std::unique_ptr<QGesture> swipeGesture(swipe.create(&m_target));
    std::unique_ptr<QGesture> resizeGesture(resize.create(&m_target));
    // The loop binds to a member of the temporary script, which keeps the whole script alive until
    // the loop ends.
    for (const NuvTouchScript::TouchFrame &frame :
        script(QStringLiteral("0 0:P:10,20|10 0:M:15,25 1:P:60,20")).frames) {
        auto event = feeder.event(frame, m_screen, &child);
        scroll.recognize(scrollGesture.get(), &m_target, event.get());
        swipe.recognize(swipeGesture.get(), &m_target, event.get());
        resize.recognize(resizeGesture.get(), &m_target, event.get());
    }
    // The scroller follows the first finger: (15, 25) in the child is (45, 65) in m_target and
    // (1045, 565) on the screen. The swipe and the resize below keep the press instead, (10, 20)
    // in the child and (40, 60) in m_target.
    QCOMPARE(
        qobject_cast<NuvTwoFingerScrollerGesture *>(scrollGesture.get())->pos(), QPointF(45, 65));
    QCOMPARE(scrollGesture->hotSpot(), QPointF(1045, 565));
    QCOMPARE(qobject_cast<NuvTwoFingerSwipeGesture *>(swipeGesture.get())->pos(), QPointF(40, 60));
    QCOMPARE(qobject_cast<NuvResizeGesture *>(resizeGesture.get())->pos(), QPoint(40, 60));
}

// Events a platform may send that carry no touch points at all, or no
// device: judged without reading a point that is not there.
void TestGestureRecognizers::touchEventsWithoutPoints()
{
    std::vector<std::unique_ptr<QGestureRecognizer>> recognizers;
    recognizers.push_back(std::make_unique<NuvResizeGestureRecognizer>());
    recognizers.push_back(std::make_unique<NuvTwoFingerScrollerRecognizer>());
    recognizers.push_back(std::make_unique<NuvTwoFingerSwipeRecognizer>());
    recognizers.push_back(std::make_unique<NuvFourFingerGrabRecognizer>());
    for (auto &recognizer : recognizers) {
        // One gesture goes through all the events, so whatever an event without points leaves
        // behind is met by the next one.
        std::unique_ptr<QGesture> gesture(recognizer->create(&m_target));
        for (QEvent::Type type : { QEvent::TouchBegin, QEvent::TouchUpdate, QEvent::TouchUpdate,
                 QEvent::TouchEnd, QEvent::TouchCancel }) {
            // The cast gives both entries the same type, without which the braced list could not
            // be deduced.
            for (NuvTouchScript::TouchDevice *device :
                { m_screen, static_cast<NuvTouchScript::TouchDevice *>(nullptr) }) {
                const auto event = NuvTest::touchEvent(type, device, {}, 0, &m_target);
                const QGestureRecognizer::Result r
                    = recognizer->recognize(gesture.get(), &m_target, event.get());
                // Results are flags that can be combined, so the finish bit is tested by itself. A
                // touch in which no finger was ever down must not end as a completed gesture.
                QVERIFY(!(r & QGestureRecognizer::FinishGesture));
            }
        }
        // A gesture of another kind is not taken for one's own.
        QGesture foreign;
        QTouchEvent begin(QEvent::TouchBegin, m_screen);
        QCOMPARE(
            resultLetter(recognizer->recognize(&foreign, &m_target, &begin)), QStringLiteral("I"));
    }
}

void TestGestureRecognizers::hugeCoordinates_data()
{
    // 3e9 is beyond the range of a 32-bit int, with either sign. 1e300 fits in a double, but its
    // square does not. Comparisons with NaN are false, so a limit test can take the other branch.
    QTest::addColumn<double>("far");
    QTest::newRow("3e9") << 3e9;
    QTest::newRow("-3e9") << -3e9;
    QTest::newRow("1e300") << 1e300;
    QTest::newRow("inf") << qInf();
    QTest::newRow("nan") << qQNaN();
}

// Positions far outside any screen, as a broken driver could report them:
// judged without overflowing anything (the sanitizer build checks).
void TestGestureRecognizers::hugeCoordinates()
{
    // Nothing is compared here: the test passes if every recogniser gets through all the frames,
    // whatever it answers.
    QFETCH(double, far);
    std::vector<std::unique_ptr<QGestureRecognizer>> recognizers;
    recognizers.push_back(std::make_unique<NuvResizeGestureRecognizer>());
    recognizers.push_back(std::make_unique<NuvTwoFingerScrollerRecognizer>());
    recognizers.push_back(std::make_unique<NuvTwoFingerSwipeRecognizer>());
    recognizers.push_back(std::make_unique<NuvFourFingerGrabRecognizer>());
    const QPointF near(100, 100);
    // The number of fingers goes 1, 2, 2, 4, 5, so that the recognisers for two and for four
    // fingers both get to work with the far positions, and the last frame mixes near and far ones.
    const QList<QPointF> frames[] = {
        { near },
        { near, QPointF(200, 100) },
        { QPointF(far, 100), QPointF(200, -far) },
        { QPointF(-far, far), QPointF(far, 100), QPointF(100, far), QPointF(far, far) },
        { near, QPointF(200, 100), near, near, QPointF(-far, -far) },
    };
    for (auto &recognizer : recognizers) {
        std::unique_ptr<QGesture> gesture(recognizer->create(&m_target));
        // The last point of each finger, by id, from which the next frame takes the press position
        // and the last position. A finger not seen before uses its current position for both.
        QMap<int, QTouchEvent::TouchPoint> down;
        for (const QList<QPointF> &frame : frames) {
            QList<QTouchEvent::TouchPoint> points;
            for (int id = 0; id < frame.size(); ++id) {
                const bool known = down.contains(id);
                const QTouchEvent::TouchPoint old = down.value(id);
                const QTouchEvent::TouchPoint p
                    = NuvTest::touchPoint(id, known ? Qt::TouchPointMoved : Qt::TouchPointPressed,
                        frame.at(id), known ? NuvGestureTouch::pressPosition(old) : frame.at(id),
                        known ? NuvGestureTouch::position(old) : frame.at(id), QPointF());
                down.insert(id, p);
                points << p;
            }
            const auto event
                = NuvTest::touchEvent(points.size() == 1 ? QEvent::TouchBegin : QEvent::TouchUpdate,
                    m_screen, points, 0, &m_target);
            recognizer->recognize(gesture.get(), &m_target, event.get());
        }
    }
}

// One script for each recogniser, ending in a result that counting a frame twice could spoil.
// partialCopiesJudgedOnce() uses the same rows.
void TestGestureRecognizers::eachFrameJudgedOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QString>("results");

    QTest::newRow("swipe") << "swipe" << TWO_X "|100 0:M:160,100 1:M:260,100"
                           << "M T F";
    QTest::newRow("resize") << "resize"
                            << TWO_X "|20 0:S:100,100 1:M:230,100|30 0:S:100,100 1:M:235,100"
                            << "M I T T";
    QTest::newRow("grab") << "grab" << FOUR "|40 0:R:100,100 1:S:160,100 2:S:220,100 3:S:280,120"
                          << "M M M T F";
    QTest::newRow("scroll") << "scroll" << TWO_X "|20 0:M:100,80 1:R:200,80"
                            << "T T F";
}

// Qt hands a recogniser the window's copy of each touch event (no target)
// and, mostly, the widget's copy of the same frame after it; when no widget
// took the touch, the window's copies alone (fingers pressed in the same
// frame). Each frame moves the recogniser once, whichever copies come.
void TestGestureRecognizers::eachFrameJudgedOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, frames);
    QFETCH(QString, results);
    // The return type is spelled out because the branches return pointers to different classes,
    // from which no common type could be deduced.
    auto make = [&kind]() -> std::unique_ptr<QGestureRecognizer> {
        if (kind == QLatin1String("swipe"))
            return std::make_unique<NuvTwoFingerSwipeRecognizer>();
        if (kind == QLatin1String("resize"))
            return std::make_unique<NuvResizeGestureRecognizer>();
        if (kind == QLatin1String("grab"))
            return std::make_unique<NuvFourFingerGrabRecognizer>();
        return std::make_unique<NuvTwoFingerScrollerRecognizer>();
    };
    QWindow window;
    // Each pass starts with a new recogniser and gesture. The results of the window's copies must
    // be the same whether or not the widget's copies come in between.
    for (bool widgetCopies : { true, false }) {
        std::unique_ptr<QGestureRecognizer> recognizer = make();
        std::unique_ptr<QGesture> gesture(recognizer->create(&m_target));
        // Each kind of copy has a feeder of its own, so that every feeder goes through the script
        // once, frame by frame. The widget's copy is built even when it is not sent.
        NuvTest::TouchFeeder windowFeeder;
        NuvTest::TouchFeeder widgetFeeder;
        QStringList windowResults;
        QStringList widgetResults;
        for (const NuvTouchScript::TouchFrame &frame : script(frames).frames) {
            auto windowCopy = windowFeeder.event(frame, m_screen, nullptr);
            NuvTest::setWindow(windowCopy.get(), &window);
            windowResults << resultLetter(
                recognizer->recognize(gesture.get(), &m_target, windowCopy.get()));
            auto widgetCopy = widgetFeeder.event(frame, m_screen, &m_target);
            NuvTest::setWindow(widgetCopy.get(), &window);
            if (widgetCopies)
                widgetResults << resultLetter(
                    recognizer->recognize(gesture.get(), &m_target, widgetCopy.get()));
        }
        QCOMPARE(windowResults.join(QLatin1Char(' ')), results);
        QCOMPARE(widgetResults.join(QString()), QString(widgetResults.size(), QLatin1Char('I')));
    }
}

void TestGestureRecognizers::partialCopiesJudgedOnce_data()
{
    // Adds the same columns and rows to this test's table, so a new row there is tested with
    // partial copies as well.
    eachFrameJudgedOnce_data();
}

// Qt 6 also hands a recogniser, after the window's whole frame, the copy
// of the widget under a newly pressed finger: a TouchBegin holding that
// finger alone, in the middle of the touch; and a widget that took some
// fingers gets a copy holding only those. Neither moves the recogniser.
void TestGestureRecognizers::partialCopiesJudgedOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, frames);
    QFETCH(QString, results);
    std::unique_ptr<QGestureRecognizer> recognizer;
    if (kind == QLatin1String("swipe"))
        recognizer = std::make_unique<NuvTwoFingerSwipeRecognizer>();
    else if (kind == QLatin1String("resize"))
        recognizer = std::make_unique<NuvResizeGestureRecognizer>();
    else if (kind == QLatin1String("grab"))
        recognizer = std::make_unique<NuvFourFingerGrabRecognizer>();
    else
        recognizer = std::make_unique<NuvTwoFingerScrollerRecognizer>();
    std::unique_ptr<QGesture> gesture(recognizer->create(&m_target));
    NuvTest::TouchFeeder feeder;
    QStringList windowResults;
    QStringList copyResults;
    for (const NuvTouchScript::TouchFrame &frame : script(frames).frames) {
        // The window's copy comes first and has no target; it alone must produce the expected
        // results.
        auto whole = feeder.event(frame, m_screen, nullptr);
        windowResults << resultLetter(recognizer->recognize(gesture.get(), &m_target, whole.get()));
        QList<QTouchEvent::TouchPoint> pressed;
        for (const QTouchEvent::TouchPoint &p : NuvGestureTouch::points(whole.get())) {
            if (NuvGestureTouch::state(p) == Qt::TouchPointPressed)
                pressed << p;
        }
        // The fingers that went down in this frame, or just the first finger if none did. In the
        // last frame of FOUR's four, the window's copy has four points and the partial one only
        // the fourth finger. Taking first() relies on every frame of the scripts having at least
        // one point.
        const QList<QTouchEvent::TouchPoint> part = !pressed.isEmpty()
            ? pressed
            : QList<QTouchEvent::TouchPoint> { NuvGestureTouch::points(whole.get()).first() };
        // A new finger makes the copy a TouchBegin even in the middle of the touch, and a
        // recogniser that took it for a new touch would lose its state. The time stamp is that of
        // the whole frame, as both describe the same moment.
        const auto copy
            = NuvTest::touchEvent(!pressed.isEmpty() ? QEvent::TouchBegin : whole->type(), m_screen,
                part, whole->timestamp(), &m_target);
        copyResults << resultLetter(recognizer->recognize(gesture.get(), &m_target, copy.get()));
    }
    QCOMPARE(windowResults.join(QLatin1Char(' ')), results);
    QCOMPARE(copyResults.join(QString()), QString(copyResults.size(), QLatin1Char('I')));
}

// A finger resting while the other moves on: its step is 0 whatever last
// position the event carries (Qt 6 leaves a resting finger's last position
// where the finger was before its last move).
void TestGestureRecognizers::restingFingerMakesNoStep()
{
    NuvResizeGestureRecognizer recognizer;
    std::unique_ptr<QGesture> state(recognizer.create(&m_target));
    // A plain static_cast will do: resize() has already checked that create() returns this type.
    auto *gesture = static_cast<NuvResizeGesture *>(state.get());
    const QPointF offset(1000, 500);
    // The points are made by hand because the last position matters here, and a script entry gives
    // only a finger, its state and its position.
    struct Point {
        Qt::TouchPointState state;
        QPointF pos;
        QPointF last;
    };
    const QList<QList<Point>> frames = {
        { { Qt::TouchPointPressed, { 100, 100 }, { 100, 100 } } },
        { { Qt::TouchPointStationary, { 100, 100 }, { 100, 100 } },
            { Qt::TouchPointPressed, { 200, 100 }, { 200, 100 } } },
        { { Qt::TouchPointStationary, { 100, 100 }, { 100, 100 } },
            { Qt::TouchPointMoved, { 235, 100 }, { 200, 100 } } },
        { { Qt::TouchPointStationary, { 100, 100 }, { 100, 100 } },
            { Qt::TouchPointMoved, { 245, 100 }, { 235, 100 } } },
        // The second finger rests; its last position is still the one
        // before its last move.
        { { Qt::TouchPointMoved, { 90, 100 }, { 100, 100 } },
            { Qt::TouchPointStationary, { 245, 100 }, { 235, 100 } } },
    };
    // Where each finger went down, indexed by its id, which is also its place in the frame.
    const QPointF starts[] = { { 100, 100 }, { 200, 100 } };
    QStringList results;
    for (int f = 0; f < frames.size(); ++f) {
        QList<QTouchEvent::TouchPoint> points;
        for (int id = 0; id < frames.at(f).size(); ++id) {
            const Point &p = frames.at(f).at(id);
            points << NuvTest::touchPoint(id, p.state, p.pos, starts[id], p.last, offset);
        }
        const auto event = NuvTest::touchEvent(f == 0 ? QEvent::TouchBegin : QEvent::TouchUpdate,
            m_screen, points, ulong(100 + 16 * f), &m_target);
        results << resultLetter(recognizer.recognize(gesture, &m_target, event.get()));
    }
    QCOMPARE(results.join(QLatin1Char(' ')), QStringLiteral("M I T T T"));
    // In the last frame the first finger goes from 100 to 90, hence -10 on the left. The second
    // rests at 245 with 235 as its last position; taking the difference would put a false 10 on
    // the right edge.
    QCOMPARE(gesture->deltaMargins(), QMargins(-10, 0, 0, 0));
}

// The moc output has to be included below because the Q_OBJECT class is defined in this source
// file and not in a header.
NUV_TEST_MAIN(TestGestureRecognizers)
#include "tst_gesturerecognizers.moc"
