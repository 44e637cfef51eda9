// SPDX-License-Identifier: MIT
//
// nuvtool identity: how this machine and program describe themselves.
#include "nuvtool.h"

#include <nuvutils.h>

using namespace NuvTool;

namespace {

// Prints how the nuvutils library describes the machine and the program, one labelled line per
// fact. A run prints the user agent for an optional base text, then the shared facts, then the
// machine id; the tour tries three base texts and prints the same facts without the id.
void printAgent(const QString &base)
{
    out() << "user agent:   " << NuvUtils::convertUserAgent(base) << "\n";
}

// Shared by run() and the tour, so a line added here shows up in both.
void printFacts()
{
    QTextStream &o = out();
    o << "device map:   " << NuvUtils::getDeviceMap() << "\n";
    o << "processor:    " << NuvUtils::getProcessorName() << "\n";
    o << "board maker:  " << NuvUtils::getManufacturerName() << "\n";
    o << "OS version:   " << NuvUtils::getOsVersion() << "\n";
    o.flush();
}

int run(const QCommandLineParser &parser)
{
    const Command &self = *findCommand(QStringLiteral("identity"));
    if (const int status = checkArgumentCount(self, parser, 0, 1))
        return status;
    // value(0) gives an empty string when no argument was passed, which is the documented default
    // base.
    printAgent(parser.positionalArguments().value(0));
    printFacts();
    // Printed here and not in printFacts(), which keeps the id out of the tour's output.
    out() << "machine id:   " << NuvUtils::getMachineUniqueFlag() << "\n";
    out().flush();
    return 0;
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("identity");
    c.usage = QStringLiteral("identity [BASE-USER-AGENT]");
    c.summary = QStringLiteral("user agent for a base text (empty by default), device map, "
                               "machine id, processor, board maker, OS version");
    c.options = [](QCommandLineParser &p) {
        p.addPositionalArgument(QStringLiteral("base"),
            QStringLiteral("the user agent the library's text is built on (default: empty)"),
            QStringLiteral("[BASE-USER-AGENT]"));
    };
    c.exec = run;
    c.tour = [] {
        printAgent(QString());
        printAgent(QStringLiteral("Mozilla/5.0 nuvtool/1.0.0.1"));
        printAgent(QStringLiteral("curl/8.5"));
        printFacts();
    };
    c.tourOrder = 41;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
