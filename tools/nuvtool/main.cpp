// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <QApplication>
#include <QCoreApplication>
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
    return command->run(words.mid(1));
}
