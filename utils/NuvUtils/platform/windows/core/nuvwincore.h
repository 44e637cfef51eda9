// SPDX-License-Identifier: MIT
//
// The Windows calls of the platform layer, without Qt: standard C++ types
// at this interface, the Windows API only inside the .cpp files. The Qt
// adapter beside this folder (../*_windows.cpp) turns these results into
// the NuvPlatform functions and writes the log lines; this core never logs,
// it reports what failed and the Windows error code.
//
// Kept free of Qt so it can be cross-compiled with mingw-w64 and tested
// under Wine on machines that have no Qt for Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace NuvWinCore {

// folder access

struct FolderAccess {
    enum Step {
        Checked, // AccessCheck ran; `granted` holds its answer
        DescriptorFailed, // GetFileSecurityW failed (missing folder, ...)
        TokenFailed, // OpenProcessToken or DuplicateToken failed
        CheckFailed, // AccessCheck failed
    };
    Step step = CheckFailed;
    bool granted = false;
    unsigned long errorCode = 0; // GetLastError() of the failed step
};

// The path whose access is checked for `path`: the folder that holds it
// when `path` names an existing file (a file's own rights say nothing about
// creating files beside it), else `path` itself.
std::wstring accessTarget(const std::wstring &path);

// Whether the current process's user may read and write `path` (see
// accessTarget()): the security descriptor (owner, group, DACL) checked
// with AccessCheck against an impersonation copy of the process token for
// generic read and write, mapped through the file generic mapping.
FolderAccess folderAccess(const std::wstring &path);

// processes

// Base name of the first module (the program) of process `pid`, or
// "<unknown>" when the process can't be opened or read.
std::wstring processBaseName(unsigned long pid);

// Times in 100-nanosecond units, as Windows counts them.
struct SystemTimes {
    std::uint64_t idle = 0;
    std::uint64_t kernel = 0; // includes idle
    std::uint64_t user = 0;
};

struct ProcessTimes {
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
};

struct MemoryStatus {
    std::uint64_t total = 0; // physical memory, bytes
    std::uint64_t available = 0; // physical memory free for programs, bytes
    unsigned long load = 0; // percent of physical memory in use
};

// Each reader returns false and sets `*error` (when given) to the Windows
// error code when the figures can't be read; the output is then untouched.
bool readSystemTimes(SystemTimes *times, unsigned long *error = nullptr);
bool readProcessTimes(std::int64_t pid, ProcessTimes *times, unsigned long *error = nullptr);
bool readMemoryStatus(MemoryStatus *status, unsigned long *error = nullptr);
// Working set of process `pid` in bytes, or -1.
std::int64_t readWorkingSetBytes(std::int64_t pid, unsigned long *error = nullptr);

// identity

// One string value under HKEY_LOCAL_MACHINE (64-bit view).
struct RegistryValue {
    enum Status {
        Found,
        Missing, // no such key or value
        Failed, // there, but not readable as text (wrong type, too big, access)
    };
    Status status = Missing;
    std::wstring text; // up to the first NUL, as Qt's native settings read it
    unsigned long errorCode = 0;
};

// Reads REG_SZ and REG_EXPAND_SZ (not expanded) values; other types are
// Failed. Values above 1 MiB are Failed too, so a corrupt registry can't
// make the caller allocate without bound.
RegistryValue readMachineString(const std::wstring &subKey, const std::wstring &name);

// ProcessorNameString of HARDWARE\DESCRIPTION\System\CentralProcessor\0 and
// BaseBoardManufacturer of HARDWARE\DESCRIPTION\System\BIOS, as stored.
RegistryValue readProcessorName();
RegistryValue readBoardVendor();

// ReleaseId and DisplayVersion of SOFTWARE\Microsoft\Windows NT\CurrentVersion.
struct ReleaseNames {
    RegistryValue releaseId;
    RegistryValue displayVersion;
};
ReleaseNames readReleaseNames();

// The running Windows version as the kernel reports it (RtlGetVersion,
// which unlike GetVersionEx does not depend on the program's manifest).
struct WindowsVersion {
    unsigned long major = 0;
    unsigned long minor = 0;
    unsigned long build = 0;
};
WindowsVersion runningVersion();

// The version text of Windows 10 and later: "%1 (%2)" with 11 for builds
// from 22000 on (Windows 11 still reports major version 10), else `major`;
// the release is DisplayVersion when the key holds it (read as text or not:
// an unreadable one gives an empty release), else ReleaseId.
std::wstring windows10VersionText(
    unsigned long major, unsigned long build, const ReleaseNames &names);

// updater start

// `argument` quoted so that CommandLineToArgvW (and the C runtime's parser)
// give it back unchanged as one argument; plain words stay as they are.
std::wstring quoteArgument(const std::wstring &argument);
// The arguments quoted and joined with single spaces, in their order.
std::wstring joinArguments(const std::vector<std::wstring> &arguments);

// The longest command line Windows starts a program with, in characters,
// the terminating NUL included (CreateProcess's limit). A longer one is cut
// short on the way, so the program would get its last argument cut.
constexpr std::size_t kCommandLineLimit = 32767;

// Characters of the command line the started program gets for `program`
// (quoted) and the joined `arguments`, the terminating NUL included.
std::size_t commandLineLength(
    const std::wstring &program, const std::vector<std::wstring> &arguments);

struct StartOutcome {
    enum Result {
        Started, // ShellExecuteW returned more than 32
        Refused, // 5: the user declined the elevation prompt
        Failed,
    };
    // Why ShellExecuteW was not called at all.
    enum Precheck {
        Passed, // it was called; `code` is what it returned
        NoProgram, // the program name is empty
        NulCharacter, // the program or an argument holds a NUL
        TooLong, // the command line is over kCommandLineLimit
    };
    Result result = Failed;
    Precheck precheck = Passed;
    std::intptr_t code = 0; // what ShellExecuteW returned; 87 when it was not called
    std::size_t commandLineLength = 0; // see commandLineLength()
};

// Starts `program` with elevation (ShellExecuteW, verb "runas", SW_SHOW, no
// working folder) and the joined `arguments`; does not wait for it. What
// can't be passed on a command line whole (an empty program, a NUL in the
// program or an argument, a command line over kCommandLineLimit) is refused
// (Failed, with the reason in `precheck`) instead of starting the program
// with arguments cut short.
StartOutcome startElevated(const std::wstring &program, const std::vector<std::wstring> &arguments);

// input injection

// One mouse_event call.
struct MouseInput {
    std::uint32_t flags = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t data = 0;
};

constexpr std::uint32_t kRightClickFlags = 0x18; // MOUSEEVENTF_RIGHTDOWN | MOUSEEVENTF_RIGHTUP
constexpr std::uint32_t kWheelFlags = 0x8800; // MOUSEEVENTF_WHEEL | MOUSEEVENTF_ABSOLUTE

// A right press and release at the cursor.
void sendRightClick();
// A vertical wheel step of `units` (120 make a notch; negative scrolls
// towards the user) at the cursor position read with GetCursorPos.
void sendWheel(int units);

// Replaces the mouse_event call (tests record what would be sent); nullptr
// restores it. Returns the previous sender.
using MouseInputSender = void (*)(const MouseInput &input);
MouseInputSender setMouseInputSender(MouseInputSender sender);

} // namespace NuvWinCore
