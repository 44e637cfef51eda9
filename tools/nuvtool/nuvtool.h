// SPDX-License-Identifier: MIT
//
// nuvtool: a thin command-line layer over the library, for trying it by hand.
//
// Each subcommand lives in its own cmd_<topic>.cpp and registers itself with
// a static NuvTool::Registrar, so adding a command touches no shared file
// but the CMake source list.
#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

namespace NuvTool {

enum class AppKind {
    Core, ///< QCoreApplication: no GUI, no display needed
    Gui, ///< QApplication (offscreen when no display is set)
};

struct Command {
    QString name; ///< first word on the command line
    QString usage; ///< e.g. "version parse TEXT | version compare A B"
    QString summary; ///< one line for the help text
    /// Printed after the options in the command's --help (exit statuses,
    /// notes); may be empty.
    QString notes = {};
    AppKind app = AppKind::Core;
    /// Prints this command's part of the tour (no network); may be empty.
    std::function<void()> tour;
    int tourOrder = 100; ///< tour sections appear in ascending order
    /// Declares the command's options (and positional arguments, for its
    /// --help) on the command's own parser. --help and --verbose are there
    /// already. May be empty for a command without options.
    std::function<void(QCommandLineParser &parser)> options = nullptr;
    /// Runs the command on its parsed command line (the words after its
    /// name); returns the exit status. Unknown options, missing values and
    /// --help are handled before it runs; for other bad arguments call
    /// usageError() and return its value (2).
    std::function<int(const QCommandLineParser &parser)> exec = nullptr;
    /// Names of the options that may be given more than once; any other
    /// option given twice is a usage error (exit 2) before exec runs.
    QStringList repeatable = {};
};

struct Registrar {
    explicit Registrar(Command command);
};

QTextStream &out();
QTextStream &err();

/// The exit status of every command that cannot read an input file it was
/// given (missing, unreadable, a folder).
constexpr int ExitCannotRead = 1;
/// Prints "nuvtool <command>: cannot read <path>: <why>" and returns
/// ExitCannotRead.
int cannotRead(const QString &command, const QString &path, const QString &why);

/// The width of the terminal on @p fd; for anything else $COLUMNS when it
/// holds a width, else 80.
int terminalColumns(int fd);
/// @p text broken into lines of at most @p width columns at spaces, the
/// first indented by @p firstIndent spaces, the others by @p restIndent; a
/// word longer than a line keeps a line of its own. Ends with a newline.
QString wrapText(const QString &text, int width, int firstIndent, int restIndent);

/// Prints "usage: nuvtool <usage>" and an optional reason; returns 2.
int usageError(const Command &command, const QString &reason = QString());
/// Checks the number of positional arguments: returns 0 when it lies in
/// [@p min, @p max] (max < 0: no upper bound), else usageError()'s 2.
int checkArgumentCount(
    const Command &command, const QCommandLineParser &parser, int min, int max = -1);
/// Checks that each option of @p names was given: returns 0 if so, else
/// usageError()'s 2 naming the first one missing.
int requireOptions(
    const Command &command, const QCommandLineParser &parser, const QStringList &names);
/// Finds a registered command by name.
const Command *findCommand(const QString &name);
/// Hides the info lines of the library's category @p category (such as
/// "nuv.style") while @p hidden, even with --verbose: for commands whose
/// own output already shows what the library would log there.
void hideLibraryInfo(const QString &category, bool hidden);

} // namespace NuvTool
