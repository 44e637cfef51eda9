// SPDX-License-Identifier: MIT
// Data folders, folder access, free file names, process names and the
// updater start.
//
// Access checks are made real for root too: a child process of this test
// drops to 'nobody' and answers for it (the --writable-helper mode below),
// and a read-only bind mount denies root itself.
#include "nuvtestmain.h"

#include <nuvsettings.h>
#include <nuvutils.h>
#include <platform/nuvplatform_p.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the seams saw.
struct Recorded {
    // These two hold the latest start only, since recordStart overwrites them, while opened grows
    // with each call until it is cleared.
    QString program;
    QStringList arguments;
    QStringList opened;
    // Counts the calls to recordStart, so a test can demand exactly one start or none at all.
    int starts = 0;
    // What recordStart hands back. A test sets it before the call to play a failed or refused
    // start.
    NuvPlatform::StartResult answer = NuvPlatform::StartResult::Started;
};
// Lives at file level because the seams take plain functions, which have no object to carry state.
// cleanup() resets it after each test.
Recorded s_recorded;

// Launches nothing: it notes the request and returns the answer chosen by the test, so all start
// results can be tested without an updater.
NuvPlatform::StartResult recordStart(const QString &program, const QStringList &arguments)
{
    ++s_recorded.starts;
    s_recorded.program = program;
    s_recorded.arguments = arguments;
    return s_recorded.answer;
}

// Reports success without opening a browser; the address is only appended to the record.
bool recordOpen(const QString &url)
{
    s_recorded.opened << url;
    return true;
}

// Leaves an empty file at path, cutting an existing one to zero length. The parent folder must
// exist already. A failure ends the whole run, since the checks that follow would mean nothing
// without the file.
void touch(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot create %s", qPrintable(path));
}

} // namespace

// QTest calls each private slot as a test, feeds it the rows of the matching _data slot, and runs
// cleanup() after each row. The static helpers above the slots are not tests themselves.
class TestNuvUtilsFiles : public QObject {
    Q_OBJECT

    struct Probe {
        // Stays false when the child did not start, timed out, crashed or ended with an unexpected
        // exit code. Test it before writable, which is false in those cases too.
        bool ran = false;
        bool writable = false;
        // Standard output followed by standard error; it serves as failure message and is also
        // searched for the error text.
        QString output;
    };

    // The build tree may sit below a folder that 'nobody' cannot enter (a
    // private temporary clone, a home folder), so the child runs from a copy
    // of this program and of the library in a folder open to all.
    static QString stagedProgram(QProcessEnvironment &env)
    {
        // Static, so the folder and its copies are made on the first call, reused by later rows,
        // and removed when this process ends.
        static QTemporaryDir stage(QDir::tempPath() + QStringLiteral("/nuvtest-stage-XXXXXX"));
        static QString program;
        // The temporary folder is created for its owner alone, so it is opened to others before
        // anything in it can be run by another user. If the folder could not be made, program
        // stays empty.
        if (program.isEmpty() && stage.isValid()) {
            ::chmod(QFile::encodeName(stage.path()).constData(), 0755);
            // dladdr tells which loaded file an address belongs to. Asking about a library
            // function finds the library this process really uses, wherever the build put it.
            Dl_info info {};
            const auto symbol = &NuvUtils::folderIsWriteable;
            if (::dladdr(reinterpret_cast<void *>(symbol), &info) && info.dli_fname) {
                // The loader looks for a library by the name recorded in the program, so the copy
                // gets a fixed name instead of that of the source file.
                const QString copy = stage.filePath(QStringLiteral("libNuvUtils.so.1"));
                QFile::copy(QFile::decodeName(info.dli_fname), copy);
                // The child runs as user and group 65534 without further groups, so the bits for
                // others are the ones that must allow reading and executing.
                QFile::setPermissions(copy,
                    QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ExeOwner
                        | QFileDevice::ExeOther);
            }
            const QString self = stage.filePath(QStringLiteral("probe"));
            QFile::copy(QCoreApplication::applicationFilePath(), self);
            QFile::setPermissions(self,
                QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ExeOwner
                    | QFileDevice::ExeOther);
            program = self;
        }
        // Done on every call, not just the first, because each caller passes a fresh environment.
        // It replaces an inherited search path, so the loader looks in the staged folder first.
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), stage.path());
        return program;
    }

    // Runs folderIsWriteable in a child process, as 'nobody' when this test
    // runs as root.
    static Probe probeAsOtherUser(const QString &path)
    {
        Probe probe;
        QProcess p;
        QStringList args { QStringLiteral("--writable-helper"), path };
        // Root passes ordinary permission bits, so a check made as root would prove nothing. Any
        // other user already owns the test folder and is bound by its owner bits, so the program
        // can simply run itself again.
        if (::geteuid() == 0) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // stagedProgram also adds the library path to env, so it must run before env is handed
            // to the process, which takes a copy.
            args.prepend(stagedProgram(env));
            p.setProcessEnvironment(env);
            // The options go in front of the program, giving: setpriv --reuid=65534 --regid=65534
            // --clear-groups <stage>/probe --writable-helper <path>. Without the last option the
            // child would keep root's supplementary groups and might gain access through them.
            args = QStringList { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups") }
                + args;
            p.start(QStringLiteral("setpriv"), args);
        } else {
            p.start(QCoreApplication::applicationFilePath(), args);
        }
        // The wait also fails when the program could not be started. The untouched probe then says
        // ran = false, so this is not mistaken for a denied folder.
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
            return probe;
        probe.output = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
        // The helper mode in main() answers with 0 or 1 only. Any other code, for instance from
        // setpriv itself, means that the question was never answered.
        probe.ran = p.exitCode() == 0 || p.exitCode() == 1;
        probe.writable = p.exitCode() == 0;
        return probe;
    }

private slots:
    // Runs after failed rows too, so no seam leaks into the next test.
    // callUpdateProgramWithoutUpdater relies on this: it installs no starter of its own and must
    // not meet recordStart.
    void cleanup()
    {
        NuvPlatform::setProgramStarter(nullptr);
        NuvPlatform::setUrlOpener(nullptr);
        // Also brings the start count back to 0 and the answer back to Started.
        s_recorded = Recorded();
    }

    void createAppDataDirectory()
    {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString environment = NuvUtils::getServer2path();
        // The test needs an untouched home: if an earlier test had created these folders, the
        // checks after the call would prove nothing. main() isolates the home folder for this
        // purpose.
        QVERIFY(!QFileInfo::exists(appData));
        QVERIFY(!QFileInfo::exists(NuvUtils::defaultSaveFilePath()));

        NuvUtils::createAppDataDirectory();
        QVERIFY(QFileInfo(appData).isDir());
        QVERIFY(QFileInfo(environment + QStringLiteral("/history")).isDir());
        // No default save folder yet, so no camera-template folder either.
        QVERIFY(!QFileInfo::exists(NuvUtils::defaultSaveFilePath()));

        // With the save folder in place, the second call must add the template folder and also
        // cope with the folders left by the first call.
        NuvUtils::createDefaultSaveFilePath();
        NuvUtils::createAppDataDirectory();
        QVERIFY(
            QFileInfo(NuvUtils::defaultSaveFilePath() + QStringLiteral("/CameraTemplate")).isDir());

        // A file where the environment folder belongs: both folders fail,
        // are logged, and the call carries on (root cannot get past this).
        QVERIFY(QDir(environment).removeRecursively());
        // A plain file blocks the creation of a folder at the same path for every user, while
        // permission bits would not stop root.
        touch(environment);
        // Announced before the call because it applies to later messages. QTest fails the test if
        // an announced message does not arrive, so both failures must really be logged.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("mkpath failed ") + environment));
        QTest::ignoreMessage(QtInfoMsg,
            qPrintable(
                QStringLiteral("mkpath failed ") + environment + QStringLiteral("/history")));
        NuvUtils::createAppDataDirectory();
        // The blocking file must survive: the call may not replace it with a folder.
        QVERIFY(QFileInfo(environment).isFile());
        QVERIFY(QFile::remove(environment));
    }

    void folderIsWriteable_data()
    {
        QTest::addColumn<QString>("relative"); // below a writable temporary folder
        QTest::addColumn<bool>("expected");
        // An empty value asks about the temporary folder itself; the other rows are joined to its
        // path.
        QTest::newRow("writable folder") << QString() << true;
        QTest::newRow("file in it: its folder counts") << QStringLiteral("file.txt") << true;
        QTest::newRow("missing folder: its parent counts") << QStringLiteral("missing") << true;
    }
    void folderIsWriteable()
    {
        QFETCH(QString, relative);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Created for every row, although only one row asks about it.
        touch(dir.filePath(QStringLiteral("file.txt")));
        QString error;
        const QString path = relative.isEmpty() ? dir.path() : dir.filePath(relative);
        QCOMPARE(NuvUtils::folderIsWriteable(path, error), expected);
        // The error text is filled in even when the answer is true, as it is in all rows here.
        // Callers must go by the return value and not by whether error is empty.
        QCOMPARE(error, QStringLiteral("The folder is not writeable"));
    }

    void missingParentOrEmptyPath()
    {
        QTemporaryDir dir;
        // Neither gone nor deeper exists, so unlike the "missing folder" row above there is no
        // parent that could stand in for the folder.
        const QString path = dir.filePath(QStringLiteral("gone/deeper"));
        QString error;
        QTest::ignoreMessage(QtWarningMsg, "Get SD failed: 2");
        QCOMPARE(NuvUtils::folderIsWriteable(path, error), false);
        QCOMPARE(error, QStringLiteral("The folder is not writeable"));

        // Cleared so that the next comparison cannot pass on the text left by the first call.
        error.clear();
        QTest::ignoreMessage(QtWarningMsg, "Get SD failed: 2");
        QCOMPARE(NuvUtils::folderIsWriteable(QString(), error), false);
        QCOMPARE(error, QStringLiteral("The folder is not writeable"));
    }

    void folderDeniedForOtherUser_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("asFile"); // ask about a file inside the folder
        QTest::addColumn<bool>("expected");
        // Shows that the other user can reach the target at all, so a denial in the rows below
        // comes from the mode and not from a closed folder above it.
        QTest::newRow("open to all (control)") << 0777 << false << true;
        QTest::newRow("read-only folder") << 0555 << false << false;
        QTest::newRow("file in a read-only folder") << 0555 << true << false;
        // Read and write bits without the execute bit: on a folder that bit is needed to reach or
        // create entries, so the write bit alone is of no use.
        QTest::newRow("no search permission") << 0666 << false << false;
        // Entries could be created here, but the folder cannot be listed. The expected answer is
        // still false, so read access is part of what counts as writable.
        QTest::newRow("write-only folder") << 0333 << false << false;
    }
    void folderDeniedForOtherUser()
    {
        QFETCH(int, mode);
        QFETCH(bool, asFile);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The other user must reach the folder.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString folder = dir.filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkdir(folder));
        // Must come before the chmod: in a 0555 folder an ordinary user could no longer create the
        // file.
        touch(folder + QStringLiteral("/file.txt"));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);

        // The result is stored and the mode restored before any check. A failing QVERIFY leaves
        // the function at once, and the temporary folder could then not be emptied by an ordinary
        // user.
        const Probe probe
            = probeAsOtherUser(asFile ? folder + QStringLiteral("/file.txt") : folder);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        // Comes first, because writable is also false when the child never answered, which would
        // let the denied rows pass by mistake.
        QVERIFY2(probe.ran, qPrintable(probe.output));
        QVERIFY2(probe.writable == expected, qPrintable(probe.output));
        if (!expected)
            QVERIFY2(probe.output.contains(QLatin1String("The folder is not writeable")),
                qPrintable(probe.output));
    }

    void readOnlyMountDeniesRoot()
    {
        if (::geteuid() != 0)
            QSKIP("a bind mount needs root; the other-user test covers this case");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("ro"));
        QVERIFY(QDir().mkdir(folder));
        // True only if mount started, ended within ten seconds and returned 0, so a missing mount
        // program counts as a failure as well.
        const auto run = [](const QStringList &args) {
            QProcess p;
            p.start(QStringLiteral("mount"), args);
            return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit
                && p.exitCode() == 0;
        };
        // Binding the folder onto itself makes it a mount point of its own, which can then turn
        // read-only without touching the temporary folder around it.
        if (!run({ QStringLiteral("--bind"), folder, folder }))
            QSKIP("mount --bind is not permitted here");
        // Created once the bind has succeeded and before the next check, so every way out of the
        // function unmounts. As it is declared after dir it is destroyed first, and the mount is
        // gone before dir removes the folder.
        struct Unmount {
            QString path;
            ~Unmount() { QProcess::execute(QStringLiteral("umount"), { path }); }
        } unmount { folder };
        // The second step: it changes the flags of this one mount to read-only.
        QVERIFY(run({ QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), folder }));

        QString error;
        QCOMPARE(NuvUtils::folderIsWriteable(folder, error), false);
        // The counter-check: the surrounding folder is still writable, so the denial above comes
        // from the mount.
        QCOMPARE(NuvUtils::folderIsWriteable(dir.path(), error), true);
    }

    void handleSameFileName_data()
    {
        // A name ending in a slash is created as a folder, any other as an empty file.
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free name unchanged")
            << QStringList {} << QStringLiteral("report.pdf") << QStringLiteral("report.pdf");
        // A leftover .partial file alone does not make the plain name taken; compare the numbered
        // case under "download in progress".
        QTest::newRow("only its twin exists")
            << QStringList { QStringLiteral("movie.mp4.partial") } << QStringLiteral("movie.mp4")
            << QStringLiteral("movie.mp4");
        QTest::newRow("taken") << QStringList { QStringLiteral("report.pdf") }
                               << QStringLiteral("report.pdf") << QStringLiteral("report (1).pdf");
        QTest::newRow("first two taken")
            << QStringList { QStringLiteral("report.pdf"), QStringLiteral("report (1).pdf") }
            << QStringLiteral("report.pdf") << QStringLiteral("report (2).pdf");
        // report.pdf is taken and report (1).pdf does not exist, but its .partial twin does, so
        // number 1 counts as reserved and the result is number 2.
        QTest::newRow("download in progress") << QStringList {
            QStringLiteral("report.pdf"), QStringLiteral("report (1).pdf.partial")
        } << QStringLiteral("report.pdf") << QStringLiteral("report (2).pdf");
        // Counting starts at 1 and stops at the first free number; it does not continue after the
        // highest one in use.
        QTest::newRow("gap is reused")
            << QStringList { QStringLiteral("a.txt"), QStringLiteral("a (2).txt") }
            << QStringLiteral("a.txt") << QStringLiteral("a (1).txt");
        QTest::newRow("no extension") << QStringList { QStringLiteral("README") }
                                      << QStringLiteral("README") << QStringLiteral("README (1)");
        QTest::newRow("last dot decides")
            << QStringList { QStringLiteral("archive.tar.gz") } << QStringLiteral("archive.tar.gz")
            << QStringLiteral("archive.tar (1).gz");
        // Digits after the last dot are an extension like any other: the counter goes before the
        // dot, and 001 is not counted up.
        QTest::newRow("number after the dot")
            << QStringList { QStringLiteral("clip.001") } << QStringLiteral("clip.001")
            << QStringLiteral("clip (1).001");
        QTest::newRow("number after the dot, next")
            << QStringList { QStringLiteral("clip.001"), QStringLiteral("clip (1).001") }
            << QStringLiteral("clip.001") << QStringLiteral("clip (2).001");
        // The part after the dot is empty, yet the dot is kept and the counter is placed before
        // it.
        QTest::newRow("trailing dot") << QStringList { QStringLiteral("file.") }
                                      << QStringLiteral("file.") << QStringLiteral("file (1).");
        QTest::newRow("folder of that name")
            << QStringList { QStringLiteral("data/") } << QStringLiteral("data")
            << QStringLiteral("data (1)");
        // Placeholders in a file name are text, never filled in.
        QTest::newRow("percent placeholders in the name")
            << QStringList { QStringLiteral("a%1b.pdf") } << QStringLiteral("a%1b.pdf")
            << QStringLiteral("a%1b (1).pdf");
        // The name itself looks like two placeholders, and number 1 is taken, so the text must
        // survive being put together for more than one candidate.
        QTest::newRow("percent placeholders, no extension")
            << QStringList { QStringLiteral("%2%1"), QStringLiteral("%2%1 (1)") }
            << QStringLiteral("%2%1") << QStringLiteral("%2%1 (2)");
        // Fills the plain name and numbers 1 to 999, a thousand files in all. The expected result
        // is number 999, which exists, so a returned name is no proof that the file is free.
        QStringList all { QStringLiteral("full.bin") };
        for (int n = 1; n <= 999; ++n)
            all << QStringLiteral("full (%1).bin").arg(n);
        QTest::newRow("all taken: the last candidate")
            << all << QStringLiteral("full.bin") << QStringLiteral("full (999).bin");
    }
    void handleSameFileName()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const QString &e : qAsConst(existing)) {
            // Drops the slash that only marks the entry as a folder: "data/" becomes the folder
            // data.
            if (e.endsWith(QLatin1Char('/')))
                QVERIFY(QDir(dir.path()).mkdir(e.chopped(1)));
            else
                touch(dir.filePath(e));
        }
        QCOMPARE(NuvUtils::handleSameFileName(dir.filePath(name)), dir.filePath(expected));
    }

    void handleSameFileNameMakesFolderAbsolute()
    {
        QTemporaryDir dir;
        // The current folder belongs to the whole process, so it is remembered here and put back
        // below for the tests that follow.
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        touch(QStringLiteral("taken.txt"));
        const QString free = NuvUtils::handleSameFileName(QStringLiteral("new.txt"));
        const QString numbered = NuvUtils::handleSameFileName(QStringLiteral("taken.txt"));
        // Restored before the comparisons, since a failing QCOMPARE would return and leave the
        // process in a folder about to be deleted.
        QDir::setCurrent(before);
        const QString canonical = QFileInfo(dir.path()).absoluteFilePath();
        QCOMPARE(free, canonical + QStringLiteral("/new.txt"));
        QCOMPARE(numbered, canonical + QStringLiteral("/taken (1).txt"));
    }

    void processExist()
    {
        // The test asks about its own process, the one whose id and program name are known for
        // sure.
        const unsigned long self = static_cast<unsigned long>(QCoreApplication::applicationPid());
        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY(NuvUtils::processExist(self, name.toStdWString()));
        // The match is exact: a different case, a full path and a name one letter short are all
        // refused.
        QVERIFY(!NuvUtils::processExist(self, name.toUpper().toStdWString()));
        QVERIFY(
            !NuvUtils::processExist(self, QCoreApplication::applicationFilePath().toStdWString()));
        QVERIFY(!NuvUtils::processExist(self, name.left(name.size() - 1).toStdWString()));

        // No process has an id above the kernel's limit.
        QFile limit(QStringLiteral("/proc/sys/kernel/pid_max"));
        QVERIFY(limit.open(QIODevice::ReadOnly));
        // toULong gives 0 for unreadable text, which would make missing 1, a real process id. The
        // check below catches that.
        const unsigned long missing = limit.readAll().trimmed().toULong() + 1;
        QVERIFY(missing > 1);
        QVERIFY(!NuvUtils::processExist(missing, name.toStdWString()));
        // A process without a readable name is reported as <unknown>, and that text is compared
        // like any name. A caller passing it gets true for an id that does not exist.
        QVERIFY(NuvUtils::processExist(missing, L"<unknown>"));
        QVERIFY(!NuvUtils::processExist(0, name.toStdWString()));
    }

    void processProgramName_data()
    {
        QTest::addColumn<QString>("exeTarget"); // empty: no exe link
        QTest::addColumn<QByteArray>("comm"); // null: no comm file
        QTest::addColumn<QString>("expected");
        // Both sources are present and differ, which shows that the exe link wins over the short
        // name.
        QTest::newRow("program link") << QStringLiteral("/opt/cam/NuvCam") << QByteArray("other\n")
                                      << QStringLiteral("NuvCam");
        // Linux appends " (deleted)" to the link target when the running file has been removed or
        // replaced. The mark must go, leaving NuvCam.
        QTest::newRow("program replaced on disk") << QStringLiteral("/opt/cam/NuvCam (deleted)")
                                                  << QByteArray() << QStringLiteral("NuvCam");
        QTest::newRow("name with a space")
            << QStringLiteral("/opt/my cam/Nuv Cam") << QByteArray() << QStringLiteral("Nuv Cam");
        // The comm file ends with a newline, which must not become part of the name.
        QTest::newRow("only the short name")
            << QString() << QByteArray("NuvUpdater\n") << QStringLiteral("NuvUpdater");
        QTest::newRow("nothing readable")
            << QString() << QByteArray() << QStringLiteral("<unknown>");
        // Empty but not null, so the test writes a comm file of zero bytes, whereas the row above
        // creates none.
        QTest::newRow("empty short name")
            << QString() << QByteArray("") << QStringLiteral("<unknown>");
    }
    void processProgramName()
    {
        QFETCH(QString, exeTarget);
        QFETCH(QByteArray, comm);
        QFETCH(QString, expected);
        // The lookup takes a root folder, so a made-up proc tree with process 4242 can stand in
        // for the real one.
        QTemporaryDir root;
        const QString proc = root.filePath(QStringLiteral("proc/4242"));
        QVERIFY(QDir().mkpath(proc));
        // A symbolic link may point to a target that does not exist, so no program is needed at
        // /opt/cam.
        if (!exeTarget.isEmpty())
            QVERIFY(QFile::link(exeTarget, proc + QStringLiteral("/exe")));
        if (!comm.isNull()) {
            QFile f(proc + QStringLiteral("/comm"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(comm);
        }
        QCOMPARE(NuvPlatform::processProgramName(4242, root.path()), expected);
        // No folder exists for 4243, so the name of 4242 must not be returned for it.
        QCOMPARE(NuvPlatform::processProgramName(4243, root.path()), QStringLiteral("<unknown>"));
    }

    void callUpdateProgram_data()
    {
        QTest::addColumn<QString>("jsonUrl");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("autoLogin");
        // Carried as an int and cast back in the test, so the enum need not be known to Qt's
        // meta-type system.
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("tail"); // arguments after the folder and app name
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("pageOpened");
        const int started = int(NuvPlatform::StartResult::Started);
        const int failed = int(NuvPlatform::StartResult::Failed);
        const int refused = int(NuvPlatform::StartResult::Refused);
        const QString json = QStringLiteral("https://upd.orvanta-cn.example/win/update.json");
        const QString quoted = QStringLiteral("Wang \"Lei\" O'Neil --silent");
        const QString login = QStringLiteral("https://www.orvanta-cn.example/login?t=a b&x=\"1\"");
        // The user name holds a blank, both kinds of quotes and a word that looks like an option.
        // It must arrive as one argument, unsplit and unescaped.
        QTest::newRow("spaces and quotes stay in one argument each")
            << json << quoted << login << started << QStringList { quoted, login } << true << false;
        // An empty user name is replaced by temp124, which keeps the argument positions fixed. An
        // empty login address adds no argument at all.
        QTest::newRow("empty user name")
            << json << QString() << QString() << started
            << QStringList { QStringLiteral("temp124") } << true << false;
        QTest::newRow("start failed opens the page")
            << json << QStringLiteral("li") << QString() << failed
            << QStringList { QStringLiteral("li") } << false << true;
        // Refused and failed both return false, but only a failed start leads to the download
        // page.
        QTest::newRow("start refused opens nothing")
            << json << QStringLiteral("li") << QString() << refused
            << QStringList { QStringLiteral("li") } << false << false;
    }
    void callUpdateProgram()
    {
        QFETCH(QString, jsonUrl);
        QFETCH(QString, user);
        QFETCH(QString, autoLogin);
        QFETCH(int, answer);
        QFETCH(QStringList, tail);
        QFETCH(bool, result);
        QFETCH(bool, pageOpened);
        NuvPlatform::setProgramStarter(recordStart);
        NuvPlatform::setUrlOpener(recordOpen);
        s_recorded.answer = NuvPlatform::StartResult(answer);
        // The language picks the page address, here the one ending in download_en, so it is fixed
        // before the call.
        NuvSettings::instance(QString())->setUiLang(QStringLiteral("en"));

        QCOMPARE(NuvUtils::callUpdateProgram(QStringLiteral("5.2.1.7"), jsonUrl, user, autoLogin),
            result);
        QCOMPARE(s_recorded.starts, 1);
        QCOMPARE(s_recorded.program,
            QCoreApplication::applicationDirPath() + QStringLiteral("/NuvUpdater"));
        // The order is part of the agreement with the updater: version, address, program folder,
        // application name, then user and, if given, login address.
        const QStringList expected = QStringList { QStringLiteral("5.2.1.7"), jsonUrl,
            QCoreApplication::applicationDirPath(), QCoreApplication::applicationName() }
            + tail;
        QCOMPARE(s_recorded.arguments, expected);
        const QStringList pages = pageOpened ? QStringList { NuvUtils::getDomainUrl(true)
            + QStringLiteral("/client/viewpage.html?action=download_en") }
                                             : QStringList {};
        QCOMPARE(s_recorded.opened, pages);
    }

    void callUpdateProgramInvalidUrl()
    {
        NuvPlatform::setProgramStarter(recordStart);
        NuvPlatform::setUrlOpener(recordOpen);
        NuvSettings *settings = NuvSettings::instance(QString());
        settings->setUiLang(QStringLiteral("zh"));
        // One address is empty, the other has an IPv6 bracket that is never closed, so neither is
        // a valid URL.
        for (const QString &bad : { QString(), QStringLiteral("http://[::1") }) {
            // Each round must open exactly one page, so the list is emptied first. The start count
            // is left alone, and the check after the loop covers both rounds.
            s_recorded.opened.clear();
            QCOMPARE(NuvUtils::callUpdateProgram(
                         QStringLiteral("1.0.0.1"), bad, QStringLiteral("u"), QString()),
                false);
            QCOMPARE(s_recorded.opened,
                QStringList { NuvUtils::getDomainUrl(true)
                    + QStringLiteral("/client/viewpage.html?action=download_cn") });
        }
        QCOMPARE(s_recorded.starts, 0);
        // cleanup() does not touch the settings, so the language is set back here.
        settings->setUiLang(QStringLiteral("en"));
    }

    // No updater beside this executable: the real start fails and the user
    // gets the download page.
    void callUpdateProgramWithoutUpdater()
    {
        // A precondition: if an updater lay beside the test program, the call below would really
        // start it.
        QVERIFY(!QFileInfo::exists(
            QCoreApplication::applicationDirPath() + QStringLiteral("/NuvUpdater")));
        NuvPlatform::setUrlOpener(recordOpen);
        NuvSettings::instance(QString())->setUiLang(QStringLiteral("en"));
        QCOMPARE(NuvUtils::callUpdateProgram(QStringLiteral("1.0.0.1"),
                     QStringLiteral("https://upd.orvanta-cn.example/u.json"), QString(), QString()),
            false);
        QCOMPARE(s_recorded.opened,
            QStringList { NuvUtils::getDomainUrl(true)
                + QStringLiteral("/client/viewpage.html?action=download_en") });
    }

    // The backend itself: a real program receives every argument intact.
    void startProgramPassesArgumentsIntact()
    {
        QTemporaryDir dir;
        const QString script = dir.filePath(QStringLiteral("NuvUpdater"));
        {
            // The inner scope closes the file, so the script is completely written before it is
            // run.
            QFile f(script);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // The first argument names the output file; the others are written one per line in
            // brackets. Writing to a .tmp file and renaming it means that the test never sees a
            // half-written result.
            f.write("#!/bin/sh\nout=$1; shift\n"
                    "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$out.tmp\"\n"
                    "mv \"$out.tmp\" \"$out\"\n");
        }
        QVERIFY(QFile::setPermissions(
            script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString out = dir.filePath(QStringLiteral("args.txt"));
        // Blanks, quotes, shell syntax, an empty argument and a lone backslash would each change
        // or vanish if the arguments passed through a command line. The brackets make the empty
        // one visible as [].
        const QStringList args { QStringLiteral("5.2.1.7"), QStringLiteral("a b"),
            QStringLiteral("\"quoted\""), QStringLiteral("it's"), QStringLiteral("$HOME; echo x"),
            QString(), QStringLiteral("\\") };
        QCOMPARE(NuvPlatform::startProgramDetached(script, QStringList { out } + args),
            NuvPlatform::StartResult::Started);
        // Started says only that the script was launched, not that it has finished, so the test
        // waits for the renamed file.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out), 20000);
        QFile f(out);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        // The text ends with a newline, so splitting leaves one empty piece at the end. It is
        // removed here, or the lists would differ in length.
        QCOMPARE(lines.takeLast(), QString());
        QStringList wrapped;
        for (const QString &a : args)
            wrapped << QLatin1Char('[') + a + QLatin1Char(']');
        QCOMPARE(lines, wrapped);

        // A program that cannot be launched must be reported by the call itself, although the
        // started program runs detached.
        QCOMPARE(NuvPlatform::startProgramDetached(dir.filePath(QStringLiteral("missing")), {}),
            NuvPlatform::StartResult::Failed);
        // Not executable: refused by the kernel, for root too.
        QVERIFY(QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(
            NuvPlatform::startProgramDetached(script, { out }), NuvPlatform::StartResult::Failed);
    }

    // The nuvtool commands over the same functions: real processes.
    void toolCommands_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("output"); // expected in stdout (or stderr for code 2)
        const auto row = [](const char *name, QStringList args, int code, const char *text) {
            QTest::newRow(name) << args << code << QString::fromUtf8(text);
        };
        // The @ is replaced by the row's temporary folder, which always holds taken.txt, so the
        // tool has to answer with number 1.
        row("free-name", { QStringLiteral("free-name"), QStringLiteral("@/taken.txt") }, 0,
            "/taken (1).txt");
        row("free-name without path", { QStringLiteral("free-name") }, 2,
            "usage: nuvtool free-name");
        row("writable", { QStringLiteral("writable"), QStringLiteral("@") }, 0, "writable");
        // Exit code 1 is a valid negative answer on standard output, while 2 stands for wrong
        // usage and is explained on standard error.
        row("writable, parent missing", { QStringLiteral("writable"), QStringLiteral("@/a/b") }, 1,
            "not writable: The folder is not writeable");
        row("writable, two folders",
            { QStringLiteral("writable"), QStringLiteral("@"), QStringLiteral("@") }, 2,
            "usage: nuvtool writable");
        // The part before the dash becomes +852. Of 00012345 the first three and last three digits
        // stay and the two between them turn into three stars, so the stars do not tell how many
        // digits are hidden.
        row("phone masked",
            { QStringLiteral("phone"), QStringLiteral("852-00012345"), QStringLiteral("--mask") },
            0, "display:           +852 000***345");
        // The expected text spans two lines, so the check also covers their order and that nothing
        // is printed between them.
        row("phone without zone",
            { QStringLiteral("phone"), QStringLiteral("10012345678"), QStringLiteral("--no-zone") },
            0, "telephone pattern: yes\ndisplay:           10012345678");
        row("phone without text", { QStringLiteral("phone"), QStringLiteral("--mask") }, 2,
            "usage: nuvtool phone");
        // The exit code is 0 although the password breaks a rule: the verdict is in the text, not
        // in the code.
        row("password", { QStringLiteral("password"), QStringLiteral("abc 1234") }, 0,
            "rule 5: a space");
        row("password acceptable", { QStringLiteral("password"), QStringLiteral("Abc12345") }, 0,
            "rule 0: acceptable");
        row("password twice",
            { QStringLiteral("password"), QStringLiteral("a"), QStringLiteral("b") }, 2,
            "usage: nuvtool password");
        // The language zh-tw leads to the English page, and the page can be given by name.
        row("url by name, zh-tw",
            { QStringLiteral("url"), QStringLiteral("config_vnc"), QStringLiteral("--lang"),
                QStringLiteral("zh-tw") },
            0, "/client/viewpage.html?action=how_to_config_vnc_en");
        row("url zero", { QStringLiteral("url"), QStringLiteral("0") }, 2, "unknown page type '0'");
        row("url 17", { QStringLiteral("url"), QStringLiteral("17") }, 2, "unknown page type '17'");
        row("env with a bad zone",
            { QStringLiteral("env"), QStringLiteral("--zone"), QStringLiteral("x") }, 2,
            "usage: nuvtool env");
    }
    void toolCommands()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, output);
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("taken.txt")));
        for (QString &a : args)
            a.replace(QLatin1Char('@'), dir.path());
        QProcess p;
        p.start(QStringLiteral(NUVTOOL_PATH), args);
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // Only the exit code and a part of the text are compared, since the full output may hold
        // the temporary path.
        QCOMPARE(p.exitCode(), code);
        QVERIFY2((code == 2 ? err : out).contains(output), qPrintable(out + err));
    }
};

// --writable-helper PATH: answers folderIsWriteable for the user this process
// runs as (exit 0 writable, 1 not), for the tests above.
int main(int argc, char *argv[])
{
    // Decided before anything else, so the child neither runs the tests nor sets up a home folder.
    // Any other command line goes on to QTest.
    if (argc == 3 && qstrcmp(argv[1], "--writable-helper") == 0) {
        QCoreApplication app(argc, argv);
        QString error;
        const bool ok = NuvUtils::folderIsWriteable(QString::fromLocal8Bit(argv[2]), error);
        // The error is printed only for a denial, because folderIsWriteable fills it in on success
        // as well.
        QTextStream(stdout) << (ok ? "writable" : "not writable: ") << (ok ? QString() : error)
                            << Qt::endl;
        // probeAsOtherUser reads exactly these two codes as an answer; keep both places in step.
        return ok ? 0 : 1;
    }
    // Must run before any test asks for a standard folder, so that the folders created and deleted
    // here are not those of the real user.
    NuvTest::isolateHome();
    // A platform chosen from outside is kept. The value is also inherited by the processes the
    // tests start.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    // Both names go into the application data path checked by createAppDataDirectory, and
    // callUpdateProgram expects the application name among the updater's arguments.
    QCoreApplication::setApplicationName(QStringLiteral("nuvtest"));
    QCoreApplication::setOrganizationName(QStringLiteral("nuvutils"));
    TestNuvUtilsFiles tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_nuvutils_files.moc"
