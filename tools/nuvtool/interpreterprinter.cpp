// SPDX-License-Identifier: MIT
#include "interpreterprinter.h"

#include <gesturehandle.h>
#include <nuvgesturetouch_p.h>
#include <platform/nuvplatform_p.h>

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QWidget>

namespace NuvTool {

namespace {

// The printer that records injected input; the injector seam is a plain
// function, so it finds its printer here.
InterpreterPrinter *s_current = nullptr;

// Ten significant digits hide binary rounding noise and drop trailing zeros: 12.0 prints as "12"
// and 0.1 + 0.2 as "0.3". A value needing more digits before the point switches to exponent form,
// so 1e10 prints as "1e+10".
QString number(double value)
{
    return QString::number(value, 'g', 10);
}

QString point(const QPointF &p)
{
    return QStringLiteral("(%1,%2)").arg(number(p.x()), number(p.y()));
}

QString boolean(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A button without a name here is shown by its Qt flag in hex, so Qt::BackButton gives "button
// 0x8" and no two buttons share a text.
QString buttonName(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return QStringLiteral("left");
    case Qt::RightButton:
        return QStringLiteral("right");
    case Qt::MiddleButton:
        return QStringLiteral("middle");
    default:
        return QStringLiteral("button 0x%1").arg(int(button), 0, 16);
    }
}

// The default branch stands for a move because eventFilter() passes in only the four mouse types.
// A move names no button, since Qt reports Qt::NoButton for it.
QString mouseLine(const QMouseEvent *e)
{
    QString kind;
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        kind = QStringLiteral("press ") + buttonName(e->button());
        break;
    case QEvent::MouseButtonRelease:
        kind = QStringLiteral("release ") + buttonName(e->button());
        break;
    case QEvent::MouseButtonDblClick:
        kind = QStringLiteral("double click ") + buttonName(e->button());
        break;
    default:
        kind = QStringLiteral("move");
        break;
    }
    QString line = QStringLiteral("target: %1 %2").arg(kind, point(NuvGestureTouch::position(*e)));
    if (NuvPlatform::isTouchMouseSource(e->source()))
        line += QStringLiteral(" touch-made");
    return line;
}

} // namespace

InterpreterPrinter::InterpreterPrinter(QWidget *target, Sink sink)
    : InterpreterPrinter(target, std::move(sink), Options())
{
}

// The handle is a QObject child of the printer, so it is deleted with it and needs no delete in
// the destructor.
InterpreterPrinter::InterpreterPrinter(QWidget *target, Sink sink, const Options &options)
    : m_sink(std::move(sink))
    , m_handle(new GestureHandle(this))
{
    // Each printer remembers its predecessor, which makes a linked list with s_current at its
    // head. With a second printer the saved injector is recordInjection() itself, so restoring it
    // keeps recording and s_current decides who receives the lines.
    m_previousPrinter = s_current;
    m_previousInjector = NuvPlatform::setInputInjector(&InterpreterPrinter::recordInjection);
    s_current = this;
    if (target) {
        // Installed before the handle's filter, so it runs after it and sees
        // only what the handle lets through to the widget.
        auto *area = qobject_cast<QAbstractScrollArea *>(target);
        // A scroll area gets its mouse events on the viewport, not on the area itself, so the
        // filter has to sit there.
        m_watched = area ? static_cast<QObject *>(area->viewport()) : target;
        if (m_watched)
            m_watched->installEventFilter(this);
    }
    m_handle->setSingleScroll(options.singleScroll);
    m_handle->setScrollAsWheel(options.scrollAsWheel);
    m_handle->setTarget(target, options.handleMouse, options.mouseInMultiTouch);
    // Connected last: a signal emitted while setTarget() runs is not printed.
    connectSignals();
}

InterpreterPrinter::~InterpreterPrinter()
{
    // The newest printer undoes its own constructor: the predecessor becomes current again and the
    // injector found at construction is put back.
    if (s_current == this) {
        s_current = m_previousPrinter;
        NuvPlatform::setInputInjector(m_previousInjector);
        return;
    }
    // Destroyed out of order: the printer created after this one takes over
    // what this one would have restored.
    for (InterpreterPrinter *p = s_current; p; p = p->m_previousPrinter) {
        // With A, B and C created in that order, destroying B first makes C point to A and take
        // over the injector B had saved. Otherwise C would later make the deleted B current. The
        // installed injector stays as it is, because C is still recording.
        if (p->m_previousPrinter == this) {
            p->m_previousPrinter = m_previousPrinter;
            p->m_previousInjector = m_previousInjector;
            break;
        }
    }
}

// Applies when a line is printed, so lines already printed or recorded keep their text.
void InterpreterPrinter::setPrefix(const QString &prefix)
{
    m_prefix = prefix;
}

// The printer keeps ownership; callers must not delete the handle or use it after the printer is
// gone.
GestureHandle *InterpreterPrinter::handle() const
{
    return m_handle;
}

// An empty sink drops the line, while recordInjection() still stores what was injected.
void InterpreterPrinter::print(const QString &line) const
{
    if (m_sink)
        m_sink(m_prefix + line);
}

// Returns the list as it stands now; later injections do not show in it. Input that arrived while
// a newer printer was current is in that printer's list instead.
QStringList InterpreterPrinter::injected() const
{
    return m_injected;
}

// Static, so that it fits the plain function pointer; it reaches the object through s_current. The
// line is stored without the prefix, which print() adds only for the sink.
void InterpreterPrinter::recordInjection(const NuvPlatform::InjectedInput &input)
{
    if (!s_current)
        return;
    QString line;
    switch (input.kind) {
    case NuvPlatform::InjectedInput::RightClick:
        line = QStringLiteral("interpreter: inject right click at the cursor");
        break;
    case NuvPlatform::InjectedInput::Wheel:
        line = QStringLiteral("interpreter: inject wheel %1 units at the cursor").arg(input.units);
        break;
    }
    s_current->m_injected << line;
    s_current->print(line);
}

bool InterpreterPrinter::eventFilter(QObject *watched, QEvent *event)
{
    // m_watched is a QPointer and turns null when the widget is destroyed, so a new object at the
    // same address is not taken for the old target.
    if (watched == m_watched) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            print(mouseLine(static_cast<QMouseEvent *>(event)));
            break;
        default:
            break;
        }
    }
    // False lets the event go on to the widget: the printer observes and must not change what the
    // widget receives.
    return false;
}

void InterpreterPrinter::connectSignals()
{
    // These lambdas capture by value because the connections keep copies long after this method
    // returns. Only the name pointer is shared, so it must be a string literal. Passing this as
    // the context object to connect() ends each connection when the printer is destroyed.
    const auto say = [this](const QString &text) { print(QStringLiteral("interpreter: ") + text); };
    const auto scroll = [say](const char *name) {
        return [say, name](double delta, bool isBegin, const QPointF &start) {
            say(QStringLiteral("%1 delta=%2 isBegin=%3 startPost=%4")
                    .arg(QLatin1String(name), number(delta), boolean(isBegin), point(start)));
        };
    };
    GestureHandle *h = m_handle;
    using G = GestureHandle;
    connect(h, &G::horizontalScrolled, this, scroll("horizontalScrolled"));
    connect(h, &G::viewHorizontalScrolled, this, scroll("viewHorizontalScrolled"));
    connect(h, &G::verticalScrolled, this, scroll("verticalScrolled"));
    connect(h, &G::viewVerticalScrolled, this, scroll("viewVerticalScrolled"));
    // The integer arguments are filled in one arg() call at a time, as the form of arg() that
    // takes several values at once accepts only strings. viewGestureResized can use that form
    // because number() has already made strings.
    connect(h, &G::gestureResized, this,
        [say](int dx1, int dy1, int dx2, int dy2, const QPoint &start) {
            say(QStringLiteral("gestureResized dx1=%1 dy1=%2 dx2=%3 dy2=%4 startPoint=%5")
                    .arg(dx1)
                    .arg(dy1)
                    .arg(dx2)
                    .arg(dy2)
                    .arg(point(start)));
        });
    connect(h, &G::viewGestureResized, this,
        [say](double dx1, double dy1, double dx2, double dy2, const QPointF &start) {
            say(QStringLiteral("viewGestureResized dx1=%1 dy1=%2 dx2=%3 dy2=%4 startPoint=%5")
                    .arg(number(dx1), number(dy1), number(dx2), number(dy2), point(start)));
        });
    connect(h, &G::gestureReiszeEnd, this, [say] { say(QStringLiteral("gestureReiszeEnd")); });
    connect(h, &G::scrollStayed, this, [say](bool horizontal) {
        say(QStringLiteral("scrollStayed isHorizantal=%1").arg(boolean(horizontal)));
    });
    connect(h, &G::scrollFinished, this, [say](bool horizontal) {
        say(QStringLiteral("scrollFinished isHorizantal=%1").arg(boolean(horizontal)));
    });
    connect(h, &G::doubleClicked, this, [say] { say(QStringLiteral("doubleClicked")); });
    connect(h, &G::pressCanceled, this, [say] { say(QStringLiteral("pressCanceled")); });
    connect(h, &G::maxTouchCountChanged, this,
        [say](int n) { say(QStringLiteral("maxTouchCountChanged count=%1").arg(n)); });
    connect(h, &G::rightButtonAboutToBeClick, this,
        [say] { say(QStringLiteral("rightButtonAboutToBeClick")); });
    connect(h, &G::touchPointCountChanged, this,
        [say](int n) { say(QStringLiteral("touchPointCountChanged count=%1").arg(n)); });
}

} // namespace NuvTool
