// SPDX-License-Identifier: MIT
//
// Process names, processor times and memory figures of the running system.
#include "nuvwincore.h"
#include "wincoretest.h"

#include <cstring>

namespace {

// The id of a process that has run and ended (its handle closed too), the
// way an id looks that the updater or a crash left behind.
DWORD endedProcessId()
{
    // With no application name given, CreateProcessW takes the program from the start of the
    // command line, so the path is quoted in case the folder has spaces. The string is a local,
    // writable one because CreateProcessW may change the buffer it is given.
    std::wstring command = L"\"" + WinCoreTest::programFolder() + L"\\nuvargsecho.exe\"";
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info {};
    if (!CreateProcessW(
            nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return 0;
    WaitForSingleObject(info.hProcess, 10000);
    // An open handle would keep the ended process's object alive, so both are closed before the id
    // is handed back.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
}

// Another program that runs until the object goes.
class IdleChild {
public:
    // Only the thread handle is closed here. The process handle stays open until the destructor,
    // which also keeps Windows from giving the id to another process while a test reads it.
    IdleChild()
    {
        std::wstring command = L"\"" + WinCoreTest::programFolder() + L"\\nuvargsecho.exe\" --idle";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                &startup, &m_info))
            CloseHandle(m_info.hThread);
    }
    ~IdleChild()
    {
        // When CreateProcessW failed, m_info is still all zero: there is nothing to end or close,
        // and pid() returns 0, which the test checks for first.
        if (!m_info.hProcess)
            return;
        TerminateProcess(m_info.hProcess, 0);
        // TerminateProcess returns before the process is really gone, so the destructor waits for
        // the end, for ten seconds at most.
        WaitForSingleObject(m_info.hProcess, 10000);
        CloseHandle(m_info.hProcess);
    }
    // A copy would terminate the child and close its handle a second time.
    IdleChild(const IdleChild &) = delete;
    IdleChild &operator=(const IdleChild &) = delete;

    DWORD pid() const { return m_info.dwProcessId; }

private:
    PROCESS_INFORMATION m_info {};
};

// Burns processor time until this process has used at least `ticks`
// (100 ns) more, or three seconds have passed.
void spin(std::uint64_t ticks)
{
    // The baseline: what counts is the growth since this reading, not the time the process had
    // used before.
    NuvWinCore::ProcessTimes start;
    NuvWinCore::readProcessTimes(GetCurrentProcessId(), &start);
    const ULONGLONG deadline = GetTickCount64() + 3000;
    // volatile makes each write count, so the compiler can't drop the loop that is there just to
    // use time.
    volatile std::uint64_t sink = 0;
    for (;;) {
        for (int i = 0; i < 1000000; ++i)
            sink = sink + std::uint64_t(i) * 2654435761u;
        NuvWinCore::ProcessTimes now;
        NuvWinCore::readProcessTimes(GetCurrentProcessId(), &now);
        // Kernel and user time are added up before comparing. The check comes after each batch of
        // a million rounds, so the function overshoots `ticks` by up to a batch; the deadline ends
        // it on a machine too busy to give this process its share.
        if (now.kernel + now.user - start.kernel - start.user >= ticks
            || GetTickCount64() > deadline)
            break;
    }
}

} // namespace

TEST_CASE("the program name of this process")
{
    CHECK(NuvWinCore::processBaseName(GetCurrentProcessId()) == L"tst_wincore_process.exe");
}

TEST_CASE("another running process: its name, times and working set")
{
    IdleChild child;
    REQUIRE(child.pid() != 0);
    // Its modules are listed once the loader has set the process up.
    const ULONGLONG deadline = GetTickCount64() + 5000;
    std::wstring name;
    // Asks again every 10 ms while the name is still unknown. After five seconds the loop leaves
    // with "<unknown>" in `name`, so a timeout shows up as a failed CHECK below and not as a hang.
    while ((name = NuvWinCore::processBaseName(child.pid())) == L"<unknown>"
        && GetTickCount64() < deadline)
        Sleep(10);
    CHECK(name == L"nuvargsecho.exe");

    NuvWinCore::ProcessTimes times;
    CHECK(NuvWinCore::readProcessTimes(child.pid(), &times));
    CHECK(NuvWinCore::readWorkingSetBytes(child.pid()) > 0);
}

TEST_CASE("a process that is not there has the unknown name")
{
    // A result of 0 means the helper program couldn't be started. Without the REQUIRE the first
    // row would silently repeat the "id zero" row.
    const DWORD ended = endedProcessId();
    REQUIRE(ended != 0);
    struct Row {
        const char *name;
        unsigned long pid;
    };
    const Row rows[] = {
        { "ended process", ended },
        { "id zero", 0 },
        { "id never handed out", 0xFFFFFFF0u },
    };
    for (const Row &row : rows) {
        INFO("row: " << std::string(row.name));
        CHECK(NuvWinCore::processBaseName(row.pid) == L"<unknown>");
    }
}

TEST_CASE("system and process times grow while this process works")
{
    NuvWinCore::SystemTimes system1, system2;
    NuvWinCore::ProcessTimes process1, process2;
    // Both times the system is read before the process, so the two measured spans are slightly
    // shifted against each other, not nested. The slack in the comparison below has to allow for
    // that.
    REQUIRE(NuvWinCore::readSystemTimes(&system1));
    REQUIRE(NuvWinCore::readProcessTimes(GetCurrentProcessId(), &process1));
    spin(500000); // 50 ms
    REQUIRE(NuvWinCore::readSystemTimes(&system2));
    REQUIRE(NuvWinCore::readProcessTimes(GetCurrentProcessId(), &process2));

    const std::uint64_t processUsed
        = process2.kernel + process2.user - process1.kernel - process1.user;
    CHECK(processUsed >= 500000);
    // The machine's time includes what this process used.
    const std::uint64_t systemAll = system2.kernel + system2.user - system1.kernel - system1.user;
    const std::uint64_t systemIdle = system2.idle - system1.idle;
    CHECK(system2.kernel >= system1.kernel);
    CHECK(system2.user >= system1.user);
    // Windows counts idle time as part of kernel time. So idle can't grow by more than kernel
    // does, and the busy time is kernel plus user minus idle.
    CHECK(systemIdle <= system2.kernel - system1.kernel);
    // The slack is added on the left because the values are unsigned: taking 200000 from a smaller
    // processUsed would wrap round to a huge number.
    CHECK(systemAll - systemIdle + 200000 >= processUsed); // 20 ms of rounding between readings
    CHECK(system1.idle <= system1.kernel);
}

TEST_CASE("memory figures are those of a machine")
{
    NuvWinCore::MemoryStatus status;
    REQUIRE(NuvWinCore::readMemoryStatus(&status));
    CHECK(status.total >= 64ull << 20);
    CHECK(status.available > 0);
    CHECK(status.available < status.total);
    CHECK(status.load <= 100);
}

TEST_CASE("the working set of this process follows the memory it touches")
{
    // Signed, so that a working set that shrank gives a negative difference below and fails the
    // check, where an unsigned one would wrap and pass.
    const std::int64_t before = NuvWinCore::readWorkingSetBytes(GetCurrentProcessId());
    REQUIRE(before > 0);
    const std::size_t size = 64u << 20;
    void *block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    REQUIRE(block != nullptr);
    // Committed pages join the working set when they are first touched. Without this write the
    // second reading would hardly differ from the first.
    std::memset(block, 1, size);
    const std::int64_t after = NuvWinCore::readWorkingSetBytes(GetCurrentProcessId());
    // Released only after the second reading, or the growth would be gone. MEM_RELEASE requires a
    // size of 0 and frees the whole reservation.
    VirtualFree(block, 0, MEM_RELEASE);
    // Asks for half of the 64 MiB touched, since Windows may trim pages from the working set
    // between the readings.
    CHECK(after - before >= std::int64_t(32u << 20));
}

TEST_CASE("readers refuse ids that name no process")
{
    // An ended process is no such case: while anything still holds a handle
    // to it, Windows keeps its final times readable.
    struct Row {
        const char *name;
        std::int64_t pid;
        unsigned long code; // 0: any
    };
    // The last row is built so that cutting it to 32 bits gives this process's own, valid id. A
    // reader that narrows the id before checking its range would succeed and fail the test.
    const Row rows[] = {
        { "id never handed out", 0xFFFFFFF0, 0 },
        { "id zero", 0, ERROR_INVALID_PARAMETER },
        { "negative id", -4, ERROR_INVALID_PARAMETER },
        { "id above 32 bits", (std::int64_t(1) << 32) + GetCurrentProcessId(),
            ERROR_INVALID_PARAMETER },
    };
    for (const Row &row : rows) {
        INFO("row: " << std::string(row.name));
        NuvWinCore::ProcessTimes times;
        // A marker value, to show that a refused read leaves the caller's struct alone.
        times.kernel = 7;
        unsigned long error = 0;
        CHECK_FALSE(NuvWinCore::readProcessTimes(row.pid, &times, &error));
        CHECK(times.kernel == 7); // untouched
        CHECK(error != 0);
        if (row.code)
            CHECK(error == row.code);
        // Cleared so that the code left by readProcessTimes can't satisfy the check on
        // readWorkingSetBytes.
        error = 0;
        CHECK(NuvWinCore::readWorkingSetBytes(row.pid, &error) == -1);
        CHECK(error != 0);
    }
}
