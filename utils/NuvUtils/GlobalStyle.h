// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QFont>
#include <QString>

class QPainter;
class QWidget;

/**
 * GlobalStyle: the shared look of the application's widgets.
 *
 * The application's style sheets select on the widget property
 * "PropertyStyle_OrvantaCam"; applyCurrentStyle() sets it. Custom widgets
 * call applyWidgetPainter() from their paint event so that style-sheet
 * backgrounds and borders are drawn for them as for Qt's own widgets.
 *
 * There is one object, reached through getInstance(); it holds no data, so
 * copies are harmless and copy nothing.
 */
class NUVUTILS_EXPORT GlobalStyle {
public:
    /// The one object, created on first use (thread-safe) and destroyed at
    /// program exit.
    static GlobalStyle &getInstance();

    GlobalStyle(const GlobalStyle &other);
    GlobalStyle &operator=(const GlobalStyle &other);
    virtual ~GlobalStyle();

    /// Sets the style property of @p widget to @p style. With @p repolish the
    /// application style unpolishes and polishes the widget so that rules
    /// selecting on the property apply at once.
    void applyCurrentStyle(QWidget *widget, const QString &style, bool repolish);
    /// Gives @p widget the application font with @p pixelSize and @p weight.
    void applyCurrentFontSize(QWidget *widget, int pixelSize, QFont::Weight weight);
    /// Draws the style-sheet background and border of @p widget on
    /// @p painter (the PE_Widget primitive of the widget's style).
    void applyWidgetPainter(QPainter *painter, QWidget *widget);
    /// Does nothing on this platform; the widget is left unchanged.
    void disableOsFocusEffect(QWidget *widget);

private:
    GlobalStyle();
};
