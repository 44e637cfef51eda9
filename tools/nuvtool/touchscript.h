// SPDX-License-Identifier: MIT
//
// Touch scripts: touches recorded or written by hand, replayed onto a
// widget as real touch events.
//
// The format is UTF-8 text, one frame per line:
//
//     # a comment; blank lines are ignored
//     device touchscreen            (optional first line; or "device touchpad")
//     0   0:P:100,200 1:P:160,200
//     16  0:M:110,200 1:S:160,200
//     32  0:R:120,200 1:R:160,200
//
// A frame is "<time-ms> <point> [<point> ...]", a point
// "<id>:<state>:<x>,<y>" with the state P (pressed), M (moved),
// S (stationary) or R (released), the position in widget pixels (decimals
// allowed). Time stamps never decrease. Each frame lists every finger that
// is down, as QTouchEvent does.
#pragma once

#include <QPointF>
#include <QString>
#include <QTouchEvent>
#include <QVector>

#include <functional>

class QWidget;

namespace NuvTouchScript {

// The touch device class and its type enum: QTouchDevice on Qt 5,
// QPointingDevice (with QInputDevice's type) on Qt 6. Both take
// DeviceType::TouchScreen and DeviceType::TouchPad.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using TouchDevice = QPointingDevice;
using DeviceType = QInputDevice::DeviceType;
#else
using TouchDevice = QTouchDevice;
using DeviceType = QTouchDevice::DeviceType;
#endif

struct TouchPointRecord {
    int id = 0;
    Qt::TouchPointState state = Qt::TouchPointPressed;
    QPointF pos; ///< in the widget's coordinates
};

struct TouchFrame {
    qint64 timeMs = 0;
    QVector<TouchPointRecord> points;
    int line = 0; ///< line of the script it was read from (0: not read)
};

struct TouchScript {
    DeviceType device = DeviceType::TouchScreen;
    QVector<TouchFrame> frames;
};

/// Parses script text. On a fault returns an empty script and sets
/// @p error to "line N: what is wrong".
TouchScript parseTouchScript(const QByteArray &text, QString *error);
/// Reads a script file; errors as parseTouchScript(), or a file error.
TouchScript readTouchScript(const QString &path, QString *error);
/// The script as text in the format above.
QByteArray formatTouchScript(const TouchScript &script);
/// Writes the script to @p path, replacing the file only when all was
/// written. Returns false with @p error set on failure.
bool writeTouchScript(const QString &path, const TouchScript &script, QString *error);

/// One line of the format for one frame (without the newline).
QString formatFrame(const TouchFrame &frame);
/// The letter of a state (P, M, S, R).
QChar stateLetter(Qt::TouchPointState state);

/// Delivers scripts to a shown widget as touch events of a touch device of
/// the script's type, through the window system interface: Qt's event
/// delivery and gesture manager see them as they see a real touch screen.
/// Delivery is synchronous; event time stamps are the script's times plus
/// a base the caller chooses, so replay never waits for real time.
class TouchReplayer {
public:
    explicit TouchReplayer(QWidget *widget);

    /// Time stamp of a frame at time 0 (milliseconds).
    void setBaseTimestamp(qint64 base) { m_base = base; }
    /// Delivers one frame; returns false when the widget has no window.
    bool play(const TouchFrame &frame, DeviceType device);
    /// Delivers every frame in order; @p beforeFrame (may be empty) runs
    /// before each, with the frame's index. Returns false when a frame could
    /// not be delivered.
    bool playAll(const TouchScript &script,
        const std::function<void(int index, const TouchFrame &frame)> &beforeFrame = {});

    /// The registered touch device of a type (made once per process).
    static TouchDevice *device(DeviceType type);

private:
    QWidget *m_widget;
    qint64 m_base = 0;
};

} // namespace NuvTouchScript
