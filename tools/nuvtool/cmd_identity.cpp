// SPDX-License-Identifier: MIT
//
// nuvtool identity: how this machine and program describe themselves.
#include "nuvtool.h"

#include <nuvutils.h>

using namespace NuvTool;

namespace {

void printAgent(const QString &base)
{
    out() << "user agent:   " << NuvUtils::convertUserAgent(base) << "\n";
}

void printFacts()
{
    QTextStream &o = out();
    o << "device map:   " << NuvUtils::getDeviceMap() << "\n";
    o << "processor:    " << NuvUtils::getProcessorName() << "\n";
    o << "board maker:  " << NuvUtils::getManufacturerName() << "\n";
    o << "OS version:   " << NuvUtils::getOsVersion() << "\n";
    o.flush();
}

int run(const QStringList &args)
{
    const Command &self = *findCommand(QStringLiteral("identity"));
    if (args.size() > 1 || (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))))
        return usageError(self);
    printAgent(args.value(0));
    printFacts();
    out() << "machine id:   " << NuvUtils::getMachineUniqueFlag() << "\n";
    out().flush();
    return 0;
}

const Registrar reg(Command {
    QStringLiteral("identity"),
    QStringLiteral("identity [BASE-USER-AGENT]"),
    QStringLiteral("user agent for a base text (empty by default), device map, machine id, "
                   "processor, board maker, OS version"),
    AppKind::Core,
    run,
    [] {
        printAgent(QString());
        printAgent(QStringLiteral("Mozilla/5.0 nuvtool/1.0.0.1"));
        printAgent(QStringLiteral("curl/8.5"));
        printFacts();
    },
    41,
});

} // namespace
