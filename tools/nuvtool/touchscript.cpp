// SPDX-License-Identifier: MIT
#include "touchscript.h"

#include <QFile>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScreen>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <QtGui/private/qhighdpiscaling_p.h>
#include <qpa/qwindowsysteminterface.h>

#include <cmath>

namespace NuvTouchScript {

namespace {

// Bounds that keep hostile scripts from making Qt convert absurd numbers
// (huge coordinates overflow integer rounding) or hold absurd amounts.
constexpr double MaxCoordinate = 100000;
// Also announced to Qt as the capacity of the replay devices, so a parsed frame never exceeds what
// its device claims to support.
constexpr int MaxPointsPerFrame = 32;
constexpr int MaxTouchId = 1000000;
// About 35 years in milliseconds, which leaves ample room in 64 bits for adding the replayer's
// base time.
constexpr qint64 MaxTimeMs = qint64(1) << 40;
constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;

// Letters are case-sensitive. On failure the target keeps its old value.
bool parseState(const QString &text, Qt::TouchPointState *state)
{
    if (text == QLatin1String("P"))
        *state = Qt::TouchPointPressed;
    else if (text == QLatin1String("M"))
        *state = Qt::TouchPointMoved;
    else if (text == QLatin1String("S"))
        *state = Qt::TouchPointStationary;
    else if (text == QLatin1String("R"))
        *state = Qt::TouchPointReleased;
    else
        return false;
    return true;
}

bool parseCoordinate(const QString &text, double *value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value) && std::abs(*value) <= MaxCoordinate;
}

// One point "<id>:<state>:<x>,<y>"; an empty return means success.
QString parsePoint(const QString &token, TouchPointRecord *point)
{
    // Empty parts are kept, so "0:P:" still counts three parts and fails later with the more exact
    // message about its position.
    const QStringList parts = token.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return QStringLiteral("point '%1' is not <id>:<state>:<x>,<y>").arg(token);
    bool ok = false;
    point->id = parts.at(0).toInt(&ok);
    if (!ok || point->id < 0 || point->id > MaxTouchId)
        return QStringLiteral("bad touch id '%1'").arg(parts.at(0));
    if (!parseState(parts.at(1), &point->state))
        return QStringLiteral("bad state '%1' (P, M, S or R)").arg(parts.at(1));
    const QStringList xy = parts.at(2).split(QLatin1Char(','));
    double x = 0;
    double y = 0;
    // The size is tested first because at(1) on a shorter list would be out of range.
    if (xy.size() != 2 || !parseCoordinate(xy.at(0), &x) || !parseCoordinate(xy.at(1), &y))
        return QStringLiteral("bad position '%1'").arg(parts.at(2));
    point->pos = QPointF(x, y);
    return QString();
}

// Checks a frame against the fingers that are down before it and updates
// them; an empty return means the frame is consistent.
QString checkFingers(const TouchFrame &frame, QSet<int> *down)
{
    // Two sets are compared: the ids met in this frame and those down before it. If 0 and 1 are
    // down, a frame with only "0:M:5,5" fails because 1 is missing. A finger that lifts must
    // appear once more with R and be absent afterwards.
    QSet<int> seen;
    for (const TouchPointRecord &p : frame.points) {
        // This also rules out pressing and releasing one id within the same frame.
        if (seen.contains(p.id))
            return QStringLiteral("touch id %1 appears twice").arg(p.id);
        seen.insert(p.id);
        if (p.state == Qt::TouchPointPressed && down->contains(p.id))
            return QStringLiteral("touch id %1 pressed while already down").arg(p.id);
        if (p.state != Qt::TouchPointPressed && !down->contains(p.id))
            return QStringLiteral("touch id %1 is not down").arg(p.id);
    }
    for (int id : qAsConst(*down)) {
        if (!seen.contains(id))
            return QStringLiteral("touch id %1 is down but missing from the frame").arg(id);
    }
    // Updating waits until every check has passed. Doing it in the first loop would make newly
    // pressed ids look as if they had been down before, and a rejected frame would leave the set
    // half changed.
    for (const TouchPointRecord &p : frame.points) {
        if (p.state == Qt::TouchPointPressed)
            down->insert(p.id);
        else if (p.state == Qt::TouchPointReleased)
            down->remove(p.id);
    }
    return QString();
}

// One frame line; an empty return means success.
QString parseFrame(const QStringList &tokens, TouchFrame *frame)
{
    bool ok = false;
    // The caller passes at least one token, since it skips blank lines. first() relies on that.
    frame->timeMs = tokens.first().toLongLong(&ok);
    if (!ok || frame->timeMs < 0 || frame->timeMs > MaxTimeMs)
        return QStringLiteral("bad time stamp '%1'").arg(tokens.first());
    if (tokens.size() < 2)
        return QStringLiteral("a frame needs at least one touch point");
    // The first token is the time stamp, so it is not counted as a point.
    if (tokens.size() - 1 > MaxPointsPerFrame)
        return QStringLiteral("more than %1 touch points").arg(MaxPointsPerFrame);
    for (int i = 1; i < tokens.size(); ++i) {
        TouchPointRecord point;
        const QString fault = parsePoint(tokens.at(i), &point);
        if (!fault.isEmpty())
            return fault;
        // Points read before a faulty one remain in the frame. The caller drops the whole frame on
        // a fault.
        frame->points.append(point);
    }
    return QString();
}

bool parseDevice(const QStringList &tokens, DeviceType *type)
{
    if (tokens.size() != 2)
        return false;
    if (tokens.at(1) == QLatin1String("touchscreen"))
        *type = DeviceType::TouchScreen;
    else if (tokens.at(1) == QLatin1String("touchpad"))
        *type = DeviceType::TouchPad;
    else
        return false;
    return true;
}

// The shortest text that reads back as the same double: a recorded
// position survives any number of round trips.
QString number(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// Works line by line: strip the comment, split into tokens, then read either the device line or a
// frame. Each frame passes its syntax check, the time check and the finger check in that order,
// and the first fault ends the parse.
TouchScript parseTouchScript(const QByteArray &text, QString *error)
{
    TouchScript script;
    // Lives across all frames, because whether a state is valid depends on the frames before it.
    QSet<int> down;
    bool first = true;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QString line = QString::fromUtf8(lines.at(i));
        // A comment may also follow a frame on the same line.
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        // Splitting on any white space also drops the carriage return of files with CRLF line
        // ends.
        const QStringList tokens
            = line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        // Skipped lines leave the first flag alone, so comments may stand above the device line.
        if (tokens.isEmpty())
            continue;
        QString fault;
        // After any accepted line the flag is down, so a second device line is refused with the
        // same message as a late one.
        if (tokens.first() == QLatin1String("device")) {
            if (!first)
                fault = QStringLiteral("the device line must come first");
            else if (!parseDevice(tokens, &script.device))
                fault = QStringLiteral("device must be 'touchscreen' or 'touchpad'");
        } else {
            TouchFrame frame;
            frame.line = i + 1;
            fault = parseFrame(tokens, &frame);
            // Equal time stamps pass. Only a step backwards is a fault.
            if (fault.isEmpty() && !script.frames.isEmpty()
                && frame.timeMs < script.frames.last().timeMs)
                fault = QStringLiteral("time stamp %1 is before the previous frame's")
                            .arg(frame.timeMs);
            // Must come after the other checks, as it changes the set of fingers when it succeeds.
            if (fault.isEmpty())
                fault = checkFingers(frame, &down);
            if (fault.isEmpty())
                script.frames.append(frame);
        }
        if (!fault.isEmpty()) {
            if (error)
                *error = QStringLiteral("line %1: %2").arg(i + 1).arg(fault);
            return TouchScript();
        }
        first = false;
    }
    // An empty text is a valid script without frames, so the cleared error is what tells it from a
    // failed parse.
    if (error)
        error->clear();
    return script;
}

TouchScript readTouchScript(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return TouchScript();
    }
    // Tested before reading, so an oversized file is refused without loading it into memory.
    if (file.size() > MaxFileBytes) {
        if (error)
            *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(MaxFileBytes);
        return TouchScript();
    }
    return parseTouchScript(file.read(MaxFileBytes + 1), error);
}

QChar stateLetter(Qt::TouchPointState state)
{
    switch (state) {
    case Qt::TouchPointPressed:
        return QLatin1Char('P');
    case Qt::TouchPointMoved:
        return QLatin1Char('M');
    case Qt::TouchPointReleased:
        return QLatin1Char('R');
    // Stationary and any state without a letter of its own are written as S.
    default:
        return QLatin1Char('S');
    }
}

// Writes what parseFrame() reads: time 16 with id 0 moved to (110, 200) gives "16 0:M:110,200".
// The frame's source line number is not written.
QString formatFrame(const TouchFrame &frame)
{
    QString line = QString::number(frame.timeMs);
    for (const TouchPointRecord &p : frame.points) {
        line += QStringLiteral(" %1:%2:%3,%4")
                    .arg(p.id)
                    .arg(stateLetter(p.state))
                    .arg(number(p.pos.x()), number(p.pos.y()));
    }
    return line;
}

QByteArray formatTouchScript(const TouchScript &script)
{
    // The device line is written even for the default type, so the text says what it replays on.
    QByteArray text
        = script.device == DeviceType::TouchPad ? "device touchpad\n" : "device touchscreen\n";
    for (const TouchFrame &frame : script.frames)
        text += formatFrame(frame).toUtf8() + '\n';
    return text;
}

bool writeTouchScript(const QString &path, const TouchScript &script, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.write(formatTouchScript(script));
    // QSaveFile remembers a failed write and makes commit() fail, so this one test covers the
    // write above too. Until it succeeds the old file stays in place.
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

TouchReplayer::TouchReplayer(QWidget *widget)
    : m_widget(widget)
{
}

TouchDevice *TouchReplayer::device(DeviceType type)
{
    static TouchDevice *screen = nullptr;
    static TouchDevice *pad = nullptr;
    // A reference to the static pointer, so that creating the device below also fills the cache
    // for later calls.
    TouchDevice *&slot = type == DeviceType::TouchPad ? pad : screen;
    if (slot)
        return slot;
    const QString name = type == DeviceType::TouchPad ? QStringLiteral("touch script pad")
                                                      : QStringLiteral("touch script screen");
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Distinct system ids: Qt 6 tells devices apart by them.
    slot = new QPointingDevice(name, type == DeviceType::TouchPad ? 0x7001 : 0x7000, type,
        QPointingDevice::PointerType::Finger,
        QInputDevice::Capability::Position | QInputDevice::Capability::Area, MaxPointsPerFrame, 0);
    QWindowSystemInterface::registerInputDevice(slot);
#else
    slot = new QTouchDevice;
    slot->setType(type);
    slot->setName(name);
    slot->setCapabilities(QTouchDevice::Position | QTouchDevice::Area);
    slot->setMaximumTouchPoints(MaxPointsPerFrame);
    QWindowSystemInterface::registerTouchDevice(slot);
#endif
    return slot;
}

bool TouchReplayer::play(const TouchFrame &frame, DeviceType type)
{
    // The native window exists only once the top-level widget has been created, normally by
    // showing it. Events are addressed to that window, so without one there is nowhere to send
    // them.
    if (!m_widget || !m_widget->window()->windowHandle())
        return false;
    QWindow *window = m_widget->window()->windowHandle();
    // Taken anew for each frame, so the touches follow a widget that moves during the replay.
    const QPoint origin = m_widget->mapToGlobal(QPoint(0, 0));
    QList<QWindowSystemInterface::TouchPoint> points;
    for (const TouchPointRecord &rec : frame.points) {
        QWindowSystemInterface::TouchPoint p;
        p.id = rec.id;
        // Qt 6 keeps the state as QEventPoint::State, with the same values.
        p.state = decltype(p.state)(rec.state);
        p.pressure = rec.state == Qt::TouchPointReleased ? 0 : 1;
        // Qt takes the centre of the area as the touch position. With the widget at (300, 200) and
        // a point at (10, 20), the unit square is centred on (310, 220) in global coordinates.
        QRectF area(0, 0, 1, 1);
        area.moveCenter(QPointF(origin) + rec.pos);
        // The window system interface expects native pixels, as a platform plugin would send.
        // Without the conversion, touches would land elsewhere under high-DPI scaling.
        p.area = QHighDpi::toNativePixels(area, window);
        if (const QScreen *screen = window->screen()) {
            // The normalized position is the share of the screen's width and height. It uses the
            // area before conversion, because the screen geometry is in the same
            // device-independent pixels. The lower bound of 1 avoids dividing by zero.
            const QRectF g = screen->geometry();
            p.normalPosition = QPointF((area.center().x() - g.x()) / qMax(1.0, g.width()),
                (area.center().y() - g.y()) / qMax(1.0, g.height()));
        }
        points.append(p);
    }
    // The result tells whether a widget accepted the event, not whether it
    // was delivered.
    QWindowSystemInterface::handleTouchEvent<QWindowSystemInterface::SynchronousDelivery>(
        window, ulong(m_base + frame.timeMs), device(type), points);
    return true;
}

// Frames depend on the fingers left down by earlier ones, so they go out strictly in order. Replay
// stops at the first that cannot be delivered. Those already sent are not undone.
bool TouchReplayer::playAll(const TouchScript &script,
    const std::function<void(int index, const TouchFrame &frame)> &beforeFrame)
{
    for (int i = 0; i < script.frames.size(); ++i) {
        // The callback runs before the window check in play(), so it may still show the widget in
        // time for the first frame.
        if (beforeFrame)
            beforeFrame(i, script.frames.at(i));
        if (!play(script.frames.at(i), script.device))
            return false;
    }
    return true;
}

} // namespace NuvTouchScript
