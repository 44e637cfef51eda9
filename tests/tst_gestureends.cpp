// SPDX-License-Identifier: MIT
//
// How gestures end, end to end: touches sent through the window system onto
// shown widgets (Qt's gesture manager, the recognisers, GestureHandler,
// NuvScroller and QScroller all take part), in the ways real screens end
// them: fingers lifted one by one or in the same frame, pressed in the same
// frame, a third finger, a cancel. After each, no scroller may be held and
// every gesture that began has ended once.
#include "nuvtestmain.h"
#include "quietperiod.h"
#include "touchfeeder.h"

#include <GestureHandle/gesturehandler.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using NuvTest::ScreenTouches;

namespace {

// Two fingers 60 px apart at (150, 200) of the viewport, moved up and a
// little left together in six steps (120 px up, 60 px left): a vertical
// scroll with a sideways drift, as a hand makes it.
const QString ScrollMoves = QStringLiteral("0:M:140,180 1:M:200,180|0:M:130,160 1:M:190,160|"
                                           "0:M:120,140 1:M:180,140|0:M:110,120 1:M:170,120|"
                                           "0:M:100,100 1:M:160,100|0:M:90,80 1:M:150,80");

struct ScrollFixture {
    QScrollArea area;
    ScrollFixture()
    {
        auto *content = new QWidget;
        content->setFixedSize(1200, 1600);
        area.setWidget(content);
        area.setGeometry(100, 100, 320, 260);
    }
    bool show()
    {
        area.show();
        return QTest::qWaitForWindowExposed(&area);
    }
    QScroller *scroller() { return QScroller::scroller(area.viewport()); }
    bool held()
    {
        return scroller()->state() == QScroller::Pressed
            || scroller()->state() == QScroller::Dragging;
    }
};

} // namespace

class TestGestureEnds : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { m_handler = GestureHandler::instance(); }
    void scrollEnds_data();
    void scrollEnds();
    void scrollerOwnsTwoFingerScrolling();
    void scrollerInsideAWindow();
    void resizeEnds_data();
    void resizeEnds();
    void pressedInOneFrame_data();
    void pressedInOneFrame();

private:
    GestureHandler *m_handler = nullptr;
};

void TestGestureEnds::scrollEnds_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("ending"); // empty: the system cancels the touch
    const QString onePressed = QStringLiteral("0:P:150,200|0:S:150,200 1:P:210,200|");
    const QString twoPressed = QStringLiteral("0:P:150,200 1:P:210,200|");
    QTest::newRow("one finger lifted first")
        << onePressed + ScrollMoves << QStringLiteral("0:S:90,80 1:R:150,80|0:R:90,80");
    QTest::newRow("both lifted in one frame")
        << onePressed + ScrollMoves << QStringLiteral("0:R:90,80 1:R:150,80");
    QTest::newRow("pressed in one frame, lifted in one frame")
        << twoPressed + ScrollMoves << QStringLiteral("0:R:90,80 1:R:150,80");
    QTest::newRow("a third finger, then all lifted together")
        << onePressed + ScrollMoves
        << QStringLiteral("0:S:90,80 1:S:150,80 2:P:250,80|0:R:90,80 1:R:150,80 2:R:250,80");
    QTest::newRow("canceled by the system") << onePressed + ScrollMoves << QString();
}

// After every ending the scroller lets go, and a tap somewhere else moves
// nothing (a held scroller would drag the content to the tap).
void TestGestureEnds::scrollEnds()
{
    QFETCH(QString, start);
    QFETCH(QString, ending);
    ScrollFixture f;
    // Grabbed for a resize too, as an application's panel is: the area then
    // accepts touch events, which changes how Qt delivers them.
    m_handler->grabResizeGrab(&f.area);
    m_handler->grabTwoFingerScroller(&f.area, Qt::Vertical);
    QVERIFY(f.show());
    QScrollBar *bar = f.area.verticalScrollBar();
    ScreenTouches touches(f.area.viewport());
    touches.play(start);
    // QScroller applies a drag on its own timer.
    QTRY_VERIFY(bar->value() > 0);
    if (ending.isEmpty())
        touches.cancel();
    else
        touches.play(ending);
    QVERIFY(!f.held());
    f.scroller()->stop();
    const int settled = bar->value();
    touches.play(QStringLiteral("0:P:150,230|0:R:150,230"));
    QVERIFY(!f.held());
    NuvTest::expectQuiet();
    QCOMPARE(bar->value(), settled);
    m_handler->ungrabTwoFingerScroller(&f.area);
    m_handler->ungrabResizeGrab(&f.area);
}

// Qt's own pan gesture, which every scroll area's viewport grabs, would move
// the area across the scroller's locked axis on the same two-finger drag.
void TestGestureEnds::scrollerOwnsTwoFingerScrolling()
{
    ScrollFixture f;
    m_handler->grabTwoFingerScroller(&f.area, Qt::Vertical);
    QVERIFY(f.show());
    f.area.horizontalScrollBar()->setValue(500);
    QSignalSpy across(f.area.horizontalScrollBar(), &QScrollBar::valueChanged);
    ScreenTouches touches(f.area.viewport());
    touches.play(QStringLiteral("0:P:150,200|0:S:150,200 1:P:210,200|") + ScrollMoves);
    QTRY_VERIFY(f.area.verticalScrollBar()->value() > 0);
    touches.play(QStringLiteral("0:S:90,80 1:R:150,80|0:R:90,80"));
    f.scroller()->stop();
    QCOMPARE(across.count(), 0);
    // Once the scroller is gone, the area pans on Qt's gesture again.
    m_handler->ungrabTwoFingerScroller(&f.area);
    touches.play(QStringLiteral("0:P:150,200|0:S:150,200 1:P:210,200|") + ScrollMoves
        + QStringLiteral("|0:S:90,80 1:R:150,80|0:R:90,80"));
    QTRY_VERIFY(across.count() > 0);
}

// A scroll area among other widgets of a window: two fingers dragged on a
// widget beside it move nothing, on its viewport they scroll it.
void TestGestureEnds::scrollerInsideAWindow()
{
    QWidget window;
    window.setGeometry(100, 100, 620, 300);
    auto *beside = new QWidget(&window);
    beside->setGeometry(0, 0, 280, 300);
    auto *area = new QScrollArea(&window);
    area->setGeometry(290, 20, 320, 260);
    auto *content = new QWidget;
    content->setFixedSize(1200, 1600);
    area->setWidget(content);
    m_handler->grabTwoFingerScroller(area, Qt::Vertical);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar *bar = area->verticalScrollBar();
    const QString drag = QStringLiteral("0:P:150,200|0:S:150,200 1:P:210,200|") + ScrollMoves
        + QStringLiteral("|0:S:90,80 1:R:150,80|0:R:90,80");
    ScreenTouches besideTouches(beside);
    besideTouches.play(drag);
    NuvTest::expectQuiet();
    QCOMPARE(bar->value(), 0);
    ScreenTouches touches(area->viewport());
    touches.play(drag);
    QTRY_VERIFY(bar->value() > 0);
    QScroller::scroller(area->viewport())->stop();
    m_handler->ungrabTwoFingerScroller(area);
}

void TestGestureEnds::resizeEnds_data()
{
    QTest::addColumn<QString>("frames");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("resized"); // resizeGestureGrabbed came at all
    QTest::addColumn<int>("ends");
    const QString spread = QStringLiteral("0:P:150,150|0:S:150,150 1:P:250,150|"
                                          "0:M:140,150 1:M:270,150|0:M:130,150 1:M:290,150|"
                                          "0:M:120,150 1:M:310,150");
    QTest::newRow("lifted one by one")
        << spread + QStringLiteral("|0:S:120,150 1:R:310,150|0:R:120,150") << false << true << 1;
    QTest::newRow("lifted in one frame")
        << spread + QStringLiteral("|0:R:120,150 1:R:310,150") << false << true << 1;
    QTest::newRow("canceled by the system") << spread << true << true << 1;
    // The first finger travels 50 px before the spacing changes: no resize,
    // also after it comes back and the fingers spread.
    QTest::newRow("refused, then spread")
        << QStringLiteral("0:P:150,150|0:S:150,150 1:P:250,150|0:M:175,150 1:S:250,150|"
                          "0:M:200,150 1:S:250,150|0:M:160,150 1:M:290,150|"
                          "0:M:160,150 1:M:330,150|0:R:160,150 1:R:330,150")
        << false << false << 0;
}

void TestGestureEnds::resizeEnds()
{
    QFETCH(QString, frames);
    QFETCH(bool, cancel);
    QFETCH(bool, resized);
    QFETCH(int, ends);
    QWidget window;
    window.setGeometry(100, 100, 400, 300);
    m_handler->grabResizeGrab(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy grabbed(m_handler, &GestureHandler::resizeGestureGrabbed);
    QSignalSpy ended(m_handler, &GestureHandler::gestureReiszeEnd);
    ScreenTouches touches(&window);
    touches.play(frames);
    if (cancel)
        touches.cancel();
    QCOMPARE(grabbed.count() > 0, resized);
    QCOMPARE(ended.count(), ends);
    m_handler->ungrabResizeGrab(&window);
}

void TestGestureEnds::pressedInOneFrame_data()
{
    QTest::addColumn<QString>("press");
    QTest::newRow("the second finger 16 ms later")
        << QStringLiteral("0:P:100,150|0:S:100,150 1:P:140,150");
    // As many screens send it. Qt then delivers the rest of the touch to
    // the window alone, not to the widget under the fingers.
    QTest::newRow("both in one frame") << QStringLiteral("0:P:100,150 1:P:140,150");
}

// A pinch on a scroll area that also has a scroller, as nuvtool plays it:
// the same resize whether or not the fingers landed in one frame.
void TestGestureEnds::pressedInOneFrame()
{
    QFETCH(QString, press);
    ScrollFixture f;
    m_handler->grabResizeGrab(&f.area);
    m_handler->grabTwoFingerScroller(&f.area, Qt::Vertical);
    QVERIFY(f.show());
    QSignalSpy grabbed(m_handler, &GestureHandler::resizeGestureGrabbed);
    QSignalSpy ended(m_handler, &GestureHandler::gestureReiszeEnd);
    ScreenTouches(f.area.viewport())
        .play(press
            + QStringLiteral("|0:M:88,150 1:M:152,150|0:M:76,150 1:M:164,150|"
                             "0:M:64,150 1:M:176,150|0:M:52,150 1:M:188,150|"
                             "0:R:52,150 1:R:188,150"));
    QCOMPARE(grabbed.count(), 3);
    QCOMPARE(ended.count(), 1);
    m_handler->ungrabResizeGrab(&f.area);
    m_handler->ungrabTwoFingerScroller(&f.area);
}

NUV_TEST_MAIN(TestGestureEnds)
#include "tst_gestureends.moc"
