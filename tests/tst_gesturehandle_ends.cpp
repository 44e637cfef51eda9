// SPDX-License-Identifier: MIT
//
// The touch interpreter on real widgets. How its touches end: fingers lifted
// in one frame, a one-finger scroll, a cancel by the system, and the
// touch-made mouse events of a touch that became a gesture. Touches go
// through the window system as a touch screen sends them. After each, every
// gesture that began has ended once and no widget is left pressed.
// Runs on the offscreen platform and, through run_with_dummy_x.sh, on a real
// X server.
#include "gesturehandle_fixture.h"
#include "nuvtestmain.h"
#include "touchfeeder.h"

#include <gesturehandle.h>

#include <QPushButton>
#include <QSignalSpy>

#include <memory>

using NuvTest::Recorder;
using NuvTest::ScreenTouches;
using NuvTest::shownRecorder;
using NuvTest::SignalLog;

class TestGestureHandleEnds : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { NuvTest::checkTouchPlatform(); }
    void init() { NuvTest::startRecordingInjections(); }
    void cleanup() { NuvTest::stopRecordingInjections(); }

    void scrollFinishes_data();
    void scrollFinishes();
    void cancel_data();
    void cancel();
    void buttonNotLeftDown_data();
    void buttonNotLeftDown();
    void childNotClickedByTwoFingers_data();
    void childNotClickedByTwoFingers();
};

void TestGestureHandleEnds::scrollFinishes_data()
{
    QTest::addColumn<bool>("singleScroll");
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QStringList>("expected");
    const QString down = QStringLiteral("0:P:100,60|0:S:100,60 1:P:160,60|"
                                        "0:M:100,100 1:M:160,100|0:M:100,110 1:M:160,110|");
    QTest::newRow("two fingers, one lifted first")
        << false << down + QStringLiteral("0:S:100,110 1:R:160,110|0:R:100,110")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("v(10)"),
               QStringLiteral("finished(v)") };
    QTest::newRow("two fingers lifted in one frame")
        << false << down + QStringLiteral("0:R:100,110 1:R:160,110")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("v(10)"),
               QStringLiteral("finished(v)") };
    QTest::newRow("one finger, single scrolling")
        << true << QStringLiteral("0:P:100,60|0:M:100,100|0:M:100,110|0:R:100,110")
        << QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("v(10)"),
               QStringLiteral("finished(v)") };
}

void TestGestureHandleEnds::scrollFinishes()
{
    QFETCH(bool, singleScroll);
    QFETCH(QString, frames);
    QFETCH(QStringList, expected);
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), true, false);
    handle.setSingleScroll(singleScroll);
    SignalLog log(&handle);
    ScreenTouches(target.get()).play(frames);
    COMPARE_TEXTS(log.texts, expected);
}

void TestGestureHandleEnds::cancel_data()
{
    QTest::addColumn<QString>("frames");
    QTest::addColumn<QStringList>("expected");
    const QStringList begin = { QStringLiteral("max(1)"), QStringLiteral("fingers(1)"),
        QStringLiteral("fingers(2)"), QStringLiteral("max(2)") };
    QTest::newRow("during a resize")
        << QStringLiteral("0:P:100,100|0:S:100,100 1:P:200,100|0:M:85,100 1:M:215,100")
        << begin
            + QStringList { QStringLiteral("resized(-15,0,15,0)"), QStringLiteral("fingers(0)"),
                  QStringLiteral("resizeEnd") };
    QTest::newRow("during a scroll")
        << QStringLiteral("0:P:100,60|0:S:100,60 1:P:160,60|0:M:100,100 1:M:160,100")
        << begin
            + QStringList { QStringLiteral("v(40,begin)"), QStringLiteral("fingers(0)"),
                  QStringLiteral("finished(v)") };
    QTest::newRow("undecided, held long enough for nothing")
        << QStringLiteral("0:P:100,60")
        << QStringList { QStringLiteral("max(1)"), QStringLiteral("fingers(1)"),
               QStringLiteral("fingers(0)") };
}

// A cancel ends what the touch began with the signals of a lift, never
// reaches the target (which sees no other touch event either), and the
// next touch starts afresh.
void TestGestureHandleEnds::cancel()
{
    QFETCH(QString, frames);
    QFETCH(QStringList, expected);
    const auto target = shownRecorder();
    QVERIFY(target);
    GestureHandle handle;
    handle.setTarget(target.get(), false, false);
    SignalLog log(&handle, true);
    ScreenTouches touches(target.get());
    touches.play(frames);
    touches.cancel();
    COMPARE_TEXTS(log.texts, expected);
    QVERIFY(!target->events.contains(QStringLiteral("touch cancel")));
    log.texts.clear();
    touches.play(QStringLiteral("0:P:100,150|0:R:100,150"));
    COMPARE_TEXTS(log.texts,
        QStringList({ QStringLiteral("max(1)"), QStringLiteral("fingers(1)"),
            QStringLiteral("fingers(0)") }));
    QVERIFY(NuvTest::s_injected.isEmpty());
}

void TestGestureHandleEnds::buttonNotLeftDown_data()
{
    QTest::addColumn<bool>("singleScroll");
    QTest::addColumn<int>("stepMs");
    QTest::addColumn<QString>("frames");
    QTest::addColumn<int>("clicks");
    QTest::newRow("a tap clicks") << false << 16 << QStringLiteral("0:P:50,50|0:R:50,50") << 1;
    QTest::newRow("two fingers 8 ms apart, lifted without moving")
        << false << 8 << QStringLiteral("0:P:50,50|0:S:50,50 1:P:110,50|0:R:50,50 1:R:110,50") << 0;
    QTest::newRow("a two-finger scroll")
        << false << 16
        << QStringLiteral("0:P:50,20|0:S:50,20 1:P:110,20|0:M:50,60 1:M:110,60|"
                          "0:R:50,60 1:R:110,60")
        << 0;
    QTest::newRow("a one-finger scroll")
        << true << 16 << QStringLiteral("0:P:50,20|0:M:50,60|0:M:50,70|0:R:50,70") << 0;
    QTest::newRow("a touch canceled by the system")
        << false << 16 << QStringLiteral("0:P:50,50") << 0;
}

// Without mouse handling the touch-made press reaches the target at once;
// whatever the touch becomes, the button lets go, and only a tap clicks.
void TestGestureHandleEnds::buttonNotLeftDown()
{
    QFETCH(bool, singleScroll);
    QFETCH(int, stepMs);
    QFETCH(QString, frames);
    QFETCH(int, clicks);
    QPushButton button(QStringLiteral("press me"));
    button.setGeometry(100, 100, 200, 100);
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));
    GestureHandle handle;
    handle.setTarget(&button, false, false);
    handle.setSingleScroll(singleScroll);
    QSignalSpy clicked(&button, &QPushButton::clicked);
    ScreenTouches touches(&button);
    touches.play(frames, stepMs);
    if (!frames.contains(QLatin1String(":R:")))
        touches.cancel();
    QVERIFY(!button.isDown());
    QCOMPARE(clicked.count(), clicks);
}

void TestGestureHandleEnds::childNotClickedByTwoFingers_data()
{
    QTest::addColumn<bool>("handleMouse");
    QTest::addColumn<QString>("frames");
    QTest::addColumn<int>("clicks");
    const QString together = QStringLiteral("0:P:60,60 1:P:120,60|0:M:60,100 1:M:120,100|"
                                            "0:M:60,110 1:M:120,110|0:R:60,110 1:R:120,110");
    const QString apart = QStringLiteral("0:P:60,60|0:S:60,60 1:P:120,60|0:M:60,100 1:M:120,100|"
                                         "0:M:60,110 1:M:120,110|0:R:60,110 1:R:120,110");
    const QString tap = QStringLiteral("0:P:60,60|0:R:60,60");
    for (bool handleMouse : { true, false }) {
        const char *mode = handleMouse ? "mouse handling" : "no mouse handling";
        QTest::addRow("%s: a tap clicks", mode) << handleMouse << tap << 1;
        QTest::addRow("%s: fingers landing together", mode) << handleMouse << together << 0;
        QTest::addRow("%s: fingers landing 5 ms apart", mode) << handleMouse << apart << 0;
    }
}

// The mouse events made from a touch go to the child under the first
// finger; those of a touch with several fingers reach it no more than the
// target.
void TestGestureHandleEnds::childNotClickedByTwoFingers()
{
    QFETCH(bool, handleMouse);
    QFETCH(QString, frames);
    QFETCH(int, clicks);
    const auto target = shownRecorder();
    QVERIFY(target);
    auto *button = new QPushButton(QStringLiteral("inside"), target.get());
    button->setGeometry(20, 20, 200, 140);
    button->show();
    GestureHandle handle;
    handle.setTarget(target.get(), handleMouse, false);
    SignalLog log(&handle);
    QSignalSpy clicked(button, &QPushButton::clicked);
    // 5 ms between frames: the second finger lands 5 ms after the first.
    ScreenTouches(target.get()).play(frames, 5);
    if (clicks == 0)
        QVERIFY(log.texts.contains(QStringLiteral("v(40,begin)")));
    QVERIFY(!button->isDown());
    QCOMPARE(clicked.count(), clicks);
}

NUV_TEST_MAIN(TestGestureHandleEnds)
#include "tst_gesturehandle_ends.moc"
