// SPDX-License-Identifier: MIT
//
// Helpers of the touch-interpreter tests: touch sequences written as text
// and turned into QTouchEvents with start, last and current positions, and
// a recorder that writes every signal of a GestureHandle as a short text.
//
// A sequence is frames separated by "|"; a frame is points "id:state:x,y"
// with state P (pressed), M (moved), S (stationary) or R (released) and the
// position in the target's coordinates. The first frame is a TouchBegin, a
// frame whose points are all released a TouchEnd, any other a TouchUpdate.
#pragma once

#include "touchfeeder.h"
#include "touchscript.h"
#include <gesturehandle.h>

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTouchEvent>
#include <QWidget>
#include <QtTest>

namespace NuvTest {

inline NuvTouchScript::TouchDevice *touchScreen()
{
    static NuvTouchScript::TouchDevice *device
        = QTest::createTouchDevice(NuvTouchScript::DeviceType::TouchScreen);
    return device;
}

inline Qt::TouchPointState touchState(QChar c)
{
    switch (c.toLatin1()) {
    case 'P':
        return Qt::TouchPointPressed;
    case 'S':
        return Qt::TouchPointStationary;
    case 'R':
        return Qt::TouchPointReleased;
    default:
        return Qt::TouchPointMoved;
    }
}

/// Sends the sequence @p script to @p target (see above). With @p begins
/// false, the script goes on with a sequence already begun: its first frame
/// is no TouchBegin. With @p restingKeepsOldLast, a resting finger's last
/// position stays where the finger was before its last move, as Qt 6 gives
/// it. Stops when a handler destroys the target.
inline void playTouches(
    QWidget *target, const QString &script, bool begins = true, bool restingKeepsOldLast = false)
{
    const QPointer<QWidget> alive(target);
    const QPointF offset = target->mapToGlobal(QPoint(0, 0));
    QHash<int, QPointF> start;
    QHash<int, QPointF> last;
    QHash<int, QPointF> beforeMove;
    const QStringList frames = script.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (int f = 0; f < frames.size() && alive; ++f) {
        QList<QTouchEvent::TouchPoint> points;
        bool allReleased = true;
        const QStringList words = frames.at(f).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &word : words) {
            const QStringList parts = word.split(QLatin1Char(':'));
            const QStringList xy = parts.value(2).split(QLatin1Char(','));
            const int id = parts.value(0).toInt();
            const Qt::TouchPointState state = touchState(parts.value(1).at(0));
            const QPointF pos(xy.value(0).toDouble(), xy.value(1).toDouble());
            if (state == Qt::TouchPointPressed || !start.contains(id)) {
                start.insert(id, pos);
                last.insert(id, pos);
            }
            const bool oldLast = restingKeepsOldLast && state == Qt::TouchPointStationary;
            const QTouchEvent::TouchPoint p = touchPoint(id, state, pos, start.value(id),
                oldLast ? beforeMove.value(id, last.value(id)) : last.value(id), offset);
            if (pos != last.value(id))
                beforeMove.insert(id, last.value(id));
            last.insert(id, pos);
            points << p;
            allReleased = allReleased && state == Qt::TouchPointReleased;
        }
        const QEvent::Type type = f == 0 && begins
            ? QEvent::TouchBegin
            : (allReleased ? QEvent::TouchEnd : QEvent::TouchUpdate);
        const auto event = touchEvent(type, touchScreen(), points, 0, target);
        QCoreApplication::sendEvent(target, event.get());
    }
}

/// Every signal of a handle, in order, as short texts: "h(31,begin)",
/// "v(-12)", "hv(15.5,begin)" (view), "resized(dx1,dy1,dx2,dy2)",
/// "viewResized(...)", "resizeEnd", "stayed(h)", "finished(v)",
/// "doubleClicked", "rightClick", "pressCanceled", and, when asked for,
/// "max(n)" and "fingers(n)".
class SignalLog {
public:
    explicit SignalLog(GestureHandle *handle, bool counts = false)
    {
        auto scroll = [this](const char *name) {
            return [this, name](double delta, bool isBegin, const QPointF &) {
                add(QStringLiteral("%1(%2%3)")
                        .arg(QLatin1String(name), QString::number(delta),
                            isBegin ? QStringLiteral(",begin") : QString()));
            };
        };
        auto axis = [](bool horizontal) {
            return horizontal ? QStringLiteral("h") : QStringLiteral("v");
        };
        using G = GestureHandle;
        QObject::connect(handle, &G::horizontalScrolled, handle, scroll("h"));
        QObject::connect(handle, &G::verticalScrolled, handle, scroll("v"));
        QObject::connect(handle, &G::viewHorizontalScrolled, handle, scroll("hv"));
        QObject::connect(handle, &G::viewVerticalScrolled, handle, scroll("vv"));
        QObject::connect(handle, &G::gestureResized, handle, [this](int a, int b, int c, int d) {
            add(QStringLiteral("resized(%1,%2,%3,%4)").arg(a).arg(b).arg(c).arg(d));
        });
        QObject::connect(
            handle, &G::viewGestureResized, handle, [this](double a, double b, double c, double d) {
                add(QStringLiteral("viewResized(%1,%2,%3,%4)").arg(a).arg(b).arg(c).arg(d));
            });
        QObject::connect(
            handle, &G::gestureReiszeEnd, handle, [this] { add(QStringLiteral("resizeEnd")); });
        QObject::connect(handle, &G::scrollStayed, handle,
            [this, axis](bool h) { add(QStringLiteral("stayed(%1)").arg(axis(h))); });
        QObject::connect(handle, &G::scrollFinished, handle,
            [this, axis](bool h) { add(QStringLiteral("finished(%1)").arg(axis(h))); });
        QObject::connect(
            handle, &G::doubleClicked, handle, [this] { add(QStringLiteral("doubleClicked")); });
        QObject::connect(
            handle, &G::pressCanceled, handle, [this] { add(QStringLiteral("pressCanceled")); });
        QObject::connect(handle, &G::rightButtonAboutToBeClick, handle,
            [this] { add(QStringLiteral("rightClick")); });
        if (counts) {
            QObject::connect(handle, &G::maxTouchCountChanged, handle,
                [this](int n) { add(QStringLiteral("max(%1)").arg(n)); });
            QObject::connect(handle, &G::touchPointCountChanged, handle,
                [this](int n) { add(QStringLiteral("fingers(%1)").arg(n)); });
        }
    }
    QStringList texts;

private:
    void add(const QString &text) { texts << text; }
};

} // namespace NuvTest
