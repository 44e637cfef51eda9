// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QMargins>
#include <QObject>

class QWidget;

/**
 * ClickShadowHandler: hides a popup-like widget when the user clicks in its
 * shadow margin, the transparent border a frameless widget keeps around its
 * visible body for its drop shadow. Made by NuvUtils::handleShadowClick().
 *
 * A mouse press, release or double click on the widget outside its body
 * (the widget's rectangle less @p shadow on each side; the body's edges
 * belong to the body) hides the widget. The widget still receives every
 * event.
 */
class NUVUTILS_EXPORT ClickShadowHandler : public QObject {
    Q_OBJECT
public:
    /// A child of @p widget; install it as the widget's event filter.
    ClickShadowHandler(QWidget *widget, QMargins shadow);
    ~ClickShadowHandler() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_widget = nullptr;
    QMargins m_shadow;
};
