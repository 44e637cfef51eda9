// SPDX-License-Identifier: MIT
// free-name, writable: file names and folder access; phone, password: the
// text checks behind the sign-in forms.
#include "nuvtool.h"

#include <nuvutils.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace NuvTool;

namespace {

const Command &command(const char *name)
{
    return *findCommand(QLatin1String(name));
}

QString ruleMeaning(int rule)
{
    switch (rule) {
    case 0:
        return QStringLiteral("acceptable");
    case 1:
        return QStringLiteral("length below 6 or above 20");
    case 2:
        return QStringLiteral("needs an ASCII letter and a digit");
    case 3:
        return QStringLiteral("a character that is neither printable ASCII nor a CJK ideograph");
    case 4:
        return QStringLiteral("a CJK ideograph");
    case 5:
        return QStringLiteral("a space");
    default:
        return QStringLiteral("unknown rule");
    }
}

void printPassword(const QString &text)
{
    const int rule = NuvUtils::isMatchPasswdRules(text);
    out() << "rule " << rule << ": " << ruleMeaning(rule) << "\n";
    out().flush();
}

void printPhone(const QString &text, bool mask, bool withoutZone)
{
    out() << "telephone pattern: " << (NuvUtils::isTelephone(text) ? "yes" : "no") << "\n";
    out() << "display:           " << NuvUtils::displayTelephone(text, withoutZone, mask) << "\n";
    out().flush();
}

int runFreeName(const QStringList &args)
{
    if (args.size() != 1 || args.first().isEmpty())
        return usageError(command("free-name"));
    out() << NuvUtils::handleSameFileName(args.first()) << Qt::endl;
    return 0;
}

int runWritable(const QStringList &args)
{
    if (args.size() != 1 || args.first().isEmpty())
        return usageError(command("writable"));
    QString error;
    const bool ok = NuvUtils::folderIsWriteable(args.first(), error);
    out() << (ok ? QStringLiteral("writable") : QStringLiteral("not writable: ") + error)
          << Qt::endl;
    return ok ? 0 : 1;
}

int runPhone(const QStringList &arguments)
{
    QStringList args = arguments;
    const bool mask = takeFlag(args, QStringLiteral("--mask"));
    const bool withoutZone = takeFlag(args, QStringLiteral("--no-zone"));
    if (args.size() != 1 || args.first().startsWith(QLatin1String("--")))
        return usageError(command("phone"));
    printPhone(args.first(), mask, withoutZone);
    return 0;
}

int runPassword(const QStringList &args)
{
    if (args.size() != 1)
        return usageError(command("password"));
    printPassword(args.first());
    return 0;
}

void tourFiles()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return;
    for (const char *name :
        { "report.pdf", "report (1).pdf", "report (2).pdf.partial", "clip.001" }) {
        QFile f(dir.filePath(QLatin1String(name)));
        if (!f.open(QIODevice::WriteOnly))
            return;
    }
    out() << "in a folder holding report.pdf, report (1).pdf, report (2).pdf.partial, clip.001:\n";
    for (const char *name : { "report.pdf", "clip.001", "notes.txt" }) {
        out()
            << "  free name for " << name << ": "
            << QFileInfo(NuvUtils::handleSameFileName(dir.filePath(QLatin1String(name)))).fileName()
            << "\n";
    }
    QString error;
    out() << "  folder writable: "
          << (NuvUtils::folderIsWriteable(dir.path(), error) ? "yes" : "no") << "\n";
    out().flush();
}

const Registrar freeNameReg(Command {
    QStringLiteral("free-name"),
    QStringLiteral("free-name PATH"),
    QStringLiteral("PATH itself when free, else the first free \"name (n).ext\" beside it"),
    AppKind::Core,
    runFreeName,
    tourFiles,
    70,
});

const Registrar writableReg(Command {
    QStringLiteral("writable"),
    QStringLiteral("writable DIR"),
    QStringLiteral("whether this user may read and write DIR (exit 0) or not (exit 1)"),
    AppKind::Core,
    runWritable,
    nullptr,
});

const Registrar phoneReg(Command {
    QStringLiteral("phone"),
    QStringLiteral("phone TEXT [--mask] [--no-zone]"),
    QStringLiteral("whether TEXT is a telephone number, and how it is displayed"),
    AppKind::Core,
    runPhone,
    [] {
        printPhone(QStringLiteral("10012345678"), true, false);
        printPhone(QStringLiteral("852-00012345"), true, false);
    },
    71,
});

const Registrar passwordReg(Command {
    QStringLiteral("password"),
    QStringLiteral("password TEXT"),
    QStringLiteral("the first password rule TEXT breaks (0: acceptable) and its meaning"),
    AppKind::Core,
    runPassword,
    [] {
        for (const char *p : { "abc12", "abcdefgh", "abc 1234", "Abc12345" }) {
            out() << p << " -> ";
            printPassword(QLatin1String(p));
        }
    },
    72,
});

} // namespace
