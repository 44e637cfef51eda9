// SPDX-License-Identifier: MIT
#include "nuvutils.h"

#include "nuvimage_p.h"
#include "nuvlogging_p.h"
#include "nuvsettings.h"

#include <QDateTime>
#include <QFile>
#include <QImageReader>
#include <QLocale>
#include <QPixmap>
#include <QRegExp>
#include <QStringList>

namespace {

// Asks the settings on every call, so dates and times follow the language of the user interface
// rather than that of the system.
QLocale uiLocale()
{
    return QLocale(NuvSettings::instance(QString())->getUiLang());
}

// Both ends belong to the range. Ideographs outside it are not recognised, so isMatchPasswdRules
// answers 3 for them, not 4.
bool isIdeograph(ushort u)
{
    return u >= 0x4E00 && u <= 0x9FA5;
}

} // namespace

// Both forms have eleven digits: 1 and ten more, or 23 and nine more. The whole text must match.
bool NuvUtils::isTelephone(QString text)
{
    static const QRegExp pattern(
        QStringLiteral("^(1\\d{10}|23\\d{9})$"), Qt::CaseSensitive, QRegExp::RegExp);
    // exactMatch() records state in the object, so match on a copy.
    QRegExp matcher(pattern);
    return matcher.exactMatch(text);
}

// The part before the hyphen is the zone, and a number without one gets +86. With mask set,
// 852-00012345 shows as "+852 000***345".
QString NuvUtils::displayTelephone(const QString &phone, bool withoutZone, bool mask)
{
    QString number = phone;
    QString zone = QStringLiteral("+86");
    const QStringList parts = phone.split(QLatin1Char('-'), Qt::KeepEmptyParts);
    if (parts.size() > 1) {
        number = parts.at(1);
        // Going through a number drops leading zeros, so 0086 shows as +86.
        zone = QStringLiteral("+%1").arg(parts.at(0).toInt(nullptr, 10));
    }
    // Seven characters: the fourth to sixth are hidden (1234567 shows as
    // 123***7), so the text keeps its length and shows no more digits than
    // the number has. Eight keep their first and last three (852-00012345
    // shows as 000***345); a longer one has its fourth to seventh characters
    // hidden (10012345678 shows as 100****5678).
    if (mask && number.size() == 7)
        number.replace(3, 3, QStringLiteral("***"));
    else if (mask && number.size() == 8)
        number = number.left(3) + QStringLiteral("***") + number.right(3);
    else if (mask && number.size() >= 9)
        number.replace(3, 4, QStringLiteral("****"));
    if (withoutZone)
        return number;
    return QStringLiteral("%1 %2").arg(zone, number);
}

// Returns 0 for an acceptable password, otherwise the first rule broken: 1 for a length outside 6
// to 20, 2 for no letter or no digit, 3 for a character that is neither printable ASCII nor an
// ideograph, 4 for an ideograph, 5 for a space.
int NuvUtils::isMatchPasswdRules(QString password)
{
    if (password.size() < 6 || password.size() > 20)
        return 1;

    // Characters outside Latin-1 become a substitute that is neither letter nor digit, so only
    // ASCII letters and digits satisfy the next rule.
    const QByteArray latin1 = password.toLatin1();
    bool letter = false;
    bool digit = false;
    for (const char c : latin1) {
        letter = letter || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        digit = digit || (c >= '0' && c <= '9');
    }
    if (!letter || !digit)
        return 2;

    bool ideograph = false;
    // The loop goes on after an ideograph because a forbidden character further along takes
    // precedence: 3 wins over 4.
    for (const QChar c : password) {
        const ushort u = c.unicode();
        if (isIdeograph(u))
            ideograph = true;
        else if (u < 32 || u > 126)
            return 3;
    }
    if (ideograph)
        return 4;
    // A space is character 32 and passes the range check above, so it needs its own test: "abc
    // 123" ends here.
    if (latin1.contains(' '))
        return 5;
    return 0;
}

// Signs and decimal points make it false; an empty text holds no offending character and gives
// true.
bool NuvUtils::isNumber(QString text)
{
    const QByteArray latin1 = text.toLatin1();
    for (const char c : latin1) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

QString NuvUtils::toJsonEscaped(QString text)
{
    QString result;
    // Room for one backslash per eight characters; more of them only cost a reallocation.
    result.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\\'))
            result += QLatin1Char('\\');
        result += c;
    }
    return result;
}

QString NuvUtils::toString(QDateTime value, QString format)
{
    return uiLocale().toString(value, format);
}

QString NuvUtils::toString(QDate value, QString format)
{
    return uiLocale().toString(value, format);
}

QString NuvUtils::toString(QTime value, QString format)
{
    return uiLocale().toString(value, format);
}

QString NuvUtils::getMessageBoxTitle(QMessageBox::Icon icon)
{
    // Listing every icon without a default label lets the compiler warn when an enumerator is not
    // handled.
    switch (icon) {
    case QMessageBox::Information:
        return QObject::tr("Information");
    case QMessageBox::Warning:
        return QObject::tr("Warning");
    case QMessageBox::Critical:
        return QObject::tr("Critical");
    case QMessageBox::Question:
        return QObject::tr("Prompt");
    case QMessageBox::NoIcon:
        break;
    }
    return QString();
}

namespace {

// Decodes the picture at @p path once, after its declared size has passed
// the bound. Null when it can't be read or is too large (with a warning).
QImage readPicture(const QString &path)
{
    QImageReader byName(path);
    QImageReader byContent;
    QImageReader *reader = &byName;
    if (!byName.canRead()) {
        // The name may promise one format while the file holds another.
        byContent.setDecideFormatFromContent(true);
        byContent.setFileName(path);
        reader = &byContent;
    }
    reader->setAutoTransform(true);
    // Formats that don't declare a size are checked once decoded.
    const QSize declared = reader->size();
    QImage image;
    if (!NuvImageLimits::exceeds(declared, NuvImageLimits::kMaxPicturePixels))
        image = reader->read();
    const QSize size = declared.isValid() ? declared : image.size();
    if (NuvImageLimits::exceeds(size, NuvImageLimits::kMaxPicturePixels)) {
        qCWarning(nuvUtils).noquote()
            << QStringLiteral("image too large: %1x%2 pixels, over the limit of %3: %4")
                   .arg(size.width())
                   .arg(size.height())
                   .arg(NuvImageLimits::kMaxPicturePixels)
                   .arg(path);
        return QImage();
    }
    if (image.isNull())
        qCDebug(nuvUtils).noquote() << "invalid image:" << path;
    return image;
}

} // namespace

QPixmap NuvUtils::loadFromPath(const QString &path)
{
    qCInfo(nuvUtils) << "1";
    QImage image = readPicture(path);
    qCInfo(nuvUtils) << "2";
    return QPixmap::fromImage(std::move(image));
}

// A 304 carries no new location to follow and gives false, like every code not listed.
bool NuvUtils::isRedirecting(int statusCode)
{
    switch (statusCode) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
        return true;
    default:
        return false;
    }
}
