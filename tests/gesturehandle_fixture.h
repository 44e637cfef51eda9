// SPDX-License-Identifier: MIT
//
// What the touch-interpreter test programs share: a widget that writes down
// the mouse events it receives, system-made mouse events through the window,
// and a record of the input the handle injects instead of the system's.
#pragma once

#include "gesturehandle_testutil.h"

#include <platform/nuvplatform_p.h>

#include <QHash>
#include <QMouseEvent>
#include <QStringList>
#include <QVector>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

#include <functional>
#include <memory>

// Lists of event texts compare as one line each, so a failure shows both.
#define COMPARE_TEXTS(actual, expected)                                                            \
    QCOMPARE((actual).join(QLatin1String(", ")), QStringList(expected).join(QLatin1String(", ")))

namespace NuvTest {

// The inputs the handle injected (right clicks, wheel steps) since the last
// startRecordingInjections().
inline QVector<NuvPlatform::InjectedInput> s_injected;

inline void recordInjection(const NuvPlatform::InjectedInput &input)
{
    s_injected << input;
}

inline void startRecordingInjections()
{
    s_injected.clear();
    NuvPlatform::setInputInjector(&recordInjection);
}

inline void stopRecordingInjections()
{
    NuvPlatform::setInputInjector(nullptr);
}

// A widget that writes down the mouse, wheel and context-menu events it
// gets: "press L sys", "release L qt", "move", "dblclick", "wheel 12",
// "menu" ("sys", "qt" or "" for the source), and "touch cancel".
class Recorder : public QWidget {
public:
    explicit Recorder(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        resize(300, 200);
    }
    QStringList events;
    QPoint lastPos;
    std::function<void()> onPress;

protected:
    bool event(QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            note(static_cast<QMouseEvent *>(e));
            break;
        case QEvent::Wheel: {
            auto *w = static_cast<QWheelEvent *>(e);
            events
                << QStringLiteral("wheel %1,%2").arg(w->angleDelta().x()).arg(w->angleDelta().y());
            lastPos = w->position().toPoint();
            break;
        }
        case QEvent::ContextMenu:
            events << QStringLiteral("menu");
            break;
        case QEvent::TouchCancel:
            events << QStringLiteral("touch cancel");
            break;
        default:
            break;
        }
        return QWidget::event(e);
    }

private:
    void note(QMouseEvent *m)
    {
        static const QHash<int, QString> names = {
            { QEvent::MouseButtonPress, QStringLiteral("press") },
            { QEvent::MouseButtonRelease, QStringLiteral("release") },
            { QEvent::MouseButtonDblClick, QStringLiteral("dblclick") },
            { QEvent::MouseMove, QStringLiteral("move") },
        };
        QString text = names.value(m->type());
        if (m->type() != QEvent::MouseMove)
            text += m->button() == Qt::RightButton ? QStringLiteral(" R") : QStringLiteral(" L");
        if (m->source() == Qt::MouseEventSynthesizedBySystem)
            text += QStringLiteral(" sys");
        else if (m->source() == Qt::MouseEventSynthesizedByQt)
            text += QStringLiteral(" qt");
        events << text;
        lastPos = m->pos();
        if (m->type() == QEvent::MouseButtonPress && onPress)
            onPress();
    }
};

// A mouse event with the system's touch source through the window, as the
// platform plugin delivers it. Time stamps lie far apart, so presses never
// make a double click by accident.
inline void sendSystemMouse(
    QWidget *w, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons)
{
    static ulong timestamp = 0;
    timestamp += 10000;
    QWindow *window = w->window()->windowHandle();
    const QPoint local = w->mapTo(w->window(), pos);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::SynchronousDelivery>(window,
        timestamp, local, window->mapToGlobal(local), buttons, Qt::LeftButton, type, Qt::NoModifier,
        Qt::MouseEventSynthesizedBySystem);
}

/// A shown Recorder at (100, 100), or null when its window never showed.
inline std::unique_ptr<Recorder> shownRecorder()
{
    auto w = std::make_unique<Recorder>();
    w->move(100, 100);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        return nullptr;
    return w;
}

/// Every touch-interpreter test program runs on the offscreen platform and
/// on the private X server; there the platform must really be xcb.
inline void checkTouchPlatform()
{
    if (!qEnvironmentVariableIsEmpty("NUV_DUMMY_X"))
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    touchScreen();
}

} // namespace NuvTest
