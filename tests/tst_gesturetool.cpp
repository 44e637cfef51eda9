// SPDX-License-Identifier: MIT
//
// nuvtool gestures: the shipped touch scripts replayed through the real
// recognisers print each signal as often as the gesture makes it; hostile
// scripts are refused with their line. The script format itself round-trips.
#include "nuvtestmain.h"
#include "touchscript.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestGestureTool : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void play_data();
    void play();
    void playWithInterpreter();
    void scrollerFollowsTheFingers_data();
    void scrollerFollowsTheFingers();
    void hostileScript_data();
    void hostileScript();
    void arguments_data();
    void arguments();
    void roundTrip();

private:
    // Returns the exit code, or -1 when the tool did not start, did not end within 20 seconds or
    // crashed. After a start failure or a timeout the two strings stay as the caller passed them,
    // so check the code before reading them.
    int run(const QStringList &args, QString *out, QString *err);
};

int TestGestureTool::run(const QStringList &args, QString *out, QString *err)
{
    QProcess p;
    p.start(QStringLiteral(NUVTOOL_PATH), QStringList { QStringLiteral("gestures") } + args);
    // waitForFinished() also returns false when the program could not be started, so a wrong path
    // ends here too. The second wait reaps the killed process before QProcess is destroyed.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *out = QString::fromUtf8(p.readAllStandardOutput());
    *err = QString::fromUtf8(p.readAllStandardError());
    // After a crash exitCode() has no meaning, so a crash is mapped to -1 and cannot pass for the
    // 2 that the refusal tests expect.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

void TestGestureTool::play_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("lines"); // each must appear exactly once
    QTest::addColumn<QStringList>("counts"); // "<text>=<n>"

    QTest::newRow("swipe: one swipe to the right")
        << "swipe.touch"
        << QStringList { "frame 5 (line 9): 48 0:M:160,150 1:M:160,210",
               "twoFingerSwiped hotSpot (" }
        << QStringList { "twoFingerSwiped=1", "swipeAngle 0.0=1", "resize=0", "pannel=0" };
    QTest::newRow("resize: three steps, one end")
        << "resize.touch"
        << QStringList { "resizeGestureGrabbed left 0 top 0 right 20 bottom 0",
               "frame 7 (line 12): 48 0:R:130,150 1:R:310,150", "gestureReiszeEnd" }
        << QStringList { "resizeGestureGrabbed left -10 top 0 right 10 bottom 0=2",
               "resizeScaleGestureGrabbed=3", "gestureReiszeEnd=1", "twoFingerSwiped=0" };
    QTest::newRow("grab: starts once, follows twice, ends silently")
        << "grab.touch" << QStringList { "frame 4 (line 8): " }
        << QStringList { "pannelGrabbed=3", "isStart true=1", "isStart false=2", "frame 7=0" };
    QTest::newRow("scroll: the vertical scroll bar moves, the horizontal one never")
        << "scroll.touch" << QStringList { "done" }
        << QStringList { "horizontal scroll bar=0", "resize=0" };
    QTest::newRow("scroll, both fingers down and up in one frame")
        << "scroll-together.touch" << QStringList { "done" }
        << QStringList { "horizontal scroll bar=0", "resize=0" };
}

void TestGestureTool::play()
{
    QFETCH(QString, script);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, counts);
    QString out;
    QString err;
    // The flick after the fingers left need not run to its end here.
    QCOMPARE(run({ QStringLiteral("--play"), QStringLiteral(NUV_TOUCHSCRIPTS_DIR "/") + script,
                     QStringLiteral("--settle"), QStringLiteral("200") },
                 &out, &err),
        0);
    for (const QString &line : lines)
        QVERIFY2(out.count(line) == 1, qPrintable(line + QStringLiteral("\n") + out));
    for (const QString &c : counts) {
        const QString text = c.section(QLatin1Char('='), 0, 0);
        const int n = c.section(QLatin1Char('='), 1).toInt();
        QVERIFY2(out.count(text) == n, qPrintable(c + QStringLiteral("\n") + out));
    }
    // Every shipped script ends its touches: no scroller is left held.
    QVERIFY2(!out.contains(QLatin1String("still pressed")), qPrintable(out));
    if (script.startsWith(QLatin1String("scroll")))
        QVERIFY2(
            out.contains(QLatin1String("scroller: vertical scroll bar 0 -> ")), qPrintable(out));
}

// The interpreter beside the recognisers: its scroll steps, the wheel input
// it would inject for them (one per step, never sent), and its end.
void TestGestureTool::playWithInterpreter()
{
    QString out;
    QString err;
    QCOMPARE(
        run({ QStringLiteral("--play"), QStringLiteral(NUV_TOUCHSCRIPTS_DIR "/scroll.touch"),
                QStringLiteral("--settle"), QStringLiteral("0"), QStringLiteral("--interpreter") },
            &out, &err),
        0);
    // The number of steps is taken from the output instead of being fixed, and the wheel check
    // below must match it one to one.
    const int steps = out.count(QLatin1String("interpreter: verticalScrolled delta=-30"));
    // With a single step the check for exactly one isBegin=true would prove little; a second step
    // shows that the flag is not repeated.
    QVERIFY2(steps >= 2, qPrintable(out));
    QVERIFY2(out.count(QLatin1String("isBegin=true")) == 1, qPrintable(out));
    QVERIFY2(
        out.count(QLatin1String("interpreter: inject wheel -30 units")) == steps, qPrintable(out));
    QVERIFY2(out.count(QLatin1String("interpreter: scrollFinished isHorizantal=false")) == 1,
        qPrintable(out));
    // The script scrolls vertically, so one sideways step would mean that the interpreter mixed up
    // the axes.
    QVERIFY2(!out.contains(QLatin1String("horizontalScrolled")), qPrintable(out));
}

void TestGestureTool::scrollerFollowsTheFingers_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("one finger lifted first") << "scroll.touch";
    QTest::newRow("both fingers in one frame") << "scroll-together.touch";
}

// The replay runs the event loop between frames as the time stamps say, so
// the scroll bar follows the fingers frame by frame (QScroller applies a
// drag on its own timer), not in one jump at the end.
void TestGestureTool::scrollerFollowsTheFingers()
{
    QFETCH(QString, script);
    QString out;
    QString err;
    QCOMPARE(run({ QStringLiteral("--play"), QStringLiteral(NUV_TOUCHSCRIPTS_DIR "/") + script,
                     QStringLiteral("--settle"), QStringLiteral("0") },
                 &out, &err),
        0);
    const QString during = out.section(QLatin1String("after the last frame:"), 0, 0);
    QVERIFY2(during.count(QLatin1String("scroller: vertical scroll bar")) >= 4, qPrintable(out));
}

void TestGestureTool::hostileScript_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown state letter") << "bad-state.touch"
                                          << "line 3: bad state 'X'";
    QTest::newRow("time goes back") << "time-goes-back.touch"
                                    << "line 4: time stamp 10";
    QTest::newRow("finger moved before it was pressed") << "moved-before-pressed.touch"
                                                        << "line 2: touch id 1 is not down";
    QTest::newRow("finger down but left out") << "finger-missing.touch"
                                              << "line 2: touch id 1 is down but missing";
    QTest::newRow("huge coordinate") << "huge-coordinate.touch"
                                     << "line 2: bad position";
    QTest::newRow("NaN coordinate") << "nan-coordinate.touch"
                                    << "line 1: bad position";
    QTest::newRow("device line after a frame") << "device-not-first.touch"
                                               << "line 2: the device line must come first";
    QTest::newRow("unknown device") << "unknown-device.touch"
                                    << "line 1: device must be";
    QTest::newRow("same id twice in a frame") << "same-id-twice.touch"
                                              << "line 1: touch id 0 appears twice";
    QTest::newRow("frame without points") << "frame-without-points.touch"
                                          << "line 3: a frame needs at least one touch point";
    QTest::newRow("binary garbage") << "binary.touch"
                                    << "line 1: bad time stamp";
    QTest::newRow("pressed while down") << "pressed-twice.touch"
                                        << "line 2: touch id 0 pressed";
    QTest::newRow("huge touch id") << "huge-id.touch"
                                   << "line 1: bad touch id";
}

void TestGestureTool::hostileScript()
{
    QFETCH(QString, file);
    QFETCH(QString, message);
    QString out;
    QString err;
    QCOMPARE(
        run({ QStringLiteral("--play"), QStringLiteral(NUV_TEST_DATA_DIR "/touchscripts/") + file },
            &out, &err),
        2);
    QVERIFY2(err.contains(message), qPrintable(err));
    // The word "playing" must be missing from the output, which shows that a bad script is refused
    // before the replay is announced, even when its first lines are good.
    QVERIFY2(!out.contains(QLatin1String("playing")), qPrintable(out));
}

void TestGestureTool::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    // An empty list still passes "gestures" to the tool, because run() puts that word in front.
    QTest::newRow("neither --play nor --record") << QStringList();
    QTest::newRow("both") << QStringList { "--play", "a", "--record", "b" };
    QTest::newRow("stray argument") << QStringList { "--play", "a", "extra" };
    QTest::newRow("settle not a number") << QStringList { "--play", "a", "--settle", "soon" };
}

void TestGestureTool::arguments()
{
    QFETCH(QStringList, args);
    QString out;
    QString err;
    // Refused scripts end with 2 as well, so the usage text below is what tells an argument error
    // from a script error.
    QCOMPARE(run(args, &out, &err), 2);
    QVERIFY2(err.contains(QLatin1String("usage: nuvtool gestures")), qPrintable(err));
}

void TestGestureTool::roundTrip()
{
    QString error;
    const QByteArray text = "device touchpad\n"
                            "# two fingers\n"
                            "0 0:P:10.5,20\n"
                            "16 0:S:10.5,20 7:P:-3.25,40\n"
                            "16 0:M:11,21 7:R:-3.25,40\n"
                            "40 0:R:11,21\n";
    const NuvTouchScript::TouchScript s = NuvTouchScript::parseTouchScript(text, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(s.device, NuvTouchScript::DeviceType::TouchPad);
    QCOMPARE(s.frames.size(), 4);
    QCOMPARE(s.frames.at(1).line, 4);
    QCOMPARE(s.frames.at(1).points.at(1).pos, QPointF(-3.25, 40));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.touch"));
    QVERIFY(NuvTouchScript::writeTouchScript(path, s, &error));
    const NuvTouchScript::TouchScript back = NuvTouchScript::readTouchScript(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(NuvTouchScript::formatTouchScript(back), NuvTouchScript::formatTouchScript(s));
    QCOMPARE(back.frames.at(2).points.at(0).state, Qt::TouchPointMoved);
    // A folder where the file should be: refused, nothing half-written.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("taken")));
    QVERIFY(!NuvTouchScript::writeTouchScript(dir.filePath(QStringLiteral("taken")), s, &error));
    QVERIFY(!error.isEmpty());
}

NUV_TEST_MAIN_CORE(TestGestureTool)
#include "tst_gesturetool.moc"
