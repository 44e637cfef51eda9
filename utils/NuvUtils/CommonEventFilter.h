// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QEvent>
#include <QObject>
#include <QVector>

#include <functional>
#include <initializer_list>

/**
 * CommonEventFilter: tells, through eventTriggred(), when a watched widget
 * receives an event of chosen types that a callback accepts, so a one-off
 * event hook needs no subclass.
 *
 * The filter becomes a child of @p target. It installs itself nowhere: call
 * installEventFilter() with it on the widgets to watch. Only widgets are
 * looked at, and no event is ever consumed. An empty callback counts as one
 * that returns false.
 *
 *     auto *f = new CommonEventFilter(button, QEvent::Enter,
 *         [](QEvent *) { return true; });
 *     button->installEventFilter(f);
 *     connect(f, &CommonEventFilter::eventTriggred, ...);
 */
class NUVUTILS_EXPORT CommonEventFilter : public QObject {
    Q_OBJECT
public:
    /// Watches for one event type; the filter is also scheduled for
    /// deletion when @p target is destroyed.
    CommonEventFilter(QObject *target, QEvent::Type type, std::function<bool(QEvent *)> callback);
    /// Watches for the listed event types.
    CommonEventFilter(QObject *target, std::initializer_list<QEvent::Type> types,
        std::function<bool(QEvent *)> callback);
    ~CommonEventFilter() override;

Q_SIGNALS:
    /// A watched widget received a listed event that the callback accepted;
    /// @p targetObject is the target named at construction.
    void eventTriggred(QObject *targetObject);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QObject *m_target = nullptr;
    QVector<QEvent::Type> m_types;
    std::function<bool(QEvent *)> m_callback;
};
