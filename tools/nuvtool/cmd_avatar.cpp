// SPDX-License-Identifier: MIT
#include "masks.h"
#include "nuvtool.h"

#include <ImageOp.h>
#include <nuvutils.h>

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <cmath>

// Both mask sets are compiled in and register themselves at start-up; the
// commands keep exactly one of them, as the application ships one.
static void registerMasks(bool circle)
{
    // Dropping both sets first makes the function repeatable: a later call with the other shape
    // leaves that one alone in place. It stands outside any namespace because Qt's resource macros
    // don't work inside one.
    Q_CLEANUP_RESOURCE(masks_superellipse);
    Q_CLEANUP_RESOURCE(masks_circle);
    if (circle)
        Q_INIT_RESOURCE(masks_circle);
    else
        Q_INIT_RESOURCE(masks_superellipse);
}

using namespace NuvTool;

void NuvTool::useDefaultMasks(MaskShape shape)
{
    registerMasks(shape == MaskShape::Circle);
}

namespace {

// Looks for the name that makeCommand() sets below; the two must stay the same, as the result is
// dereferenced unchecked.
const Command &self()
{
    return *findCommand(QStringLiteral("avatar"));
}

// For failures while working, such as an unreadable picture; wrong options are answered with
// usageError() in parse().
int fail(const QString &why)
{
    err() << "nuvtool avatar: " << why << Qt::endl;
    return 1;
}

struct Options {
    QString image, mask, border, text, out;
    bool hasText = false;
    bool crop = true;
    double ratio = 1.0;
    int size = 64;
};

// Returns 0, or the exit status of a usage error.
int parse(const QCommandLineParser &p, Options *o)
{
    if (const int status = checkArgumentCount(self(), p, 1, 1))
        return status;
    o->image = p.positionalArguments().at(0);
    o->mask = p.value(QStringLiteral("mask"));
    o->border = p.value(QStringLiteral("border"));
    o->hasText = p.isSet(QStringLiteral("text"));
    o->text = p.value(QStringLiteral("text"));
    o->out = p.value(QStringLiteral("out"));
    o->crop = !p.isSet(QStringLiteral("no-crop"));
    if (o->out.isEmpty())
        return usageError(self(), QStringLiteral("--out FILE is required"));
    const QByteArray format = QFileInfo(o->out).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format))
        return usageError(self(),
            QStringLiteral("cannot write images of type '%1'").arg(QString::fromLatin1(format)));
    bool ok = true;
    o->ratio = p.value(QStringLiteral("ratio")).toDouble(&ok);
    if (!ok || !std::isfinite(o->ratio) || o->ratio < 0.5 || o->ratio > 8)
        return usageError(self(), QStringLiteral("--ratio takes a number from 0.5 to 8"));
    o->size = p.value(QStringLiteral("size")).toInt(&ok);
    if (!ok || o->size < 8 || o->size > 1024)
        return usageError(self(), QStringLiteral("--size takes 8 to 1024 logical pixels"));
    return 0;
}

QPixmap withUserMask(const QPixmap &picture, const Options &o)
{
    // With a border, the cut-out leaves it two pixels on every side.
    const int inset = o.border.isEmpty() ? 0 : 2;
    // magicAvatar() works on the pixmap it is given, so it gets a copy and the caller's picture
    // stays as loaded.
    QPixmap avatar = picture;
    // The inset counts on both sides: with a border and size 64 the mask is 64 - 2 * 2 = 60 pixels
    // square, without one the full 64.
    const QPixmap mask
        = ImageOp::makeSvgPixmap(o.mask, QSize(o.size, o.size) - QSize(2, 2) * inset);
    if (o.hasText)
        ImageOp::magicAvatar(avatar, mask, o.text);
    else
        ImageOp::magicAvatar(avatar, mask);
    // Drawn after the cut-out and at the full size, so that it fills the two pixels left free on
    // each side.
    if (!o.border.isEmpty())
        ImageOp::borderAvatar(avatar, ImageOp::makeSvgPixmap(o.border, QSize(o.size, o.size)));
    avatar.setDevicePixelRatio(o.ratio);
    return avatar;
}

// Border and text are each optional, which makes four cases. An empty border has to select a call
// without that argument, and hasText rather than an empty text decides about the label.
QPixmap withDefaultMask(const QPixmap &picture, const Options &o)
{
    const QSize size(o.size, o.size);
    if (!o.border.isEmpty())
        return o.hasText ? ImageOp::magicAvatarSvg(picture, o.border, size, o.text)
                         : ImageOp::magicAvatarSvg(picture, o.border, size);
    return o.hasText ? ImageOp::magicAvatarSvg(picture, size, o.text)
                     : ImageOp::magicAvatarSvg(picture, size);
}

// The centred square of @p picture: the masks are square, and a picture
// scaled into one without this would be squeezed (faces look narrow).
QPixmap centredSquare(const QPixmap &picture)
{
    const int side = qMin(picture.width(), picture.height());
    return picture.copy((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
}

bool save(const QPixmap &pixmap, const QString &path)
{
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If opening,
    // encoding or committing fails, the chain stops and a file already at `path` is kept.
    QSaveFile file(path);
    // The format is passed by name because QImage can't derive it from a device as it would from a
    // file name.
    const QByteArray format = QFileInfo(path).suffix().toLower().toLatin1();
    return file.open(QIODevice::WriteOnly) && pixmap.toImage().save(&file, format.constData())
        && file.commit();
}

int exec(const QCommandLineParser &p)
{
    Options o;
    if (const int status = parse(p, &o))
        return status;
    QPixmap picture = NuvUtils::loadFromPath(o.image);
    if (picture.isNull())
        return fail(QStringLiteral("cannot read the image %1").arg(o.image));
    if (o.crop && picture.width() != picture.height())
        picture = centredSquare(picture);
    // The library draws nothing for an SVG it cannot load; a user who named
    // one wants to hear about it.
    for (const QString &svg : { o.mask, o.border }) {
        if (!svg.isEmpty() && (!QFileInfo(svg).isFile() || !QSvgRenderer(svg).isValid()))
            return fail(QStringLiteral("cannot read the SVG %1").arg(svg));
    }
    useDefaultMasks(MaskShape::SuperEllipse);
    NuvUtils::setDeviceRatio(o.ratio);
    const QPixmap avatar
        = o.mask.isEmpty() ? withDefaultMask(picture, o) : withUserMask(picture, o);
    if (avatar.isNull())
        return fail(QStringLiteral("nothing drawn"));
    if (!save(avatar, o.out))
        return fail(QStringLiteral("cannot write %1").arg(o.out));
    out() << "wrote " << o.out << ": " << avatar.width() << "x" << avatar.height()
          << " pixels, device pixel ratio " << avatar.devicePixelRatio() << Qt::endl;
    return 0;
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("avatar");
    c.usage = QStringLiteral(
        "avatar IMAGE [--mask SVG] [--text T] [--border SVG] [--ratio R] [--size N] [--no-crop] "
        "--out FILE");
    c.summary = QStringLiteral(
        "cut a picture out as an avatar (default: the tool's super-ellipse mask), with an "
        "optional label bar and border; a picture that is not square is cropped to its centred "
        "square first");
    c.app = AppKind::Gui;
    c.options = [](QCommandLineParser &p) {
        p.addPositionalArgument(QStringLiteral("image"), QStringLiteral("The user's picture."));
        p.addOption({ QStringLiteral("mask"),
            QStringLiteral("Mask SVG, opaque where the avatar shows."), QStringLiteral("SVG") });
        p.addOption({ QStringLiteral("text"), QStringLiteral("Text of a label bar."),
            QStringLiteral("T") });
        p.addOption({ QStringLiteral("border"), QStringLiteral("Border SVG drawn around it."),
            QStringLiteral("SVG") });
        p.addOption(
            { QStringLiteral("ratio"), QStringLiteral("Device pixel ratio, 0.5 to 8 (default: 1)."),
                QStringLiteral("R"), QStringLiteral("1") });
        p.addOption({ QStringLiteral("size"),
            QStringLiteral("Logical side in pixels, 8 to 1024 (default: 64)."), QStringLiteral("N"),
            QStringLiteral("64") });
        p.addOption({ QStringLiteral("no-crop"),
            QStringLiteral("Scale the whole picture into the square instead of cropping it.") });
        p.addOption({ QStringLiteral("out"),
            QStringLiteral("Where to write the avatar (PNG, ...)."), QStringLiteral("FILE") });
    };
    c.exec = exec;
    return c;
}

// Constructed at program start-up like any namespace-scope object, and that is what registers the
// command for findCommand().
const Registrar reg(makeCommand());

} // namespace
