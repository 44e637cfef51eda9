// SPDX-License-Identifier: MIT
//
// NuvTest::TouchFeeder: turns touch-script frames into QTouchEvents with
// start, last and current positions, the way Qt fills them for a real
// sequence, to feed a gesture recogniser directly. Screen positions are the
// widget positions shifted by screenOffset, so a mix-up between the two
// shows.
//
// NuvTest::ScreenTouches: the same frames sent to a shown widget through the
// window system, as a touch screen sends them.
#pragma once

#include "touchscript.h"

#include <nuvgesturetouch_p.h>

#include <QCoreApplication>
#include <QGestureRecognizer>
#include <QMap>
#include <QStringList>
#include <QTouchEvent>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#include <QtGui/private/qeventpoint_p.h>
#endif

#include <memory>

namespace NuvTest {

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// QTouchEvent keeps its target for the gesture manager's use alone.
class TargetedTouchEvent : public QTouchEvent {
public:
    TargetedTouchEvent(QEvent::Type type, const QPointingDevice *device,
        const QList<QTouchEvent::TouchPoint> &points, QObject *target)
        : QTouchEvent(type, device, Qt::NoModifier, points)
    {
        m_target = target;
    }
};

/// A touch event as Qt delivers it to a recogniser, with its target set.
inline std::unique_ptr<QTouchEvent> touchEvent(QEvent::Type type,
    NuvTouchScript::TouchDevice *device, const QList<QTouchEvent::TouchPoint> &points = {},
    ulong timestamp = 0, QObject *target = nullptr)
{
    auto e = std::make_unique<TargetedTouchEvent>(type, device, points, target);
    e->setTimestamp(timestamp);
    return e;
}

/// A touch point as Qt fills it within a sequence: its widget position,
/// where it started and where it was at the last event, and the screen
/// positions those have with the widget at @p screenOffset.
inline QTouchEvent::TouchPoint touchPoint(int id, Qt::TouchPointState state, const QPointF &pos,
    const QPointF &startPos, const QPointF &lastPos, const QPointF &screenOffset)
{
    // Qt 6 derives the local start and last positions from the global ones.
    QEventPoint p(id, QEventPoint::State(state), pos, pos + screenOffset);
    QMutableEventPoint::setPosition(p, pos);
    QMutableEventPoint::setGlobalPressPosition(p, startPos + screenOffset);
    QMutableEventPoint::setGlobalLastPosition(p, lastPos + screenOffset);
    return p;
}

/// Marks @p event as the copy a window receives.
inline void setWindow(QTouchEvent *event, QWindow *window)
{
    for (qsizetype i = 0; i < event->pointCount(); ++i)
        QMutableEventPoint::setWindow(event->point(i), window);
}

/// A touch device of @p type for events made by hand (not registered).
inline std::unique_ptr<NuvTouchScript::TouchDevice> makeTouchDevice(NuvTouchScript::DeviceType type)
{
    return std::make_unique<QPointingDevice>(QStringLiteral("test device"),
        type == NuvTouchScript::DeviceType::TouchPad ? 0x7101 : 0x7100, type,
        QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0);
}
#else
inline std::unique_ptr<QTouchEvent> touchEvent(QEvent::Type type,
    NuvTouchScript::TouchDevice *device, const QList<QTouchEvent::TouchPoint> &points = {},
    ulong timestamp = 0, QObject *target = nullptr)
{
    Qt::TouchPointStates states;
    for (const QTouchEvent::TouchPoint &p : points)
        states |= p.state();
    auto e = std::make_unique<QTouchEvent>(type, device, Qt::NoModifier, states, points);
    e->setTimestamp(timestamp);
    e->setTarget(target);
    return e;
}

inline QTouchEvent::TouchPoint touchPoint(int id, Qt::TouchPointState state, const QPointF &pos,
    const QPointF &startPos, const QPointF &lastPos, const QPointF &screenOffset)
{
    QTouchEvent::TouchPoint p(id);
    p.setState(state);
    p.setPos(pos);
    p.setStartPos(startPos);
    p.setLastPos(lastPos);
    p.setScenePos(pos);
    p.setStartScenePos(startPos);
    p.setLastScenePos(lastPos);
    p.setScreenPos(pos + screenOffset);
    p.setStartScreenPos(startPos + screenOffset);
    p.setLastScreenPos(lastPos + screenOffset);
    return p;
}

inline void setWindow(QTouchEvent *event, QWindow *window)
{
    event->setWindow(window);
}

inline std::unique_ptr<NuvTouchScript::TouchDevice> makeTouchDevice(NuvTouchScript::DeviceType type)
{
    auto device = std::make_unique<QTouchDevice>();
    device->setType(type);
    return device;
}
#endif

class TouchFeeder {
public:
    QPointF screenOffset { 1000, 500 };
    qint64 baseTimestamp = 5000;

    std::unique_ptr<QTouchEvent> event(const NuvTouchScript::TouchFrame &frame,
        NuvTouchScript::TouchDevice *device, QObject *target)
    {
        QList<QTouchEvent::TouchPoint> points;
        bool anyDown = !m_points.isEmpty();
        bool allReleased = true;
        for (const NuvTouchScript::TouchPointRecord &rec : frame.points) {
            const QTouchEvent::TouchPoint old = m_points.value(rec.id);
            const bool pressed = rec.state == Qt::TouchPointPressed;
            const QTouchEvent::TouchPoint p = touchPoint(rec.id, rec.state, rec.pos,
                pressed ? rec.pos : NuvGestureTouch::pressPosition(old),
                pressed ? rec.pos : NuvGestureTouch::position(old), screenOffset);
            allReleased = allReleased && rec.state == Qt::TouchPointReleased;
            points << p;
            if (rec.state == Qt::TouchPointReleased)
                m_points.remove(rec.id);
            else
                m_points.insert(rec.id, p);
        }
        const QEvent::Type type = !anyDown ? QEvent::TouchBegin
            : allReleased                  ? QEvent::TouchEnd
                                           : QEvent::TouchUpdate;
        return touchEvent(type, device, points, ulong(baseTimestamp + frame.timeMs), target);
    }

private:
    QMap<int, QTouchEvent::TouchPoint> m_points;
};

/// Plays frames onto a shown widget through the window system interface
/// (Qt's touch delivery and gesture manager see a touch screen), @p stepMs
/// apart in the events' time stamps, and lets the event loop run after each
/// frame as it runs between a real screen's frames. Frames are written as
/// script lines without their time, separated by '|': "0:P:10,20 1:P:50,20".
/// The frames of all play() calls since the last cancel() form one script.
class ScreenTouches {
public:
    explicit ScreenTouches(QWidget *widget)
        : m_widget(widget)
        , m_replayer(widget)
    {
        // Time stamps never go back, not even from one test to the next.
        static qint64 base = 0;
        base += qint64(1) << 24;
        m_base = base;
        m_replayer.setBaseTimestamp(base);
    }

    void play(const QString &frames, int stepMs = 16)
    {
        for (const QString &frame : frames.split(QLatin1Char('|'))) {
            m_time += stepMs;
            m_text += QString::number(m_time) + QLatin1Char(' ') + frame + QLatin1Char('\n');
        }
        // Checked with the frames played before, which may have left
        // fingers down.
        QString error;
        const NuvTouchScript::TouchScript s
            = NuvTouchScript::parseTouchScript(m_text.toUtf8(), &error);
        if (!error.isEmpty())
            qFatal("bad touch frames in a test: %s", qPrintable(error));
        for (; m_played < s.frames.size(); ++m_played) {
            m_replayer.play(s.frames.at(m_played), NuvTouchScript::DeviceType::TouchScreen);
            QCoreApplication::processEvents();
        }
    }

    /// The system takes the touch (a TouchCancel for every finger down).
    void cancel()
    {
        m_time += 16;
        QWindowSystemInterface::handleTouchCancelEvent<QWindowSystemInterface::SynchronousDelivery>(
            m_widget->window()->windowHandle(), ulong(m_base + m_time),
            NuvTouchScript::TouchReplayer::device(NuvTouchScript::DeviceType::TouchScreen));
        m_text.clear();
        m_played = 0;
        QCoreApplication::processEvents();
    }

private:
    QWidget *m_widget;
    NuvTouchScript::TouchReplayer m_replayer;
    qint64 m_base = 0;
    qint64 m_time = 0;
    QString m_text;
    int m_played = 0;
};

/// One letter per result: M maybe, I ignore, T trigger, F finish, C cancel,
/// H the consume hint alone; '?' for anything else.
inline QString resultLetter(QGestureRecognizer::Result r)
{
    switch (int(r)) {
    case QGestureRecognizer::MayBeGesture:
        return QStringLiteral("M");
    case QGestureRecognizer::Ignore:
        return QStringLiteral("I");
    case QGestureRecognizer::TriggerGesture:
        return QStringLiteral("T");
    case QGestureRecognizer::FinishGesture:
        return QStringLiteral("F");
    case QGestureRecognizer::CancelGesture:
        return QStringLiteral("C");
    case QGestureRecognizer::ConsumeEventHint:
        return QStringLiteral("H");
    default:
        return QStringLiteral("?%1").arg(int(r), 0, 16);
    }
}

/// A script written on one line per table row: frames separated by '|'.
inline NuvTouchScript::TouchScript script(const QString &frames)
{
    QString error;
    QString text = frames;
    text.replace(QLatin1Char('|'), QLatin1Char('\n'));
    NuvTouchScript::TouchScript s = NuvTouchScript::parseTouchScript(text.toUtf8(), &error);
    if (!error.isEmpty())
        qFatal("bad script in a test table: %s", qPrintable(error));
    return s;
}

} // namespace NuvTest
