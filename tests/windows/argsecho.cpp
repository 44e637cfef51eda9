// SPDX-License-Identifier: MIT
//
// A stand-in for the updater: started with an output file and any further
// arguments, it writes those further arguments, as CommandLineToArgvW splits
// its command line, to the file: UTF-16, each argument followed by a NUL.
// The file appears whole (written beside it, then renamed), so a test that
// waits for it never reads half of it.
//
// With the single argument --idle it just waits (ten seconds at most), as a
// running process other than the test's own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <string>

int main()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments || count < 2)
        return 2;
    const std::wstring target = arguments[1];
    if (count == 2 && target == L"--idle") {
        LocalFree(arguments);
        Sleep(10000);
        return 0;
    }
    std::wstring content;
    for (int i = 2; i < count; ++i) {
        content += arguments[i];
        content += L'\0';
    }
    LocalFree(arguments);

    const std::wstring partial = target + L".part";
    const HANDLE file = CreateFileW(
        partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    const DWORD bytes = static_cast<DWORD>(content.size() * sizeof(wchar_t));
    DWORD written = 0;
    const BOOL ok = WriteFile(file, content.data(), bytes, &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes)
        return 4;
    return MoveFileExW(partial.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 5;
}
