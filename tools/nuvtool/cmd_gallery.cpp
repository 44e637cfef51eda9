// SPDX-License-Identifier: MIT
//
// nuvtool gallery: sheets of what the imaging operations draw, for the
// README. The pictures it cuts out are drawn here too, so the sheets come
// out the same on every machine.
#include "masks.h"
#include "nuvtool.h"

#include <ImageOp.h>
#include <nuvutils.h>

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QSvgRenderer>
#include <QVector>

using namespace NuvTool;

namespace {

// Looks the registered entry up by name, so the string must equal c.name in makeCommand. The
// result is dereferenced unchecked, which means this is for code that runs after registration.
const Command &self()
{
    return *findCommand(QStringLiteral("gallery"));
}

// The mask shape as an SVG path made from ImageOp::superEllipse, with
// exponents 5 (between a rounded square and a circle), in a 100x100 box.
QByteArray superEllipseSvg(bool border)
{
    // The border's stroke is 3 wide and centred on the path, so it reaches 1.5 outwards: 48.5 +
    // 1.5 = 50, exactly the edge of the box. The filled mask has no stroke and uses the full 50.
    const double half = border ? 48.5 : 50.0;
    const std::vector<QPointF> points = ImageOp::superEllipse(half, half, 5, 5, 0.005, 50, 50);
    QString d;
    for (size_t i = 0; i < points.size(); ++i) {
        // The first point becomes a move and the others lines, as in "M1.00,2.00 L3.00,4.00".
        // QString::number writes a decimal point in any locale, which SVG needs because the comma
        // separates the coordinates.
        d += QLatin1String(i == 0 ? "M" : " L") + QString::number(points[i].x(), 'f', 2)
            + QLatin1Char(',') + QString::number(points[i].y(), 'f', 2);
    }
    // Closes the outline back to the first point, so the stroked border has no gap there.
    d += QLatin1String(" Z");
    const QString paint = border
        ? QStringLiteral("fill=\"none\" stroke=\"#f5a623\" stroke-width=\"3\"")
        : QStringLiteral("fill=\"#000000\"");
    return QStringLiteral("<!-- SPDX-License-Identifier: MIT -->\n"
                          "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" "
                          "viewBox=\"0 0 100 100\">\n  <path d=\"%1\" %2/>\n</svg>\n")
        .arg(d, paint)
        .toUtf8();
}

// A stand-in for a user's photo: a head and shoulders on a sky gradient.
QPixmap portrait(const QColor &shirt, const QColor &hair)
{
    QImage image(240, 240, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 240);
    sky.setColorAt(0, QColor(0x8e, 0xc5, 0xfc));
    sky.setColorAt(1, QColor(0xe0, 0xc3, 0xfc));
    // Also initialises the picture. A new QImage holds undefined pixels, and the sky covers all of
    // them before anything is blended on top.
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(shirt);
    // The ellipse runs down to y = 315 in a picture 240 high, so just its upper part shows, as
    // shoulders.
    p.drawEllipse(QRectF(30, 165, 180, 150));
    p.setBrush(QColor(0xf1, 0xc2, 0x9c));
    p.drawRect(QRectF(102, 130, 36, 45));
    p.drawEllipse(QRectF(72, 55, 96, 110));
    p.setBrush(hair);
    QPainterPath top;
    // Two curves enclose the hair. The outer one rises to about y = 49 in the middle, above the
    // top of the face at 55; the inner one runs back at about y = 79 and forms the hairline.
    top.moveTo(68, 105);
    top.cubicTo(60, 30, 180, 30, 172, 105);
    top.cubicTo(160, 70, 90, 70, 68, 105);
    p.drawPath(top);
    p.setBrush(QColor(0x33, 0x33, 0x33));
    p.drawEllipse(QRectF(98, 100, 9, 9));
    p.drawEllipse(QRectF(133, 100, 9, 9));
    return QPixmap::fromImage(image);
}

// A course slide for the thumbnails.
QPixmap slide(const QColor &color, const QString &title)
{
    QImage image(320, 180, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::white);
    QFont font = p.font();
    // Set in pixels rather than points, so the title keeps its size relative to the 320x180 slide
    // whatever the screen's DPI.
    font.setPixelSize(34);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, title);
    return QPixmap::fromImage(image);
}

QPixmap svgPixmap(const QString &path, const QSize &pixels)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // The pixels of a new QImage are undefined; clearing them keeps the parts the SVG does not
    // paint transparent.
    image.fill(Qt::transparent);
    QPainter p(&image);
    // With no target rectangle given, the drawing is scaled to the whole image, so the pixels
    // argument alone decides the size.
    QSvgRenderer(path).render(&p);
    p.end();
    return QPixmap::fromImage(image);
}

// One line of a sheet. The cells are matched to the column headers by position, so a row should
// not have more of them than the sheet has columns.
struct Row {
    QString label;
    QVector<QPixmap> cells;
};

// A grid with a column header and a label per row. Pixmaps are drawn at
// their pixel size, so ratio-2 results show twice as large; the light grey
// ground shows their transparent parts.
QImage sheet(const QString &title, const QStringList &columns, const QVector<Row> &rows)
{
    // Works in two passes, because the image must be created at its final size: the first measures
    // the cells, the second draws them. All columns share the widest cell's width, while each row
    // has its own height.
    const int labelWidth = 170, pad = 12, headerHeight = 56;
    int cellWidth = 100;
    for (const Row &r : rows) {
        // A pixmap 128 pixels wide asks for 128 + 2 * 12 = 152. With six such columns the sheet
        // becomes 170 + 6 * 152 + 12 = 1094 wide.
        for (const QPixmap &pm : r.cells)
            cellWidth = qMax(cellWidth, pm.width() + 2 * pad);
    }
    QVector<int> heights;
    int total = headerHeight;
    for (const Row &r : rows) {
        // Leaves at least 40 pixels, so a row of small or no pixmaps still has room for its label.
        int h = 40;
        for (const QPixmap &pm : r.cells)
            h = qMax(h, pm.height() + 2 * pad);
        heights << h;
        total += h;
    }
    // The width comes from the number of headers, not from the cells. Columns without a title
    // therefore still need an empty string in the list.
    QImage image(labelWidth + cellWidth * columns.size() + pad, total + pad, QImage::Format_RGB32);
    image.fill(QColor(0xee, 0xf1, 0xf5));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font = p.font();
    font.setPixelSize(15);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0x22, 0x22, 0x22));
    p.drawText(QRect(pad, 4, image.width(), 26), Qt::AlignLeft | Qt::AlignVCenter, title);
    font.setPixelSize(12);
    font.setBold(false);
    p.setFont(font);
    for (int c = 0; c < columns.size(); ++c)
        p.drawText(
            QRect(labelWidth + c * cellWidth, 30, cellWidth, 24), Qt::AlignCenter, columns.at(c));
    int y = headerHeight;
    for (int r = 0; r < rows.size(); ++r) {
        p.drawText(QRect(pad, y, labelWidth - pad, heights[r]),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, rows[r].label);
        for (int c = 0; c < rows[r].cells.size(); ++c) {
            const QPixmap &pm = rows[r].cells[c];
            // Centres the pixmap in its cell: one of 64 pixels in a cell 152 wide starts 44 pixels
            // in.
            const QPoint at(labelWidth + c * cellWidth + (cellWidth - pm.width()) / 2,
                y + (heights[r] - pm.height()) / 2);
            // The explicit target rectangle is what makes a ratio-2 pixmap appear at its full
            // pixel size; drawn at a point alone, it would shrink to its logical size.
            p.drawPixmap(QRect(at, pm.size()), pm);
        }
        y += heights[r];
    }
    return image;
}

// Makes four rows, each mask shape at ratios 1 and 2. Shape and ratio are not passed to
// magicAvatarSvg but set beforehand through useDefaultMasks and setDeviceRatio, so those calls
// must come before the cells are made.
QVector<Row> avatarRows()
{
    const QPixmap photo = portrait(QColor(0x2f, 0x80, 0xed), QColor(0x4a, 0x2c, 0x1d));
    const QSize size(64, 64);
    const QPixmap overlay = svgPixmap(imageResource("overlay_online.svg"), size);
    QVector<Row> rows;
    for (const MaskShape shape : { MaskShape::SuperEllipse, MaskShape::Circle }) {
        useDefaultMasks(shape);
        const bool round = shape == MaskShape::Circle;
        // The border has to follow the mask, or a round frame would lie on a super-ellipse
        // cut-out.
        const QString border
            = imageResource(round ? "circle_border.svg" : "superellipse_border.svg");
        for (const double ratio : { 1.0, 2.0 }) {
            NuvUtils::setDeviceRatio(ratio);
            Row row;
            row.label = QStringLiteral("%1 mask, ratio %2")
                            .arg(round ? QStringLiteral("circle") : QStringLiteral("super-ellipse"))
                            .arg(ratio);
            // The order of these six cells must match avatarColumns in exec, which holds their
            // headers.
            row.cells << ImageOp::magicAvatarSvg(photo, size)
                      << ImageOp::magicAvatarSvg(photo, size, QStringLiteral("Ms. Lan"))
                      << ImageOp::magicAvatarSvg(photo, border, size)
                      << ImageOp::magicAvatarSvg(photo, border, size, QStringLiteral("Ms. Lan"))
                      << ImageOp::magicAvatarSvg(photo, overlay)
                      << ImageOp::maskSvgImage(ImageOp::magicAvatarSvg(photo, size),
                             imageResource("icon_camera.svg"), QSize(28, 28), 0.55);
            rows << row;
        }
    }
    // Puts ratio 1 and the super-ellipse back, since what is set above outlasts this function and
    // defaultAvatarRows, which runs next, passes neither a ratio nor a mask.
    NuvUtils::setDeviceRatio(1.0);
    useDefaultMasks(MaskShape::SuperEllipse);
    return rows;
}

QVector<Row> defaultAvatarRows()
{
    const QColor colours[] = { QColor(0xeb, 0x57, 0x57), QColor(0xf2, 0x99, 0x4a),
        QColor(0x27, 0xae, 0x60), QColor(0x2d, 0x9c, 0xdb), QColor(0x9b, 0x51, 0xe0) };
    const QString icon = imageResource("icon_user.svg");
    const QString border = imageResource("superellipse_border.svg");
    const QSize size(64, 64), iconSize(36, 36);
    QVector<Row> rows;
    Row plain { QStringLiteral("coloured, icon"), {} };
    Row framed { QStringLiteral("framed"), {} };
    Row labelled { QStringLiteral("framed, label bar"), {} };
    Row dark { QStringLiteral("darkened 0.4"), {} };
    // Fills the four rows side by side, one column for each colour. Another colour here needs
    // another empty header in exec, or its column falls outside the sheet.
    for (const QColor &c : colours) {
        plain.cells << ImageOp::maskDefaultImage(size, icon, iconSize, 0.0, c);
        framed.cells << ImageOp::maskDefaultImage(border, size, icon, iconSize, 0.0, c);
        labelled.cells << ImageOp::maskDefaultImage(
            border, size, icon, iconSize, QStringLiteral("Guest"), 0.0, c);
        // The same call as for the plain row except for 0.4 instead of 0.0, so the two rows show
        // the effect of darkening alone.
        dark.cells << ImageOp::maskDefaultImage(size, icon, iconSize, 0.4, c);
    }
    rows << plain << framed << labelled << dark;
    return rows;
}

QVector<Row> thumbnailRows()
{
    const QPixmap slides[] = { slide(QColor(0x2d, 0x9c, 0xdb), QStringLiteral("Algebra")),
        slide(QColor(0x27, 0xae, 0x60), QStringLiteral("Biology")),
        slide(QColor(0xeb, 0x57, 0x57), QStringLiteral("History")) };
    QVector<Row> rows;
    // Here the ratio is an argument of roundedRectCoursePixmap, so unlike in avatarRows there is
    // no setting to restore afterwards.
    for (const double ratio : { 1.0, 2.0 }) {
        Row row { QStringLiteral("rounded, ratio %1").arg(ratio), {} };
        for (const QPixmap &s : slides)
            row.cells << ImageOp::roundedRectCoursePixmap(s, QSizeF(120, 68), ratio);
        rows << row;
    }
    Row dark { QStringLiteral("rounded, darkened with an icon"), {} };
    for (const QPixmap &s : slides) {
        // Two steps: the slide is cut to its rounded shape first, and the result is then darkened
        // and given the icon.
        dark.cells << ImageOp::maskSvgImage(
            ImageOp::roundedRectCoursePixmap(s, QSizeF(120, 68), 1.0),
            imageResource("icon_camera.svg"), QSize(28, 28), 0.5);
    }
    rows << dark;
    return rows;
}

QPixmap qrPixmap(const QString &text, int border, const QColor &color)
{
    const QByteArray svg = NuvUtils::genQrCode(text, border, color);
    QSvgRenderer renderer(svg);
    // The size follows the code, as longer texts and wider borders give a larger viewBox. Four
    // pixels per unit means a viewBox 33 wide becomes 132 pixels, and whole units stay on pixel
    // edges instead of blurring.
    const int side = renderer.viewBox().width() * 4;
    QImage image(side, side, QImage::Format_RGB32);
    // White is laid down first because this image format has no transparency, and a new image has
    // undefined content.
    image.fill(Qt::white);
    QPainter p(&image);
    renderer.render(&p);
    p.end();
    return QPixmap::fromImage(image);
}

// Both rows hold four codes, matching the four empty headers in exec. The first varies just the
// colour, the second the border and then the script of the text.
QVector<Row> qrRows()
{
    const QString url = QStringLiteral("https://classroom.example.org/join/7f3a9c21");
    Row colours { QStringLiteral("colours, border 4"), {} };
    for (const char *c : { "#000000", "#1a2b5c", "#1e6b3a", "#7b2d8e" })
        colours.cells << qrPixmap(url, 4, QColor(QLatin1String(c)));
    Row texts { QStringLiteral("texts: border 0, 2, Vietnamese, Chinese"), {} };
    texts.cells << qrPixmap(url, 0, Qt::black) << qrPixmap(url, 2, Qt::black)
                << qrPixmap(QStringLiteral("Xin chào các bạn"), 4, Qt::black)
                << qrPixmap(QStringLiteral("同学们好"), 4, Qt::black);
    return { colours, texts };
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target in commit(). If opening or
    // writing fails, or fewer bytes are taken than given, commit() is not reached and an existing
    // file stays as it was.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

bool writeImage(const QString &path, const QImage &image)
{
    QSaveFile file(path);
    // The format is named because save() gets a device here and has no file suffix to judge by.
    return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

int writeShapes(const QString &dir)
{
    // mkpath also succeeds when the folder already exists, so running the command again simply
    // replaces the files.
    if (!QDir().mkpath(dir)) {
        err() << "nuvtool gallery: cannot create " << dir << Qt::endl;
        return 1;
    }
    // Writes the filled mask first, then the border. A failure ends the loop, and a mask already
    // written stays in place.
    for (const bool border : { false, true }) {
        const QString path = QDir(dir).filePath(border ? QStringLiteral("superellipse_border.svg")
                                                       : QStringLiteral("superellipse.svg"));
        if (!writeBytes(path, superEllipseSvg(border))) {
            err() << "nuvtool gallery: cannot write " << path << Qt::endl;
            return 1;
        }
        out() << "wrote " << path << "\n";
    }
    out().flush();
    return 0;
}

int exec(const QCommandLineParser &p)
{
    if (const int status = checkArgumentCount(self(), p, 0, 0))
        return status;
    // Tested before --out, so with both options given just the SVG files are written and --out is
    // ignored.
    if (p.isSet(QStringLiteral("shapes")))
        return writeShapes(p.value(QStringLiteral("shapes")));
    const QString dir = p.value(QStringLiteral("out"));
    // value() is empty for an option that was not given, so this catches a missing --out as well
    // as an empty one.
    if (dir.isEmpty())
        return usageError(self(), QStringLiteral("--out DIR is required"));
    if (!QDir().mkpath(dir)) {
        err() << "nuvtool gallery: cannot create " << dir << Qt::endl;
        return 1;
    }
    const QStringList avatarColumns = { QStringLiteral("cut out"), QStringLiteral("label bar"),
        QStringLiteral("border"), QStringLiteral("border, label"), QStringLiteral("overlay"),
        QStringLiteral("darkened, icon") };
    // All four sheets are drawn while this array is initialised, before the first file is written.
    // Braced initialisers run in the order written, so avatarRows has restored its settings by the
    // time the next sheet is drawn.
    const struct {
        const char *file;
        QImage image;
    } sheets[] = {
        { "avatars.png",
            sheet(QStringLiteral("Avatars: ImageOp::magicAvatarSvg, maskSvgImage"), avatarColumns,
                avatarRows()) },
        { "default-avatars.png",
            sheet(QStringLiteral("Default avatars: ImageOp::maskDefaultImage"),
                { QString(), QString(), QString(), QString(), QString() }, defaultAvatarRows()) },
        { "thumbnails.png",
            sheet(QStringLiteral("Course thumbnails: ImageOp::roundedRectCoursePixmap"),
                { QString(), QString(), QString() }, thumbnailRows()) },
        { "qrcodes.png",
            sheet(QStringLiteral("QR codes: NuvUtils::genQrCode, drawn by QSvgRenderer"),
                { QString(), QString(), QString(), QString() }, qrRows()) },
    };
    for (const auto &s : sheets) {
        const QString path = QDir(dir).filePath(QLatin1String(s.file));
        if (!writeImage(path, s.image)) {
            err() << "nuvtool gallery: cannot write " << path << Qt::endl;
            return 1;
        }
        out() << "wrote " << path << "\n";
    }
    out().flush();
    return 0;
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("gallery");
    c.usage = QStringLiteral("gallery --out DIR | gallery --shapes DIR");
    c.summary = QStringLiteral("draw sheets of avatars, default avatars, thumbnails and QR codes "
                               "as PNG files (or write the super-ellipse mask SVGs)");
    // QPixmap and text drawing need a QGuiApplication; with a plain QCoreApplication they would
    // not work.
    c.app = AppKind::Gui;
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("out"),
            QStringLiteral("Folder for the PNG sheets (created when missing)."),
            QStringLiteral("DIR") });
        p.addOption({ QStringLiteral("shapes"),
            QStringLiteral("Write the super-ellipse mask and border SVGs, made by "
                           "ImageOp::superEllipse, to DIR (created when missing)."),
            QStringLiteral("DIR") });
    };
    c.exec = exec;
    return c;
}

// Registers the command before main runs. Nothing is drawn at this point, since exec is just
// stored and the pixmaps need the application object first.
const Registrar reg(makeCommand());

} // namespace
