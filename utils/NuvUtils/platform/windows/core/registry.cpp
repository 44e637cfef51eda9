// SPDX-License-Identifier: MIT
//
// Device identity from the registry, and the OS version text.
//
// Values are read the way Qt's native settings format reads them (text up
// to the first NUL, REG_EXPAND_SZ not expanded), so a Windows build of the
// library gives the same texts whichever reader it uses. A value stored
// without its terminating NUL, or with an odd byte count, is still read
// whole and never past its end.
#include "nuvwincore.h"
#include "nuvwincore_p.h"

#include <vector>

namespace NuvWinCore {

namespace {

constexpr DWORD kMaxValueBytes = 1024 * 1024;

class ScopedKey {
public:
    ~ScopedKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    HKEY *receive() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

RegistryValue failure(RegistryValue::Status status, LONG error)
{
    RegistryValue value;
    value.status = status;
    value.errorCode = static_cast<unsigned long>(error);
    return value;
}

RegistryValue missingOr(LONG error)
{
    return failure(error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
            ? RegistryValue::Missing
            : RegistryValue::Failed,
        error);
}

// The value's bytes; the value may change between the size query and the
// read, so a grown value is asked for again a few times.
LONG readBytes(HKEY key, const wchar_t *name, DWORD *type, std::vector<BYTE> *bytes)
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = 0;
        LONG error = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
        if (error != ERROR_SUCCESS)
            return error;
        if (*type != REG_SZ && *type != REG_EXPAND_SZ)
            return ERROR_UNSUPPORTED_TYPE;
        if (size > kMaxValueBytes)
            return ERROR_FILE_TOO_LARGE;
        bytes->assign(size + sizeof(wchar_t), 0);
        size = static_cast<DWORD>(bytes->size());
        error = RegQueryValueExW(key, name, nullptr, type, bytes->data(), &size);
        if (error == ERROR_MORE_DATA)
            continue;
        if (error != ERROR_SUCCESS)
            return error;
        if (*type != REG_SZ && *type != REG_EXPAND_SZ)
            return ERROR_UNSUPPORTED_TYPE;
        bytes->resize(size);
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

} // namespace

RegistryValue readMachineString(const std::wstring &subKey, const std::wstring &name)
{
    if (subKey.find(L'\0') != std::wstring::npos || name.find(L'\0') != std::wstring::npos)
        return failure(RegistryValue::Failed, ERROR_INVALID_PARAMETER);
    ScopedKey key;
    LONG error = RegOpenKeyExW(
        HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.receive());
    if (error != ERROR_SUCCESS)
        return missingOr(error);
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
    error = readBytes(key.get(), name.c_str(), &type, &bytes);
    if (error != ERROR_SUCCESS)
        return missingOr(error);

    const std::size_t units = bytes.size() / sizeof(wchar_t);
    std::wstring text(units, L'\0');
    for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<wchar_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    const std::size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    RegistryValue value;
    value.status = RegistryValue::Found;
    value.text = text;
    return value;
}

RegistryValue readProcessorName()
{
    return readMachineString(
        L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString");
}

RegistryValue readBoardVendor()
{
    return readMachineString(L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"BaseBoardManufacturer");
}

ReleaseNames readReleaseNames()
{
    const std::wstring key = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    ReleaseNames names;
    names.releaseId = readMachineString(key, L"ReleaseId");
    names.displayVersion = readMachineString(key, L"DisplayVersion");
    return names;
}

WindowsVersion runningVersion()
{
    using RtlGetVersionFunction = LONG(WINAPI *)(OSVERSIONINFOW *);
    WindowsVersion version;
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return version;
    // GetProcAddress returns a generic function pointer; the cast through
    // void * is how its real type is restored.
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info {};
    info.dwOSVersionInfoSize = sizeof info;
    if (!rtlGetVersion || rtlGetVersion(&info) != 0)
        return version;
    version.major = info.dwMajorVersion;
    version.minor = info.dwMinorVersion;
    version.build = info.dwBuildNumber;
    return version;
}

std::wstring windows10VersionText(
    unsigned long major, unsigned long build, const ReleaseNames &names)
{
    // Windows 11 kept major version 10; its builds start at 22000.
    const unsigned long shown = build >= 22000 ? 11 : major;
    // A DisplayVersion that is there wins even when it can't be read as text
    // (its text is then empty): only a missing one leaves ReleaseId.
    const std::wstring &release = names.displayVersion.status != RegistryValue::Missing
        ? names.displayVersion.text
        : names.releaseId.text;
    return std::to_wstring(shown) + L" (" + release + L")";
}

} // namespace NuvWinCore
