// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <nuvutils.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSvgRenderer>

#include <stdexcept>
#include <vector>

using namespace NuvTool;

namespace {

// Looks the command up at each call. The name must stay the same as the one makeCommand() sets,
// because the result is dereferenced without a check.
const Command &self()
{
    return *findCommand(QStringLiteral("qr"));
}

// A PNG side beyond this would take hundreds of megabytes.
constexpr int kMaxPngSize = 8192;
// The terminal picture holds every module of the border: a wider one would
// print gigabytes (and its matrix would not fit in memory).
constexpr int kMaxBorder = 1000;

// A square grid stored row by row, with n * n entries in `dark`.
struct Modules {
    int n = 0; ///< modules per side, border included
    std::vector<bool> dark;
    // Coordinates outside the grid read as light instead of indexing past the vector. With n = 29,
    // module (3, 2) is entry 2 * 29 + 3 = 61.
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < n && y < n && dark[y * n + x]; }
};

// The symbol read back from the library's SVG, so the terminal shows what
// the document draws.
Modules modulesOf(const QByteArray &svg)
{
    Modules m;
    const QString text = QString::fromUtf8(svg);
    const QRegularExpressionMatch box
        = QRegularExpression(QStringLiteral("viewBox=\"0 0 (\\d+) \\d+\"")).match(text);
    // The first number of the viewBox size is taken as the side. Without a match the captured text
    // is empty and toInt() gives 0, so the grid is empty and printModules() prints no lines.
    m.n = box.captured(1).toInt();
    m.dark.assign(size_t(m.n) * size_t(m.n), false);
    // Each dark module is expected as its own unit square: "M3,2h1v1h-1z" marks column 3 of row 2.
    // The pattern depends on exactly this spelling in the library's path data; with another one
    // every module would stay light.
    auto it = QRegularExpression(QStringLiteral("M(\\d+),(\\d+)h1v1h-1z")).globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch sq = it.next();
        const int x = sq.captured(1).toInt();
        const int y = sq.captured(2).toInt();
        // The pattern admits digits without a sign, so the upper bounds are enough to keep the
        // index inside the vector.
        if (x < m.n && y < m.n)
            m.dark[size_t(y) * size_t(m.n) + size_t(x)] = true;
    }
    return m;
}

// Two module rows per text line. Light modules are drawn as blocks (light
// text on a dark terminal), so the code keeps its light border and reads
// the right way round; @p invert draws the dark ones, for dark text on a
// light terminal.
void printModules(const Modules &m, bool invert = false)
{
    // Indexed by (top lit) * 2 + (bottom lit).
    static const QString glyphs[] = { QStringLiteral(" "), QStringLiteral("\u2584"),
        QStringLiteral("\u2580"), QStringLiteral("\u2588") };
    // Each pass takes rows y and y + 1. When n is odd, the last line has a top half and nothing
    // below it.
    for (int y = 0; y < m.n; y += 2) {
        QString line;
        for (int x = 0; x < m.n; ++x) {
            // A module is lit when its darkness equals `invert`: light ones by default, dark ones
            // with invert set.
            const bool topLit = m.at(x, y) == invert;
            // The row test can't be left to at(): that returns false past the edge, which equals
            // `invert` in the default mode and would draw an extra lit half row under an odd-sized
            // symbol.
            const bool bottomLit = y + 1 < m.n && m.at(x, y + 1) == invert;
            // A lit top over an unlit bottom gives index 2, the upper half block; both lit gives
            // 3, the full block.
            line += glyphs[(topLit ? 2 : 0) + (bottomLit ? 1 : 0)];
        }
        out() << line << "\n";
    }
    out().flush();
}

// QSaveFile writes to a temporary file and puts it in place on commit(). If opening or writing
// fails, the chain stops before commit() and a file already at `path` keeps its content.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// Draws the SVG scaled to a square of `size` pixels and saves it. The caller has checked the size
// against kMaxPngSize; at that limit the image takes 8192 * 8192 * 4 bytes, or 256 MiB, so the
// allocation can still fail and leave a null image.
bool writePng(const QString &path, const QByteArray &svg, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    if (image.isNull())
        return false;
    // A new QImage holds uninitialised pixels, so the background has to be painted before the
    // modules are drawn over it.
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is saved, so drawing is finished by
        // the time the pixels are read.
        QPainter painter(&image);
        QSvgRenderer(svg).render(&painter);
    }
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

// Reports a failure of the work itself and returns the exit status, so callers can return its
// result directly. Mistakes on the command line go through usageError() instead.
int fail(const QString &why)
{
    err() << "nuvtool qr: " << why << Qt::endl;
    return 1;
}

int exec(const QCommandLineParser &p)
{
    if (const int status = checkArgumentCount(self(), p, 1, 1))
        return status;
    const QString text = p.positionalArguments().at(0);
    bool ok = true;
    const int border = p.value(QStringLiteral("border")).toInt(&ok);
    if (!ok)
        return usageError(self(), QStringLiteral("--border takes a whole number"));
    // A negative one is the library's to refuse, with its own message.
    if (border > kMaxBorder)
        return usageError(
            self(), QStringLiteral("--border takes at most %1 modules").arg(kMaxBorder));
    const QColor color(p.value(QStringLiteral("color")));
    if (!color.isValid())
        return usageError(
            self(), QStringLiteral("unknown colour '%1'").arg(p.value(QStringLiteral("color"))));
    const bool png = p.isSet(QStringLiteral("png"));
    const int size = p.value(QStringLiteral("size")).toInt(&ok);
    if (png && (!ok || size < 1 || size > kMaxPngSize))
        return usageError(self(), QStringLiteral("--size takes 1 to %1 pixels").arg(kMaxPngSize));
    if (p.isSet(QStringLiteral("size")) && !png)
        return usageError(self(), QStringLiteral("--size goes with --png"));

    QByteArray svg;
    try {
        svg = NuvUtils::genQrCode(text, border, color);
    } catch (const std::domain_error &e) {
        return usageError(self(), QString::fromUtf8(e.what()));
    } catch (const std::length_error &) {
        return fail(QStringLiteral("the text is too long for a QR code (%1 bytes as UTF-8)")
                        .arg(text.toUtf8().size()));
    }
    const Modules modules = modulesOf(svg);
    // Fewer pixels than modules merge modules: the picture can't scan.
    if (png && size < modules.n)
        return usageError(self(),
            QStringLiteral("--size %1 is below one pixel per module: this code has %2 modules per "
                           "side with its border; use --size %2 or more")
                .arg(size)
                .arg(modules.n));
    const bool svgFile = p.isSet(QStringLiteral("svg"));
    if (svgFile && !writeFile(p.value(QStringLiteral("svg")), svg))
        return fail(QStringLiteral("cannot write %1").arg(p.value(QStringLiteral("svg"))));
    if (png && !writePng(p.value(QStringLiteral("png")), svg, size))
        return fail(QStringLiteral("cannot write %1").arg(p.value(QStringLiteral("png"))));
    // Written to a file, the code is not printed too, unless asked for.
    if ((!svgFile && !png) || p.isSet(QStringLiteral("show")))
        printModules(modules, p.isSet(QStringLiteral("invert")));
    return 0;
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("qr");
    c.usage
        = QStringLiteral("qr TEXT [--border N] [--color C] [--svg FILE] [--png FILE [--size PX]] "
                         "[--show] [--invert]");
    c.summary = QStringLiteral("print TEXT as a QR code on the terminal, or write it as SVG or PNG "
                               "(printed too with --show)");
    c.app = AppKind::Gui;
    c.options = [](QCommandLineParser &p) {
        p.addPositionalArgument(QStringLiteral("text"), QStringLiteral("The text to encode."));
        p.addOption({ QStringLiteral("border"),
            QStringLiteral("Light modules around the code (default: 4)."), QStringLiteral("N"),
            QStringLiteral("4") });
        p.addOption({ QStringLiteral("color"),
            QStringLiteral("Colour of the dark modules, #rrggbb or a name (default: #000000)."),
            QStringLiteral("C"), QStringLiteral("#000000") });
        p.addOption({ QStringLiteral("svg"), QStringLiteral("Write the SVG document to FILE."),
            QStringLiteral("FILE") });
        p.addOption({ QStringLiteral("png"), QStringLiteral("Write a PNG picture to FILE."),
            QStringLiteral("FILE") });
        p.addOption({ QStringLiteral("size"),
            QStringLiteral("Side of the PNG in pixels, at least one per module (default: 512)."),
            QStringLiteral("PX"), QStringLiteral("512") });
        p.addOption({ QStringLiteral("show"),
            QStringLiteral("Print the code on the terminal also when writing a file.") });
        p.addOption({ QStringLiteral("invert"),
            QStringLiteral("Draw dark modules as blocks, for dark text on a light terminal.") });
    };
    c.exec = exec;
    c.tour = [] {
        const QByteArray svg = NuvUtils::genQrCode(
            QStringLiteral("https://example.org/"), 2, QColor(QStringLiteral("#1a2b3c")));
        out() << "genQrCode(\"https://example.org/\", 2, #1a2b3c): " << svg.size()
              << " bytes of SVG; on a terminal:\n";
        printModules(modulesOf(svg));
    };
    c.tourOrder = 90;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
