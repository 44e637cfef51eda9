// SPDX-License-Identifier: MIT
#include "nuvutils.h"

#include <QColor>

#include <qrcodegen/qrcodegen.hpp>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// QSvgRenderer (QtSvg 5.15 and 6.4 alike) stops reading a path after 32,767
// elements; each square adds five (move, three lines, close), so 6,553
// squares are the most one path element draws whole. Larger symbols continue in further path
// elements, so every renderer draws every module.
constexpr int kSquaresPerPath = 6553;

// The fill attributes of the squares: the six hexadecimal digits of the
// colour and, for a colour that is not opaque, its opacity, which
// QColor::name() leaves out (a transparent colour would draw black).
std::string fillAttributes(const QColor &color)
{
    std::string fill = "fill=\"#" + color.name().mid(1).toStdString() + '"';
    if (color.isValid() && color.alpha() < 255)
        fill += " fill-opacity=\"" + QByteArray::number(color.alphaF(), 'g', 3).toStdString() + '"';
    return fill;
}

void appendPathLine(std::string &svg, const std::string &data, const std::string &fill)
{
    svg += "\t<path d=\"";
    svg += data;
    svg += "\" ";
    svg += fill;
    svg += " stroke-width=\"0\"/>\n";
}

} // namespace

QByteArray NuvUtils::genQrCode(const QString &text, int border, const QColor &color)
{
    using qrcodegen::QrCode;
    const QByteArray utf8 = text.toUtf8();
    // encodeText reads a C string and would drop everything from a zero
    // byte on. Such a text is neither numeric nor alphanumeric, so it is one
    // byte segment, which encodeBinary makes from all the bytes.
    const QrCode qr = utf8.contains('\0') ? QrCode::encodeBinary(
                          std::vector<std::uint8_t>(utf8.cbegin(), utf8.cend()), QrCode::Ecc::LOW)
                                          : QrCode::encodeText(utf8.constData(), QrCode::Ecc::LOW);
    if (border < 0)
        throw std::domain_error("Border must be non-negative");
    const int size = qr.getSize();
    const std::string fill = fillAttributes(color);
    // 64-bit, so that no border overflows the coordinates.
    const long long b = border;
    const long long n = size + b * 2;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" "
           "\"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" viewBox=\"0 0 ";
    svg += std::to_string(n) + " " + std::to_string(n) + "\">\n";
    svg += "\t<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\" stroke-width=\"0\"/>\n";

    std::string data;
    int squares = 0;
    // Modules of the border are light, so only the symbol itself is scanned:
    // the output is the same, and a wide border costs no time.
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            if (!qr.getModule(x, y))
                continue;
            if (squares == kSquaresPerPath) {
                appendPathLine(svg, data, fill);
                data.clear();
                squares = 0;
            }
            if (squares > 0)
                data += ' ';
            data += 'M' + std::to_string(x + b) + ',' + std::to_string(y + b) + "h1v1h-1z";
            ++squares;
        }
    }
    appendPathLine(svg, data, fill);
    svg += "</svg>\n";
    return QByteArray::fromStdString(svg);
}
