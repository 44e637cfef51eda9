// SPDX-License-Identifier: MIT
//
// Device identity on Windows: processor and board maker from the registry
// values the hardware description holds, the OS release from the
// CurrentVersion key, read by core/.
#include "platform/nuvplatform_p.h"

#include "nuvlogging_p.h"
#include "platform/windows/core/nuvwincore.h"

#include <QOperatingSystemVersion>
#include <QSysInfo>

namespace NuvPlatform {

namespace {

// A missing value reads as empty without a word; one that is there but
// unreadable is worth a warning.
void warnIfUnreadable(const NuvWinCore::RegistryValue &value, const char *name)
{
    if (value.status == NuvWinCore::RegistryValue::Failed)
        qCWarning(nuvPlatform) << "registry value" << name << "unreadable:" << value.errorCode;
}

QString text(const NuvWinCore::RegistryValue &value, const char *name)
{
    warnIfUnreadable(value, name);
    return QString::fromStdWString(value.text);
}

} // namespace

QString processorName(const QString &root)
{
    Q_UNUSED(root) // the registry, not files
    return text(NuvWinCore::readProcessorName(), "ProcessorNameString");
}

QString boardVendor(const QString &root)
{
    Q_UNUSED(root)
    return text(NuvWinCore::readBoardVendor(), "BaseBoardManufacturer");
}

QString osName(const QString &root)
{
    Q_UNUSED(root)
    return QOperatingSystemVersion::current().name();
}

QString osVersion(const QString &root)
{
    Q_UNUSED(root)
    const QOperatingSystemVersion current = QOperatingSystemVersion::current();
    if (current.type() != QOperatingSystemVersion::Windows
        || current < QOperatingSystemVersion::Windows10)
        return QSysInfo::productVersion();
    const NuvWinCore::ReleaseNames names = NuvWinCore::readReleaseNames();
    warnIfUnreadable(names.releaseId, "ReleaseId");
    warnIfUnreadable(names.displayVersion, "DisplayVersion");
    return QString::fromStdWString(
        NuvWinCore::windows10VersionText(static_cast<unsigned long>(current.majorVersion()),
            static_cast<unsigned long>(current.microVersion()), names));
}

} // namespace NuvPlatform
