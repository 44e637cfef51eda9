// SPDX-License-Identifier: MIT
//
// Folder access the way Windows itself decides it: the folder's security
// descriptor checked against the process's token with AccessCheck, so that
// group memberships, deny entries and inherited rights all count (the
// read-only attribute of a folder means nothing for its contents).
#include "nuvwincore.h"
#include "nuvwincore_p.h"

namespace NuvWinCore {

namespace {

// The file generic mapping, spelled out: generic read and write mean these
// specific rights on a file or folder.
constexpr DWORD kFileRead = 0x120089;
constexpr DWORD kFileWrite = 0x120116;
constexpr DWORD kFileExecute = 0x1200A0;
constexpr DWORD kFileAll = 0x1F01FF;
static_assert(kFileRead == FILE_GENERIC_READ && kFileWrite == FILE_GENERIC_WRITE
        && kFileExecute == FILE_GENERIC_EXECUTE && kFileAll == FILE_ALL_ACCESS,
    "file generic mapping");

constexpr SECURITY_INFORMATION kDescriptorParts
    = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Zero-filled memory from the process heap, released on every path.
class HeapBlock {
public:
    explicit HeapBlock(DWORD size)
        : m_data(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size))
    {
    }
    ~HeapBlock()
    {
        if (m_data)
            HeapFree(GetProcessHeap(), 0, m_data);
    }
    HeapBlock(const HeapBlock &) = delete;
    HeapBlock &operator=(const HeapBlock &) = delete;
    void *data() const { return m_data; }

private:
    void *m_data;
};

bool isExistingFile(const std::wstring &path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring absolutePath(const std::wstring &path)
{
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (written == 0 || written >= needed)
        return path;
    full.resize(written);
    return full;
}

} // namespace

std::wstring accessTarget(const std::wstring &path)
{
    if (path.empty() || path.find(L'\0') != std::wstring::npos || !isExistingFile(path))
        return path;
    const std::wstring full = absolutePath(path);
    const std::size_t slash = full.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return path;
    // "C:\file" lives in "C:\", not in "C:" (the current folder of drive C).
    const bool driveRoot = slash == 2 && full.size() > 1 && full[1] == L':';
    return full.substr(0, driveRoot ? slash + 1 : slash);
}

namespace {

FolderAccess failed(FolderAccess::Step step, DWORD error)
{
    FolderAccess result;
    result.step = step;
    result.errorCode = error;
    return result;
}

FolderAccess checkDescriptor(PSECURITY_DESCRIPTOR descriptor)
{
    ScopedHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, token.receive()))
        return failed(FolderAccess::TokenFailed, GetLastError());
    // AccessCheck needs an impersonation token; the process token is a
    // primary one.
    ScopedHandle impersonation;
    if (!DuplicateToken(token.get(), SecurityImpersonation, impersonation.receive()))
        return failed(FolderAccess::TokenFailed, GetLastError());

    GENERIC_MAPPING mapping = { kFileRead, kFileWrite, kFileExecute, kFileAll };
    DWORD desired = GENERIC_READ | GENERIC_WRITE;
    MapGenericMask(&desired, &mapping);
    // No privileges are asked for: an empty set of its fixed 20 bytes.
    PRIVILEGE_SET privileges = {};
    static_assert(sizeof privileges == 20, "privilege set size");
    DWORD privilegesLength = sizeof privileges;
    DWORD grantedAccess = 0;
    BOOL status = FALSE;
    if (!AccessCheck(descriptor, impersonation.get(), desired, &mapping, &privileges,
            &privilegesLength, &grantedAccess, &status))
        return failed(FolderAccess::CheckFailed, GetLastError());
    FolderAccess result;
    result.step = FolderAccess::Checked;
    result.granted = status != FALSE;
    return result;
}

} // namespace

FolderAccess folderAccess(const std::wstring &path)
{
    const std::wstring target = accessTarget(path);
    if (target.empty() || target.find(L'\0') != std::wstring::npos)
        return failed(FolderAccess::DescriptorFailed, ERROR_INVALID_NAME);

    DWORD needed = 0;
    if (GetFileSecurityW(target.c_str(), kDescriptorParts, nullptr, 0, &needed)) {
        // Success with no buffer would mean an empty descriptor: nothing to
        // check against.
        return failed(FolderAccess::DescriptorFailed, ERROR_INVALID_SECURITY_DESCR);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER)
        return failed(FolderAccess::DescriptorFailed, error);
    if (needed == 0)
        return failed(FolderAccess::DescriptorFailed, ERROR_INVALID_SECURITY_DESCR);

    HeapBlock descriptor(needed);
    if (!descriptor.data())
        return failed(FolderAccess::DescriptorFailed, ERROR_NOT_ENOUGH_MEMORY);
    if (!GetFileSecurityW(target.c_str(), kDescriptorParts, descriptor.data(), needed, &needed))
        return failed(FolderAccess::DescriptorFailed, GetLastError());
    return checkDescriptor(descriptor.data());
}

} // namespace NuvWinCore
