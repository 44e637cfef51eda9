// SPDX-License-Identifier: MIT
#include "ClickShadowHandler.h"

#include "nuvgesturetouch_p.h"

#include <QMouseEvent>
#include <QWidget>

ClickShadowHandler::ClickShadowHandler(QWidget *widget, QMargins shadow)
    : QObject(widget)
    , m_widget(widget)
    , m_shadow(shadow)
{
}

ClickShadowHandler::~ClickShadowHandler() = default;

bool ClickShadowHandler::eventFilter(QObject *watched, QEvent *event)
{
    if (m_widget && watched == m_widget
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease
            || event->type() == QEvent::MouseButtonDblClick)) {
        if (const auto *mouse = dynamic_cast<const QMouseEvent *>(event)) {
            // Truncated, as QMouseEvent::globalPos() does on Qt 5.
            const QPointF global = NuvGestureTouch::globalPosition(*mouse);
            const QPoint local = m_widget->mapFromGlobal(QPoint(int(global.x()), int(global.y())));
            const QRect body = m_widget->rect().adjusted(
                m_shadow.left(), m_shadow.top(), -m_shadow.right(), -m_shadow.bottom());
            if (!body.contains(local))
                m_widget->hide();
        }
    }
    return QObject::eventFilter(watched, event);
}
