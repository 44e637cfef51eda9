// SPDX-License-Identifier: MIT
#include "CommonEventFilter.h"

CommonEventFilter::CommonEventFilter(
    QObject *target, QEvent::Type type, std::function<bool(QEvent *)> callback)
    : QObject(target)
    , m_target(target)
    , m_types { type }
    , m_callback(std::move(callback))
{
    // The target, as parent, already deletes this filter; the connection matters only if the
    // filter has since been given another parent.
    if (target)
        connect(target, &QObject::destroyed, this, &QObject::deleteLater);
}

CommonEventFilter::CommonEventFilter(QObject *target, std::initializer_list<QEvent::Type> types,
    std::function<bool(QEvent *)> callback)
    : QObject(target)
    , m_target(target)
    , m_types(types)
    , m_callback(std::move(callback))
{
}

CommonEventFilter::~CommonEventFilter() = default;

bool CommonEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Short-circuit order matters: the callback runs only for listed types, and testing it first
    // avoids the exception that calling an empty std::function throws. Directly connected slots
    // run before the widget handles the event.
    if (watched && watched->isWidgetType() && m_types.contains(event->type()) && m_callback
        && m_callback(event))
        emit eventTriggred(m_target);
    return QObject::eventFilter(watched, event);
}
