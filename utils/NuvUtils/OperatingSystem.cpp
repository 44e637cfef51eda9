// SPDX-License-Identifier: MIT
#include "OperatingSystem.h"

#include "platform/nuvplatform_p.h"

// Takes the name and version from the platform once, at construction; copies carry the stored
// texts along without asking again, and as both fields are public, the getters return whatever
// they hold at the time of the call.
OperatingSystem::OperatingSystem()
    : name(NuvPlatform::osName())
    , version(NuvPlatform::osVersion())
{
}

OperatingSystem::OperatingSystem(const OperatingSystem &other) = default;
OperatingSystem::OperatingSystem(OperatingSystem &&other) noexcept = default;
OperatingSystem &OperatingSystem::operator=(const OperatingSystem &other) = default;
OperatingSystem &OperatingSystem::operator=(OperatingSystem &&other) noexcept = default;
OperatingSystem::~OperatingSystem() = default;

QString OperatingSystem::getName(const QString &separator) const
{
    return name + separator + version;
}

QString OperatingSystem::getVersion() const
{
    return version;
}
