// SPDX-License-Identifier: MIT
#pragma once

#include "nuvutils_export.h"

#include <QString>

namespace NuvEnvPrivate {

/// NuvUtils::initServer2path() on the given proxy file ("NUVServerProxy.ini")
/// and path file ("pathcfg.xml"), wherever they are.
NUV_AUTOTEST_EXPORT void readEnvironmentFiles(const QString &proxyFile, const QString &pathFile);

} // namespace NuvEnvPrivate
