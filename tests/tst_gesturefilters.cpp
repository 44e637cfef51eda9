// SPDX-License-Identifier: MIT
//
// CommonEventFilter and the shadow-click handler on real widgets.
#include "nuvtestmain.h"

#include <CommonEventFilter.h>
#include <nuvutils.h>

#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>
#include <QtTest>

// Sends hand-made events to real widgets and checks when a CommonEventFilter runs its callback and
// emits eventTriggred, and which mouse events make NuvUtils::handleShadowClick hide a popup. The
// two table-driven tests take their rows from the matching _data slots and build their widgets
// afresh for each row, so no state passes between rows. Events go out through sendEvent, which
// returns after delivery, so the results can be read on the next line.
class TestGestureFilters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commonEventFilter_data();
    void commonEventFilter();
    void commonEventFilterGoesWithItsTarget();
    void shadowClick_data();
    void shadowClick();
    void shadowClickWithoutWidget();
};

void TestGestureFilters::commonEventFilter_data()
{
    QTest::addColumn<bool>("onWidget");
    QTest::addColumn<int>("callback"); // 0 empty, 1 returns true, 2 returns false
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("singleType");
    QTest::addColumn<bool>("emitted");

    QTest::newRow("widget, listed event, callback true") << true << 1 << true << true << true;
    QTest::newRow("widget, listed event among several") << true << 1 << true << false << true;
    QTest::newRow("callback false: no signal") << true << 2 << true << true << false;
    // With listed false the test sends QEvent::User + 1, a type that neither constructor was
    // given.
    QTest::newRow("event not listed: no signal") << true << 1 << false << false << false;
    QTest::newRow("non-widget object: never") << false << 1 << true << true << false;
    QTest::newRow("empty callback: counts as false") << true << 0 << true << true << false;
}

void TestGestureFilters::commonEventFilter()
{
    QFETCH(bool, onWidget);
    QFETCH(int, callback);
    QFETCH(bool, listed);
    QFETCH(bool, singleType);
    QFETCH(bool, emitted);

    QWidget widget;
    QObject plain;
    QObject *watched = onWidget ? static_cast<QObject *>(&widget) : &plain;
    int calls = 0;
    std::function<bool(QEvent *)> fn;
    // For callback 0 fn stays empty. Calling an empty std::function throws std::bad_function_call,
    // so this row also shows that the filter tests fn before using it.
    if (callback != 0)
        fn = [&calls, callback](QEvent *) {
            ++calls;
            return callback == 1;
        };
    QObject target;
    auto *filter = singleType
        ? new CommonEventFilter(&target, QEvent::User, fn)
        : new CommonEventFilter(&target, { QEvent::Enter, QEvent::User, QEvent::Leave }, fn);
    watched->installEventFilter(filter);
    QSignalSpy spy(filter, &CommonEventFilter::eventTriggred);

    QEvent event(listed ? QEvent::User : QEvent::Type(QEvent::User + 1));
    QCoreApplication::sendEvent(watched, &event);
    QCOMPARE(spy.count(), emitted ? 1 : 0);
    // The signal carries the target given to the constructor, not the object the event was sent
    // to.
    if (emitted)
        QCOMPARE(spy.at(0).at(0).value<QObject *>(), &target);
    // The callback's result decides about the signal, not about the call: a callback returning
    // false is still called once, while an unlisted event or a plain QObject doesn't reach it.
    QCOMPARE(calls, onWidget && listed && callback != 0 ? 1 : 0);
}

void TestGestureFilters::commonEventFilterGoesWithItsTarget()
{
    auto *target = new QWidget;
    QPointer<CommonEventFilter> single
        = new CommonEventFilter(target, QEvent::Show, [](QEvent *) { return true; });
    QPointer<CommonEventFilter> several
        = new CommonEventFilter(target, { QEvent::Show }, [](QEvent *) { return true; });
    // Both constructors must tie the filter's lifetime to the target; the QPointers turn null once
    // the filters are gone.
    delete target;
    QVERIFY(single.isNull());
    QVERIFY(several.isNull());
}

void TestGestureFilters::shadowClick_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<bool>("hidden");

    // The popup is 200 x 100 with margins of 10, so its body covers x 10 to 189 and y 10 to 89.
    // Positions 189 and 190 are neighbours on either side of that border.
    const int press = QEvent::MouseButtonPress;
    QTest::newRow("press in the shadow corner (5,5): hides") << press << QPoint(5, 5) << true;
    QTest::newRow("press on the body's corner (10,10): stays") << press << QPoint(10, 10) << false;
    QTest::newRow("press on the body's far corner (189,89): stays")
        << press << QPoint(189, 89) << false;
    QTest::newRow("press just past it (190,89): hides") << press << QPoint(190, 89) << true;
    QTest::newRow("press in the bottom shadow (100,95): hides") << press << QPoint(100, 95) << true;
    QTest::newRow("release in the shadow: hides")
        << int(QEvent::MouseButtonRelease) << QPoint(3, 50) << true;
    QTest::newRow("double click in the shadow: hides")
        << int(QEvent::MouseButtonDblClick) << QPoint(3, 50) << true;
    QTest::newRow("move in the shadow: stays") << int(QEvent::MouseMove) << QPoint(3, 50) << false;
}

void TestGestureFilters::shadowClick()
{
    QFETCH(int, type);
    QFETCH(QPoint, pos);
    QFETCH(bool, hidden);
    QWidget popup;
    popup.resize(200, 100);
    NuvUtils::handleShadowClick(&popup, QMargins(10, 10, 10, 10));
    popup.show();
    // A top-level widget counts as hidden until it is shown, so without show() the rows that
    // expect the popup to stay would fail.
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QMouseEvent event(QEvent::Type(type), pos, popup.mapToGlobal(pos),
        type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&popup, &event);
    QCOMPARE(popup.isHidden(), hidden);
}

void TestGestureFilters::shadowClickWithoutWidget()
{
    // Nothing to hide and nothing left behind (the sanitizer build checks
    // for the leak).
    NuvUtils::handleShadowClick(nullptr, QMargins(10, 10, 10, 10));
}

NUV_TEST_MAIN(TestGestureFilters)
#include "tst_gesturefilters.moc"
