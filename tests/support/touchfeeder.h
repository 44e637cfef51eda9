// SPDX-License-Identifier: MIT
//
// NuvTest::TouchFeeder: turns touch-script frames into QTouchEvents with
// start, last and current positions, the way Qt fills them for a real
// sequence, to feed a gesture recogniser directly. Screen positions are the
// widget positions shifted by screenOffset, so a mix-up between the two
// shows.
#pragma once

#include "touchscript.h"

#include <QGestureRecognizer>
#include <QMap>
#include <QStringList>
#include <QTouchEvent>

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
