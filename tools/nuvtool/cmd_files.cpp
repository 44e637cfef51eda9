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

// Looks up one of the commands registered at the end of this file, for the argument checks and
// usage errors. The name has to match the registered one exactly as spelled there, since the
// result is dereferenced at once.
const Command &command(const char *name)
{
    return *findCommand(QLatin1String(name));
}

// Puts into words the number that NuvUtils::isMatchPasswdRules() returns. The numbers are defined
// over there, so a rule added or renumbered has to be followed here; one without a case reads
// "unknown rule".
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

// Prints the verdict but not the password. The tour writes its own sample in front.
void printPassword(const QString &text)
{
    const int rule = NuvUtils::isMatchPasswdRules(text);
    out() << "rule " << rule << ": " << ruleMeaning(rule) << "\n";
    out().flush();
}

void printPhone(const QString &text, bool mask, bool withoutZone)
{
    out() << "telephone pattern: " << (NuvUtils::isTelephone(text) ? "yes" : "no") << "\n";
    // displayTelephone() takes the zone flag before the mask flag, the reverse of this function's
    // parameters. Both are bool, so a swap would compile without a warning.
    out() << "display:           " << NuvUtils::displayTelephone(text, withoutZone, mask) << "\n";
    out().flush();
}

// The one positional argument of @p name's command, or a usage error when
// it is missing, empty or not alone.
int oneArgument(const char *name, const QCommandLineParser &parser, QString *argument)
{
    if (const int status = checkArgumentCount(command(name), parser, 1, 1))
        return status;
    *argument = parser.positionalArguments().first();
    // An argument given as "" still counts as one, so the count check lets it through and the
    // empty text is caught here.
    return argument->isEmpty() ? usageError(command(name), QStringLiteral("empty argument")) : 0;
}

int runFreeName(const QCommandLineParser &parser)
{
    QString path;
    if (const int status = oneArgument("free-name", parser, &path))
        return status;
    out() << NuvUtils::handleSameFileName(path) << Qt::endl;
    return 0;
}

// The answer is also the exit status, so scripts can test it without reading the text. The error
// text is printed only when the folder is not writable.
int runWritable(const QCommandLineParser &parser)
{
    QString folder;
    if (const int status = oneArgument("writable", parser, &folder))
        return status;
    QString error;
    const bool ok = NuvUtils::folderIsWriteable(folder, error);
    out() << (ok ? QStringLiteral("writable") : QStringLiteral("not writable: ") + error)
          << Qt::endl;
    return ok ? 0 : 1;
}

// Does not go through oneArgument(), so an empty text is not refused but handed to the checks.
// runPassword() does the same.
int runPhone(const QCommandLineParser &parser)
{
    if (const int status = checkArgumentCount(command("phone"), parser, 1, 1))
        return status;
    printPhone(parser.positionalArguments().first(), parser.isSet(QStringLiteral("mask")),
        parser.isSet(QStringLiteral("no-zone")));
    return 0;
}

int runPassword(const QCommandLineParser &parser)
{
    if (const int status = checkArgumentCount(command("password"), parser, 1, 1))
        return status;
    printPassword(parser.positionalArguments().first());
    return 0;
}

// Creates real files in a temporary folder, which is deleted with its contents when dir goes out
// of scope. If the folder or a file cannot be created, this part of the tour is left out without a
// message.
void tourFiles()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return;
    for (const char *name :
        { "report.pdf", "report (1).pdf", "report (2).pdf.partial", "clip.001" }) {
        // Opening for writing is enough to create an empty file; the destructor closes it at the
        // end of each round.
        QFile f(dir.filePath(QLatin1String(name)));
        if (!f.open(QIODevice::WriteOnly))
            return;
    }
    out() << "in a folder holding report.pdf, report (1).pdf, report (2).pdf.partial, clip.001:\n";
    // The first two names are taken in that folder and notes.txt is not, so both outcomes are
    // covered.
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

// A command with one positional argument; options() may add more.
Command makeCommand(const char *name, const char *usage, const char *summary,
    std::function<int(const QCommandLineParser &)> exec, const char *argument,
    const char *argumentHelp)
{
    Command c;
    c.name = QLatin1String(name);
    c.usage = QLatin1String(usage);
    c.summary = QString::fromUtf8(summary);
    c.exec = std::move(exec);
    // Captures the two pointers, not the characters, and runs after this function has returned.
    // The callers therefore have to pass strings that live as long as the program, as literals do.
    // "PATH" is registered under the name "path" and shown in the syntax as "PATH".
    c.options = [argument, argumentHelp](QCommandLineParser &p) {
        p.addPositionalArgument(QString(QLatin1String(argument)).toLower(),
            QLatin1String(argumentHelp), QLatin1String(argument));
    };
    return c;
}

Command freeNameCommand()
{
    Command c = makeCommand("free-name", "free-name PATH",
        "PATH itself when free, else the first free \"name (n).ext\" beside it", runFreeName,
        "PATH", "the file name wanted");
    c.tour = tourFiles;
    c.tourOrder = 70;
    return c;
}

Command phoneCommand()
{
    Command c = makeCommand("phone", "phone TEXT [--mask] [--no-zone]",
        "whether TEXT is a telephone number, and how it is displayed", runPhone, "TEXT",
        "the number as typed");
    // Replaces the function that makeCommand() stored instead of adding to it, so the positional
    // argument has to be declared again here.
    c.options = [](QCommandLineParser &p) {
        p.addOption({ QStringLiteral("mask"), QStringLiteral("Mask the middle digits.") });
        p.addOption(
            { QStringLiteral("no-zone"), QStringLiteral("Display the number without its zone.") });
        p.addPositionalArgument(
            QStringLiteral("text"), QStringLiteral("the number as typed"), QStringLiteral("TEXT"));
    };
    // Both samples are masked and keep their zone; the second one carries a zone prefix.
    c.tour = [] {
        printPhone(QStringLiteral("10012345678"), true, false);
        printPhone(QStringLiteral("852-00012345"), true, false);
    };
    c.tourOrder = 71;
    return c;
}

Command passwordCommand()
{
    Command c = makeCommand("password", "password TEXT",
        "the first password rule TEXT breaks (0: acceptable) and its meaning", runPassword, "TEXT",
        "the password to check (put -- before one that starts with -)");
    // One sample for each of several cases: five characters, letters without a digit, a space
    // inside, and eight letters and digits.
    c.tour = [] {
        for (const char *p : { "abc12", "abcdefgh", "abc 1234", "Abc12345" }) {
            out() << p << " -> ";
            printPassword(QLatin1String(p));
        }
    };
    c.tourOrder = 72;
    return c;
}

const Registrar freeNameReg(freeNameCommand());
// Needs nothing beyond what makeCommand() sets, so it has no function of its own; the folder check
// is shown in tourFiles().
const Registrar writableReg(makeCommand("writable", "writable DIR",
    "whether this user may read and write DIR (exit 0) or not (exit 1)", runWritable, "DIR",
    "the folder to check"));
const Registrar phoneReg(phoneCommand());
const Registrar passwordReg(passwordCommand());

} // namespace
