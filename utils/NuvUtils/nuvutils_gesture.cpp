// SPDX-License-Identifier: MIT
#include "nuvutils.h"

#include "ClickShadowHandler.h"

#include <QWidget>

void NuvUtils::handleShadowClick(QWidget *widget, QMargins shadow)
{
    // Without a widget there is nothing to hide, and a handler without a
    // parent would never be freed.
    if (!widget)
        return;
    widget->installEventFilter(new ClickShadowHandler(widget, shadow));
}
