// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <highdpi.h>
#include <nuvutils.h>

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>

using namespace NuvTool;

namespace {

QString rect(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Writes the same X,Y form that run() accepts for --point, so printed points can be pasted back.
QString point(const QPoint &p)
{
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}

QString screenName(const QScreen *s)
{
    return s->name().isEmpty() ? QStringLiteral("(no name)") : s->name();
}

QString yesNo(bool b)
{
    return b ? QStringLiteral("yes") : QStringLiteral("no");
}

// Log hiding is switched on at the start and off at the end. There is no return in between, and
// one added later would have to switch it off as well.
void printScreens()
{
    // The library logs every diagonal it measures; here they are the output.
    hideLibraryInfo(QStringLiteral("nuv.style"), true);
    QTextStream &o = out();
    const auto screens = QGuiApplication::screens();
    o << "platform: " << QGuiApplication::platformName() << ", " << screens.size()
      << (screens.size() == 1 ? " screen\n" : " screens\n");
    int index = 0;
    for (QScreen *s : screens) {
        // The ratio scales the width and height below, while the top left is printed unchanged. A
        // 1536x864 screen at ratio 1.25 shows as 1920x1080 native; int() drops any fraction.
        const qreal r = s->devicePixelRatio();
        const QRect g = s->geometry();
        const QSizeF mm = s->physicalSize();
        const float inch = NuvUtils::getScreenSize(s);
        // The index is raised before printing, so screens count from 1.
        o << "screen " << ++index << ": " << screenName(s)
          << (s == QGuiApplication::primaryScreen() ? " (primary)" : "") << "\n";
        o << "  geometry:      " << rect(g) << " logical, "
          << rect(QRect(g.topLeft(), QSize(int(g.width() * r), int(g.height() * r))))
          << " native\n";
        o << "  device ratio:  " << r << "\n";
        o << "  physical size: " << mm.width() << " x " << mm.height() << " mm\n";
        // The library's figure is in inches and converted here: 24 inches prints as 61.0 cm,
        // rounded from 60.96.
        o << "  diagonal:      " << QString::number(inch * 2.54, 'f', 1) << " cm, "
          << QString::number(inch, 'f', 1) << " inch\n";
        o << "  large screen:  " << yesNo(NuvUtils::isLargeScreen(s)) << "\n";
    }
    o << "largest diagonal: " << QString::number(NuvUtils::getMaxScreenSize(), 'f', 1)
      << " inch; large screen attached: " << yesNo(NuvUtils::isLargeScreen()) << "\n";
    o << "application device ratio: " << NuvUtils::deviceRatio() << "\n";
    o.flush();
    hideLibraryInfo(QStringLiteral("nuv.style"), false);
}

// Looks the point up among the screens, then converts the same numbers twice, once read as logical
// and once as native, since the input doesn't say which it is.
void printPoint(const QPoint &p)
{
    bool found = false;
    // `found` reports whether a screen really holds the point. The screen pointer is used for a
    // name just in that case.
    QScreen *s = NuvUtils::screen(p, &found);
    QTextStream &o = out();
    o << "point " << point(p) << ": "
      << (found ? QStringLiteral("on ") + screenName(s)
                : QStringLiteral("on no screen (primary used)"))
      << ", device ratio " << NuvUtils::screenDeviceRatio(p) << "\n";
    o << "  as logical, to native: " << point(HighDpi::toNativePixel(p)) << "\n";
    o << "  as native, to logical: " << point(HighDpi::fromNativePixel(p)) << "\n";
    o.flush();
}

int run(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("screens"));
    if (const int status = checkArgumentCount(self, parser, 0, 0))
        return status;
    // All points are parsed before anything is printed, so one malformed --point gives a usage
    // error and no partial report.
    const QStringList points = parser.values(QStringLiteral("point"));
    QList<QPoint> parsed;
    // At most six digits a coordinate keeps values within 999999 either way, so the toInt() calls
    // below can't overflow. "12,-34" matches; "12, -34" doesn't, because of the space.
    const QRegularExpression form(QStringLiteral("^(-?\\d{1,6}),(-?\\d{1,6})$"));
    for (const QString &text : points) {
        const QRegularExpressionMatch m = form.match(text);
        if (!m.hasMatch())
            return usageError(self, QStringLiteral("'%1' is not a point X,Y").arg(text));
        parsed << QPoint(m.captured(1).toInt(), m.captured(2).toInt());
    }
    printScreens();
    // qAsConst() keeps the range loop from detaching the list, which would copy it.
    for (const QPoint &p : qAsConst(parsed))
        printPoint(p);
    return 0;
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("screens");
    c.usage = QStringLiteral("screens [--point X,Y]...");
    c.summary = QStringLiteral("every screen with geometry, device ratio, physical size, "
                               "diagonal and whether it is large; with --point, the screen "
                               "there and its native/logical forms");
    // The screen list belongs to QGuiApplication, so this command asks for the Gui kind.
    c.app = AppKind::Gui;
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("point"),
            QStringLiteral("A point to look up, in logical pixels; may be repeated."),
            QStringLiteral("X,Y") });
    };
    c.exec = run;
    c.repeatable = QStringList { QStringLiteral("point") };
    c.tour = [] {
        printScreens();
        // On a common desktop the first point lies on a screen and the second on none, which shows
        // both outcomes of printPoint().
        printPoint(QPoint(400, 300));
        printPoint(QPoint(-5000, -5000));
    };
    c.tourOrder = 80;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
