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

// --- end device identity ---


// --- files, folders, processes, updater start ---

// --- end files, folders, processes ---


// --- CPU and memory figures ---

// --- end CPU and memory figures ---

} // namespace NuvPlatform
