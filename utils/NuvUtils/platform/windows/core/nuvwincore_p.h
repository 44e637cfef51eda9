// SPDX-License-Identifier: MIT
//
// What the core's sources share: the Windows headers with the same settings
// everywhere, and a handle that closes itself on every path.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace NuvWinCore {

class ScopedHandle {
public:
    ScopedHandle() = default;
    explicit ScopedHandle(HANDLE handle)
        : m_handle(handle)
    {
    }
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle &) = delete;
    ScopedHandle &operator=(const ScopedHandle &) = delete;

    HANDLE get() const { return m_handle; }
    // For functions that return a handle through a pointer.
    HANDLE *receive()
    {
        reset();
        return &m_handle;
    }
    bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    void reset()
    {
        if (valid())
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

// FILETIME as one 64-bit count of 100-nanosecond units.
inline unsigned long long fileTimeValue(const FILETIME &time)
{
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

} // namespace NuvWinCore
