// SPDX-License-Identifier: MIT
#include "GlobalStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QVariant>
#include <QWidget>

namespace {
// Has to match the selectors in the style sheets letter for letter; a mismatch raises no error,
// the rules simply stop applying.
const char kStyleProperty[] = "PropertyStyle_OrvantaCam";
}

GlobalStyle &GlobalStyle::getInstance()
{
    static GlobalStyle instance;
    return instance;
}

GlobalStyle::GlobalStyle() = default;
GlobalStyle::GlobalStyle(const GlobalStyle &) { }
GlobalStyle &GlobalStyle::operator=(const GlobalStyle &)
{
    return *this;
}
GlobalStyle::~GlobalStyle() = default;

void GlobalStyle::applyCurrentStyle(QWidget *widget, const QString &style, bool repolish)
{
    if (!widget)
        return;
    // Without a repolish the value is only stored, which is enough for a widget not yet shown, as
    // Qt polishes it before its first show.
    widget->setProperty(kStyleProperty, style);
    if (repolish) {
        // Style sheets evaluate property selectors only when a widget is
        // polished, so a changed property needs a fresh polish to show.
        QStyle *appStyle = QApplication::style();
        appStyle->unpolish(widget);
        appStyle->polish(widget);
    }
}

void GlobalStyle::applyCurrentFontSize(QWidget *widget, int pixelSize, QFont::Weight weight)
{
    if (!widget)
        return;
    // Starts from the application font, so family and other traits set on the widget earlier are
    // replaced too. Qt ignores a pixel size of zero or less with a warning.
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    widget->setFont(font);
}

void GlobalStyle::applyWidgetPainter(QPainter *painter, QWidget *widget)
{
    if (!painter || !widget)
        return;
    QStyleOption option(1, QStyleOption::SO_Default);
    // Copies the widget's rectangle, palette and state into the option, so that rules for states
    // such as disabled or hover can match.
    option.initFrom(widget);
    widget->style()->drawPrimitive(QStyle::PE_Widget, &option, painter, widget);
}

void GlobalStyle::disableOsFocusEffect(QWidget *widget)
{
    Q_UNUSED(widget)
}
