// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <NuvVersionNumber.h>
#include <nuvutils.h>

using namespace NuvTool;

namespace {

// NuvVersionNumber needs major.minor.micro.build and reads anything shorter
// as all zeros: say so, or its answer reads as a fault.
void noteShortVersion(const QString &text)
{
    if (text.split(QLatin1Char('.')).size() >= 4)
        return;
    out() << "note: NuvVersionNumber could not parse " << text
          << ": it needs four parts (major.minor.micro.build), so it reads 0.0.0.0\n";
}

void printVersion(const QString &text)
{
    const NuvVersionNumber v = NuvVersionNumber::fromString(text);
    QTextStream &o = out();
    o << "full:       " << v.fullVersion() << "\n";
    o << "major:      " << v.majorVersion() << "\n";
    o << "minor:      " << v.minorVersion() << "\n";
    o << "micro:      " << v.microVersion() << "\n";
    o << "build:      " << v.buildVersion() << "\n";
    o << "hotfix:     " << v.hotfixVersion() << "\n";
    o << "suffix:     " << v.suffixVersion() << "\n";
    o << "normalized: " << v.getNormalizedVersion() << "\n";
    noteShortVersion(text);
    o.flush();
}

void printCompare(const QString &a, const QString &b)
{
    NuvVersionNumber va = NuvVersionNumber::fromString(a);
    NuvVersionNumber vb = NuvVersionNumber::fromString(b);
    const char *order = va.lessThan(vb) ? "<" : (vb.lessThan(va) ? ">" : "=");
    out() << "NuvVersionNumber: " << a << " " << order << " " << b << "   ("
          << va.getNormalizedVersion() << " vs " << vb.getNormalizedVersion() << ")\n";
    out() << "versionCompare:   " << NuvUtils::versionCompare(a, b) << "\n";
    noteShortVersion(a);
    if (b != a)
        noteShortVersion(b);
    out().flush();
}

Command makeCommand()
{
    Command c;
    c.name = QStringLiteral("version");
    c.usage = QStringLiteral("version parse TEXT | version compare A B");
    c.summary
        = QStringLiteral("parse a version text into its fields, or compare two versions both ways");
    c.options = [](QCommandLineParser &p) {
        p.addPositionalArgument(QStringLiteral("action"), QStringLiteral("parse or compare"));
        p.addPositionalArgument(QStringLiteral("versions"),
            QStringLiteral("one text to parse, two to compare"), QStringLiteral("TEXT | A B"));
    };
    c.exec = [](const QCommandLineParser &p) {
        const Command &self = *findCommand(QStringLiteral("version"));
        const QStringList args = p.positionalArguments();
        const QString verb = args.value(0);
        if (verb == QLatin1String("parse")) {
            if (args.size() != 2)
                return usageError(self, QStringLiteral("parse takes one TEXT"));
            printVersion(args.at(1));
            return 0;
        }
        if (verb == QLatin1String("compare")) {
            if (args.size() != 3)
                return usageError(self, QStringLiteral("compare takes two versions A B"));
            printCompare(args.at(1), args.at(2));
            return 0;
        }
        return usageError(self,
            verb.isEmpty() ? QStringLiteral("parse or compare expected")
                           : QStringLiteral("unknown action '%1' (parse or compare)").arg(verb));
    };
    c.tour = [] {
        printVersion(QStringLiteral("5.2.1.123h2beta"));
        printCompare(QStringLiteral("1.9.0.0"), QStringLiteral("1.10.0.0"));
    };
    c.tourOrder = 20;
    return c;
}

const Registrar reg(makeCommand());

} // namespace
