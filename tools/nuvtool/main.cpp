// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMap>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace NuvTool {

namespace {
// Command lookup, argument checks, help, the tour and the log rules of nuvtool come together here.
// Registrar objects fill the registry during static initialisation, and main then reads the
// command line and chooses between the tour, the help and a single command. It creates the
// matching Qt application object first. A single command passes through runCommand, which parses
// its options, answers --help, sets the log rules and only then calls exec. The status returned
// there becomes the exit status of the process.
std::vector<Command> &registry()
{
    // Being local to the function, the vector is built on first use. Registrars in other source
    // files may run in any order, and a global vector might not exist yet when the first one runs.
    static std::vector<Command> commands;
    return commands;
}
} // namespace

Registrar::Registrar(Command command)
{
    // findCommand and the sorted lists hold pointers into this vector, and growing it can move the
    // elements. Registration must therefore be over before main takes such a pointer.
    registry().push_back(std::move(command));
}

QTextStream &out()
{
    // All callers share one buffer, which keeps their text in order. It reaches stdout on a flush
    // or Qt::endl, so code that writes to stdout by another route must flush this first.
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// An empty reason prints the usage line alone. The 2 is returned so that callers can write "return
// usageError(...)".
int usageError(const Command &command, const QString &reason)
{
    if (!reason.isEmpty())
        err() << "nuvtool " << command.name << ": " << reason << Qt::endl;
    err() << "usage: nuvtool " << command.usage << Qt::endl;
    return 2;
}

int checkArgumentCount(const Command &command, const QCommandLineParser &parser, int min, int max)
{
    const int n = parser.positionalArguments().size();
    if (n < min)
        return usageError(command, QStringLiteral("missing argument"));
    // A negative max means no upper limit. The word quoted is the first one too many: with max 0
    // and the word "foo", at(0) is "foo".
    if (max >= 0 && n > max)
        return usageError(command,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().at(max)));
    return 0;
}

int requireOptions(
    const Command &command, const QCommandLineParser &parser, const QStringList &names)
{
    // Stops at the first missing option, so one run names one option even if several are missing.
    for (const QString &name : names) {
        if (!parser.isSet(name))
            return usageError(command, QStringLiteral("Option '%1' is required.").arg(name));
    }
    return 0;
}

const Command *findCommand(const QString &name)
{
    for (const Command &c : registry()) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

static void printHelp(QTextStream &s)
{
    s << "nuvtool: try the nuvutils library by hand.\n\n"
      << "Run with no arguments for a short tour (no network).\n"
      << "'nuvtool help CMD' or 'nuvtool CMD --help' shows a command's options; --verbose\n"
      << "shows the library's info log lines; put -- before an argument that starts with -.\n"
      << "Bad arguments exit with status 2.\n\ncommands:\n";
    // Pointers are sorted instead of the commands, so the registry keeps its order and nothing is
    // copied.
    std::vector<const Command *> sorted;
    for (const Command &c : registry())
        sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(),
        [](const Command *a, const Command *b) { return a->name < b->name; });
    for (const Command *c : sorted)
        s << "  " << c->usage << "\n      " << c->summary << "\n";
    s.flush();
}

static int runTour()
{
    out() << "nuvtool tour: what the library does, without network\n";
    std::vector<const Command *> sorted;
    for (const Command &c : registry()) {
        if (c.tour)
            sorted.push_back(&c);
    }
    // The stable sort keeps commands with the same tourOrder in the order they were registered.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const Command *a, const Command *b) { return a->tourOrder < b->tourOrder; });
    for (const Command *c : sorted) {
        out() << "\n== " << c->name << " ==\n";
        // Flushing before and after each tour keeps the headings in place even if a tour writes to
        // stdout by other means.
        out().flush();
        c->tour();
        out().flush();
    }
    out() << "\nRun 'nuvtool help' for every command." << Qt::endl;
    return 0;
}

namespace {
// The rules nuvtool sets: the library's info lines off unless --verbose, and
// those of categories a command hides. QT_LOGGING_RULES still overrides
// them (Qt applies it last).
struct LogRules {
    bool verbose = false;
    QStringList hidden;
};
LogRules &logRules()
{
    static LogRules rules;
    return rules;
}
void applyLogRules()
{
    QStringList rules;
    if (!logRules().verbose)
        rules << QStringLiteral("nuv.*.info=false");
    for (const QString &category : qAsConst(logRules().hidden))
        rules << category + QStringLiteral(".info=false");
    // setFilterRules replaces the rules set by an earlier call, so the full list is rebuilt from
    // the stored state each time. Categories in the hidden list stay off even with --verbose.
    QLoggingCategory::setFilterRules(rules.join(QLatin1Char('\n')));
}
} // namespace

void hideLibraryInfo(const QString &category, bool hidden)
{
    // Removing first means that hiding a category twice leaves one entry, which a single call with
    // false takes out again.
    logRules().hidden.removeAll(category);
    if (hidden)
        logRules().hidden << category;
    applyLogRules();
}

} // namespace NuvTool

using namespace NuvTool;

// The library's info lines (the settings summary it logs at exit, the
// sampler's figures) would bury a command's own output: they show with
// --verbose or when QT_LOGGING_RULES asks for them. Warnings always show.
static void quietLibraryInfo(bool verbose)
{
    logRules().verbose = verbose;
    applyLogRules();
}

static QString optionsHelp(const QCommandLineParser &parser)
{
    // helpText() starts with Qt's own usage line and description; the
    // command prints its own, so keep the part from "Options:" on.
    const QString text = parser.helpText();
    // If the heading is not found, the options part is left out and the command's own usage and
    // summary still show.
    const int at = text.indexOf(QLatin1String("Options:"));
    return at < 0 ? QString() : text.mid(at);
}

// The first option given more than once that the command does not allow
// to repeat.
static QString repeatedOption(const Command &command, const QCommandLineParser &parser)
{
    QStringList seen;
    const QStringList names = parser.optionNames();
    // For "--key 01 --key 02" the list holds "key" twice, so the second pass returns "key" unless
    // the command lists it as repeatable.
    for (const QString &name : names) {
        // optionNames() lists the names as typed: "-h --help" passes.
        if (seen.contains(name) && !command.repeatable.contains(name))
            return name;
        seen << name;
    }
    return QString();
}

static int runCommand(const Command &command, const QStringList &words)
{
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("Show this command's help."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"), QStringLiteral("Show the library's info log lines."));
    parser.addOption(help);
    parser.addOption(verbose);
    if (command.options)
        command.options(parser);
    // parse() reports a bad option back to us, while process() would print its own message and
    // exit. The parser skips the first word as the program name, so one has to be put in front.
    if (!parser.parse(QStringList { QStringLiteral("nuvtool") } + words))
        return usageError(command, parser.errorText());
    if (const QString twice = repeatedOption(command, parser); !twice.isEmpty())
        return usageError(command, QStringLiteral("Option '%1' given more than once.").arg(twice));
    // Help is answered before exec runs, so "nuvtool rc4 --help" works without the required --key.
    if (parser.isSet(help)) {
        out() << "usage: nuvtool " << command.usage << "\n"
              << command.summary << "\n\n"
              << optionsHelp(parser);
        out().flush();
        return 0;
    }
    quietLibraryInfo(parser.isSet(verbose));
    return command.exec(parser);
}

// "nuvtool help" lists the commands, "nuvtool help CMD" is "nuvtool CMD --help".
static int runHelp(const QStringList &words)
{
    if (words.isEmpty()) {
        printHelp(out());
        return 0;
    }
    // Help takes exactly one command name: "help rc4 store" leaves the pointer null and is
    // reported as the unknown command 'rc4 store'.
    const Command *command = words.size() == 1 ? findCommand(words.first()) : nullptr;
    if (!command) {
        err() << "nuvtool help: unknown command '" << words.join(QLatin1Char(' ')) << "'\n";
        printHelp(err());
        return 2;
    }
    return runCommand(*command, { QStringLiteral("--help") });
}

int main(int argc, char **argv)
{
    QStringList words;
    // The words are copied before the application object exists, because the command decides which
    // class to create and QApplication removes the options it knows from argv.
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);

    // No words means the tour, which can include commands that need widgets.
    bool needGui = words.isEmpty();
    const Command *command = nullptr;
    if (!words.isEmpty() && words.first() != QLatin1String("help")
        && words.first() != QLatin1String("--help")) {
        command = findCommand(words.first());
        if (!command) {
            err() << "nuvtool: unknown command '" << words.first() << "'\n";
            printHelp(err());
            return 2;
        }
        needGui = command->app == AppKind::Gui;
    }
    // With no display and no platform chosen, QApplication could not start, so the offscreen
    // plugin is selected. This must happen before the constructor reads the environment; a
    // platform set by the user is left alone.
    if (needGui && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    std::unique_ptr<QCoreApplication> app;
    if (needGui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    // The names go in before any command runs, since Qt builds the application data path from them
    // and cookieFile() relies on it.
    QCoreApplication::setApplicationName(QStringLiteral("nuvtool"));
    QCoreApplication::setOrganizationName(QStringLiteral("nuvutils"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));

    if (words.isEmpty()) {
        quietLibraryInfo(false);
        return runTour();
    }
    // Unknown names and an empty command line have already returned, so a null command here can
    // only mean "help" or "--help".
    if (!command)
        return runHelp(words.mid(1));
    return runCommand(*command, words.mid(1));
}
