// SPDX-License-Identifier: MIT
//
// Process names, processor times and memory figures. Windows already counts
// processor time in 100-nanosecond units (FILETIME), the platform layer's
// unit, so times pass through unchanged.
#include "nuvwincore.h"
#include "nuvwincore_p.h"

#include <psapi.h>

namespace NuvWinCore {

namespace {

constexpr DWORD kQueryAndRead = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ; // 0x410
static_assert(kQueryAndRead == 0x410, "process access");
constexpr DWORD kModuleNameLength = MAX_PATH; // 260

// Process ids are 32-bit on Windows; anything else names no process.
bool toProcessId(std::int64_t pid, DWORD *id)
{
    // The range is checked before the cast, because 4294967296 would otherwise wrap to id 0. Zero
    // and negative values are refused too, and `*id` is then left unset.
    if (pid <= 0 || pid > static_cast<std::int64_t>(MAXDWORD))
        return false;
    *id = static_cast<DWORD>(pid);
    return true;
}

// The current process is read through its pseudo handle, which needs no
// access check and can't fail; other processes are opened with `access`.
HANDLE openProcess(DWORD id, DWORD access, ScopedHandle *owner)
{
    // The pseudo handle has the same value as INVALID_HANDLE_VALUE, so it is returned directly:
    // ScopedHandle would call it invalid. `owner` stays empty here; for other processes it owns
    // the result and must outlive its use.
    if (id == GetCurrentProcessId())
        return GetCurrentProcess();
    *owner->receive() = OpenProcess(access, FALSE, id);
    return owner->valid() ? owner->get() : nullptr;
}

void setError(unsigned long *error, DWORD code)
{
    if (error)
        *error = code;
}

} // namespace

std::wstring processBaseName(unsigned long pid)
{
    const std::wstring unknown = L"<unknown>";
    static_assert(sizeof(unsigned long) == sizeof(DWORD), "process ids are DWORDs");
    ScopedHandle process(OpenProcess(kQueryAndRead, FALSE, pid));
    if (!process.valid())
        return unknown;
    HMODULE module = nullptr;
    DWORD needed = 0;
    // There is room for one module handle only, which is enough because the program itself comes
    // first. The call still succeeds when the process has more modules; `needed` then exceeds the
    // size passed.
    if (!K32EnumProcessModules(process.get(), &module, sizeof module, &needed) || needed == 0)
        return unknown;
    wchar_t name[kModuleNameLength] = {};
    const DWORD length = K32GetModuleBaseNameW(process.get(), module, name, kModuleNameLength);
    // A name that fills the buffer may be cut short, so it counts as unknown; 259 characters is
    // the longest accepted.
    if (length == 0 || length >= kModuleNameLength)
        return unknown;
    return std::wstring(name, length);
}

bool readSystemTimes(SystemTimes *times, unsigned long *error)
{
    FILETIME idle {}, kernel {}, user {};
    if (!GetSystemTimes(&idle, &kernel, &user)) {
        setError(error, GetLastError());
        return false;
    }
    // The output is written only after the call has succeeded, which keeps the caller's values
    // intact on failure.
    times->idle = fileTimeValue(idle);
    times->kernel = fileTimeValue(kernel);
    times->user = fileTimeValue(user);
    return true;
}

bool readProcessTimes(std::int64_t pid, ProcessTimes *times, unsigned long *error)
{
    DWORD id = 0;
    if (!toProcessId(pid, &id)) {
        setError(error, ERROR_INVALID_PARAMETER);
        return false;
    }
    ScopedHandle owner;
    const HANDLE process = openProcess(id, PROCESS_QUERY_INFORMATION, &owner);
    FILETIME creation {}, exit {}, kernel {}, user {};
    // A null `process` skips the second call, so GetLastError() below still reports why
    // OpenProcess failed. Creation and exit times are unused, but the call requires all four
    // pointers.
    if (!process || !GetProcessTimes(process, &creation, &exit, &kernel, &user)) {
        setError(error, GetLastError());
        return false;
    }
    times->kernel = fileTimeValue(kernel);
    times->user = fileTimeValue(user);
    return true;
}

bool readMemoryStatus(MemoryStatus *status, unsigned long *error)
{
    MEMORYSTATUSEX memory {};
    // The call fails unless the structure's size is set first.
    memory.dwLength = sizeof memory;
    static_assert(sizeof memory == 64, "MEMORYSTATUSEX size");
    if (!GlobalMemoryStatusEx(&memory)) {
        setError(error, GetLastError());
        return false;
    }
    // Rejecting these figures guarantees that total is nonzero and total minus available can't
    // wrap below zero. The call itself succeeded, so an error code is supplied here.
    if (memory.ullTotalPhys == 0 || memory.ullAvailPhys > memory.ullTotalPhys) {
        setError(error, ERROR_INVALID_DATA);
        return false;
    }
    status->total = memory.ullTotalPhys;
    status->available = memory.ullAvailPhys;
    status->load = memory.dwMemoryLoad;
    return true;
}

std::int64_t readWorkingSetBytes(std::int64_t pid, unsigned long *error)
{
    DWORD id = 0;
    if (!toProcessId(pid, &id)) {
        setError(error, ERROR_INVALID_PARAMETER);
        return -1;
    }
    ScopedHandle owner;
    const HANDLE process = openProcess(id, kQueryAndRead, &owner);
    PROCESS_MEMORY_COUNTERS_EX counters {};
    // The size is checked in 64-bit builds only; with 4-byte pointers the first condition already
    // holds.
    static_assert(sizeof(void *) != 8 || sizeof counters == 80, "memory counters size");
    counters.cb = sizeof counters;
    if (!process
        || !K32GetProcessMemoryInfo(
            process, reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters)) {
        setError(error, GetLastError());
        return -1;
    }
    return static_cast<std::int64_t>(counters.WorkingSetSize);
}

} // namespace NuvWinCore
