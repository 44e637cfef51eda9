// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <vector>

class QPainter;

/**
 * ImageOp: static operations that give user pictures and course thumbnails
 * their shape.
 *
 * An avatar is cut out by a mask (opaque where the avatar shows, usually a
 * super-ellipse or a circle), optionally with a label bar, a border or an
 * overlay; thumbnails get rounded corners; pictures can be darkened with an
 * icon on top; SVG files are rasterised at the device pixel ratio.
 *
 * Sizes called "physical" are NuvUtils::scaleSizeByDeviceRatio() of the
 * logical size given; the SVG forms return pixmaps whose device pixel ratio
 * is NuvUtils::deviceRatio(), so they draw at the logical size. Every
 * operation returns a new pixmap or replaces the one passed by reference;
 * composed images are ARGB32 premultiplied and start transparent.
 *
 * The "default mask" is an SVG resource of the application, not of this
 * library: ":/utils/images/avatar_dest.svg" (used by the SVG-file and label
 * forms) and ":/images/common/avatar_dest.svg" (the plain pixmap forms),
 * each transparent with an opaque avatar shape. Without the mask a form
 * needs, its cut-out is transparent and one warning on "nuv.image" names
 * the missing resource and both paths. Any other SVG that cannot be loaded
 * renders nothing (the cut-out or icon is transparent); no error is
 * reported.
 *
 * A null avatar or thumbnail picture gives a fully transparent result of
 * the size asked for (the mask's or frame's size for magicAvatar(), the
 * physical size otherwise, with the usual device pixel ratio) and one
 * warning on the "nuv.image" logging category.
 *
 * Canvases made for a size the caller gives (the SVG forms, the default
 * avatars, makeSvgPixmap(), roundedRectCoursePixmap()) have at most
 * 67,108,864 pixels (2^26, for example 8192 x 8192); a larger one is not
 * made: the result is null and a warning says so. roundedRectCoursePixmap()
 * refuses a ratio outside 1/16 to 16 (NaN included) the same way.
 *
 * Only trusted SVGs belong in these operations (the application's own
 * masks, borders and icons): Qt's renderer draws what an SVG refers to, so
 * an `<image xlink:href="/abs/path.png">` in one draws a file from the
 * local disk into the result. Never pass an SVG that came from a user or
 * the network to makeSvgPixmap(), drawSvg(), maskSvgImage(), magicAvatarSvg()
 * or maskDefaultImage().
 */
class NUVUTILS_EXPORT ImageOp {
public:
    ImageOp();

    /**
     * Outline points of a super-ellipse with half-axes @p a, @p b, exponents
     * @p m, @p n and centre (@p cx, @p cy): for t from -1 in steps of
     * @p precision while t < 1, the point at angle t * pi. A point equal to
     * the previous one (fuzzy comparison, the first compared with (0, 0)) is
     * skipped. Precisions outside [0.001, 1) are logged at debug level and
     * used; a precision that is not positive, is NaN, or below 1e-6 (more
     * than two million points) gives no points.
     */
    static std::vector<QPointF> superEllipse(
        double a, double b, double m, double n, double precision, int cx, int cy);

    /// The avatar on an opaque background of @p color, same pixel size.
    static QPixmap backgroundAvatar(const QPixmap &avatar, const QColor &color);

    /// Replaces @p avatar by itself on white, scaled to the mask's size
    /// (ignoring its aspect ratio) and cut out by @p mask's alpha.
    static void magicAvatar(QPixmap &avatar, const QPixmap &mask);
    /// The same, with a label bar: the lower fifth (from row (h / 5) * 4)
    /// darkened with black at alpha 127 and @p text in white, 10 pixels
    /// high, centred in the bar less its bottom 10 pixels, or in the whole
    /// bar where that is lower than a line of text (avatars below about 110
    /// pixels), so the text is never cut.
    static void magicAvatar(QPixmap &avatar, const QPixmap &mask, const QString &text);
    /// Scales @p avatar to the frame's size, cuts it out by @p mask centred
    /// on it, and puts @p frame behind the cut-out (no white background).
    static void magicAvatar(QPixmap &avatar, const QPixmap &mask, const QPixmap &frame);
    /// Replaces @p avatar by itself, unscaled and centred, over @p border.
    static void borderAvatar(QPixmap &avatar, const QPixmap &border);

    /// The SVG at @p svgPath cut out by the default mask, at the physical
    /// size of @p size.
    static QPixmap magicAvatarSvg(const QString &svgPath, const QSize &size);
    /// @p avatar cut out by the default mask at the physical size of @p size.
    static QPixmap magicAvatarSvg(const QPixmap &avatar, const QSize &size);
    /// The same with a label bar showing @p text (see magicAvatar()).
    static QPixmap magicAvatarSvg(const QPixmap &avatar, const QSize &size, const QString &text);
    /// @p avatar cut out at the logical size of @p overlay (its pixel size
    /// divided by its device pixel ratio), with @p overlay drawn on top
    /// (scaled to the result, keeping its aspect ratio).
    static QPixmap magicAvatarSvg(const QPixmap &avatar, const QPixmap &overlay);
    /// @p avatar cut out 1 logical pixel smaller than @p size on every side
    /// and framed by the SVG @p borderSvg over the whole size.
    static QPixmap magicAvatarSvg(
        const QPixmap &avatar, const QString &borderSvg, const QSize &size);
    /// The same with a label bar showing @p text.
    static QPixmap magicAvatarSvg(
        const QPixmap &avatar, const QString &borderSvg, const QSize &size, const QString &text);

    /// @p pixmap with a black silhouette of itself drawn over it at
    /// @p opacity: 0 leaves it unchanged, 1 makes its opaque parts black.
    static QPixmap maskImage(const QPixmap &pixmap, double opacity);
    /// The same, then @p icon (when not null) centred on top, fully opaque.
    static QPixmap maskImage(const QPixmap &pixmap, const QPixmap &icon, double opacity);
    /// Darkened like maskImage(), then the SVG @p svgPath (when not empty)
    /// centred on top at the physical size of @p svgSize. The result keeps
    /// the device pixel ratio of @p pixmap.
    static QPixmap maskSvgImage(
        const QPixmap &pixmap, const QString &svgPath, const QSize &svgSize, double opacity);

    /// A default avatar: @p color cut out by the default mask at @p size,
    /// darkened by @p opacity, with the SVG icon @p svgPath of @p svgSize.
    static QPixmap maskDefaultImage(const QSize &size, const QString &svgPath, const QSize &svgSize,
        double opacity, const QColor &color);
    /// The same, framed by the SVG @p borderSvg.
    static QPixmap maskDefaultImage(const QString &borderSvg, const QSize &size,
        const QString &svgPath, const QSize &svgSize, double opacity, const QColor &color);
    /// The same, framed, with a label bar showing @p text. The coloured
    /// picture is made at @p size itself (not the physical size) and scaled.
    static QPixmap maskDefaultImage(const QString &borderSvg, const QSize &size,
        const QString &svgPath, const QSize &svgSize, const QString &text, double opacity,
        const QColor &color);

    /// The SVG at @p svgPath rasterised (antialiased) at the physical size
    /// of @p size; the pixmap's device pixel ratio stays 1.0.
    static QPixmap makeSvgPixmap(QString svgPath, const QSize &size);
    /// Renders the SVG at @p svgPath with @p painter into @p rect.
    static void drawSvg(QPainter *painter, QString svgPath, const QRectF &rect);
    /// @p pixmap scaled to @p size * @p ratio pixels (ignoring its aspect
    /// ratio) with corners rounded by 4 logical pixels; the result has
    /// device pixel ratio @p ratio.
    static QPixmap roundedRectCoursePixmap(const QPixmap &pixmap, const QSizeF &size, double ratio);

private:
    static int sgn(double v);
};
