// SPDX-License-Identifier: MIT
// Device identity: the Linux readers on snapshot trees, the user agent, the
// device map (also from several threads at once) and the machine id file.
#include "nuvtestmain.h"

#include <HttpClientHelper.h>
#include <OperatingSystem.h>
#include <nuvutils.h>
#include <platform/nuvplatform_p.h>

#include <QFile>
#include <QSemaphore>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>
#include <QUuid>

#include <atomic>
#include <fstream>
#include <memory>
#include <vector>

namespace {

// Has to equal the name and version set in initTestCase(), joined by a slash.
const QString kAppToken = QStringLiteral("Demo/1.2.3");

// NUV_TEST_DATA_DIR has to be a string literal, as the compiler joins it with the text beside it.
// The result takes the place of "/" for the platform readers.
QString dataRoot(const QString &name)
{
    return QStringLiteral(NUV_TEST_DATA_DIR "/identity/") + name;
}

// Has to name the same file that getMachineUniqueFlag() reads and writes, or the rows of
// machineId() would prepare a file nobody looks at.
QString machineIdPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/machineId");
}

} // namespace

// The functions share one process and values that are fixed on first use. Qt Test runs the slots
// in the order of their declaration, so moving one can change what it tests.
class TestIdentity : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before the first user-agent call: the tokens are fixed then.
        NuvUtils::s_userAgentAppName = QStringLiteral("Demo");
        NuvUtils::s_userAgentAppVersion = QStringLiteral("1.2.3");
        QCoreApplication::setApplicationVersion(QStringLiteral("5.2.1.7"));
    }

    // First in the file: the one-time initialisations must be raced here,
    // before any other test has made them.
    void firstCallsFromSeveralThreads()
    {
        constexpr int kThreads = 12;
        QSemaphore ready;
        std::atomic<bool> go { false };
        // Each thread writes only the elements at its own index and the vectors never grow, so no
        // lock is needed. They are read after the threads have been joined.
        std::vector<QString> maps(kThreads), agents(kThreads);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing it; the rest is
            // shared by reference and outlives the threads when they finish in time.
            threads.emplace_back(QThread::create([t, &ready, &go, &maps, &agents] {
                ready.release();
                // Spins instead of blocking, so that all threads leave the gate nearly together
                // and really compete for the first call.
                while (!go.load())
                    QThread::yieldCurrentThread();
                // Odd threads ask for the user agent first and even ones for the device map, so
                // each initialisation is entered in both orders.
                if (t % 2)
                    agents[t] = NuvUtils::convertUserAgent(QString());
                maps[t] = NuvUtils::getDeviceMap();
                if (!(t % 2))
                    agents[t] = NuvUtils::convertUserAgent(QString());
            }));
            threads.back()->start();
        }
        // Returns once all 12 threads have released the semaphore, that is, when each has reached
        // the gate.
        ready.acquire(kThreads);
        go = true;
        for (auto &thread : threads)
            QVERIFY(thread->wait(30000));
        for (int t = 0; t < kThreads; ++t) {
            QCOMPARE(maps[t], NuvUtils::getDeviceMap());
            QCOMPARE(agents[t], NuvUtils::convertUserAgent(QString()));
        }
        QVERIFY(NuvUtils::getDeviceMap().startsWith(QLatin1String("source=1,version=5.2.1.7,")));
    }

    void userAgent_data()
    {
        // The full token is the system's name, a space and the app token; convertUserAgent()
        // returns it for an empty input.
        const QString full
            = OperatingSystem().getName(QStringLiteral("/")) + QLatin1Char(' ') + kAppToken;
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty gives the full token") << QString() << full;
        QTest::newRow("app token replaced by the full token")
            << QStringLiteral("Mozilla/5.0 (X11) Demo/1.2.3 Safari/537.36")
            << QStringLiteral("Mozilla/5.0 (X11) ") + full + QStringLiteral(" Safari/537.36");
        QTest::newRow("every occurrence replaced")
            << QStringLiteral("Demo/1.2.3 x Demo/1.2.3") << full + QStringLiteral(" x ") + full;
        QTest::newRow("without the token: app token appended")
            << QStringLiteral("Mozilla/5.0") << QStringLiteral("Mozilla/5.0 Demo/1.2.3");
        QTest::newRow("token match is case-sensitive")
            << QStringLiteral("demo/1.2.3") << QStringLiteral("demo/1.2.3 Demo/1.2.3");
        // "Demo/1.2" is only a prefix of the token and does not contain it, so the token is
        // appended and not put in its place.
        QTest::newRow("other version of the app")
            << QStringLiteral("Demo/1.2") << QStringLiteral("Demo/1.2 Demo/1.2.3");
    }

    void userAgent()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        QCOMPARE(NuvUtils::convertUserAgent(given), expected);
    }

    void userAgentTokensAreFixedOnFirstUse()
    {
        const QString before = NuvUtils::convertUserAgent(QString());
        NuvUtils::s_userAgentAppName = QStringLiteral("Other");
        QCOMPARE(NuvUtils::convertUserAgent(QString()), before);
        // The changed name is no longer recognised as the token, so the text is kept and the old
        // token appended to it.
        QCOMPARE(NuvUtils::convertUserAgent(QStringLiteral("Other/1.2.3")),
            QStringLiteral("Other/1.2.3 Demo/1.2.3"));
        // Puts the shared static back for the tests that follow.
        NuvUtils::s_userAgentAppName = QStringLiteral("Demo");
    }

    // The service splits the map on "," and "=": every value must arrive
    // percent-encoded and decode to the fact it stands for.
    void deviceMapFields()
    {
        const QStringList fields = NuvUtils::getDeviceMap().split(QLatin1Char(','));
        QCOMPARE(fields.size(), 5);
        const QStringList keys { QStringLiteral("source"), QStringLiteral("version"),
            QStringLiteral("brand"), QStringLiteral("model"), QStringLiteral("release") };
        // In the order of the keys: brand carries the processor name and model the manufacturer's.
        const QStringList facts { HttpClientHelper::getSource(), QStringLiteral("5.2.1.7"),
            NuvUtils::getProcessorName(), NuvUtils::getManufacturerName(),
            NuvUtils::getOsVersion() };
        for (int i = 0; i < fields.size(); ++i) {
            const QStringList kv = fields.at(i).split(QLatin1Char('='));
            // Exactly two pieces, so no value contains a bare "="; the count of five above does
            // the same for commas.
            QCOMPARE(kv.size(), 2);
            QCOMPARE(kv.at(0), keys.at(i));
            QVERIFY2(!kv.at(1).contains(QLatin1Char(' ')), qPrintable(kv.at(1)));
            QCOMPARE(QUrl::fromPercentEncoding(kv.at(1).toLatin1()), facts.at(i));
        }
        QVERIFY(!NuvUtils::getOsVersion().isEmpty());
        // The release is the system's name and version with a space between them: "Debian 12"
        // would arrive as "Debian%2012".
        QVERIFY(fields.at(4).contains(QLatin1String("%20")));
    }

    void linuxReaders_data()
    {
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("processor");
        QTest::addColumn<QString>("board");
        QTest::addColumn<QString>("osName");
        QTest::addColumn<QString>("osVersion");
        // Raises the first letter only: "linux" becomes "L" plus "inux", the name expected when no
        // os-release file is found.
        const QString kernel
            = QSysInfo::kernelType().left(1).toUpper() + QSysInfo::kernelType().mid(1);
        // The run of spaces inside the model name is kept here. The platform reader returns the
        // text as found, while NuvUtils::getProcessorName() simplifies it.
        QTest::newRow("x86 snapshot: first model name, etc/os-release")
            << dataRoot(QStringLiteral("intel"))
            << QStringLiteral("12th Gen Intel(R)   Core(TM) i7-1260P") << QStringLiteral("LENOVO")
            << QStringLiteral("Debian") << QStringLiteral("12");
        QTest::newRow("arm snapshot: no model name, folder for board_vendor, usr/lib/os-release")
            << dataRoot(QStringLiteral("arm")) << QString() << QString() << QStringLiteral("Arch")
            << QStringLiteral("2024.01 \"rolling\"");
        QTest::newRow("empty tree: kernel name only")
            << dataRoot(QStringLiteral("empty")) << QString() << QString() << kernel << QString();
        QTest::newRow("missing root") << dataRoot(QStringLiteral("no-such-root")) << QString()
                                      << QString() << kernel << QString();
    }

    void linuxReaders()
    {
        QFETCH(QString, root);
        QFETCH(QString, processor);
        QFETCH(QString, board);
        QFETCH(QString, osName);
        QFETCH(QString, osVersion);
        QCOMPARE(NuvPlatform::processorName(root), processor);
        QCOMPARE(NuvPlatform::boardVendor(root), board);
        QCOMPARE(NuvPlatform::osName(root), osName);
        QCOMPARE(NuvPlatform::osVersion(root), osVersion);
    }

    // On the real system the OS facts agree with what Qt reports.
    void osAgreesWithQt()
    {
        if (QSysInfo::productType() == QLatin1String("unknown"))
            QSKIP("this system names no distribution");
        const OperatingSystem os;
        QCOMPARE(os.getVersion(), QSysInfo::productVersion());
        // Qt reports the lower-case id of the distribution, so the name is lowered before the
        // comparison.
        QCOMPARE(os.name.toLower(), QSysInfo::productType());
        QCOMPARE(NuvUtils::getOsVersion(), os.name + QLatin1Char(' ') + os.version);
        QCOMPARE(NuvUtils::getProcessorName(), NuvUtils::getProcessorName().simplified());
    }

    // /proc files report a size of 0: the reader must not stop there.
    void processorFromTheRealProcFile()
    {
        std::ifstream cpuinfo("/proc/cpuinfo");
        std::string line;
        QString expected;
        // Stops at the first model name that is not empty, as the file repeats the entry for each
        // processor. Lines without a colon give -1 and are passed over.
        while (expected.isEmpty() && std::getline(cpuinfo, line)) {
            const QString text = QString::fromStdString(line);
            const int colon = text.indexOf(QLatin1Char(':'));
            if (colon > 0 && text.left(colon).trimmed() == QLatin1String("model name"))
                expected = text.mid(colon + 1).trimmed();
        }
        if (expected.isEmpty())
            QSKIP("this machine's /proc/cpuinfo names no model");
        QCOMPARE(NuvPlatform::processorName(), expected);
        QCOMPARE(NuvUtils::getProcessorName(), expected.simplified());
    }

    void machineId_data()
    {
        QTest::addColumn<QByteArray>("file"); // "-" for no file
        QTest::addColumn<QString>("kept"); // empty: a new id is expected
        const QString id = QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}");
        QTest::newRow("braced uuid kept") << ("id=" + id.toLatin1() + "\n") << id;
        QTest::newRow("plain uuid kept") << QByteArray("id=7c9e6679-7425-40de-944b-e07fc1f90ae7\n")
                                         << QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
        // This row and the later ones leave kept empty, so machineId() expects the content to be
        // refused and a new id made.
        QTest::newRow("word replaced") << QByteArray("id=hello\n") << QString();
        QTest::newRow("empty file replaced") << QByteArray("") << QString();
        QTest::newRow("garbage replaced") << QByteArray("\x01\x02[[[\n=\n") << QString();
        // A serialised value is never decoded: it reads as no id.
        QTest::newRow("serialised variant replaced")
            << QByteArray("id=@Variant(\\0\\0\\0Gefr)\n") << QString();
        QTest::newRow("uuid in a section is not the top-level id")
            << QByteArray("[other]\nid=7c9e6679-7425-40de-944b-e07fc1f90ae7\n") << QString();
        QTest::newRow("missing file created") << QByteArray("-") << QString();
        QTest::newRow("folder in place of the file: new id all the same")
            << QByteArray("folder") << QString();
    }

    void machineId()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, kept);
        const QString path = machineIdPath();
        QDir().mkpath(QFileInfo(path).path());
        // remove() clears a file and removeRecursively() a folder; an earlier row or run may have
        // left either at this path.
        QFile::remove(path);
        QDir(path).removeRecursively();
        if (file == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (file != "-") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
        }
        // A refused id logs two more lines than a kept one. They are registered before the call,
        // and one that never came would fail the row.
        if (kept.isEmpty()) {
            QTest::ignoreMessage(
                QtInfoMsg, QRegularExpression(QStringLiteral("^invalid machineUniqueId")));
            QTest::ignoreMessage(
                QtInfoMsg, QRegularExpression(QStringLiteral("^new machineUniqueId ")));
        }
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^machineUniqueId ")));
        const QString id = NuvUtils::getMachineUniqueFlag();
        if (!kept.isEmpty()) {
            QCOMPARE(id, kept);
            return;
        }
        // QUuid reads an id with or without braces, so the missing brace needs its own check: a
        // kept id retains its braces, a new one has none.
        QVERIFY(!QUuid(id).isNull());
        QVERIFY(!id.startsWith(QLatin1Char('{')));
        // The folder blocks the write, so the id cannot be looked up in a file. It only has to be
        // valid, and the folder must still be there.
        if (file == "folder") {
            QVERIFY(QFileInfo(path).isDir());
            QDir(path).removeRecursively();
            return;
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(f.readAll().contains("id=" + id.toLatin1()), "the new id was not written back");
        f.close();
        // Only the final log line is expected this time: the id must now come from the file,
        // without being judged invalid or made anew.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^machineUniqueId ")));
        QCOMPARE(NuvUtils::getMachineUniqueFlag(), id);
    }
};

NUV_TEST_MAIN_CORE(TestIdentity)
#include "tst_identity.moc"
