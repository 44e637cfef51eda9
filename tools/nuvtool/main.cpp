// SPDX-License-Identifier: MIT
#include "nuvtool.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace NuvTool {

namespace {
// A function-local static is built on first use. Registrars are static objects in different source
// files, whose construction order across files is unspecified, so a plain global vector might not
// exist yet when the first one registers.
std::vector<Command> &registry()
{
    static std::vector<Command> commands;
    return commands;
}
} // namespace

// Commands land in construction order, which may differ between builds; printHelp() and runTour()
// therefore sort for themselves. Names are not checked for duplicates, and findCommand() returns
// the first match.
Registrar::Registrar(Command command)
{
    registry().push_back(std::move(command));
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Text stays in the stream's buffer until it is flushed, unlike plain stderr. Messages here end
// with Qt::endl or are followed by printHelp(), which flushes.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Returns the status so that a command can print and leave in one statement: return
// cannotRead(...).
int cannotRead(const QString &command, const QString &path, const QString &why)
{
    err() << "nuvtool " << command << ": cannot read " << path << ": " << why << Qt::endl;
    return ExitCannotRead;
}

int terminalColumns(int fd)
{
    winsize size {};
    // A terminal may report 0 columns when its size is unknown; that counts as no answer and falls
    // through to COLUMNS. A COLUMNS that is not a positive number, such as "abc", ends at 80.
    if (isatty(fd) == 1 && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

// Works in two passes: the first joins pieces that must stay together into single words, the
// second fills lines greedily with those words. Runs of spaces collapse to one, and empty text
// still yields the first indent and a newline.
QString wrapText(const QString &text, int width, int firstIndent, int restIndent)
{
    QString result;
    QString line(firstIndent, QLatin1Char(' '));
    bool lineHasWord = false;
    // An option stays on one line with its value: "[--limit N]" and
    // "--mode ECB|CBC" alike.
    QStringList words;
    // Bracket depth keeps a bracketed group whole: "list [--limit N] FILE" becomes the three words
    // "list", "[--limit N]" and "FILE".
    int depth = 0;
    bool optionBefore = false;
    for (const QString &piece : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Reads optionBefore as the previous piece left it, so it must come before the next line
        // updates it. The capital marks a placeholder: "--mode ECB|CBC" is joined, but in
        // "--verbose shows" the two stay separate.
        const bool value = optionBefore && !piece.isEmpty() && piece.at(0).isUpper();
        optionBefore = piece.startsWith(QLatin1String("--"));
        if (depth > 0 || value)
            words.last() += QLatin1Char(' ') + piece;
        else
            words << piece;
        // Clamped at 0, since a stray "]" would otherwise leave the depth negative and the next
        // "[" would only bring it back to 0, without holding its group together.
        depth = qMax(
            0, depth + int(piece.count(QLatin1Char('['))) - int(piece.count(QLatin1Char(']'))));
    }
    for (const QString &word : qAsConst(words)) {
        // The 1 is the joining space: at width 20 a line of 10 takes a word of 9 but not one of
        // 10. Without the lineHasWord test an overlong word would leave a line of bare indent
        // above it.
        if (lineHasWord && line.size() + 1 + word.size() > width) {
            result += line + QLatin1Char('\n');
            line = QString(restIndent, QLatin1Char(' '));
            lineHasWord = false;
        }
        line += (lineHasWord ? QStringLiteral(" ") : QString()) + word;
        lineHasWord = true;
    }
    return result + line + QLatin1Char('\n');
}

int usageError(const Command &command, const QString &reason)
{
    if (!reason.isEmpty())
        err() << "nuvtool " << command.name << ": " << reason << Qt::endl;
    err() << "usage: nuvtool " << command.usage << Qt::endl;
    return 2;
}

// The first surplus argument sits at index max: with max 1 and the arguments A B C, the message
// names 'B'. The n > max test also keeps that index in range.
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

int requireOptions(
    const Command &command, const QCommandLineParser &parser, const QStringList &names)
{
    for (const QString &name : names) {
        if (!parser.isSet(name))
            return usageError(command, QStringLiteral("Option '%1' is required.").arg(name));
    }
    return 0;
}

// The pointer leads into the registry's vector, so it holds only while nothing more is registered,
// as another push_back may move the elements. An empty or differently cased name is simply not
// found.
const Command *findCommand(const QString &name)
{
    for (const Command &c : registry()) {
        if (c.name == name)
            return &c;
    }
    return nullptr;
}

static void printHelp(QTextStream &s, int fd)
{
    // One column stays free because some terminals wrap a line that fills the last one. The
    // descriptor has to belong to the stream being written, or the width is taken from the wrong
    // output.
    const int width = terminalColumns(fd) - 1;
    s << "nuvtool: try the nuvutils library by hand.\n\n"
      << wrapText(QStringLiteral(
                      "Run with no arguments for a short tour (no network). 'nuvtool help CMD' or "
                      "'nuvtool CMD --help' shows a command's options; --verbose shows the "
                      "library's info log lines; put -- before an argument that starts with -. "
                      "Bad arguments exit with status 2, an input file that cannot be read "
                      "with status %1.")
                      .arg(ExitCannotRead),
             width, 0, 0)
      << "\ncommands:\n";
    // Sorting pointers leaves the registry itself in its registration order.
    std::vector<const Command *> sorted;
    for (const Command &c : registry())
        sorted.push_back(&c);
    std::sort(sorted.begin(), sorted.end(),
        [](const Command *a, const Command *b) { return a->name < b->name; });
    for (const Command *c : sorted)
        s << wrapText(c->usage, width, 2, 4) << wrapText(c->summary, width, 6, 6);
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
    // Stable, so commands with the same tourOrder, such as the default 100, keep their
    // registration order.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const Command *a, const Command *b) { return a->tourOrder < b->tourOrder; });
    for (const Command *c : sorted) {
        out() << "\n== " << c->name << " ==\n";
        // Flushed before and after each tour, so that anything written to stdout past this stream
        // still lands under its own heading.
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
// setFilterRules() replaces the rules set by the previous call, so the whole text is rebuilt from
// the shared state each time. Hiding "nuv.style" without --verbose gives "nuv.*.info=false" and
// "nuv.style.info=false"; with --verbose only the second remains.
void applyLogRules()
{
    QStringList rules;
    if (!logRules().verbose)
        rules << QStringLiteral("nuv.*.info=false");
    for (const QString &category : qAsConst(logRules().hidden))
        rules << category + QStringLiteral(".info=false");
    QLoggingCategory::setFilterRules(rules.join(QLatin1Char('\n')));
}
} // namespace

void hideLibraryInfo(const QString &category, bool hidden)
{
    // Removing first keeps at most one entry per category, so a single call with false shows it
    // again however often it was hidden.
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
    // Changes only the flag; categories hidden through hideLibraryInfo() stay hidden.
    logRules().verbose = verbose;
    applyLogRules();
}

// Qt lays the option table out for 80 columns; each entry's description is
// wrapped again for @p width, in the column Qt chose for the descriptions.
static QString rewrapOptions(const QString &table, int width)
{
    // The first group lazily runs to the first gap of two or more spaces, so the single space in "
    // -h, --help  Show this" does not split the name. It includes the padding, which makes its
    // length the column where descriptions start.
    static const QRegularExpression entry(QStringLiteral("^(  \\S.*?\\s{2,})(\\S.*)$"));
    QString result;
    QString name;
    QString description;
    // The description is wrapped with the name's width as indent, then that indent is cut from the
    // first line, where the name itself stands. Does nothing when no entry is pending.
    const auto flush = [&] {
        if (!name.isEmpty())
            result += name
                + wrapText(description, width, int(name.size()), int(name.size())).mid(name.size());
        name.clear();
        description.clear();
    };
    const QStringList lines = table.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = entry.match(line);
        if (m.hasMatch()) {
            // The previous entry must be written out before its name and description are
            // overwritten.
            flush();
            name = m.captured(1);
            description = m.captured(2);
        } else if (!name.isEmpty() && line.startsWith(QString(name.size(), QLatin1Char(' ')))) {
            // A line indented at least as far as the description column continues the entry;
            // joining it undoes Qt's own line break before the text is wrapped anew.
            description += QLatin1Char(' ') + line.trimmed();
        } else {
            flush();
            result += line + QLatin1Char('\n');
        }
    }
    // Writes an entry still pending when the table ends without a blank line after it.
    flush();
    result.chop(1); // the split saw the table's last newline as an empty line
    return result;
}

static QString optionsHelp(const QCommandLineParser &parser, int width)
{
    // helpText() starts with Qt's own usage line and description; the
    // command prints its own, so keep the part from "Options:" on.
    const QString text = parser.helpText();
    const int at = text.indexOf(QLatin1String("Options:"));
    // Without that heading the result is empty, and the help shows just the usage and summary.
    return at < 0 ? QString() : rewrapOptions(text.mid(at), width);
}

// The first option given more than once that the command does not allow
// to repeat.
static QString repeatedOption(const Command &command, const QCommandLineParser &parser)
{
    QStringList seen;
    const QStringList names = parser.optionNames();
    for (const QString &name : names) {
        // optionNames() lists the names as typed: "-h --help" passes.
        if (seen.contains(name) && !command.repeatable.contains(name))
            return name;
        seen << name;
    }
    return QString();
}

// The order matters: options are declared before parsing, repeats are refused even alongside
// --help, and help returns before exec can act. Unlike options, exec is called without a check, so
// every command has to set it.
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
    // parse() reports failure to the caller, whereas process() would print its own message and
    // exit. It expects the program name as the first entry, hence the added word.
    if (!parser.parse(QStringList { QStringLiteral("nuvtool") } + words))
        return usageError(command, parser.errorText());
    if (const QString twice = repeatedOption(command, parser); !twice.isEmpty())
        return usageError(command, QStringLiteral("Option '%1' given more than once.").arg(twice));
    if (parser.isSet(help)) {
        const int width = terminalColumns(STDOUT_FILENO) - 1;
        out() << wrapText(QStringLiteral("usage: nuvtool ") + command.usage, width, 0, 4)
              << wrapText(command.summary, width, 0, 0) << "\n"
              << optionsHelp(parser, width);
        if (!command.notes.isEmpty())
            out() << "\n" << wrapText(command.notes, width, 0, 0);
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
        printHelp(out(), STDOUT_FILENO);
        return 0;
    }
    // More than one word counts as unknown, and the message shows them all joined. The error case
    // prints the list to stderr and returns 2, while a plain "nuvtool help" uses stdout and
    // returns 0.
    const Command *command = words.size() == 1 ? findCommand(words.first()) : nullptr;
    if (!command) {
        err() << "nuvtool help: unknown command '" << words.join(QLatin1Char(' ')) << "'\n";
        printHelp(err(), STDERR_FILENO);
        return 2;
    }
    return runCommand(*command, { QStringLiteral("--help") });
}

// -h or --help before a "--" that ends the options.
static bool asksForHelp(const QStringList &words)
{
    // Looks at the raw words because main() needs the answer before a parser exists. It only
    // decides which application object is made; runCommand() still parses the words properly.
    for (const QString &word : words) {
        if (word == QLatin1String("--"))
            return false;
        if (word == QLatin1String("-h") || word == QLatin1String("--help"))
            return true;
    }
    return false;
}

// The command is looked up before any application object exists, because its AppKind decides which
// one to create. The words therefore come from argv directly, and an unknown command ends without
// starting Qt's platform code.
int main(int argc, char **argv)
{
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);

    // With no words the tour runs, and it may include sections of GUI commands.
    bool needGui = words.isEmpty();
    const Command *command = nullptr;
    if (!words.isEmpty() && words.first() != QLatin1String("help")
        && words.first() != QLatin1String("--help")) {
        command = findCommand(words.first());
        if (!command) {
            err() << "nuvtool: unknown command '" << words.first() << "'\n";
            printHelp(err(), STDERR_FILENO);
            return 2;
        }
        // Help needs no GUI application: no display, and none of the
        // platform's warnings before the text.
        needGui = command->app == AppKind::Gui && !asksForHelp(words.mid(1));
    }
    // Must happen before QApplication is constructed, which is when the platform plugin is chosen.
    // Any of the three variables being set leaves the choice to the user's environment.
    if (needGui && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    std::unique_ptr<QCoreApplication> app;
    if (needGui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    // Set before any command runs, since QSettings and QStandardPaths derive their default
    // locations from these names.
    QCoreApplication::setApplicationName(QStringLiteral("nuvtool"));
    QCoreApplication::setOrganizationName(QStringLiteral("nuvutils"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));

    if (words.isEmpty()) {
        // The tour does not pass through runCommand(), so the log rules have to be applied here.
        quietLibraryInfo(false);
        return runTour();
    }
    // Unknown commands have already returned, so a null command here means the first word was help
    // or --help.
    if (!command)
        return runHelp(words.mid(1));
    return runCommand(*command, words.mid(1));
}
