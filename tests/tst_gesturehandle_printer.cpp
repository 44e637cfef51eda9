// SPDX-License-Identifier: MIT
//
// nuvtool's interpreter printer: constructed touches on a widget give the
// interpreter's signals, the input it would inject and the mouse events
// that reach the widget, as lines; the injector seam is left as found.
#include "gesturehandle_testutil.h"
#include "nuvtestmain.h"

#include <interpreterprinter.h>
#include <platform/nuvplatform_p.h>

#include <memory>

using NuvTest::playTouches;

namespace {

// Plays scripted touches on a plain widget and compares the text lines an InterpreterPrinter hands
// to its callback, then checks who receives injected input while printers live and after they are
// gone. This vector is the outer end of the injector seam: init empties it and installs
// recordInjection, and cleanup takes that out again. A printer takes the seam over while it
// exists, so an entry here means an injection went past the printers or came after them.
QVector<NuvPlatform::InjectedInput> s_injected;

void recordInjection(const NuvPlatform::InjectedInput &input)
{
    s_injected << input;
}

QString pointText(const QPoint &p)
{
    return QStringLiteral("(%1,%2)").arg(p.x()).arg(p.y());
}

} // namespace

class TestInterpreterPrinter : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        s_injected.clear();
        NuvPlatform::setInputInjector(&recordInjection);
    }
    void cleanup() { NuvPlatform::setInputInjector(nullptr); }

    void lines_data();
    void lines();
    void leavesInjectorAsFound();
};

// Each row gives a touch script, with events separated by a bar and fingers by a space, and the
// full output in order. In the first row both fingers go from y 100 to 140, which is one wheel
// injection of 40 units, printed ahead of the scroll signal with the same delta.
void TestInterpreterPrinter::lines_data()
{
    QTest::addColumn<QString>("touches");
    QTest::addColumn<bool>("scrollAsWheel");
    QTest::addColumn<QStringList>("expected"); // %1: the screen start position of finger 1
    QTest::newRow("two-finger scroll with wheel")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:100,140 2:M:200,140|1:R:100,140 2:R:200,140")
        << true
        << QStringList { QStringLiteral("interpreter: maxTouchCountChanged count=2"),
               QStringLiteral("interpreter: touchPointCountChanged count=2"),
               QStringLiteral("interpreter: inject wheel 40 units at the cursor"),
               QStringLiteral("interpreter: verticalScrolled delta=40 isBegin=true startPost=%1"),
               QStringLiteral("interpreter: touchPointCountChanged count=0"),
               QStringLiteral("interpreter: scrollFinished isHorizantal=false") };
    // The distance between the fingers grows from 100 to 130, and each finger contributes 15
    // pixels to its own side.
    QTest::newRow("resize")
        << QStringLiteral("1:P:100,100 2:P:200,100|1:M:85,100 2:M:215,100|1:R:85,100 2:R:215,100")
        << false
        << QStringList { QStringLiteral("interpreter: maxTouchCountChanged count=2"),
               QStringLiteral("interpreter: touchPointCountChanged count=2"),
               QStringLiteral(
                   "interpreter: gestureResized dx1=-15 dy1=0 dx2=15 dy2=0 startPoint=(0,0)"),
               QStringLiteral("interpreter: touchPointCountChanged count=0"),
               QStringLiteral("interpreter: gestureReiszeEnd") };
    QTest::newRow("tap: the held-back press arrives with the release")
        << QStringLiteral("1:P:50,50|1:R:50,50") << false
        << QStringList { QStringLiteral("interpreter: maxTouchCountChanged count=1"),
               QStringLiteral("interpreter: touchPointCountChanged count=1"),
               QStringLiteral("interpreter: touchPointCountChanged count=0"),
               QStringLiteral("target: press left (50,50)"),
               QStringLiteral("target: release left (50,50) touch-made") };
}

void TestInterpreterPrinter::lines()
{
    QFETCH(QString, touches);
    QFETCH(bool, scrollAsWheel);
    QFETCH(QStringList, expected);
    QWidget target;
    target.resize(300, 200);
    QStringList lines;
    NuvTool::InterpreterPrinter::Options options;
    options.scrollAsWheel = scrollAsWheel;
    NuvTool::InterpreterPrinter printer(
        &target, [&lines](const QString &line) { lines << line; }, options);
    playTouches(&target, touches);
    const QString start = pointText(target.mapToGlobal(QPoint(100, 100)));
    for (QString &line : expected) {
        // Just the lines with the placeholder go through arg, since QString::arg warns when there
        // is nothing to replace. The position has to be computed here because it depends on where
        // the widget lies on the screen.
        if (line.contains(QLatin1String("%1")))
            line = line.arg(start);
    }
    QCOMPARE(lines.join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
    // The printer keeps its injection lines separately as well; they must be the same lines, and
    // none at all for the resize and the tap.
    QCOMPARE(printer.injected(), expected.filter(QStringLiteral("inject")));
    // The wheel of the first row was printed instead of being passed on to the injector that init
    // installed.
    QVERIFY(s_injected.isEmpty());
}

// Printers recording in turn, destroyed in any order, hand the seam back.
void TestInterpreterPrinter::leavesInjectorAsFound()
{
    QWidget target;
    QStringList first;
    QStringList second;
    auto a = std::make_unique<NuvTool::InterpreterPrinter>(
        &target, [&first](const QString &line) { first << line; });
    auto b = std::make_unique<NuvTool::InterpreterPrinter>(
        &target, [&second](const QString &line) { second << line; });
    NuvPlatform::InjectedInput wheel;
    wheel.kind = NuvPlatform::InjectedInput::Wheel;
    wheel.units = 12;
    NuvPlatform::injectInput(wheel);
    // The older printer goes first. The newer one must keep the seam, so the next injection still
    // lands in second, making two there.
    a.reset();
    NuvPlatform::injectInput(wheel);
    b.reset();
    // With both printers gone the injection reaches recordInjection again, not the destroyed first
    // printer, whose list has stayed empty throughout.
    NuvPlatform::injectInput(wheel);
    QCOMPARE(first, QStringList());
    QCOMPARE(second.size(), 2);
    QCOMPARE(second.at(0), QStringLiteral("interpreter: inject wheel 12 units at the cursor"));
    QCOMPARE(s_injected.size(), 1);
    QCOMPARE(s_injected.at(0).units, 12);
}

NUV_TEST_MAIN(TestInterpreterPrinter)
#include "tst_gesturehandle_printer.moc"
