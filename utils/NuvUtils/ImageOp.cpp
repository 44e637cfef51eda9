// SPDX-License-Identifier: MIT
//
// Implementation notes: every composition runs on an image in device pixels
// (ratio 1). Pixmaps passed in may carry another device pixel ratio; they
// are drawn into explicit pixel rectangles so that such a ratio cannot
// shrink or grow them on the canvas. Results get their ratio set at the end.
#include "ImageOp.h"

#include "nuvimage_p.h"
#include "nuvlogging_p.h"
#include "nuvutils.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <cmath>

namespace {

// Builds avatars, darkened pictures and thumbnails by layering images with QPainter composition
// modes. The magicAvatarSvg() forms turn a logical size into device pixels, rasterise a mask, pass
// the picture through maskAvatar() and cutOut(), and set the device ratio on the result last. The
// framed forms put that result under a border SVG, and the maskDefaultImage() forms darken it and
// add an icon. Within a composition the order of steps matters, because each mode works on what
// the earlier ones left on the canvas. The functions share no changing state, only the two mask
// paths.
const QString kMaskUtils = QStringLiteral(":/utils/images/avatar_dest.svg");
const QString kMaskCommon = QStringLiteral(":/images/common/avatar_dest.svg");

constexpr double kPi = 3.14159265358979323846;

// A smaller step would make more than two million points.
constexpr double kSmallestPrecision = 1e-6;

// QImage does not initialise its pixels, so the fill is needed before anything is blended onto
// them. An empty size gives a null image, which callers test for before they open a painter on it.
QImage transparentImage(const QSize &size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// Draws @p pixmap at @p pos with its own pixel size, whatever its ratio.
void drawPixels(QPainter &painter, const QPoint &pos, const QPixmap &pixmap)
{
    // The target rectangle is in pixels because the canvas has ratio 1. Drawn at a bare point, a
    // 200 pixel pixmap of ratio 2 would cover only 100 pixels.
    painter.drawPixmap(QRect(pos, pixmap.size()), pixmap);
}

// Integer halves keep the offset on whole pixels: 100 outside and 61 inside give 19. An inner size
// larger than the outer gives a negative offset, so 100 and 140 give -20 and the canvas crops both
// sides.
QPoint centredOffset(const QSize &outer, const QSize &inner)
{
    return QPoint((outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2);
}

void renderSvg(QPainter &painter, const QString &path, const QRectF &rect)
{
    if (path.isEmpty())
        return;
    QSvgRenderer renderer(path);
    // An SVG that fails to load leaves the canvas as it was, so callers get a transparent layer
    // and not an error.
    if (renderer.isValid())
        renderer.render(&painter, rect);
}

// The SVG rendered into a transparent image of @p pixels.
QImage svgImage(const QString &path, const QSize &pixels, bool antialias)
{
    QImage image = transparentImage(pixels);
    if (image.isNull())
        return image;
    QPainter painter(&image);
    if (antialias)
        painter.setRenderHint(QPainter::Antialiasing);
    renderSvg(painter, path, QRectF(image.rect()));
    return image;
}

// The default masks are the application's resources. Without the one a form
// needs, its cut-out is transparent and Qt would say no more than that it
// cannot open a file: the warning says what is missing and where the
// library looks for its masks.
QPixmap defaultMask(const char *operation, const QString &path, const QSize &pixels, bool antialias)
{
    if (QFile::exists(path))
        return QPixmap::fromImage(svgImage(path, pixels, antialias));
    qCWarning(nuvImage).noquote() << QStringLiteral(
        "%1: the default avatar mask %2 is missing from the application's "
        "resources (the masks are %3 and %4); the cut-out is transparent")
                                         .arg(QLatin1String(operation), path, kMaskUtils,
                                             kMaskCommon);
    return QPixmap::fromImage(transparentImage(pixels));
}

// Source: clear; SourceOver: the shape; SourceIn: the picture, which so
// remains only where the shape is opaque; DestinationOver: clear behind.
void cutOut(QImage &canvas, const QPoint &shapePos, const QPixmap &shape, const QPixmap &picture,
    bool antialias)
{
    QPainter p(&canvas);
    if (antialias)
        p.setRenderHint(QPainter::Antialiasing);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(canvas.rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    drawPixels(p, shapePos, shape);
    // SourceIn scales the picture by the alpha already on the canvas, so soft mask edges become
    // soft picture edges. It changes only the pixels the picture covers, so the picture has to
    // span the whole canvas; elsewhere the shape's own colour would stay visible.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    drawPixels(p, QPoint(0, 0), picture);
    p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    p.fillRect(canvas.rect(), Qt::transparent);
}

// Changes only the ratio, not the pixels. The pixmap is taken by value, so the caller's own keeps
// its ratio.
QPixmap withRatio(QPixmap pixmap, double ratio)
{
    if (!pixmap.isNull())
        pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QPixmap ratioOne(QPixmap pixmap)
{
    return withRatio(std::move(pixmap), 1.0);
}

// A null picture has nothing to cut out. Masking it would leave the mask's
// own shape and colour; the caller gets a transparent picture of the size it
// asked for instead (its layout keeps its place) and one warning.
QPixmap nullPictureResult(const char *operation, const QSize &pixels, double ratio)
{
    qCWarning(nuvImage).noquote() << QLatin1String(
        operation) << QStringLiteral(": the picture is null; the result is transparent");
    return withRatio(QPixmap::fromImage(transparentImage(pixels)), ratio);
}

// Canvases are made at sizes callers ask for: one over the bound is refused
// before anything of its size is allocated.
bool canvasFits(const char *operation, const QSize &pixels)
{
    if (!NuvImageLimits::exceeds(pixels, NuvImageLimits::kMaxCanvasPixels))
        return true;
    qCWarning(nuvImage).noquote() << QStringLiteral(
        "%1: a canvas of %2x%3 pixels is over the limit of %4 pixels; the "
        "result is null")
                                         .arg(QLatin1String(operation))
                                         .arg(pixels.width())
                                         .arg(pixels.height())
                                         .arg(NuvImageLimits::kMaxCanvasPixels);
    return false;
}

// The checks of the forms that cut out a picture at a caller's size. False
// when the form is to return @p *result instead of going on.
bool admit(const char *operation, const QPixmap &picture, const QSize &pixels, double ratio,
    QPixmap *result)
{
    if (!canvasFits(operation, pixels)) {
        *result = QPixmap();
        return false;
    }
    if (picture.isNull()) {
        *result = nullPictureResult(operation, pixels, ratio);
        return false;
    }
    return true;
}

QPixmap scaledTo(const QPixmap &pixmap, const QSize &size)
{
    if (pixmap.isNull())
        return pixmap;
    return pixmap.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void drawLabelBar(QPixmap &avatar, const QString &text)
{
    if (avatar.isNull())
        return;
    QPainter p(&avatar);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = avatar.width();
    const int h = avatar.height();
    const int top = (h / 5) * 4;
    const QRect bar(0, top, w, h - top);
    p.fillRect(bar, QColor(0, 0, 0, 127));
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    p.setPen(QColor(QStringLiteral("#FFF")));
    // The bar less its bottom 10 pixels holds a line of text only from
    // about 110 pixels of height up; below that the line would stick out of
    // that box and lose its top or bottom to the picture, so it is centred
    // in the whole bar instead.
    const QRect box = bar.adjusted(0, 0, 0, -10);
    p.drawText(box.height() >= p.fontMetrics().height() ? box : bar, Qt::AlignCenter, text);
}

// The masking core of the magicAvatar family (see the header).
void maskAvatar(QPixmap &avatar, const QPixmap &mask, const QString *text)
{
    const QSize size = mask.size();
    if (avatar.isNull()) {
        avatar = nullPictureResult("ImageOp::magicAvatar", size, 1.0);
        return;
    }
    QPixmap picture = ImageOp::backgroundAvatar(ratioOne(scaledTo(avatar, size)), Qt::white);
    if (text)
        drawLabelBar(picture, *text);
    QImage canvas = transparentImage(size);
    if (!canvas.isNull())
        cutOut(canvas, QPoint(0, 0), mask, picture, true);
    avatar = QPixmap::fromImage(canvas);
}

QPixmap framedAvatar(const QPixmap &inner, const QString &borderSvg, const QSize &size)
{
    QImage canvas = transparentImage(NuvUtils::scaleSizeByDeviceRatio(size));
    if (canvas.isNull())
        return QPixmap();
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        // At ratios other than 1 the inner cut-out (size - 2 logical pixels)
        // is stretched a little to the canvas less 1 pixel per side.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawPixmap(canvas.rect().adjusted(1, 1, -1, -1), inner);
        renderSvg(p, borderSvg, QRectF(canvas.rect()));
    }
    return withRatio(QPixmap::fromImage(canvas), inner.devicePixelRatio());
}

QPixmap filledPixmap(const QSize &pixels, const QColor &color)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return QPixmap::fromImage(image);
}

} // namespace

ImageOp::ImageOp() = default;

// Gives back the sign that std::abs() removes in superEllipse(), which puts each point in its
// quadrant. Zero and NaN give 0.
int ImageOp::sgn(double v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::vector<QPointF> ImageOp::superEllipse(
    double a, double b, double m, double n, double precision, int cx, int cy)
{
    std::vector<QPointF> points;
    // Written as a negated range so that NaN, for which every comparison is false, is reported
    // too.
    if (!(precision >= 0.001 && precision < 1.0))
        qCDebug(nuvImage) << "use numbers from range [0.001 ; 1.00) for precision parametr";
    // A step of zero, a negative or NaN one would never leave the loop, and a
    // tiny one would fill memory.
    if (!(precision >= kSmallestPrecision))
        return points;
    QPointF previous(0, 0);
    // With a = b = 10, m = n = 2 and a precision of 0.5, t takes -1, -0.5, 0 and 0.5, giving about
    // (-10, 0), (0, -10), (10, 0) and (0, 10) around the centre. The end t = 1 is left out because
    // it would repeat the first point.
    for (double t = -1.0; t < 1.0; t += precision) {
        const double theta = t * kPi;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        // The absolute value is needed because std::pow() of a negative base with a fractional
        // exponent is NaN. An exponent m of 2 gives a plain ellipse; m = 4 turns a cosine of 0.25
        // into 0.5, which pushes the outline towards a rectangle.
        const double x = std::pow(std::abs(c), 2.0 / m) * a * sgn(c);
        const double y = std::pow(std::abs(s), 2.0 / n) * b * sgn(s);
        const QPointF point(x + cx, y + cy);
        if (point != previous)
            points.push_back(point);
        // Holds the last computed point even if it was skipped, so a run of nearly equal
        // neighbours collapses into its first point.
        previous = point;
    }
    return points;
}

QPixmap ImageOp::backgroundAvatar(const QPixmap &avatar, const QColor &color)
{
    QImage image(avatar.size(), QImage::Format_RGB32);
    if (image.isNull())
        return QPixmap();
    image.fill(color);
    {
        QPainter p(&image);
        // SourceAtop keeps the opaque alpha of the background, so translucent avatar pixels blend
        // with the colour and the result has no transparency.
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        drawPixels(p, QPoint(0, 0), avatar);
    }
    return QPixmap::fromImage(image);
}

void ImageOp::magicAvatar(QPixmap &avatar, const QPixmap &mask)
{
    maskAvatar(avatar, mask, nullptr);
}

void ImageOp::magicAvatar(QPixmap &avatar, const QPixmap &mask, const QString &text)
{
    maskAvatar(avatar, mask, &text);
}

void ImageOp::magicAvatar(QPixmap &avatar, const QPixmap &mask, const QPixmap &frame)
{
    const QSize size = frame.size();
    if (avatar.isNull()) {
        avatar = nullPictureResult("ImageOp::magicAvatar", size, 1.0);
        return;
    }
    const QPixmap picture = scaledTo(avatar, size);
    QImage canvas = transparentImage(size);
    if (!canvas.isNull()) {
        cutOut(canvas, centredOffset(size, mask.size()), mask, picture, false);
        QPainter p(&canvas);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        drawPixels(p, QPoint(0, 0), frame);
    }
    avatar = QPixmap::fromImage(canvas);
}

void ImageOp::borderAvatar(QPixmap &avatar, const QPixmap &border)
{
    const QSize size = border.size();
    QImage canvas = transparentImage(size);
    if (!canvas.isNull()) {
        QPainter p(&canvas);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(canvas.rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        drawPixels(p, centredOffset(size, avatar.size()), avatar);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        p.fillRect(canvas.rect(), Qt::transparent);
        // Still in DestinationOver, so the border goes behind the avatar and shows only where the
        // avatar is not fully opaque.
        drawPixels(p, QPoint(0, 0), border);
    }
    avatar = QPixmap::fromImage(canvas);
}

QPixmap ImageOp::magicAvatarSvg(const QString &svgPath, const QSize &size)
{
    const QSize pixels = NuvUtils::scaleSizeByDeviceRatio(size);
    if (!canvasFits("ImageOp::magicAvatarSvg", pixels))
        return QPixmap();
    const QPixmap mask = defaultMask("ImageOp::magicAvatarSvg", kMaskUtils, pixels, false);
    QPixmap picture = QPixmap::fromImage(svgImage(svgPath, pixels, false));
    magicAvatar(picture, mask);
    return withRatio(picture, NuvUtils::deviceRatio());
}

QPixmap ImageOp::magicAvatarSvg(const QPixmap &avatar, const QSize &size)
{
    const QSize pixels = NuvUtils::scaleSizeByDeviceRatio(size);
    QPixmap refused;
    if (!admit("ImageOp::magicAvatarSvg", avatar, pixels, NuvUtils::deviceRatio(), &refused))
        return refused;
    const QPixmap mask = defaultMask("ImageOp::magicAvatarSvg", kMaskCommon, pixels, true);
    QPixmap copy = ratioOne(avatar);
    magicAvatar(copy, mask);
    return withRatio(copy, NuvUtils::deviceRatio());
}

QPixmap ImageOp::magicAvatarSvg(const QPixmap &avatar, const QSize &size, const QString &text)
{
    const QSize pixels = NuvUtils::scaleSizeByDeviceRatio(size);
    QPixmap refused;
    if (!admit("ImageOp::magicAvatarSvg", avatar, pixels, NuvUtils::deviceRatio(), &refused))
        return refused;
    const QPixmap mask = defaultMask("ImageOp::magicAvatarSvg", kMaskUtils, pixels, false);
    QPixmap copy = ratioOne(avatar);
    magicAvatar(copy, mask, text);
    return withRatio(copy, NuvUtils::deviceRatio());
}

QPixmap ImageOp::magicAvatarSvg(const QPixmap &avatar, const QPixmap &overlay)
{
    // The overlay's logical size is the avatar's, as for every other input
    // that carries a ratio.
    // A pixmap's ratio can be set to anything, zero included.
    const double overlayRatio = overlay.devicePixelRatio();
    const QSize logical(NuvImageLimits::saturatedRound(overlay.width() / overlayRatio),
        NuvImageLimits::saturatedRound(overlay.height() / overlayRatio));
    QPixmap refused;
    if (!admit("ImageOp::magicAvatarSvg", avatar, NuvUtils::scaleSizeByDeviceRatio(logical),
            NuvUtils::deviceRatio(), &refused))
        return refused;
    QPixmap result = magicAvatarSvg(avatar, logical);
    if (result.isNull() || overlay.isNull())
        return result;
    QPixmap top = overlay.scaled(result.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    top.setDevicePixelRatio(result.devicePixelRatio());
    QPainter p(&result);
    p.drawPixmap(0, 0, top);
    return result;
}

QPixmap ImageOp::magicAvatarSvg(const QPixmap &avatar, const QString &borderSvg, const QSize &size)
{
    QPixmap refused;
    if (!admit("ImageOp::magicAvatarSvg", avatar, NuvUtils::scaleSizeByDeviceRatio(size),
            NuvUtils::deviceRatio(), &refused))
        return refused;
    const QPixmap inner = magicAvatarSvg(avatar, QSize(size.width() - 2, size.height() - 2));
    return framedAvatar(inner, borderSvg, size);
}

QPixmap ImageOp::magicAvatarSvg(
    const QPixmap &avatar, const QString &borderSvg, const QSize &size, const QString &text)
{
    QPixmap refused;
    if (!admit("ImageOp::magicAvatarSvg", avatar, NuvUtils::scaleSizeByDeviceRatio(size),
            NuvUtils::deviceRatio(), &refused))
        return refused;
    const QPixmap inner = magicAvatarSvg(avatar, QSize(size.width() - 2, size.height() - 2), text);
    return framedAvatar(inner, borderSvg, size);
}

QPixmap ImageOp::maskImage(const QPixmap &pixmap, double opacity)
{
    QImage shade = transparentImage(pixmap.size());
    if (shade.isNull())
        return pixmap;
    {
        QImage black(shade.size(), QImage::Format_ARGB32_Premultiplied);
        black.fill(QColor(QStringLiteral("#000000")));
        QPainter p(&shade);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(shade.rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        drawPixels(p, QPoint(0, 0), pixmap);
        // Gives the black the alpha of the pixmap: an opaque pixel becomes solid black, one of
        // alpha 128 becomes black at 128, and transparent areas stay untouched when the shade is
        // laid over the picture.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.drawImage(0, 0, black);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        p.fillRect(shade.rect(), Qt::transparent);
    }
    // The shade covers the pixmap whatever its device pixel ratio.
    shade.setDevicePixelRatio(pixmap.devicePixelRatio());
    QPixmap result = withRatio(pixmap.copy(), pixmap.devicePixelRatio());
    QPainter p(&result);
    // At 0.5, an opaque white pixel of 255 drops to about 127.
    p.setOpacity(opacity);
    p.drawImage(0, 0, shade);
    return result;
}

QPixmap ImageOp::maskImage(const QPixmap &pixmap, const QPixmap &icon, double opacity)
{
    QPixmap result = maskImage(pixmap, opacity);
    if (icon.isNull() || result.isNull())
        return result;
    QPainter p(&result);
    p.setOpacity(1.0);
    const qreal ratio = result.devicePixelRatio();
    // With both ratios at 1, logical units are pixels, and the integer offset keeps the icon off
    // half pixels, which would blur it.
    if (ratio == 1.0 && icon.devicePixelRatio() == 1.0) {
        p.drawPixmap(centredOffset(result.size(), icon.size()), icon);
        return result;
    }
    // Centred in the painter's logical coordinates, which are not pixels
    // here.
    const QSizeF outer = QSizeF(result.size()) / ratio;
    // Each size is divided by its own ratio: a 200 pixel result and a 40 pixel icon, both of ratio
    // 2, measure 100 and 20, so the icon starts at 40.
    const QSizeF inner = QSizeF(icon.size()) / icon.devicePixelRatio();
    p.drawPixmap(
        QPointF((outer.width() - inner.width()) / 2, (outer.height() - inner.height()) / 2), icon);
    return result;
}

QPixmap ImageOp::maskSvgImage(
    const QPixmap &pixmap, const QString &svgPath, const QSize &svgSize, double opacity)
{
    // Working at ratio 1 lets the icon be placed in device pixels; the pixmap's own ratio is put
    // back at the end. The icon is drawn after the darkening and so keeps its full brightness.
    QPixmap result = maskImage(ratioOne(pixmap), opacity);
    if (!svgPath.isEmpty() && !result.isNull()) {
        const QSize pixels = NuvUtils::scaleSizeByDeviceRatio(svgSize);
        QPainter p(&result);
        p.setOpacity(1.0);
        renderSvg(p, svgPath, QRectF(QRect(centredOffset(result.size(), pixels), pixels)));
    }
    return withRatio(result, pixmap.devicePixelRatio());
}

QPixmap ImageOp::maskDefaultImage(const QSize &size, const QString &svgPath, const QSize &svgSize,
    double opacity, const QColor &color)
{
    const QSize pixels = NuvUtils::scaleSizeByDeviceRatio(size);
    if (!canvasFits("ImageOp::maskDefaultImage", pixels))
        return QPixmap();
    const QPixmap picture = filledPixmap(pixels, color);
    return maskSvgImage(magicAvatarSvg(picture, size), svgPath, svgSize, opacity);
}

QPixmap ImageOp::maskDefaultImage(const QString &borderSvg, const QSize &size,
    const QString &svgPath, const QSize &svgSize, double opacity, const QColor &color)
{
    const QSize pixels = NuvUtils::scaleSizeByDeviceRatio(size);
    if (!canvasFits("ImageOp::maskDefaultImage", pixels))
        return QPixmap();
    const QPixmap picture = filledPixmap(pixels, color);
    return maskSvgImage(magicAvatarSvg(picture, borderSvg, size), svgPath, svgSize, opacity);
}

QPixmap ImageOp::maskDefaultImage(const QString &borderSvg, const QSize &size,
    const QString &svgPath, const QSize &svgSize, const QString &text, double opacity,
    const QColor &color)
{
    if (!canvasFits("ImageOp::maskDefaultImage", size)
        || !canvasFits("ImageOp::maskDefaultImage", NuvUtils::scaleSizeByDeviceRatio(size)))
        return QPixmap();
    const QPixmap picture = filledPixmap(size, color);
    return maskSvgImage(magicAvatarSvg(picture, borderSvg, size, text), svgPath, svgSize, opacity);
}

QPixmap ImageOp::makeSvgPixmap(QString svgPath, const QSize &size)
{
    const QSize pixels = NuvUtils::scaleSizeByDeviceRatio(size);
    if (!canvasFits("ImageOp::makeSvgPixmap", pixels))
        return QPixmap();
    return QPixmap::fromImage(svgImage(svgPath, pixels, true));
}

// The rectangle is in the painter's own coordinates, and the painter must already be active. A
// null painter is ignored.
void ImageOp::drawSvg(QPainter *painter, QString svgPath, const QRectF &rect)
{
    if (painter)
        renderSvg(*painter, svgPath, rect);
}

QPixmap ImageOp::roundedRectCoursePixmap(const QPixmap &pixmap, const QSizeF &size, double ratio)
{
    if (!(ratio >= NuvImageLimits::kMinDeviceRatio && ratio <= NuvImageLimits::kMaxDeviceRatio)) {
        qCWarning(nuvImage) << "ImageOp::roundedRectCoursePixmap: refused the ratio" << ratio
                            << "(outside" << NuvImageLimits::kMinDeviceRatio << "to"
                            << NuvImageLimits::kMaxDeviceRatio << "); the result is null";
        return QPixmap();
    }
    const QSize px(NuvImageLimits::saturatedRound(size.width() * ratio),
        NuvImageLimits::saturatedRound(size.height() * ratio));
    const double radius = 4.0 * ratio;
    QPixmap refused;
    if (!admit("ImageOp::roundedRectCoursePixmap", pixmap, px, ratio, &refused))
        return refused;
    QImage shape = transparentImage(px);
    if (shape.isNull())
        return QPixmap();
    const QImage picture
        = pixmap.toImage().scaled(px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    {
        QPainterPath path;
        path.addRoundedRect(QRectF(shape.rect()), radius, radius, Qt::AbsoluteSize);
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(path, Qt::white);
    }
    QImage canvas = transparentImage(px);
    {
        QPainter p(&canvas);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(canvas.rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.drawImage(0, 0, shape);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.drawImage(QRect(QPoint(0, 0), picture.size()), picture);
        p.setCompositionMode(QPainter::CompositionMode_DestinationOver);
        p.fillRect(canvas.rect(), Qt::transparent);
    }
    return withRatio(QPixmap::fromImage(canvas), ratio);
}
