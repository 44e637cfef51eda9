// SPDX-License-Identifier: MIT
//
// nuvtool gestures: makes the touch-gesture recognisers visible. --play
// replays a touch script onto an offscreen scroll area grabbed for every
// gesture and prints what the gesture handler and the scroller did, frame
// by frame; --record writes the touches a real touch screen delivers to a
// window in the same format, so a misbehaving gesture can be replayed
// anywhere.
#include "interpreterprinter.h"
#include "nuvtool.h"
#include "touchscript.h"

#include <GestureHandle/gesturehandler.h>
#include <nuvgesturetouch_p.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMap>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QTimer>
#include <QTouchEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

using namespace NuvTool;
using namespace NuvTouchScript;

namespace {

const QString CommandName = QStringLiteral("gestures");
// A pause in a script longer than this (ms) is shortened to it when
// played: long enough for a long press, short enough that a hostile time
// stamp cannot stall the replay.
constexpr qint64 MaxGapMs = 1500;

// Waits for a condition while the event loop runs, at most @p ms.
template<typename Condition> bool waitFor(Condition done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before events are handled, so with a limit of 0 this returns at
    // once. One pass may overrun the limit, as an event handler is not interrupted.
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Tested again, so a condition met during the very last pass still counts as success.
    return done();
}

// Runs the event loop (timers included) for @p ms milliseconds.
void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QString pointText(const QPointF &p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

QString marginsText(const QMargins &m)
{
    return QStringLiteral("left %1 top %2 right %3 bottom %4")
        .arg(m.left())
        .arg(m.top())
        .arg(m.right())
        .arg(m.bottom());
}

// The scale margins are fractions, so they are cut to four significant digits: 1.23456 prints as
// 1.235.
QString marginsText(const QMarginsF &m)
{
    return QStringLiteral("left %1 top %2 right %3 bottom %4")
        .arg(m.left(), 0, 'g', 4)
        .arg(m.top(), 0, 'g', 4)
        .arg(m.right(), 0, 'g', 4)
        .arg(m.bottom(), 0, 'g', 4);
}

// Prints the handler's signals under a heading for the frame that caused
// them; the heading appears once per frame, only when something fired.
class PlayPrinter {
public:
    // Stores the heading without printing it, so a frame that causes nothing leaves no trace in
    // the output.
    void setFrame(const QString &heading)
    {
        m_heading = heading;
        m_printed = false;
    }
    void print(const QString &line)
    {
        // An empty heading, as before the first setFrame(), is skipped and the line is printed
        // without one.
        if (!m_printed && !m_heading.isEmpty())
            out() << m_heading << "\n";
        m_printed = true;
        out() << "  " << line << "\n";
        out().flush();
    }

private:
    QString m_heading;
    bool m_printed = false;
};

// The connections are tied to the context object and end when it is destroyed. The handler is a
// shared instance that can outlive a replay, while the printer is a local of the caller, so the
// context must be destroyed before the printer.
void connectHandler(GestureHandler *handler, QObject *context, PlayPrinter *printer)
{
    QObject::connect(handler, &GestureHandler::pannelGrabbed, context,
        [printer](const QPoint &pos, bool isStart) {
            printer->print(QStringLiteral("pannelGrabbed screenPos %1 isStart %2")
                               .arg(pointText(pos),
                                   isStart ? QStringLiteral("true") : QStringLiteral("false")));
        });
    QObject::connect(handler, &GestureHandler::twoFingerSwiped, context,
        [printer](const QPointF &hotSpot, double angle, QObject *) {
            printer->print(QStringLiteral("twoFingerSwiped hotSpot %1 swipeAngle %2")
                               .arg(pointText(hotSpot))
                               .arg(angle, 0, 'f', 1));
        });
    QObject::connect(handler, &GestureHandler::resizeGestureGrabbed, context,
        [printer](const QMargins &m, QObject *) {
            printer->print(QStringLiteral("resizeGestureGrabbed ") + marginsText(m));
        });
    QObject::connect(handler, &GestureHandler::resizeScaleGestureGrabbed, context,
        [printer](const QMarginsF &m, QObject *) {
            printer->print(QStringLiteral("resizeScaleGestureGrabbed ") + marginsText(m));
        });
    QObject::connect(handler, &GestureHandler::gestureReiszeEnd, context,
        [printer](QObject *) { printer->print(QStringLiteral("gestureReiszeEnd")); });
}

// The scroll bars' movement since the last report, or nothing.
void reportScrollBars(QScrollArea *area, QPoint *last, PlayPrinter *printer)
{
    const QPoint now(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    if (now.x() != last->x())
        printer->print(
            QStringLiteral("scroller: horizontal scroll bar %1 -> %2").arg(last->x()).arg(now.x()));
    if (now.y() != last->y())
        printer->print(
            QStringLiteral("scroller: vertical scroll bar %1 -> %2").arg(last->y()).arg(now.y()));
    *last = now;
}

int playScript(
    const TouchScript &script, Qt::Orientation orientation, int settleMs, bool interpreter)
{
    QScrollArea area;
    auto *content = new QWidget;
    content->setFixedSize(2400, 4800);
    area.setWidget(content);
    area.setGeometry(40, 40, 480, 360);
    GestureHandler *handler = GestureHandler::instance();
    handler->grabFourFingerGrab(&area);
    handler->grabResizeGrab(&area);
    handler->grabTwoFingerSwipe(&area);
    handler->grabTwoFingerScroller(&area, orientation);
    area.show();
    if (!waitFor([&] { return area.windowHandle() && area.windowHandle()->isExposed(); }, 3000)) {
        err() << "nuvtool gestures: the window was never shown" << Qt::endl;
        return 1;
    }

    PlayPrinter printer;
    QObject context;
    connectHandler(handler, &context, &printer);
    // The touch interpreter watches the same widget beside the recognisers,
    // as an application may use both; its lines go under the same frames.
    std::unique_ptr<InterpreterPrinter> interpreterPrinter;
    if (interpreter) {
        InterpreterPrinter::Options options;
        options.scrollAsWheel = true;
        interpreterPrinter = std::make_unique<InterpreterPrinter>(
            &area, [&printer](const QString &line) { printer.print(line); }, options);
    }
    out() << "playing " << script.frames.size() << " frames on a "
          << (script.device == DeviceType::TouchPad ? "touch pad" : "touch screen") << ", "
          << (orientation == Qt::Horizontal ? "horizontal" : "vertical") << " scroller\n";
    QPoint bars;
    TouchReplayer replayer(area.viewport());
    replayer.setBaseTimestamp(1000);
    // The event loop runs between frames for as long as the script's time
    // stamps say, so what moves on its own timers (QScroller applies a drag
    // at its next tick) shows under the frame that caused it.
    qint64 lastTime = script.frames.isEmpty() ? 0 : script.frames.first().timeMs;
    replayer.playAll(script, [&](int index, const TouchFrame &frame) {
        if (index > 0) {
            runEventLoopFor(int(qBound<qint64>(0, frame.timeMs - lastTime, MaxGapMs)));
            reportScrollBars(&area, &bars, &printer);
        }
        lastTime = frame.timeMs;
        printer.setFrame(QStringLiteral("frame %1 (line %2): %3")
                             .arg(index + 1)
                             .arg(frame.line)
                             .arg(formatFrame(frame)));
    });
    QCoreApplication::processEvents();
    reportScrollBars(&area, &bars, &printer);
    // The scroller goes on moving after the fingers left (kinetic scrolling).
    printer.setFrame(QStringLiteral("after the last frame:"));
    QScroller *scroller = QScroller::scroller(area.viewport());
    if (scroller->state() == QScroller::Pressed || scroller->state() == QScroller::Dragging)
        printer.print(QStringLiteral("scroller: still pressed (no frame finished the scroll)"));
    else
        waitFor([&] { return scroller->state() == QScroller::Inactive; }, settleMs);
    reportScrollBars(&area, &bars, &printer);
    out() << "done" << Qt::endl;
    return 0;
}

int play(const QString &path, Qt::Orientation orientation, int settleMs, bool interpreter)
{
    // A script that is not there is a missing input, as in every command;
    // one that does not read as a script is a usage error.
    QFile probe(path);
    if (QFileInfo(path).isDir() || !probe.open(QIODevice::ReadOnly))
        return cannotRead(CommandName, path,
            QFileInfo(path).isDir() ? QStringLiteral("it is a folder") : probe.errorString());
    probe.close();
    QString error;
    const TouchScript script = readTouchScript(path, &error);
    if (!error.isEmpty())
        return usageError(*findCommand(CommandName), path + QStringLiteral(": ") + error);
    return playScript(script, orientation, settleMs, interpreter);
}

// A window that records the touches it receives.
class RecordWindow : public QWidget {
public:
    explicit RecordWindow(const QString &path)
        : m_path(path)
    {
        // Without this attribute Qt does not deliver touch events to the widget. The label does
        // not set it, so touches that begin over the label are passed up to this window.
        setAttribute(Qt::WA_AcceptTouchEvents);
        setWindowTitle(QStringLiteral("nuvtool gestures --record"));
        auto *layout = new QVBoxLayout(this);
        m_label = new QLabel(QStringLiteral("Touch here. Close the window or press Esc to stop.\n"
                                            "Writing to %1")
                                 .arg(path),
            this);
        m_label->setAlignment(Qt::AlignCenter);
        m_label->setWordWrap(true);
        layout->addWidget(m_label);
        resize(800, 600);
    }
    // Writes the whole script so far, so it can be called repeatedly during one recording.
    bool save(QString *error) { return writeTouchScript(m_path, m_script, error); }
    int frames() const { return m_script.frames.size(); }

protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override
    {
        // Closing the last window ends the event loop in record(), which then does the final save.
        if (e->key() == Qt::Key_Escape)
            close();
    }

private:
    void record(const QTouchEvent *touch, bool cancel);
    int idFor(int deviceId, Qt::TouchPointState state);

    QString m_path;
    QLabel *m_label = nullptr;
    TouchScript m_script;
    // -1 until the first touch event arrives; frame times count from that event's timestamp.
    qint64 m_firstTimestamp = -1;
    QMap<int, int> m_ids; // device's touch id -> the script's
};

// Touch events are accepted and kept from the base class. Accepting TouchBegin matters most, as Qt
// sends the updates and the end of a sequence to the widget that accepted its beginning.
bool RecordWindow::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        record(static_cast<QTouchEvent *>(e), false);
        e->accept();
        return true;
    case QEvent::TouchCancel:
        record(static_cast<QTouchEvent *>(e), true);
        e->accept();
        return true;
    default:
        return QWidget::event(e);
    }
}

// Devices number their touches freely; the script gets small ids, each
// reused once its finger is lifted.
int RecordWindow::idFor(int deviceId, Qt::TouchPointState state)
{
    // Looks up a touch that is already down; -1 means it is new.
    int id = m_ids.value(deviceId, -1);
    if (id < 0) {
        const QList<int> used = m_ids.values();
        // Finds the smallest id not in use. Device touches 17 and 18 become 0 and 1; once 17 is
        // lifted, a new touch 23 gets 0 while 18 keeps 1.
        for (id = 0; used.contains(id); ++id) { }
        m_ids.insert(deviceId, id);
    }
    // The entry is removed after the id was read, so the frame that lifts the finger still carries
    // its id.
    if (state == Qt::TouchPointReleased)
        m_ids.remove(deviceId);
    return id;
}

void RecordWindow::record(const QTouchEvent *touch, bool cancel)
{
    const qint64 ts = qint64(touch->timestamp());
    if (m_firstTimestamp < 0)
        m_firstTimestamp = ts;
    if (touch->device() && touch->device()->type() == DeviceType::TouchPad)
        m_script.device = DeviceType::TouchPad;
    TouchFrame frame;
    frame.timeMs = qMax(ts - m_firstTimestamp,
        m_script.frames.isEmpty() ? qint64(0) : m_script.frames.last().timeMs);
    for (const QTouchEvent::TouchPoint &p : NuvGestureTouch::points(touch)) {
        TouchPointRecord rec;
        rec.state = cancel ? Qt::TouchPointReleased : NuvGestureTouch::state(p);
        rec.id = idFor(p.id(), rec.state);
        rec.pos = NuvGestureTouch::position(p);
        frame.points.append(rec);
    }
    if (frame.points.isEmpty())
        return;
    m_script.frames.append(frame);
    m_label->setText(
        QStringLiteral("%1 frames recorded\n%2").arg(frames()).arg(formatFrame(frame)));
    // Saved at each lifted touch too, so a killed recorder keeps what it had.
    if (touch->type() == QEvent::TouchEnd || cancel) {
        QString error;
        save(&error);
    }
}

int record(const QString &path)
{
    const QString platform = QGuiApplication::platformName();
    // These platforms show no window and deliver no touches, so the command stops here instead of
    // waiting for input that cannot come.
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
        err() << "nuvtool gestures: --record needs a real display (the platform is " << platform
              << ")" << Qt::endl;
        return 1;
    }
    RecordWindow window(path);
    window.show();
    QApplication::exec();
    QString error;
    // This save covers frames that arrived after the last lifted touch. It also writes the file
    // when nothing was recorded.
    if (!window.save(&error)) {
        err() << "nuvtool gestures: " << error << Qt::endl;
        return 1;
    }
    out() << window.frames() << " frames written to " << path << Qt::endl;
    return 0;
}

Command makeCommand()
{
    Command c;
    c.name = CommandName;
    c.usage = QStringLiteral("gestures --play FILE [--horizontal] [--settle MS] [--interpreter] | "
                             "gestures --record FILE");
    c.summary = QStringLiteral("replay a touch script through the gesture recognisers and print "
                               "what they report, or record touches into a script");
    // Both modes create widgets, which need a GUI application.
    c.app = AppKind::Gui;
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("play"),
            QStringLiteral(
                "Replay the touch script FILE onto a scroll area (offscreen without a display)."),
            QStringLiteral("FILE") });
        p.addOption({ QStringLiteral("record"),
            QStringLiteral("Record touches on a window into FILE (needs a display)."),
            QStringLiteral("FILE") });
        p.addOption({ QStringLiteral("interpreter"),
            QStringLiteral("Also run the touch interpreter on the scroll area and print its "
                           "signals, the mouse events it lets through and the input it would "
                           "inject (right clicks, wheel steps).") });
        p.addOption({ QStringLiteral("horizontal"),
            QStringLiteral("Scroll horizontally when playing (default: vertically).") });
        p.addOption({ QStringLiteral("settle"),
            QStringLiteral("After the last frame, follow the scroller's flick for at most MS "
                           "milliseconds (default 4000)."),
            QStringLiteral("MS"), QStringLiteral("4000") });
    };
    c.exec = [](const QCommandLineParser &p) {
        const Command &self = *findCommand(CommandName);
        if (int status = checkArgumentCount(self, p, 0, 0))
            return status;
        const bool playing = p.isSet(QStringLiteral("play"));
        // The two flags are equal when both options are given or both are missing, so this one
        // test rejects either case and lets exactly one through.
        if (playing == p.isSet(QStringLiteral("record")))
            return usageError(self, QStringLiteral("give either --play or --record"));
        if (playing) {
            bool ok = false;
            // Without the option this reads its default of 4000. Text such as "4s" fails the
            // conversion and is rejected together with values outside the range. When recording,
            // the option is not looked at.
            const int settle = p.value(QStringLiteral("settle")).toInt(&ok);
            if (!ok || settle < 0 || settle > 60000)
                return usageError(self, QStringLiteral("--settle takes 0 to 60000 milliseconds"));
            return play(p.value(QStringLiteral("play")),
                p.isSet(QStringLiteral("horizontal")) ? Qt::Horizontal : Qt::Vertical, settle,
                p.isSet(QStringLiteral("interpreter")));
        }
        return record(p.value(QStringLiteral("record")));
    };
    c.tour = [] {
        out() << "a two-finger resize, shortened from tools/nuvtool/touchscripts/resize.touch:\n";
        // Two fingers 100 pixels apart, at x 150 and 250, move until they are 160 apart, at 140
        // and 300, and are then lifted in one frame. The text is built in, so the tour needs no
        // script file.
        const QByteArray resize = "0 0:P:150,150\n"
                                  "8 0:S:150,150 1:P:250,150\n"
                                  "24 0:S:150,150 1:M:290,150\n"
                                  "32 0:M:140,150 1:M:300,150\n"
                                  "48 0:R:140,150 1:R:300,150\n";
        QString error;
        // A settle time of 0 makes playScript() report and return without following the scroller.
        playScript(parseTouchScript(resize, &error), Qt::Vertical, 0, false);
    };
    c.tourOrder = 90;
    return c;
}

// CommandName is defined earlier in this file and so is constructed before this object, whose
// makeCommand() call already reads it during static initialisation.
const Registrar reg(makeCommand());

} // namespace
