// SPDX-License-Identifier: MIT
//
// Shared by the Windows core's tests: doctest, wide strings in failure
// messages, and the folders a test works in.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <doctest.h>

#include <string>

namespace doctest {
template<> struct StringMaker<std::wstring> {
    // Converts in two calls: the first, without a buffer, returns the size in bytes, the second
    // fills the string. The length is passed explicitly, so no closing NUL is counted.
    static String convert(const std::wstring &text)
    {
        std::string utf8;
        // WideCharToMultiByte treats a length of 0 as an error, so an empty text skips it and
        // prints as L"".
        if (!text.empty()) {
            const int size = WideCharToMultiByte(
                CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
            utf8.resize(size_t(size > 0 ? size : 0));
            if (size > 0)
                WideCharToMultiByte(
                    CP_UTF8, 0, text.data(), int(text.size()), &utf8[0], size, nullptr, nullptr);
        }
        return String(("L\"" + utf8 + "\"").c_str());
    }
};
} // namespace doctest

namespace WinCoreTest {

// The folder the running test program is in.
inline std::wstring programFolder()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path, length);
    // Cuts before the last separator, so C:\t\a.exe gives C:\t. Callers have to add the backslash
    // themselves.
    return full.substr(0, full.find_last_of(L"\\/"));
}

// A new empty folder under the temporary folder, removed with its files
// (one level) when the object goes.
class TempFolder {
public:
    TempFolder()
    {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        // GetTempPathW's result already ends with a backslash, so none is added. The process id
        // keeps test programs that run at the same time apart.
        m_path = std::wstring(base) + L"nuvwincore-" + std::to_wstring(GetCurrentProcessId()) + L"-"
            + std::to_wstring(GetTickCount64());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TempFolder()
    {
        WIN32_FIND_DATAW entry;
        const HANDLE find = FindFirstFileW((m_path + L"\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                // The search also lists the folder itself and its parent. In a do-while, continue
                // goes on to the FindNextFileW condition, so skipping them still moves to the next
                // entry.
                if (name == L"." || name == L"..")
                    continue;
                const std::wstring child = m_path + L"\\" + name;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(child.c_str());
                else
                    DeleteFileW(child.c_str());
            } while (FindNextFileW(find, &entry));
            // The search holds the folder open and has to be closed before the folder can go.
            // RemoveDirectoryW also needs it empty, which is why the entries are deleted first.
            FindClose(find);
        }
        RemoveDirectoryW(m_path.c_str());
    }
    // A copy would delete the folder while the other object is still using it.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::wstring &path() const { return m_path; }
    // Only puts the path together; nothing is created.
    std::wstring file(const std::wstring &name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

// Replaces a file that is already there. Returns true only when all bytes were written, so a short
// write counts as a failure; the handle is closed either way.
inline bool writeFile(const std::wstring &path, const std::string &bytes)
{
    const HANDLE file = CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

} // namespace WinCoreTest
