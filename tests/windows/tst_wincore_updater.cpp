// SPDX-License-Identifier: MIT
//
// The updater's arguments: quoted into one parameter string, split again by
// the started program. Wine starts "runas" programs without a prompt, so a
// refused prompt (result 5) can't be shown here.
#include "nuvwincore.h"
#include "wincoretest.h"

#include <shellapi.h>

#include <vector>

namespace {

using Arguments = std::vector<std::wstring>;

// What the started program gets from CommandLineToArgvW for `parameters`
// after its own name, which ShellExecuteW puts first.
Arguments splitAgain(const std::wstring &parameters)
{
    // CommandLineToArgvW reads the program name by simpler rules than the arguments, so a quoted
    // name with a space has to stand in front for `parameters` to be split as in a real start.
    const std::wstring commandLine = L"\"C:\\Program Files\\Nuv\\NuvUpdater.exe\" " + parameters;
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(commandLine.c_str(), &count);
    Arguments result;
    // Starts at 1 to leave out the program name. If the split fails, argv is null and the result
    // stays empty; LocalFree accepts null. One LocalFree is enough, as the array and its strings
    // are a single block.
    for (int i = 1; argv && i < count; ++i)
        result.push_back(argv[i]);
    LocalFree(argv);
    return result;
}

// One set of arguments that must survive the trip. The same rows are used twice: split again
// inside this process, and passed to a really started program.
struct Row {
    const char *name;
    Arguments arguments;
};

// Values a version, URL, folder, application name or user name may hold.
std::vector<Row> awkwardRows()
{
    return {
        { "plain words", { L"1.2.3", L"https://api.example.test/update.json" } },
        { "spaces", { L"C:/Program Files/Nuv Cam", L"Nuv Cam" } },
        { "quote inside", { L"O\"Brien" } },
        { "argument injection", { L"a\" & calc & \"b" } },
        { "quote, space, quote", { L"\" \"" } },
        { "lone quote", { L"\"" } },
        { "two quotes", { L"\"\"" } },
        { "trailing backslash", { L"C:\\Program Files\\Nuv\\" } },
        { "trailing backslashes without space", { L"C:\\Nuv\\\\" } },
        { "backslashes before a quote", { L"a\\\\\"b", L"\\\"" } },
        { "only backslashes", { L"\\", L"\\\\" } },
        { "empty argument", { L"", L"next" } },
        { "tabs and new lines", { L"a\tb", L"line\nbreak", L"v\vtab" } },
        { "non-ASCII", { L"Zo\u00eb \u674e\u96f7", L"\u0645\u0631\u062d\u0628\u0627" } },
        { "percent and carets", { L"%PATH%", L"^&|<>" } },
        { "the updater's line",
            { L"3.10.2", L"https://h.example.test/u.json?a=1&b=2",
                L"C:/Program Files (x86)/Nuv Cam", L"Nuv Cam", L"temp124",
                L"https://h.example.test/login?t=x y" } },
    };
}

// Waits for the file the started program writes, and reads its arguments.
// Empty on success, else what went wrong.
std::string readEcho(const std::wstring &path, Arguments *arguments)
{
    const ULONGLONG deadline = GetTickCount64() + 10000;
    HANDLE file = INVALID_HANDLE_VALUE;
    while (file == INVALID_HANDLE_VALUE) {
        // Sharing is limited to reading, so the open fails while the writer still has the file
        // open for writing. The loop therefore waits not just for the file to appear but for the
        // writer to close it, and no half-written list is read.
        file = CreateFileW(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            break;
        if (GetTickCount64() > deadline)
            return "no output file, error " + std::to_string(GetLastError());
        Sleep(10);
    }
    // Room for 65536 characters, filled by a single ReadFile.
    std::wstring content(1 << 16, L'\0');
    DWORD read = 0;
    const BOOL ok
        = ReadFile(file, &content[0], DWORD(content.size() * sizeof(wchar_t)), &read, nullptr);
    CloseHandle(file);
    if (!ok)
        return "read error " + std::to_string(GetLastError());
    // ReadFile counts bytes, the string counts characters: 12 bytes read leave 6 characters.
    content.resize(read / sizeof(wchar_t));
    arguments->clear();
    std::size_t start = 0;
    // Each argument ends with a NUL, which keeps empty ones visible. "a", NUL, NUL gives "a" with
    // start moving to 2, then an empty argument with start moving to 3, which is the content's
    // size.
    for (std::size_t end; (end = content.find(L'\0', start)) != std::wstring::npos; start = end + 1)
        arguments->push_back(content.substr(start, end - start));
    // Characters after the last NUL belong to an argument that was cut off. An empty file passes
    // here and gives an empty list.
    if (start != content.size())
        return "unterminated output of " + std::to_string(read) + " bytes";
    return std::string();
}

} // namespace

TEST_CASE("every argument comes back whole and in its order")
{
    for (const Row &row : awkwardRows()) {
        INFO("row: " << std::string(row.name));
        // joinArguments() is judged by what Windows' own splitter makes of its result, not by the
        // exact quoting it chose.
        const std::wstring joined = NuvWinCore::joinArguments(row.arguments);
        CAPTURE(joined);
        CHECK(splitAgain(joined) == row.arguments);
    }
}

TEST_CASE("plain words pass unquoted, as the updater has always seen them")
{
    CHECK(NuvWinCore::joinArguments({ L"3.10.2", L"https://h.example.test/u.json", L"temp124" })
        == L"3.10.2 https://h.example.test/u.json temp124");
    CHECK(
        NuvWinCore::quoteArgument(L"C:/Program Files/Nuv Cam") == L"\"C:/Program Files/Nuv Cam\"");
    // A single backslash before the closing quote would escape that quote. The last one is
    // doubled, and the splitter reads the pair as one backslash; the one inside the path stays
    // single.
    CHECK(NuvWinCore::quoteArgument(L"C:\\Nuv Cam\\") == L"\"C:\\Nuv Cam\\\\\"");
    // Without the pair of quotes an empty argument would vanish and the ones after it would move
    // up a place.
    CHECK(NuvWinCore::quoteArgument(L"") == L"\"\"");
}

TEST_CASE("a program started through ShellExecuteW receives the arguments intact")
{
    WinCoreTest::TempFolder folder;
    const std::wstring program = WinCoreTest::programFolder() + L"\\nuvargsecho.exe";
    int n = 0;
    for (const Row &row : awkwardRows()) {
        INFO("row: " << std::string(row.name));
        // Each row gets its own file (args1, args2 and so on), so readEcho() can't pick up the
        // output of an earlier row.
        const std::wstring output = folder.file(L"args" + std::to_wstring(++n));
        Arguments arguments = row.arguments;
        // The helper takes its first argument as the file to write, so the path goes in front of
        // the row's own arguments and isn't expected back in `received`.
        arguments.insert(arguments.begin(), output);
        const NuvWinCore::StartOutcome outcome = NuvWinCore::startElevated(program, arguments);
        REQUIRE(outcome.result == NuvWinCore::StartOutcome::Started);
        // ShellExecuteW reports success with a value above 32.
        CHECK(outcome.code > 32);
        Arguments received;
        // Compared with an empty string, not just tested, so that a failure prints what readEcho()
        // says went wrong.
        REQUIRE(readEcho(output, &received) == "");
        CHECK(received == row.arguments);
    }
}

TEST_CASE("a missing updater fails with the shell's code")
{
    WinCoreTest::TempFolder folder;
    // The folder is new and empty, and file() only builds a path, so the program named here
    // doesn't exist.
    const NuvWinCore::StartOutcome outcome
        = NuvWinCore::startElevated(folder.file(L"NuvUpdater.exe"), { L"1.0" });
    CHECK(outcome.result == NuvWinCore::StartOutcome::Failed);
    // Both "file not found" and "path not found" are accepted. The extra parentheses are needed
    // because doctest can't take an || apart inside CHECK.
    CHECK((outcome.code == SE_ERR_FNF || outcome.code == SE_ERR_PNF));
}

TEST_CASE("a NUL can't be passed on a command line, so nothing is started")
{
    WinCoreTest::TempFolder folder;
    const std::wstring program = WinCoreTest::programFolder() + L"\\nuvargsecho.exe";
    const std::wstring output = folder.file(L"never");
    struct Case {
        const char *name;
        std::wstring program;
        Arguments arguments;
        NuvWinCore::StartOutcome::Precheck precheck;
    };
    const Case cases[] = {
        { "NUL in an argument", program, { output, std::wstring(L"user\0 --evil", 12) },
            NuvWinCore::StartOutcome::NulCharacter },
        { "NUL in the program", program + std::wstring(1, L'\0') + L".txt", { output },
            NuvWinCore::StartOutcome::NulCharacter },
        { "no program", L"", { output }, NuvWinCore::StartOutcome::NoProgram },
    };
    for (const Case &c : cases) {
        INFO("case: " << std::string(c.name));
        const NuvWinCore::StartOutcome outcome = NuvWinCore::startElevated(c.program, c.arguments);
        CHECK(outcome.result == NuvWinCore::StartOutcome::Failed);
        CHECK(outcome.precheck == c.precheck);
        CHECK(outcome.code == ERROR_INVALID_PARAMETER);
    }
    // The echo program would have written its file by now if it had run for
    // the first case: prove it didn't by running it once for real after.
    const std::wstring probe = folder.file(L"probe");
    REQUIRE(
        NuvWinCore::startElevated(program, { probe }).result == NuvWinCore::StartOutcome::Started);
    Arguments received;
    REQUIRE(readEcho(probe, &received) == "");
    CHECK(GetFileAttributesW(output.c_str()) == INVALID_FILE_ATTRIBUTES);
}

TEST_CASE("a command line up to Windows' limit arrives whole, a longer one is refused")
{
    WinCoreTest::TempFolder folder;
    const std::wstring program = WinCoreTest::programFolder() + L"\\nuvargsecho.exe";
    const std::wstring output = folder.file(L"longest");
    // One long last argument, as a long auto-login URL would be.
    const std::size_t shortest = NuvWinCore::commandLineLength(program, { output, L"x" });
    const std::wstring longest(NuvWinCore::kCommandLineLimit - shortest + 1, L'x');
    REQUIRE(NuvWinCore::commandLineLength(program, { output, longest })
        == NuvWinCore::kCommandLineLimit);
    const NuvWinCore::StartOutcome started
        = NuvWinCore::startElevated(program, { output, longest });
    REQUIRE(started.result == NuvWinCore::StartOutcome::Started);
    CHECK(started.precheck == NuvWinCore::StartOutcome::Passed);
    CHECK(started.commandLineLength == NuvWinCore::kCommandLineLimit);
    Arguments received;
    REQUIRE(readEcho(output, &received) == "");
    REQUIRE(received.size() == 1);
    CHECK(received[0].size() == longest.size());

    const std::wstring refused = folder.file(L"never");
    const std::size_t oneOver = NuvWinCore::kCommandLineLimit
        - NuvWinCore::commandLineLength(program, { refused, L"x" }) + 2;
    for (const std::size_t length : { oneOver, std::size_t(40000) }) {
        INFO("argument of " << length << " characters");
        const NuvWinCore::StartOutcome outcome
            = NuvWinCore::startElevated(program, { refused, std::wstring(length, L'x') });
        CHECK(outcome.result == NuvWinCore::StartOutcome::Failed);
        CHECK(outcome.precheck == NuvWinCore::StartOutcome::TooLong);
        CHECK(outcome.code == ERROR_INVALID_PARAMETER);
        CHECK(outcome.commandLineLength
            == NuvWinCore::commandLineLength(program, { refused, std::wstring(length, L'x') }));
        CHECK(outcome.commandLineLength > NuvWinCore::kCommandLineLimit);
    }
    // Had either run, its file would be there before this probe's.
    const std::wstring probe = folder.file(L"probe");
    REQUIRE(
        NuvWinCore::startElevated(program, { probe }).result == NuvWinCore::StartOutcome::Started);
    REQUIRE(readEcho(probe, &received) == "");
    CHECK(GetFileAttributesW(refused.c_str()) == INVALID_FILE_ATTRIBUTES);
}
