// SPDX-License-Identifier: MIT
#include "logcapture.h"
#include "nuvtestfiles.h"
#include "nuvtestmain.h"

#include <newfeaturetips.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QStandardPaths>

namespace {

// Checks how NewFeatureTips keeps read marks per application version, in memory and in a JSON
// file, and when it signals a change. Before each test, init() restores this version, removes the
// file and deletes the instance, so the first instance() call in a test reads what that test has
// put in place. A test then supplies the table of known features and goes through the public
// calls. Expected results are compared with the signal count, the file's contents and a second
// instance that has only the file to go by.
const QString s_version = QStringLiteral("5.2.1.100");
const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");
const QString a1 = QStringLiteral("a1");
const QString a2 = QStringLiteral("a2");
const QString b1 = QStringLiteral("b1");

// Worked out at each call, since AppDataLocation depends on the application's name, which a
// constant initialised before main() could miss.
QString filePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/red_dot.json");
}

QByteArray fileBytes()
{
    return NuvTest::readFileBytes(filePath());
}

void writeFile(const QByteArray &bytes)
{
    QVERIFY(NuvTest::writeFileBytes(filePath(), bytes));
}

// A has two entries and B one, so A can be partly read while a single mark finishes B.
QMap<QString, QStringList> table()
{
    return { { A, { a1, a2 } }, { B, { b1 } } };
}

} // namespace

class TestNewFeatureTips : public QObject {
    Q_OBJECT

    // A new instance that reads the file afresh.
    static NewFeatureTips *reopen()
    {
        // Pointers to the former instance dangle after this, so callers must take the returned
        // one. The table is not restored from the file either: call setFeatureKeys() again before
        // asking for marks.
        delete NewFeatureTips::instance();
        NewFeatureTips *tips = NewFeatureTips::instance();
        return tips;
    }

private slots:
    void init()
    {
        // versionChangeAtRunTime() leaves another version behind, which would otherwise carry over
        // into the next test.
        QCoreApplication::setApplicationVersion(s_version);
        QFile::remove(filePath());
        // instance() creates an object if there is none, so this is valid in every state. It
        // leaves no instance that has already read the file before the test writes its own.
        delete NewFeatureTips::instance();
    }

    void instanceBelongsToTheApplication()
    {
        NewFeatureTips *tips = NewFeatureTips::instance();
        // Being a child of the application, the instance is destroyed with it at the latest.
        QCOMPARE(tips->parent(), QCoreApplication::instance());
        QCOMPARE(NewFeatureTips::instance(), tips);
        delete tips;
        // After an outside delete, the next call has to build a new object instead of returning
        // the old pointer.
        QVERIFY(NewFeatureTips::instance() != nullptr);
    }

    // Without a table no key is listed, and a key that is not listed counts as read. Marking one
    // therefore changes nothing: no signal, no file.
    void emptyTableMeansEverythingIsRead()
    {
        NewFeatureTips *tips = NewFeatureTips::instance();
        QVERIFY(tips->featureKeys().isEmpty());
        QSignalSpy spy(tips, &NewFeatureTips::haveReadSignal);
        QVERIFY(tips->isHaveRead(A, a1));
        QVERIFY(tips->isHaveReadFinish(A));
        tips->setHaveRead(A, a1);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!QFile::exists(filePath()));
    }

    void suppliedTable()
    {
        NewFeatureTips *tips = NewFeatureTips::instance();
        tips->setFeatureKeys(table());
        QSignalSpy spy(tips, &NewFeatureTips::haveReadSignal);

        QVERIFY(!tips->isHaveRead(A, a1));
        QVERIFY(!tips->isHaveReadFinish(A));
        // Keys outside the table count as read even when a table is set, and marking them stays
        // silent.
        QVERIFY(tips->isHaveRead(A, QStringLiteral("not listed")));
        QVERIFY(tips->isHaveReadFinish(QStringLiteral("no such feature")));
        tips->setHaveRead(A, QStringLiteral("not listed"));
        QCOMPARE(spy.count(), 0);

        tips->setHaveRead(A, a1);
        QCOMPARE(spy.count(), 1);
        QVERIFY(tips->isHaveRead(A, a1));
        QVERIFY(!tips->isHaveRead(A, a2));
        QVERIFY(!tips->isHaveReadFinish(A));
        // The layout is version, then feature, then an array of marks. B has no marks yet and must
        // not appear.
        QJsonObject expected { { s_version, QJsonObject { { A, QJsonArray { a1 } } } } };
        QCOMPARE(QJsonDocument::fromJson(fileBytes()).object(), expected);
        QVERIFY(fileBytes().contains('\n')); // indented

        // A mark already set neither writes nor signals.
        QFile::remove(filePath());
        tips->setHaveRead(A, a1);
        QCOMPARE(spy.count(), 1);
        // The file was removed just before, so any write would have brought it back.
        QVERIFY(!QFile::exists(filePath()));

        // Only the second of these calls sets a new mark, so the count goes from 1 to 2. Its save
        // creates the file again with a1 as well, taken from memory.
        tips->setHaveRead(A, a1);
        tips->setHaveRead(A, a2);
        QCOMPARE(spy.count(), 2);
        QVERIFY(tips->isHaveReadFinish(A));

        // Another feature keeps the first one's marks.
        tips->setHaveRead(B, b1);
        QCOMPARE(spy.count(), 3);
        // QJsonArray compares in order, so a1 must come before a2.
        expected = { { s_version,
            QJsonObject { { A, QJsonArray { a1, a2 } }, { B, QJsonArray { b1 } } } } };
        QCOMPARE(QJsonDocument::fromJson(fileBytes()).object(), expected);

        // The marks survive a new instance of the same version.
        tips = reopen();
        tips->setFeatureKeys(table());
        QVERIFY(tips->isHaveRead(A, a2));
        QVERIFY(tips->isHaveReadFinish(B));
    }

    void fileFromStart_data()
    {
        // The one flag kept stands for two results: the file is still there, and its a1 counts as
        // read. A file without an object for the running version is deleted, whether its version
        // is older or newer.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("kept");
        QTest::newRow("this version") << QByteArray(R"({"5.2.1.100": {"A": ["a1"]}})") << true;
        QTest::newRow("an older version") << QByteArray(R"({"5.2.0.99": {"A": ["a1"]}})") << false;
        QTest::newRow("a newer version") << QByteArray(R"({"5.3.0.1": {"A": ["a1"]}})") << false;
        QTest::newRow("not JSON") << QByteArray("red dots\n") << false;
        QTest::newRow("cut short") << QByteArray(R"({"5.2.1.100": {"A": ["a1")") << false;
        QTest::newRow("an array") << QByteArray(R"(["5.2.1.100"])") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("a raw NUL in a key") << NuvTest::readFileBytes(
            QStringLiteral(NUV_TEST_DATA_DIR "/state/red_dot-nul-key.json"))
                                            << false;
    }
    void fileFromStart()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, kept);
        writeFile(content);
        // Must follow writeFile(), because instance() opens the file as it creates the object.
        NewFeatureTips *tips = NewFeatureTips::instance();
        tips->setFeatureKeys(table());
        QCOMPARE(QFile::exists(filePath()), kept);
        QCOMPARE(tips->isHaveRead(A, a1), kept);
        // a2 is listed but in none of the inline contents, so it must be unread even when the file
        // is kept. This shows that a1 is read because of its mark and not because everything is.
        QVERIFY(!tips->isHaveRead(A, a2));
    }

    // A key starting with U+FEFF, escaped in the file: a new mark used to save
    // it as raw bytes that Qt reads back without the character, and the next
    // start deleted the file with every mark in it.
    void byteOrderMarkInAKeySurvivesASave()
    {
        writeFile(NuvTest::readFileBytes(
            QStringLiteral(NUV_TEST_DATA_DIR "/state/red_dot-bom-key.json")));
        NewFeatureTips *tips = NewFeatureTips::instance();
        tips->setFeatureKeys(table());
        // Shows that the file was accepted before the save below rewrites it.
        QVERIFY(tips->isHaveRead(B, b1));
        tips->setHaveRead(A, a1);
        tips = reopen();
        tips->setFeatureKeys(table());
        QVERIFY(QFile::exists(filePath()));
        QVERIFY(tips->isHaveRead(A, a1));
        QVERIFY(tips->isHaveRead(B, b1));
        const QJsonObject marks
            = QJsonDocument::fromJson(fileBytes()).object().value(s_version).toObject();
        // Looked up in the file itself, because this key is not in table() and isHaveRead() would
        // answer true for it even if the save had dropped it.
        QCOMPARE(marks.value(QChar(0xFEFF) + QStringLiteral("C")).toArray(),
            QJsonArray { QStringLiteral("c1") });
    }

    // A folder where the file should be: logged, left alone, marks kept in memory.
    void unreadableFile()
    {
        QVERIFY(QDir().mkpath(filePath()));
        // The capture has to exist before instance(), which logs the failed open while creating
        // the object.
        NuvTest::LogCapture log("nuv.tips", QtDebugMsg);
        NewFeatureTips *tips = NewFeatureTips::instance();
        QCOMPARE(log.texts(QtDebugMsg), QStringList { QStringLiteral("Open record file failed") });
        tips->setFeatureKeys(table());
        QSignalSpy spy(tips, &NewFeatureTips::haveReadSignal);
        tips->setHaveRead(A, a1);
        QCOMPARE(spy.count(), 1);
        QVERIFY(tips->isHaveRead(A, a1));
        // Setting the mark must not have replaced the folder with a file.
        QVERIFY(QFileInfo(filePath()).isDir());
        // The QFile::remove() in init() cannot delete a folder, so this test clears it away
        // itself.
        QVERIFY(QDir(filePath()).removeRecursively());
    }

    // The version is the one in force at each call, not at start-up.
    void versionChangeAtRunTime()
    {
        NewFeatureTips *tips = NewFeatureTips::instance();
        tips->setFeatureKeys(table());
        tips->setHaveRead(A, a1);
        QCoreApplication::setApplicationVersion(QStringLiteral("5.2.2.1"));
        QVERIFY(!tips->isHaveRead(A, a1));
        tips->setHaveRead(A, a1);
        QVERIFY(tips->isHaveRead(A, a1));
        // The new instance keeps the file, which now holds this version too.
        tips = reopen();
        tips->setFeatureKeys(table());
        QVERIFY(tips->isHaveRead(A, a1));
    }
};

NUV_TEST_MAIN_CORE(TestNewFeatureTips)
#include "tst_newfeaturetips.moc"
