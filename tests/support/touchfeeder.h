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

#include <QCoreApplication>
#include <QGestureRecognizer>
#include <QMap>
#include <QStringList>
#include <QTouchEvent>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <memory>

namespace NuvTest {

class TouchFeeder {
public:
    QPointF screenOffset { 1000, 500 };
    qint64 baseTimestamp = 5000;

    std::unique_ptr<QTouchEvent> event(
        const NuvTouchScript::TouchFrame &frame, QTouchDevice *device, QObject *target)
    {
        QList<QTouchEvent::TouchPoint> points;
        Qt::TouchPointStates states;
        bool anyDown = !m_points.isEmpty();
        bool allReleased = true;
        for (const NuvTouchScript::TouchPointRecord &rec : frame.points) {
            QTouchEvent::TouchPoint p = m_points.value(rec.id);
            if (rec.state == Qt::TouchPointPressed) {
                p = QTouchEvent::TouchPoint(rec.id);
                p.setStartPos(rec.pos);
                p.setStartScreenPos(rec.pos + screenOffset);
                p.setStartScenePos(rec.pos);
                p.setPos(rec.pos);
                p.setScreenPos(rec.pos + screenOffset);
                p.setScenePos(rec.pos);
            }
            p.setLastPos(p.pos());
            p.setLastScreenPos(p.screenPos());
            p.setLastScenePos(p.scenePos());
            p.setPos(rec.pos);
            p.setScreenPos(rec.pos + screenOffset);
            p.setScenePos(rec.pos);
            p.setState(rec.state);
            states |= rec.state;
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
        auto e = std::make_unique<QTouchEvent>(type, device, Qt::NoModifier, states, points);
        e->setTimestamp(ulong(baseTimestamp + frame.timeMs));
        e->setTarget(target);
        return e;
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
            m_replayer.play(s.frames.at(m_played), QTouchDevice::TouchScreen);
            QCoreApplication::processEvents();
        }
    }

    /// The system takes the touch (a TouchCancel for every finger down).
    void cancel()
    {
        m_time += 16;
        QWindowSystemInterface::handleTouchCancelEvent<QWindowSystemInterface::SynchronousDelivery>(
            m_widget->window()->windowHandle(), ulong(m_base + m_time),
            NuvTouchScript::TouchReplayer::device(QTouchDevice::TouchScreen));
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
