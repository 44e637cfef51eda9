// SPDX-License-Identifier: MIT
//
// The platform layer: the few OS facts and actions the library needs,
// behind free functions in the NuvPlatform namespace. No OS type appears
// here. CMake compiles exactly one backend folder (linux/ today, windows/
// later); each topic has its own backend source file there.
//
// Readers of system files take a root path ("/" by default) so tests can
// feed them snapshot trees. Actions that would start or change something
// outside the process have a seam (a replaceable function) for tests.
//
// These functions are exported only so the tests can reach them; the header
// is never installed.
#pragma once

#include "nuvutils_export.h"

#include <QString>

namespace NuvPlatform {

// Name of the backend in use ("linux", "windows").
NUVUTILS_EXPORT QString backendName();

// --- device identity: processor, board maker, OS name and release ---

// The processor's model name as the system states it (not simplified);
// empty when unknown. Linux: the first "model name" of <root>/proc/cpuinfo.
NUVUTILS_EXPORT QString processorName(const QString &root = QStringLiteral("/"));
// The main board's maker (not simplified); empty when unknown. Linux:
// <root>/sys/class/dmi/id/board_vendor.
NUVUTILS_EXPORT QString boardVendor(const QString &root = QStringLiteral("/"));
// The operating system's name, never empty. Linux: the distribution id of
// <root>/etc/os-release (else <root>/usr/lib/os-release) with an upper-case
// first letter, else the kernel name.
NUVUTILS_EXPORT QString osName(const QString &root = QStringLiteral("/"));
// The operating system's version text; empty when unknown. Linux: VERSION_ID
// of the same os-release file, which is what QSysInfo::productVersion()
// reports for "/".
NUVUTILS_EXPORT QString osVersion(const QString &root = QStringLiteral("/"));

// --- end device identity ---


// --- files, folders, processes, updater start ---

// --- end files, folders, processes ---


// --- CPU and memory figures ---

// --- end CPU and memory figures ---

} // namespace NuvPlatform
