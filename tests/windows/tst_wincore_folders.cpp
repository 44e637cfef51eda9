// SPDX-License-Identifier: MIT
//
// Folder access through the security API. Wine's AccessCheck grants every
// access to everyone, so a denied folder can't be shown here: these tests
// cover what Wine does answer truthfully (descriptor reads, missing paths,
// the folder a file path stands for, handles) and the check running to its
// end on a real folder.
#include "nuvwincore.h"
#include "wincoretest.h"

using NuvWinCore::FolderAccess;
using WinCoreTest::TempFolder;

TEST_CASE("an existing folder is checked to the end and granted")
{
    TempFolder folder;
    const FolderAccess access = NuvWinCore::folderAccess(folder.path());
    CHECK(access.step == FolderAccess::Checked);
    CHECK(access.granted);
    CHECK(access.errorCode == 0);
}

TEST_CASE("forward slashes and a trailing separator name the same folder")
{
    TempFolder folder;
    std::wstring forward = folder.path();
    for (wchar_t &c : forward)
        c = c == L'\\' ? L'/' : c;
    for (const std::wstring &path : { forward, folder.path() + L"\\" }) {
        CAPTURE(path);
        CHECK(NuvWinCore::folderAccess(path).step == FolderAccess::Checked);
    }
}

TEST_CASE("a path that can't be read fails at the descriptor with the system's code")
{
    TempFolder folder;
    struct Row {
        const char *name;
        std::wstring path;
        unsigned long code;
    };
    const Row rows[] = {
        { "missing folder", folder.file(L"missing"), ERROR_FILE_NOT_FOUND },
        { "missing parent", folder.file(L"missing\\child"), ERROR_PATH_NOT_FOUND },
        { "empty path", L"", ERROR_INVALID_NAME },
        { "NUL inside", folder.path() + std::wstring(1, L'\0') + L"x", ERROR_INVALID_NAME },
    };
    for (const Row &row : rows) {
        INFO("row: " << std::string(row.name));
        const FolderAccess access = NuvWinCore::folderAccess(row.path);
        CHECK(access.step == FolderAccess::DescriptorFailed);
        CHECK_FALSE(access.granted);
        CHECK(access.errorCode == row.code);
    }
}

TEST_CASE("a file path is checked through the folder that holds it")
{
    TempFolder folder;
    const std::wstring file = folder.file(L"clip.mp4");
    REQUIRE(WinCoreTest::writeFile(file, "x"));
    CHECK(NuvWinCore::accessTarget(file) == folder.path());
    CHECK(NuvWinCore::accessTarget(folder.path()) == folder.path());
    // A path that doesn't exist is not taken for a file: it stays as it is
    // and fails as a missing folder.
    CHECK(NuvWinCore::accessTarget(folder.file(L"gone.mp4")) == folder.file(L"gone.mp4"));

    const FolderAccess access = NuvWinCore::folderAccess(file);
    CHECK(access.step == FolderAccess::Checked);
    CHECK(access.granted);
}

TEST_CASE("a file at the root of a drive is checked through the drive's root")
{
    const std::wstring file = L"C:\\nuvwincore-root-" + std::to_wstring(GetCurrentProcessId());
    REQUIRE(WinCoreTest::writeFile(file, "x"));
    CHECK(NuvWinCore::accessTarget(file) == L"C:\\");
    DeleteFileW(file.c_str());
}

// The handle value the process gets next. Freed slots of the handle table
// are handed out again first, so a handle that some call leaves open moves
// this value; Wine's GetProcessHandleCount is a stub that always says 0.
HANDLE nextHandleValue()
{
    const HANDLE probe = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CloseHandle(probe);
    return probe;
}

TEST_CASE("no handle is left open, whichever way the check ends")
{
    TempFolder folder;
    const std::wstring paths[] = { folder.path(), folder.file(L"missing") };
    NuvWinCore::folderAccess(paths[0]); // first use may open handles for good (DLLs, caches)
    const HANDLE before = nextHandleValue();
    for (int i = 0; i < 20; ++i) {
        for (const std::wstring &path : paths)
            NuvWinCore::folderAccess(path);
    }
    CHECK(nextHandleValue() == before);
}
