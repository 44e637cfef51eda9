// SPDX-License-Identifier: MIT
#include "NuvVersionNumber.h"

#include "nuvlogging_p.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

// Index of the first character outside '0'..'9', or -1 when all are digits.
int firstNonDigit(const QString &text)
{
    // Compares with the ASCII range because QChar::isDigit() also accepts the digits of other
    // scripts.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return i;
    }
    return -1;
}

// The digit scan shared by build and hotfix: leading digits into @p number,
// the rest returned.
QString splitLeadingNumber(const QString &text, int &number)
{
    // Empty text also gives -1 and so takes the all-digits branch, where toInt() turns it into 0.
    // Digits too large for an int read as 0 as well.
    const int pos = firstNonDigit(text);
    if (pos < 0) {
        number = text.toInt(nullptr, 10);
        return QString();
    }
    if (pos == 0) {
        number = 0;
        return text;
    }
    number = text.left(pos).toInt(nullptr, 10);
    return text.mid(pos);
}

} // namespace

NuvVersionNumber NuvVersionNumber::fromString(QString text)
{
    return NuvVersionNumber(std::move(text));
}

NuvVersionNumber NuvVersionNumber::applicationVersion()
{
    return NuvVersionNumber(QCoreApplication::applicationVersion());
}

// Keeps the full text before any check, so fullVersion() returns even text that is rejected below.
NuvVersionNumber::NuvVersionNumber(QString text)
    : m_fullVersion(text)
{
    // Empty parts are kept so that the others hold their positions: "5..1.20" reads as major 5,
    // minor 0, micro 1, build 20.
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts, Qt::CaseSensitive);
    if (parts.size() < 4) {
        qCWarning(nuvUtils).noquote() << "error version" << text;
        return;
    }
    m_major = parts.at(0).toInt(nullptr, 10);
    m_minor = parts.at(1).toInt(nullptr, 10);
    m_micro = parts.at(2).toInt(nullptr, 10);
    m_suffix = splitSuffixVersion(parts.at(3), m_build, m_hotfix);
}

QString NuvVersionNumber::extractBuildVersionFromString(QString text, int &build)
{
    return splitLeadingNumber(text, build);
}

// Without a leading h or H it returns before writing the hotfix, so the caller must have
// initialised it.
QString NuvVersionNumber::extractHotfixVersionFromString(QString text, int &hotfix)
{
    if (text.isEmpty() || (text.at(0) != QLatin1Char('h') && text.at(0) != QLatin1Char('H')))
        return text;
    return splitLeadingNumber(text.mid(1), hotfix);
}

// Peels the fourth part from the left: "123h2beta" gives build 123 and leaves "h2beta", which
// gives hotfix 2 and leaves "beta" as the suffix.
QString NuvVersionNumber::splitSuffixVersion(QString text, int &build, int &hotfix)
{
    build = 0;
    hotfix = 0;
    QString rest = extractBuildVersionFromString(text, build);
    if (!rest.isEmpty())
        rest = extractHotfixVersionFromString(rest, hotfix);
    qCDebug(nuvUtils) << "build" << build << "hotfix" << hotfix << "suffix" << rest;
    return rest;
}

// The suffix is filled in last because each chained arg() call scans the result so far: a "%1" in
// a suffix inserted earlier would be taken for a placeholder.
QString NuvVersionNumber::getNormalizedVersion() const
{
    const QLatin1Char zero('0');
    return QStringLiteral("%1.%2.%3.%4h%5%6")
        .arg(m_major, 3, 10, zero)
        .arg(m_minor, 3, 10, zero)
        .arg(m_micro, 3, 10, zero)
        .arg(m_build, 4, 10, zero)
        .arg(m_hotfix, 2, 10, zero)
        .arg(m_suffix);
}

bool NuvVersionNumber::lessThan(const NuvVersionNumber &other)
{
    // Padding makes 9 order before 10 ("009" < "010"). The suffix takes part too: with equal
    // numbers, a version without one orders before a version with one.
    return getNormalizedVersion() < other.getNormalizedVersion();
}

bool NuvVersionNumber::isMainVersionEqual(QString text)
{
    const QStringList parts = text.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() < 2) {
        qCWarning(nuvUtils).noquote() << "error version" << text;
        return false;
    }
    return m_major == parts.at(0).toInt() && m_minor == parts.at(1).toInt();
}
