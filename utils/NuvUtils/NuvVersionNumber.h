// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QString>

/**
 * A product version "major.minor.micro.build[h|H hotfix][suffix]", for
 * example 5.2.1.123h2beta.
 *
 * Values come only from fromString() and applicationVersion(). Malformed
 * text never fails: fewer than four parts leave every number at 0 (with the
 * warning "error version"), and a part that is not a number reads as 0.
 *
 * getNormalizedVersion() pads each number ("005.002.001.0123h02beta") so that
 * plain string order is version order while the numbers fit their widths
 * (3, 3, 3, 4 and 2 digits); lessThan() compares those texts.
 */
class NUVUTILS_EXPORT NuvVersionNumber {
public:
    static NuvVersionNumber fromString(QString text);
    /// Parses QCoreApplication::applicationVersion().
    static NuvVersionNumber applicationVersion();

    NuvVersionNumber(const NuvVersionNumber &other) = default;
    NuvVersionNumber(NuvVersionNumber &&other) = default;
    NuvVersionNumber &operator=(const NuvVersionNumber &other) = default;
    NuvVersionNumber &operator=(NuvVersionNumber &&other) = default;
    ~NuvVersionNumber() = default;

    int majorVersion() const { return m_major; }
    int minorVersion() const { return m_minor; }
    int microVersion() const { return m_micro; }
    int buildVersion() const { return m_build; }
    int hotfixVersion() const { return m_hotfix; }
    QString suffixVersion() const { return m_suffix; }
    /// The text the value was parsed from, unchanged.
    QString fullVersion() const { return m_fullVersion; }

    /// "%1.%2.%3.%4h%5%6": major, minor, micro in 3 digits, build in 4,
    /// hotfix in 2 (all zero-filled), then the suffix.
    QString getNormalizedVersion() const;
    /// True when this version's normalized text orders before @p other's.
    bool lessThan(const NuvVersionNumber &other);
    /// True when major and minor equal the first two parts of a dotted text;
    /// false (with the warning "error version") for fewer than two parts.
    bool isMainVersionEqual(QString text);

private:
    explicit NuvVersionNumber(QString text);

    static QString extractBuildVersionFromString(QString text, int &build);
    static QString extractHotfixVersionFromString(QString text, int &hotfix);
    static QString splitSuffixVersion(QString text, int &build, int &hotfix);

    int m_major = 0;
    int m_minor = 0;
    int m_micro = 0;
    int m_build = 0;
    int m_hotfix = 0;
    QString m_suffix;
    QString m_fullVersion;
};
