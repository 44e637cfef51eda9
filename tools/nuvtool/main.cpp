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
std::vector<Command> &registry()
{
    static std::vector<Command> commands;
    return commands;
}
} // namespace

Registrar::Registrar(Command command)
{
    registry().push_back(std::move(command));
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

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
    if (max >= 0 && n > max)
        return usageError(command,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().at(max)));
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

QStringList takeOption(QStringList &args, const QString &name, bool *missingValue)
{
    QStringList values;
    if (missingValue)
        *missingValue = false;
    for (int i = 0; i < args.size();) {
        if (args.at(i) == name) {
            if (i + 1 >= args.size()) {
                if (missingValue)
                    *missingValue = true;
                args.removeAt(i);
                continue;
            }
            values << args.at(i + 1);
            args.removeAt(i + 1);
            args.removeAt(i);
            continue;
        }
        ++i;
    }
    return values;
}

bool takeFlag(QStringList &args, const QString &name)
{
    return args.removeAll(name) > 0;
}

} // namespace NuvTool

using namespace NuvTool;

static void printHelp(QTextStream &s)
{
    s << "nuvtool: try the nuvutils library by hand.\n\n"
      << "Run with no arguments for a short tour (no network).\n\ncommands:\n";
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
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const Command *a, const Command *b) { return a->tourOrder < b->tourOrder; });
    for (const Command *c : sorted) {
        out() << "\n== " << c->name << " ==\n";
        out().flush();
        c->tour();
        out().flush();
    }
    out() << "\nRun 'nuvtool help' for every command." << Qt::endl;
    return 0;
}

// The library's info lines (the settings summary it logs at exit, the
// sampler's figures) would bury a command's own output: they show with
// --verbose or when QT_LOGGING_RULES asks for them. Warnings always show.
static void quietLibraryInfo(bool verbose)
{
    if (!verbose && qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QStringLiteral("nuv.*.info=false"));
}

static QString optionsHelp(const QCommandLineParser &parser)
{
    // helpText() starts with Qt's own usage line and description; the
    // command prints its own, so keep the part from "Options:" on.
    const QString text = parser.helpText();
    const int at = text.indexOf(QLatin1String("Options:"));
    return at < 0 ? QString() : text.mid(at);
}

static int runCommand(const Command &command, const QStringList &words)
{
    if (!command.exec) {
        QStringList args = words;
        quietLibraryInfo(takeFlag(args, QStringLiteral("--verbose")));
        return command.run(args);
    }
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") },
        QStringLiteral("Show this command's help."));
    const QCommandLineOption verbose(
        QStringLiteral("verbose"), QStringLiteral("Show the library's info log lines."));
    parser.addOption(help);
    parser.addOption(verbose);
    if (command.options)
        command.options(parser);
    if (!parser.parse(QStringList { QStringLiteral("nuvtool") } + words))
        return usageError(command, parser.errorText());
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

int main(int argc, char **argv)
{
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);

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
    if (needGui && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    std::unique_ptr<QCoreApplication> app;
    if (needGui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nuvtool"));
    QCoreApplication::setOrganizationName(QStringLiteral("nuvutils"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));

    if (words.isEmpty())
        return runTour();
    if (!command) {
        printHelp(out());
        return 0;
    }
    return runCommand(*command, words.mid(1));
}
