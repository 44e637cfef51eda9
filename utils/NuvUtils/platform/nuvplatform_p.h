// SPDX-License-Identifier: MIT
//
// The platform layer: the few OS facts and actions the library needs,
// behind free functions in the NuvPlatform namespace. No OS type appears
// here. CMake compiles exactly one backend folder: linux/, or windows/ on
// Windows (a Qt-free core/ under a thin Qt adapter); each topic has its own
// backend source file there.
//
// Readers of system files take a root path ("/" by default) so tests can
// feed them snapshot trees. Actions that would start or change something
// outside the process have a seam (a replaceable function) for tests.
//
// The header is never installed; NUV_AUTOTEST_EXPORT lets the tests reach
// these functions.
#pragma once

#include "nuvutils_export.h"

#include <QIODevice>
#include <QString>
#include <qnamespace.h>

class QFile;

namespace NuvPlatform {

// Name of the backend in use ("linux", "windows").
NUV_AUTOTEST_EXPORT QString backendName();

// device identity: processor, board maker, OS name and release

// The processor's model name as the system states it (not simplified);
// empty when unknown. Linux: the first "model name" of <root>/proc/cpuinfo.
NUV_AUTOTEST_EXPORT QString processorName(const QString &root = QStringLiteral("/"));
// The main board's maker (not simplified); empty when unknown. Linux:
// <root>/sys/class/dmi/id/board_vendor.
NUV_AUTOTEST_EXPORT QString boardVendor(const QString &root = QStringLiteral("/"));
// The operating system's name, never empty. Linux: the distribution id of
// <root>/etc/os-release (else <root>/usr/lib/os-release) with an upper-case
// first letter, else the kernel name.
NUV_AUTOTEST_EXPORT QString osName(const QString &root = QStringLiteral("/"));
// The operating system's version text; empty when unknown. Linux: VERSION_ID
// of the same os-release file, which is what QSysInfo::productVersion()
// reports for "/".
NUV_AUTOTEST_EXPORT QString osVersion(const QString &root = QStringLiteral("/"));

// files, folders, processes, updater start

// Outcome of asking whether the current user may read and write a folder.
struct FolderAccess {
    enum Step {
        Checked, // the check ran; `granted` holds its answer
        DescriptorFailed, // the folder's access data could not be read (missing folder, ...)
        TokenFailed, // the user's credentials could not be obtained
        CheckFailed, // the check itself failed
    };
    Step step = CheckFailed;
    bool granted = false;
    long errorCode = 0; // the OS error code of a failed step
};

// Read and write access of the current (effective) user to the folder
// `path`, which must name a folder.
NUV_AUTOTEST_EXPORT FolderAccess folderAccess(const QString &path);

// Base name of the program that process `pid` runs, or "<unknown>" when it
// can't be read. `root` is the file-system root to read process facts from.
NUV_AUTOTEST_EXPORT QString processProgramName(
    unsigned long pid, const QString &root = QStringLiteral("/"));

// The updater program in `folder` (its file name is a platform fact).
NUV_AUTOTEST_EXPORT QString updaterProgram(const QString &folder);

enum class StartResult {
    Started,
    Refused, // the user declined the start (an elevation prompt)
    Failed, // the program could not be started
};

// Starts `program` with `arguments`, each passed to it as one argument, and
// does not wait for it. The updater start goes through here.
using ProgramStarter = StartResult (*)(const QString &program, const QStringList &arguments);
NUV_AUTOTEST_EXPORT StartResult startProgram(const QString &program, const QStringList &arguments);
// The backend's own start, without the seam below.
NUV_AUTOTEST_EXPORT StartResult startProgramDetached(
    const QString &program, const QStringList &arguments);
// Replaces what startProgram() runs (tests); nullptr restores the backend's
// start. Returns the previous starter.
NUV_AUTOTEST_EXPORT ProgramStarter setProgramStarter(ProgramStarter starter);

// Opens `url` in the user's browser; the same seam as above.
using UrlOpener = bool (*)(const QString &url);
NUV_AUTOTEST_EXPORT bool openUrl(const QString &url);
NUV_AUTOTEST_EXPORT UrlOpener setUrlOpener(UrlOpener opener);

// CPU and memory figures

// Time values are in 100-nanosecond units, whatever the OS counts in.

// Processor time of the whole machine, summed over every processor since
// boot. `kernel` includes `idle`, so kernel + user is all the time there was.
struct SystemTimes {
    quint64 idle = 0;
    quint64 kernel = 0;
    quint64 user = 0;
};

// Processor time a process has used, summed over its threads.
struct ProcessTimes {
    quint64 kernel = 0;
    quint64 user = 0;
};

// Physical memory of the machine, in bytes, and how much of it is in use.
struct MemoryStatus {
    quint64 total = 0;
    quint64 available = 0; // what could be handed to programs without swapping
    // Percent in use, as the system states it (Windows: dwMemoryLoad);
    // Linux: total less available, rounded.
    unsigned load = 0;
};

// Each reader returns false (leaving its output untouched) when the figures
// can't be read or make no sense. `root` is the file-system root to read
// system facts from.
NUV_AUTOTEST_EXPORT bool readSystemTimes(
    SystemTimes *times, const QString &root = QStringLiteral("/"));
NUV_AUTOTEST_EXPORT bool readProcessTimes(
    qint64 pid, ProcessTimes *times, const QString &root = QStringLiteral("/"));
NUV_AUTOTEST_EXPORT bool readMemoryStatus(
    MemoryStatus *status, const QString &root = QStringLiteral("/"));
// Resident set (working set) of process `pid` in bytes, or -1.
NUV_AUTOTEST_EXPORT qint64 readWorkingSetBytes(
    qint64 pid, const QString &root = QStringLiteral("/"));

// Input injection: what the touch interpreter sends as if the user did it,
// at the current cursor position.

struct InjectedInput {
    enum Kind {
        RightClick, // a right press and release
        Wheel, // a vertical wheel step of `units` (120 make one notch)
    };
    Kind kind = RightClick;
    int units = 0;
};

// Sends `input` through the window system (the backend's own way), or to
// the injector set below.
NUV_AUTOTEST_EXPORT void injectInput(const InjectedInput &input);
// The backend's own injection, without the seam below.
NUV_AUTOTEST_EXPORT void injectInputDirectly(const InjectedInput &input);
// Replaces what injectInput() does (tests see what would be sent); nullptr
// restores the backend's injection. Returns the previous injector.
using InputInjector = void (*)(const InjectedInput &input);
NUV_AUTOTEST_EXPORT InputInjector setInputInjector(InputInjector injector);

// Mouse events made from touches. The touch interpreter holds these back
// until it knows whether a touch is a gesture or a click.

// Whether a mouse event with `source` was made from touches. Windows: the
// system's own (MouseEventSynthesizedBySystem). Linux: no platform makes
// such events, so the ones Qt makes (MouseEventSynthesizedByQt) and the
// touch interpreter's own count, and system-made ones too.
NUV_AUTOTEST_EXPORT bool isTouchMouseSource(Qt::MouseEventSource source);
// Whether the window system itself makes mouse events from the touches that
// a widget has accepted. Where it does not (Linux), the touch interpreter
// makes them for its target, with source MouseEventSynthesizedByQt.
NUV_AUTOTEST_EXPORT bool systemMakesMouseFromTouch();

// Files a download writes beside its target, in a folder other users may
// write to: they are opened as the regular files they are, never through a
// link and never blocking on a FIFO.

enum class RegularOpen {
    Opened,
    NotRegular, // a link, a FIFO, a device, a folder: left untouched
    Busy, // another holder has it locked
    Failed, // any other reason (the folder is missing, no permission)
};

// Opens the regular file `path` as `file` with `mode` (created when
// missing, emptied for Truncate). A link at that name is not followed.
// With `exclusive` the file is also locked against every other exclusive
// opener (another downloader, another process) until `file` is closed;
// Linux: an advisory lock, after which the name is checked to still be the
// file locked. Windows: no lock.
NUV_AUTOTEST_EXPORT RegularOpen openRegularFile(
    QFile *file, const QString &path, QIODevice::OpenMode mode, bool exclusive);
// True when `path` names, without a link, the very file `file` has open.
NUV_AUTOTEST_EXPORT bool isOpenFileAt(const QFile &file, const QString &path);
// Whether a file may be renamed while it is open (Linux: yes, so the lock
// covers the rename; Windows: it must be closed first).
NUV_AUTOTEST_EXPORT bool canRenameOpenFile();
// Reads at most `maxBytes` of the regular file `path` into `bytes`; false
// for a link, anything that is no regular file, a longer file, or an error.
NUV_AUTOTEST_EXPORT bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes);

} // namespace NuvPlatform
