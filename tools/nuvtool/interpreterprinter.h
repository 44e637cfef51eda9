// SPDX-License-Identifier: MIT
//
// NuvTool::InterpreterPrinter: shows what the touch interpreter makes of a
// widget's touches, for commands that replay touches (nuvtool gestures
// --interpreter). Usage:
//
//     NuvTool::InterpreterPrinter printer(&widget,
//         [](const QString &line) { NuvTool::out() << line << "\n"; });
//     printer.setPrefix(QStringLiteral("120 ms: "));  // optional, per frame
//     ... send the touch events to the widget ...
//
// It attaches a GestureHandle to the widget and prints, one line each:
// every signal of the handle with its arguments ("interpreter:
// verticalScrolled delta=12 isBegin=true startPost=(110,120)"), every input
// the handle would inject ("interpreter: inject right click at the cursor",
// "interpreter: inject wheel 12 units at the cursor"), which it records
// instead of sending, and the mouse events that reach the widget past the
// handle ("target: press left (50,50) touch-made"), so that held-back and
// replayed clicks show.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class GestureHandle;
class QWidget;

namespace NuvPlatform {
struct InjectedInput;
}

namespace NuvTool {

class InterpreterPrinter : public QObject {
    Q_OBJECT
public:
    using Sink = std::function<void(const QString &line)>;
    struct Options {
        bool handleMouse = true; ///< hold back and replay touch-made mouse events
        bool mouseInMultiTouch = false;
        bool singleScroll = false; ///< one finger scrolls too
        bool scrollAsWheel = false; ///< vertical scroll steps inject wheel events
    };

    /// Attaches a handle with @p options to @p target and prints to @p sink.
    /// Only one printer records injected input at a time: the latest one
    /// created; the previous recorder is back when it is destroyed.
    InterpreterPrinter(QWidget *target, Sink sink, const Options &options);
    InterpreterPrinter(QWidget *target, Sink sink);
    ~InterpreterPrinter() override;

    /// Text put before every line from now on (for example the frame time).
    void setPrefix(const QString &prefix);
    /// The handle, for settings beyond the options.
    GestureHandle *handle() const;
    /// The lines of the input injected so far, in order, without prefix.
    QStringList injected() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    using Injector = void (*)(const NuvPlatform::InjectedInput &input);
    void connectSignals();
    void print(const QString &line) const;
    static void recordInjection(const NuvPlatform::InjectedInput &input);

    Sink m_sink;
    QString m_prefix;
    QStringList m_injected;
    GestureHandle *m_handle = nullptr;
    QPointer<QObject> m_watched;
    InterpreterPrinter *m_previousPrinter = nullptr;
    Injector m_previousInjector = nullptr;
};

} // namespace NuvTool
