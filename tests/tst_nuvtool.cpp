// SPDX-License-Identifier: MIT
// nuvtool end to end: real processes, each with the temporary home of this test.
#include "nuvtestmain.h"

#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <vector>

// Runs the built nuvtool binary as a child process and judges it by exit status, standard output
// and standard error. start() launches the process and feeds its standard input, finish() waits
// and collects a Result, and run() chains the two; tests that want processes side by side call
// start() and finish() themselves. In the table-driven tests a _data() slot fills the rows and the
// slot of the same name fetches them, once per row. The class has no data members, so a test hands
// nothing to the next one through it.
class TestNuvTool : public QObject {
    Q_OBJECT

    struct Result {
        // Stays -1 when the process did not start, did not finish in time or crashed. The tests
        // expect 0, 1 or 2, so such a run cannot pass for a real answer.
        int code = -1;
        QString out;
        QString err;
    };

    // The environment of a user who set no logging rules (the tests' own
    // QT_LOGGING_RULES would decide what nuvtool shows).
    static QProcessEnvironment withoutLoggingRules()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        return env;
    }

    // The caller owns the process and must keep it until finish() has read it: destroying a
    // QProcess that still runs kills the child.
    static std::unique_ptr<QProcess> start(const QStringList &args,
        const QByteArray &input = QByteArray(),
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(NUVTOOL_PATH), args);
        // A failed start is not reported here. The process is returned all the same, and finish()
        // turns it into a Result with code -1.
        if (p->waitForStarted(10000)) {
            p->write(input);
            // Closing the channel gives the child an end of file once the buffered input is
            // written. A command that reads standard input to its end would otherwise hang until
            // finish() gives up.
            p->closeWriteChannel();
        }
        return p;
    }

    static Result finish(QProcess &p)
    {
        // waitForFinished() also returns false for a process that QProcess already knows to have
        // ended. So call finish() once per process, and do not run the event loop between start()
        // and finish(), or a good run would come back as code -1.
        if (!p.waitForFinished(60000))
            return {};
        // After a crash exitCode() means nothing, so the crash is mapped to -1, while the text
        // printed up to then is kept for the failure message.
        return { p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError()) };
    }

    static Result run(const QStringList &args, const QByteArray &input = QByteArray(),
        const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        // The temporary unique_ptr lives until the end of this full expression, so the process
        // outlasts the finish() call that uses it.
        return finish(*start(args, input, env));
    }

private slots:
    void badArguments_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("reason"); // the line before the usage line, if any
        // Splits the words at each single space and knows no quoting, so an argument in these rows
        // cannot contain a space. "monitor --seconds 0" becomes three arguments.
        const auto row = [](const char *name, const char *words, const char *reason) {
            QTest::newRow(name) << QString::fromLatin1(words).split(QLatin1Char(' '))
                                << QString::fromLatin1(reason);
        };
        row("unknown command", "frobnicate", "nuvtool: unknown command 'frobnicate'");
        row("help for an unknown command", "help frobnicate",
            "nuvtool help: unknown command 'frobnicate'");
        row("version without verb", "version", "nuvtool version: parse or compare expected");
        row("version parse without text", "version parse", "nuvtool version: parse takes one TEXT");
        row("version compare one arg", "version compare 1",
            "nuvtool version: compare takes two versions A B");
        row("response without file", "response", "nuvtool response: missing argument");
        row("settings with extra", "settings x", "nuvtool settings: unexpected argument 'x'");
        row("unknown option", "identity --frob", "nuvtool identity: Unknown option 'frob'.");
        row("option without its value", "monitor --seconds",
            "nuvtool monitor: Missing value after '--seconds'.");
        row("option given twice", "sign --ts 1 --ts 2 a=1",
            "nuvtool sign: Option 'ts' given more than once.");
        row("flag given twice", "phone 123 --mask --mask",
            "nuvtool phone: Option 'mask' given more than once.");
        row("required option missing", "rc4 --hex", "nuvtool rc4: Option 'key' is required.");
        row("value out of range", "monitor --seconds 0",
            "nuvtool monitor: --seconds takes 1 to 86400");
        row("sign word without '='", "sign abc", "nuvtool sign: not KEY=VALUE: abc");
        // No shell is involved, so the semicolon reaches the tool as part of one argument, "1;2".
        row("screens point not X,Y", "screens --point 1;2",
            "nuvtool screens: '1;2' is not a point X,Y");
        // An empty reason means that the usage line stands alone on standard error.
        row("accounts unknown action", "accounts drop 5", "");
    }
    void badArguments()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, reason);
        const Result r = run(args);
        // Status 2 is for a wrong command line; missingInputFile() expects 1 for a file that
        // cannot be read.
        QCOMPARE(r.code, 2);
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        // Neither row names a command whose usage line could be checked, so just the first line is
        // compared. The newline added to the reason makes sure that the line ends there; more text
        // may follow.
        if (args.first() == QLatin1String("frobnicate") || args.first() == QLatin1String("help")) {
            QVERIFY2(r.err.startsWith(reason + QLatin1Char('\n')), qPrintable(r.err));
            return;
        }
        const QString usage = QStringLiteral("usage: nuvtool ") + args.first();
        // Skipping empty parts drops the piece after the final newline, so the size is the number
        // of printed lines that are not blank.
        const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Reason plus usage makes two lines, usage alone makes one. An extra warning on standard
        // error fails the row here.
        QVERIFY2(lines.size() == (reason.isEmpty() ? 1 : 2), qPrintable(r.err));
        if (!reason.isEmpty())
            QCOMPARE(lines.first(), reason);
        QVERIFY2(lines.last().startsWith(usage), qPrintable(r.err));
    }

    // Every command, converted or not, answers --help with its usage on
    // standard output and status 0, and "help CMD" says the same: without a
    // display and without a word from Qt on standard error.
    void everyCommandHasHelp()
    {
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        for (const char *name :
            { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR" })
            bare.remove(QString::fromLatin1(name));
        const Result list = run({ QStringLiteral("help") });
        QCOMPARE(list.code, 0);
        QStringList names;
        const QStringList lines = list.out.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            // Exactly two leading spaces mark a line that starts with a command name; three or
            // more mark a continuation. From "  aes ..." the first word, "aes", is taken.
            if (line.startsWith(QLatin1String("  ")) && !line.startsWith(QLatin1String("   ")))
                names << line.trimmed().section(QLatin1Char(' '), 0, 0);
        }
        // Guards the loops below: if the layout of the list changed and no name were found, they
        // would have nothing to check and the test would pass.
        QVERIFY2(names.size() >= 20, qPrintable(list.out));
        // All at once: some fifty processes.
        std::vector<std::unique_ptr<QProcess>> help;
        // Runs parallel to help and names: index i is the same command in all three, so they must
        // be filled in the same order.
        std::vector<std::unique_ptr<QProcess>> helpCommand;
        for (const QString &name : qAsConst(names)) {
            help.push_back(start({ name, QStringLiteral("--help") }, QByteArray(), bare));
            helpCommand.push_back(start({ QStringLiteral("help"), name }, QByteArray(), bare));
        }
        // The processes are collected in the order they were started. A failing check returns from
        // the slot, and the vectors then kill the children still running.
        for (size_t i = 0; i < help.size(); ++i) {
            const QString &name = names.at(int(i));
            const Result r = finish(*help[i]);
            QCOMPARE(r.code, 0);
            QVERIFY2(r.out.startsWith(QStringLiteral("usage: nuvtool ") + name), qPrintable(name));
            QVERIFY2(r.err.isEmpty(), qPrintable(name + QLatin1String(": ") + r.err));
            // Comparing the texts is enough to catch a process that timed out: its output would be
            // empty, while r.out was just seen to begin with the usage.
            QCOMPARE(finish(*helpCommand[i]).out, r.out);
        }
    }

    // The usage line names every option the command's --help lists, and the
    // options with a default say it.
    void usageNamesEveryOption_data()
    {
        QTest::addColumn<QString>("command");
        for (const char *name : { "version", "env", "url", "free-name", "identity", "sign", "cache",
                 "response", "screens", "monitor", "aes", "download" })
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void usageNamesEveryOption()
    {
        QFETCH(QString, command);
        QProcessEnvironment wide = QProcessEnvironment::systemEnvironment();
        // Only the first line of the output is taken as the usage below, so the terminal must be
        // wide enough to keep the usage from wrapping.
        wide.insert(QStringLiteral("COLUMNS"), QStringLiteral("1000"));
        const Result r = run({ command, QStringLiteral("--help") }, QByteArray(), wide);
        QCOMPARE(r.code, 0);
        const QString usage = r.out.section(QLatin1Char('\n'), 0, 0);
        static const QRegularExpression option(QStringLiteral("^  (?:-\\w, )?--([\\w-]+)"));
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            // Without a match captured(1) is an empty string, which the next line uses to pass
            // over text that is not an option.
            const QString name = option.match(line).captured(1);
            if (name.isEmpty() || name == QLatin1String("help") || name == QLatin1String("verbose"))
                continue;
            QVERIFY2(usage.contains(QStringLiteral("--") + name),
                qPrintable(name + QLatin1String(": ") + usage));
        }
        // The default has to appear next to the words that explain the value, so these two rows
        // check the help text itself and not the usage line.
        if (command == QLatin1String("download"))
            QVERIFY2(r.out.contains(QLatin1String("never (default: 60)")), qPrintable(r.out));
        if (command == QLatin1String("monitor"))
            QVERIFY2(r.out.contains(QLatin1String("(default: 5)")), qPrintable(r.out));
    }

    // "help" and a command's --help break their lines for the terminal.
    void helpWrapsToTheWidth_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("help") << QStringList { QStringLiteral("help") };
        QTest::newRow("download --help")
            << QStringList { QStringLiteral("download"), QStringLiteral("--help") };
        QTest::newRow("aes --help")
            << QStringList { QStringLiteral("aes"), QStringLiteral("--help") };
    }
    void helpWrapsToTheWidth()
    {
        QFETCH(QStringList, args);
        QProcessEnvironment narrow = QProcessEnvironment::systemEnvironment();
        // The output goes to a pipe, which has no width of its own, so COLUMNS tells the tool how
        // wide to write.
        narrow.insert(QStringLiteral("COLUMNS"), QStringLiteral("60"));
        const Result r = run(args, QByteArray(), narrow);
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(QLatin1Char('\n'));
        // The limit is strict: with 60 columns a line may have 59 characters, which leaves the
        // last column free.
        for (const QString &line : lines)
            QVERIFY2(line.size() < 60, qPrintable(line));
        // Nothing lost on the way: the words are those of a wide terminal.
        QProcessEnvironment wide = narrow;
        wide.insert(QStringLiteral("COLUMNS"), QStringLiteral("1000"));
        const Result w = run(args, QByteArray(), wide);
        // simplified() turns each run of spaces and newlines into one space, so line breaks and
        // indents may differ between the widths but a lost, split or reordered word shows.
        QCOMPARE(r.out.simplified(), w.out.simplified());
    }

    // A version text NuvVersionNumber cannot read is named, so its zeros do
    // not read as an answer.
    void versionSaysWhichParseFailed_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("failed");
        QTest::newRow("compare two short texts") << QStringList {
            QStringLiteral("compare"), QStringLiteral("1.2"), QStringLiteral("1.10")
        } << QStringList { QStringLiteral("1.2"), QStringLiteral("1.10") };
        QTest::newRow("compare one short text") << QStringList { QStringLiteral("compare"),
            QStringLiteral("1.2.3.4"), QStringLiteral("1.2") }
                                                << QStringList { QStringLiteral("1.2") };
        // The control row: both texts have four parts, so the message must not appear at all.
        QTest::newRow("compare two full texts") << QStringList { QStringLiteral("compare"),
            QStringLiteral("1.2.3.4"), QStringLiteral("1.2.3.5") }
                                                << QStringList();
        QTest::newRow("parse a short text") << QStringList { QStringLiteral("parse"),
            QStringLiteral("5.2") } << QStringList { QStringLiteral("5.2") };
    }
    void versionSaysWhichParseFailed()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, failed);
        const Result r = run(QStringList { QStringLiteral("version") } + args);
        // A text that cannot be parsed is reported in the normal output and is not an error, hence
        // status 0 for these rows.
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out.count(QLatin1String("could not parse")), failed.size());
        for (const QString &text : qAsConst(failed))
            QVERIFY2(
                r.out.contains(QStringLiteral("could not parse %1: it needs four parts").arg(text)),
                qPrintable(r.out));
    }

    // One exit status for an input file that is not there, in every command
    // that reads one.
    void missingInputFile_data()
    {
        QTest::addColumn<QStringList>("args");
        // Built from the test's own home, so the missing path does not depend on what the machine
        // has elsewhere.
        const QString missing = NuvTest::homePath() + QStringLiteral("/no-such-file");
        QTest::newRow("response") << QStringList { QStringLiteral("response"), missing };
        QTest::newRow("avatar image")
            << QStringList { QStringLiteral("avatar"), missing + QStringLiteral(".png"),
                   QStringLiteral("--out"), NuvTest::homePath() + QStringLiteral("/a.png") };
        QTest::newRow("gestures script") << QStringList { QStringLiteral("gestures"),
            QStringLiteral("--play"), missing + QStringLiteral(".touch") };
        // This path exists but is a folder, so a check for mere existence would let it through; it
        // must end with the same status as a missing file.
        QTest::newRow("gestures script is a folder") << QStringList { QStringLiteral("gestures"),
            QStringLiteral("--play"), NuvTest::homePath() };
        QTest::newRow("upload") << QStringList { QStringLiteral("upload"),
            QStringLiteral("http://127.0.0.1:1/"), missing };
    }
    void missingInputFile()
    {
        QFETCH(QStringList, args);
        const Result r = run(args);
        QCOMPARE(r.code, 1);
        // The arguments were well formed, so a usage line would send the user looking in the wrong
        // place.
        QVERIFY2(!r.err.contains(QLatin1String("usage:")), qPrintable(r.err));
        QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
        if (QTest::currentDataTag() != QLatin1String("response"))
            return; // the help text is the same for every row
        const QString help = run({ QStringLiteral("help") }).out;
        // The help is wrapped to a width, so the sentence may be broken over two lines;
        // simplified() joins it again before the search.
        QVERIFY2(help.simplified().contains(
                     QLatin1String("an input file that cannot be read with status 1")),
            qPrintable(help));
    }

    // The library's info lines (the settings block logged at exit, the
    // sampler's lines) follow a command's output only with --verbose.
    void libraryInfoOnlyWhenVerbose_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("infoLine");
        QTest::newRow("settings block at exit")
            << QStringList { QStringLiteral("settings") } << QStringLiteral("language: ");
        // One second is the smallest value that --seconds takes, as badArguments_data() shows with
        // 0, and it keeps this row short.
        QTest::newRow("sampler") << QStringList { QStringLiteral("monitor"),
            QStringLiteral("--seconds"), QStringLiteral("1") }
                                 << QStringLiteral("###### start check cpu status");
    }
    void libraryInfoOnlyWhenVerbose()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, infoLine);
        // Side by side: the sampler runs a second in each.
        const auto quietProcess = start(args, QByteArray(), withoutLoggingRules());
        // Same arguments and environment as the quiet run, so --verbose is the one difference that
        // can explain the info line.
        const auto verboseProcess = start(args + QStringList { QStringLiteral("--verbose") },
            QByteArray(), withoutLoggingRules());
        const Result quiet = finish(*quietProcess);
        const Result verbose = finish(*verboseProcess);
        QCOMPARE(quiet.code, 0);
        QVERIFY2(!quiet.err.contains(infoLine), qPrintable(quiet.err));
        QCOMPARE(verbose.code, 0);
        QVERIFY2(verbose.err.contains(infoLine), qPrintable(verbose.err));
        // Line counts are compared and not the texts, because measured figures may differ between
        // two runs. Equal counts show that --verbose adds its lines to standard error and none to
        // standard output.
        QCOMPARE(verbose.out.count(QLatin1Char('\n')), quiet.out.count(QLatin1Char('\n')));
    }

    void tourRunsWithoutArguments()
    {
        // An empty argument list, so the tool gets nothing but its own program name.
        const Result r = run({}, QByteArray(), withoutLoggingRules());
        QCOMPARE(r.code, 0);
        // The tour, too, ends without the library's settings block.
        QVERIFY2(!r.err.contains(QLatin1String("language: ")), qPrintable(r.err));
        QVERIFY2(r.out.contains(QLatin1String("005.002.001.0123h02beta")), qPrintable(r.out));
        QVERIFY(r.out.contains(QLatin1String("errNo:        1003")));
    }

    void version()
    {
        Result r = run(
            { QStringLiteral("version"), QStringLiteral("parse"), QStringLiteral("1.2.3.7x9") });
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QLatin1String("suffix:     x9")));
        QVERIFY(r.out.contains(QLatin1String("normalized: 001.002.003.0007h00x9")));
        // The parts are compared as numbers: 10 is greater than 9, so the result is 1. Compared as
        // plain text, 2.10 would come before 2.9.
        r = run({ QStringLiteral("version"), QStringLiteral("compare"), QStringLiteral("2.10"),
            QStringLiteral("2.9") });
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QLatin1String("versionCompare:   1")), qPrintable(r.out));
    }

    void responseFromStdinAndFile()
    {
        // "-" stands for standard input. The body is complete when start() closes the write
        // channel.
        Result r = run({ QStringLiteral("response"), QStringLiteral("-") }, R"({"data":"hello"})");
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QLatin1String("data (string): hello")));
        r = run({ QStringLiteral("response"), QStringLiteral("/nonexistent/body.json") });
        QCOMPARE(r.code, 1);
        QVERIFY(r.err.contains(QLatin1String("cannot read")));
    }

    // A second process with a Taiwanese locale and no settings file.
    void settingsUseTheSystemLocale()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides LANG and the other LC_ variables, so the locale of the machine running
        // the test has no say.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_TW.UTF-8"));
        const Result r = run({ QStringLiteral("settings") }, QByteArray(), env);
        QCOMPARE(r.code, 0);
        // The same locale is written in two ways: lower case zh-tw for the interface, zh-TW for
        // the web. The two checks keep them from being merged.
        QVERIFY2(r.out.contains(QLatin1String("UI language:     zh-tw (locale zh_TW)")),
            qPrintable(r.out));
        QVERIFY(r.out.contains(QLatin1String("web language:    zh-TW")));
        // The output must name the temporary home, which shows that the child took over this
        // test's home and not the user's.
        QVERIFY(r.out.contains(NuvTest::homePath()));
    }
};

NUV_TEST_MAIN_CORE(TestNuvTool)
#include "tst_nuvtool.moc"
