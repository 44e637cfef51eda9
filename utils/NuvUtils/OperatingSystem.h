// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QString>

/**
 * OperatingSystem: the name and version of the running operating system,
 * as the user agent and the device map report them.
 *
 * On Windows 10 and later the version is "<major> (<release>)", for example
 * "11 (23H2)"; elsewhere it is the product version the system reports. On
 * Linux the name is the distribution's id with an upper-case first letter
 * (for example "Debian"), or the kernel name when the system names no
 * distribution. Missing facts read as empty texts.
 */
class NUVUTILS_EXPORT OperatingSystem {
public:
    /// Reads the facts of the running system.
    OperatingSystem();
    OperatingSystem(const OperatingSystem &other);
    OperatingSystem(OperatingSystem &&other) noexcept;
    OperatingSystem &operator=(const OperatingSystem &other);
    OperatingSystem &operator=(OperatingSystem &&other) noexcept;
    ~OperatingSystem();

    /// name + @p separator + version.
    QString getName(const QString &separator) const;
    QString getVersion() const;

    QString name;
    QString version;
};
