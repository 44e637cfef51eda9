// SPDX-License-Identifier: MIT
#include "nuvtestfiles.h"
#include "nuvtestmain.h"

#include <SettingLocalAccount.h>
#include <rc4.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set by init() before every test, so the expected bytes do not depend on the key built into the
// program.
const QByteArray s_testKey = QByteArrayLiteral("a key used by this test only");

QString filePath()
{
    return SettingLocalAccount::accountsFilePath();
}

QByteArray fileBytes()
{
    return NuvTest::readFileBytes(filePath());
}

// A failed QVERIFY here marks the test as failed but returns from this helper only; the calling
// test goes on.
void writeFile(const QByteArray &bytes)
{
    QVERIFY(NuvTest::writeFileBytes(filePath(), bytes));
}

// RC4 is its own inverse, so this both encrypts and decrypts. Each call uses a new Rc4, because
// the key stream moves on with every byte processed.
QByteArray rc4(const QByteArray &key, const QByteArray &data)
{
    Rc4 c;
    c.setKey(key);
    return c.crypt(data);
}

// text1 stays null, and the numbers have a different value in each byte, so a swapped byte order
// shows at once. Order key 9 puts this entry before entryB() after sorting.
UserAccountInfo entryA()
{
    UserAccountInfo a;
    a.text2 = QStringLiteral("ab");
    a.value1 = 0x01020304u;
    a.uid = Q_UINT64_C(0x1122334455667788);
    a.orderKey = 9;
    a.flag1 = true;
    return a;
}

// The counterpart of entryA(): text1 is empty but not null, text2 is outside ASCII, and autoLogin
// is set where flag1 is not.
UserAccountInfo entryB()
{
    UserAccountInfo b;
    b.text1 = QLatin1String("");
    b.text2 = QString::fromUtf8("\xc3\xa9\xe2\x82\xac"); // é€
    b.uid = 42;
    b.orderKey = 5;
    b.autoLogin = true;
    return b;
}

// The plaintext of {entryA(), entryB()} written out by hand, field by field.
const QByteArray s_plainA = QByteArray::fromHex("ffffffff" // text1: null
                                                "0000000400610062" // text2: "ab"
                                                "01020304" // value1
                                                "1122334455667788" // uid
                                                "00000009" // orderKey
                                                "01" // flag1
                                                "00"); // autoLogin
// Numbers are big-endian, and a text is its length in bytes followed by UTF-16, with ffffffff for
// null. Both entries take 4 + 8 + 4 + 8 + 4 + 1 + 1 = 30 bytes; the uid ends after byte 24 and
// autoLogin is the last byte. The cuts in damagedFile_data() depend on these positions.
const QByteArray s_plainB = QByteArray::fromHex("00000000" // text1: empty
                                                "0000000400e920ac" // text2: "é€"
                                                "00000000" // value1
                                                "000000000000002a" // uid
                                                "00000005" // orderKey
                                                "00" // flag1
                                                "01"); // autoLogin

// Makes the accounts folder unwritable for this process, root included: a
// read-only bind mount for root, the permission bits for anyone else.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString &dir)
        : m_dir(dir)
    {
        // Permission bits do not stop root, so root needs a mount instead.
        if (::geteuid() == 0) {
            // The folder is first bound onto itself and then remounted read-only, which limits the
            // effect to this folder. The first step is recorded on its own, so the destructor
            // unmounts even if the second one fails.
            m_mounted
                = QProcess::execute(QStringLiteral("mount"), { QStringLiteral("--bind"), dir, dir })
                == 0;
            m_ok = m_mounted
                && QProcess::execute(QStringLiteral("mount"),
                       { QStringLiteral("-o"), QStringLiteral("remount,ro,bind"), dir })
                    == 0;
        } else {
            m_ok = QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
    }
    // Must run before cleanup(), which could not delete the accounts file from a folder that is
    // still read-only.
    ~ReadOnlyFolder()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), { m_dir });
        else
            QFile::setPermissions(
                m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool ok() const { return m_ok; }

private:
    QString m_dir;
    bool m_mounted = false;
    bool m_ok = false;
};

// Caps the size of any file this process writes, so a write fails half way
// (for root too); SIGXFSZ is ignored so that the write reports EFBIG instead.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Comes before the limit is lowered, since the default action of SIGXFSZ ends the process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        struct rlimit capped = m_old;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without being root.
        capped.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &capped) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // Restored in reverse order: the old handler returns only when the limit no longer
        // applies.
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    struct rlimit m_old { };
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

} // namespace

// The accounts key and the accounts file are state shared by all tests, so init() and cleanup()
// reset both around each test function and data row. Expected contents are computed with the local
// rc4() and the bytes written by hand, not with the saving code, so an error made alike in writing
// and reading still shows.
class TestSettingLocalAccount : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        SettingLocalAccount::setAccountsKey(s_testKey);
        QFile::remove(filePath());
    }
    void cleanup()
    {
        // directoryInPlaceOfTheFile() leaves a folder under the file's name, which QFile::remove()
        // would not delete.
        QDir(filePath()).removeRecursively();
        QFile::remove(filePath());
        // Leaves the built-in key in use, as builtInKey() checks it.
        SettingLocalAccount::setAccountsKey(QByteArray());
    }

    void fileLayout()
    {
        QCOMPARE(filePath(),
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                + QStringLiteral("/nuv.data.new"));
        // Two entries of 30 bytes make 60: there is no header, count or checksum in the file.
        QVERIFY(SettingLocalAccount::saveLocalAccount({ entryA(), entryB() }));
        const QByteArray bytes = fileBytes();
        QCOMPARE(bytes.size(), 60);
        // One RC4 call over the entries in the vector's order, nothing else.
        QCOMPARE(rc4(s_testKey, bytes).toHex(), (s_plainA + s_plainB).toHex());
    }

    void builtInKey()
    {
        // From here on the built-in key applies in place of the one set by init().
        SettingLocalAccount::setAccountsKey(QByteArray());
        QVERIFY(SettingLocalAccount::saveLocalAccount({ entryA() }));
        QByteArray key(NUV_ACCOUNTS_KEY_PHRASE);
        // Keeps the padding count below from going negative: the key is the phrase filled up with
        // zero bytes to 32.
        QVERIFY(key.size() <= 32);
        key.append(32 - key.size(), '\0');
        QCOMPARE(rc4(key, fileBytes()), s_plainA);

        // A file written with one key reads as garbage with another.
        SettingLocalAccount::setAccountsKey(s_testKey);
        QVector<UserAccountInfo> list;
        // The file has nothing that tells a wrong key from a right one, so the read still
        // succeeds; only the entries differ.
        QVERIFY(SettingLocalAccount::readLocalAccount(list));
        QVERIFY(list.isEmpty() || list.first().text2 != QStringLiteral("ab"));
    }

    void roundTripSortsLargestOrderKeyFirst()
    {
        UserAccountInfo c;
        c.uid = 7;
        c.orderKey = 7;
        QVERIFY(SettingLocalAccount::saveLocalAccount({ entryB(), entryA(), c }));
        // Filled beforehand to show that reading replaces the list: three entries are expected
        // below, not four.
        QVector<UserAccountInfo> list { c };
        QVERIFY(SettingLocalAccount::readLocalAccount(list));
        QCOMPARE(list.size(), 3);
        // Saved with order keys 5, 9, 7 and read back as 9, 7, 5.
        QCOMPARE(list.at(0).orderKey, 9u);
        QCOMPARE(list.at(1).orderKey, 7u);
        QCOMPARE(list.at(2).orderKey, 5u);

        const UserAccountInfo &a = list.at(0);
        QVERIFY(a.text1.isNull());
        QCOMPARE(a.text2, QStringLiteral("ab"));
        QCOMPARE(a.value1, 0x01020304u);
        QCOMPARE(a.uid, Q_UINT64_C(0x1122334455667788));
        QVERIFY(a.flag1);
        QVERIFY(!a.autoLogin);
        const UserAccountInfo &b = list.at(2);
        // Null and empty texts are stored differently and must stay apart after reading.
        QVERIFY(!b.text1.isNull());
        QVERIFY(b.text1.isEmpty());
        QCOMPARE(b.text2, entryB().text2);
        QVERIFY(b.autoLogin);

        // Identity is the uid alone.
        UserAccountInfo other = entryA();
        other.text1 = QStringLiteral("different");
        QVERIFY(other == entryA());
    }

    // Other local users must not read the saved accounts, and a file left
    // open to them by an earlier version is narrowed by the next save.
    void fileIsPrivate()
    {
        // The mask keeps the permission bits and drops the file type; -1 stands for a file that
        // cannot be examined and matches no expected mode.
        const auto mode = [] {
            struct stat st { };
            return ::stat(QFile::encodeName(filePath()).constData(), &st) == 0
                ? int(st.st_mode & 07777)
                : -1;
        };
        QVERIFY(SettingLocalAccount::saveLocalAccount({ entryA() }));
        QCOMPARE(mode(), 0600);
        QVERIFY(QFile::setPermissions(filePath(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                | QFileDevice::ReadOther));
        // Confirms that the file really is open to others before the next save has to narrow it.
        QCOMPARE(mode(), 0644);
        QVERIFY(SettingLocalAccount::settingAutoLogin(entryA().uid, true));
        QCOMPARE(mode(), 0600);
    }

    // Seventeen entries that share one uid and one order key: the unstable
    // sort of 17 and more entries reorders them, so the flag set on "the
    // first entry with that uid" was read back from another one.
    void repeatedUidKeepsItsFirstEntry()
    {
        QVector<UserAccountInfo> list;
        for (int n = 0; n < 17; ++n) {
            UserAccountInfo a;
            a.uid = 5;
            a.orderKey = 1;
            // The texts number the entries, the only way to tell them apart, since uid and order
            // key are equal.
            a.text2 = QString::number(n);
            list << a;
        }
        QVERIFY(SettingLocalAccount::saveLocalAccount(list));
        QVERIFY(SettingLocalAccount::settingAutoLogin(5, true));
        QVERIFY(SettingLocalAccount::isAutoLogin(5));
        QVERIFY(SettingLocalAccount::settingAutoLogin(5, false));
        QVERIFY(!SettingLocalAccount::isAutoLogin(5));
        // After three writes the order must still be 0 to 16, which holds only if equal order keys
        // keep their places.
        QVERIFY(SettingLocalAccount::readLocalAccount(list));
        for (int n = 0; n < 17; ++n)
            QCOMPARE(list.at(n).text2, QString::number(n));
    }

    void emptyAndMissingFile()
    {
        QVector<UserAccountInfo> list { entryA() };
        // A missing file makes the read fail, and the list is emptied all the same.
        QVERIFY(!SettingLocalAccount::readLocalAccount(list));
        QVERIFY(list.isEmpty());
        QVERIFY(!SettingLocalAccount::isAutoLogin(42));
        // An unknown uid must not cause a write, so no file appears.
        QVERIFY(!SettingLocalAccount::settingAutoLogin(42, true));
        QVERIFY(!QFile::exists(filePath()));

        // Saving no accounts creates a file of 0 bytes. Unlike a missing file, it reads
        // successfully as an empty list.
        QVERIFY(SettingLocalAccount::saveLocalAccount({}));
        QCOMPARE(QFileInfo(filePath()).size(), 0);
        list = { entryA() };
        QVERIFY(SettingLocalAccount::readLocalAccount(list));
        QVERIFY(list.isEmpty());
    }

    void damagedFile_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<int>("count");
        // The fields of the second entry as read (the first is entry A when count is 2).
        QTest::addColumn<bool>("text1Null");
        QTest::addColumn<QString>("text2");
        QTest::addColumn<quint64>("uid");
        QTest::addColumn<quint32>("orderKey");
        QTest::addColumn<bool>("flag1");
        QTest::addColumn<bool>("autoLogin");
        const QByteArray full = s_plainA + s_plainB;
        const QString b2 = entryB().text2;
        QTest::newRow("whole") << full << 2 << false << b2 << quint64(42) << 5u << false << true;
        // 30 bytes are exactly entry A, so nothing of the second entry is left.
        QTest::newRow("cut after the first entry")
            << full.left(30) << 1 << false << QString() << quint64(0) << 0u << false << false;
        // An entry cut before its uid has none: it is no account.
        QTest::newRow("cut in a text's data")
            << full.left(40) << 1 << false << QString() << quint64(0) << 0u << false << false;
        // 30 + 24 = 54 ends right behind the second uid. The entry counts, and the fields after
        // the uid keep their default values.
        QTest::newRow("cut after the uid")
            << full.left(54) << 2 << false << b2 << quint64(42) << 0u << false << false;
        QTest::newRow("cut before the last byte")
            << full.left(59) << 2 << false << b2 << quint64(42) << 5u << false << false;
        // UTF-16 text needs an even number of bytes, so a length of 3 cannot be right and the
        // second entry is dropped.
        QTest::newRow("odd text length") << s_plainA + QByteArray::fromHex("00000003616263") << 1
                                         << true << QString() << quint64(0) << 0u << false << false;
        // The length is even but claims almost 2 GiB where only 4 bytes follow; the entry is
        // dropped like one cut in its text.
        QTest::newRow("huge text length")
            << s_plainA + QByteArray::fromHex("7ffffffe00610062") << 1 << true << QString()
            << quint64(0) << 0u << false << false;
    }
    void damagedFile()
    {
        QFETCH(QByteArray, plain);
        QFETCH(int, count);
        writeFile(rc4(s_testKey, plain));
        QVector<UserAccountInfo> list;
        // A damaged file still reads successfully with the entries that can be used.
        QVERIFY(SettingLocalAccount::readLocalAccount(list));
        QCOMPARE(list.size(), count);
        QCOMPARE(list.at(0).uid, entryA().uid);
        QCOMPARE(list.at(0).text2, QStringLiteral("ab"));
        // With one entry the remaining columns have nothing to be compared with.
        if (count < 2)
            return;
        const UserAccountInfo &b = list.at(1);
        QTEST(b.text1.isNull(), "text1Null");
        QFETCH(QString, text2);
        QCOMPARE(b.text2, text2);
        // QCOMPARE takes a null and an empty string as equal, so this is checked on its own.
        QCOMPARE(b.text2.isNull(), text2.isNull());
        QTEST(b.uid, "uid");
        QTEST(b.orderKey, "orderKey");
        QTEST(b.flag1, "flag1");
        QTEST(b.autoLogin, "autoLogin");
    }

    void garbageFile_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("wrong key") << rc4(QByteArrayLiteral("another key"), s_plainA + s_plainB);
        // Two bytes are fewer than the four of a text length.
        QTest::newRow("a cut length") << rc4(s_testKey, QByteArray::fromHex("ffff"));
        // The noise comes from a fixed formula, so every run reads the same bytes.
        QByteArray noise(4096, '\0');
        for (int i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 131 + 17) ^ (i >> 3));
        QTest::newRow("noise") << noise;
    }
    void garbageFile()
    {
        QFETCH(QByteArray, bytes);
        writeFile(bytes);
        QVector<UserAccountInfo> list;
        QVERIFY(SettingLocalAccount::readLocalAccount(list));
        // Every entry takes at least 26 bytes; the last may be cut short.
        QVERIFY(list.size() <= bytes.size() / 26 + 1);
        // An entry with uid 0 is no account, and reading must leave it out.
        for (const UserAccountInfo &a : list)
            QVERIFY(a.uid != 0);
    }

    // The file of another key used to read as one account with uid 0 and
    // empty texts, which a sign-in list showed as a blank entry.
    void wrongKeyGivesNoAccount()
    {
        QVERIFY(SettingLocalAccount::saveLocalAccount({ entryA(), entryB() }));
        SettingLocalAccount::setAccountsKey(QByteArrayLiteral("another key"));
        QVector<UserAccountInfo> list;
        QVERIFY(SettingLocalAccount::readLocalAccount(list));
        SettingLocalAccount::setAccountsKey(s_testKey);
        QCOMPARE(list.size(), 0);
    }

    void autoLogin()
    {
        UserAccountInfo c;
        c.uid = 7;
        c.orderKey = 7;
        c.autoLogin = true;
        QVERIFY(SettingLocalAccount::saveLocalAccount({ entryB(), entryA(), c }));
        // Kept to show that a call for an unknown uid leaves the file unchanged to the byte.
        const QByteArray before = fileBytes();

        QVERIFY(!SettingLocalAccount::settingAutoLogin(99, true));
        QCOMPARE(fileBytes(), before);
        QVERIFY(!SettingLocalAccount::isAutoLogin(99));

        QVERIFY(!SettingLocalAccount::isAutoLogin(entryA().uid));
        QVERIFY(SettingLocalAccount::settingAutoLogin(entryA().uid, true));
        QVERIFY(SettingLocalAccount::isAutoLogin(entryA().uid));
        // Setting the flag for one account does not clear it for another, so several may have it
        // at once.
        QVERIFY(SettingLocalAccount::isAutoLogin(7));
        QVERIFY(SettingLocalAccount::settingAutoLogin(42, false));
        QVERIFY(!SettingLocalAccount::isAutoLogin(42));
        QVERIFY(SettingLocalAccount::isAutoLogin(entryA().uid));

        // Written back in the sorted order.
        QByteArray plainA = s_plainA;
        // Byte 29 is the last of the 30 and holds autoLogin.
        plainA[29] = 1;
        QByteArray plainB = s_plainB;
        plainB[29] = 0;
        // Both texts are null, which makes this the shortest entry: 4 + 4 + 4 + 8 + 4 + 1 + 1 = 26
        // bytes.
        const QByteArray plainC = QByteArray::fromHex("ffffffff" // text1: null
                                                      "ffffffff" // text2: null
                                                      "00000000" // value1
                                                      "0000000000000007" // uid
                                                      "00000007" // orderKey
                                                      "00" // flag1
                                                      "01"); // autoLogin
        QCOMPARE(rc4(s_testKey, fileBytes()).toHex(), (plainA + plainC + plainB).toHex());
    }

    void failedSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("fault");
        QTest::newRow("read-only folder") << 0;
        QTest::newRow("write cut short") << 1;
    }
    void failedSaveKeepsTheOldFile()
    {
        QFETCH(int, fault);
        QVERIFY(SettingLocalAccount::saveLocalAccount({ entryA() }));
        const QByteArray before = fileBytes();
        // 200 entries of 30 bytes are 6000 bytes, far more than the 8 allowed in the second row.
        QVector<UserAccountInfo> many;
        for (int i = 0; i < 200; ++i) {
            UserAccountInfo e = entryB();
            e.uid = quint64(i);
            many.append(e);
        }
        {
            // Only the guard for the chosen fault is created. Both are gone at the end of this
            // block, so the checks after it run on a normal folder without a limit.
            std::unique_ptr<ReadOnlyFolder> folder;
            std::unique_ptr<FileSizeLimit> limit;
            if (fault == 0) {
                folder = std::make_unique<ReadOnlyFolder>(QFileInfo(filePath()).absolutePath());
                QVERIFY(folder->ok());
            } else {
                // 8 bytes are less than any single entry, so the small rewrite by
                // settingAutoLogin() fails as well.
                limit = std::make_unique<FileSizeLimit>(8);
                QVERIFY(limit->ok());
            }
            QVERIFY(!SettingLocalAccount::saveLocalAccount(many));
            QVERIFY(!SettingLocalAccount::settingAutoLogin(entryA().uid, true));
        }
        QCOMPARE(fileBytes(), before);
        // The pattern also finds files whose names begin with the accounts file's name, so a
        // temporary file left by the failed save would show up.
        const QStringList left = QDir(QFileInfo(filePath()).absolutePath())
                                     .entryList({ QStringLiteral("nuv.data.new*") }, QDir::Files);
        QCOMPARE(left, QStringList { QStringLiteral("nuv.data.new") });
        QVector<UserAccountInfo> list;
        QVERIFY(SettingLocalAccount::readLocalAccount(list));
        QCOMPARE(list.size(), 1);
        QVERIFY(!list.first().autoLogin);
    }

    void directoryInPlaceOfTheFile()
    {
        QVERIFY(QDir().mkpath(filePath()));
        // The save must fail without replacing the folder.
        QVERIFY(!SettingLocalAccount::saveLocalAccount({ entryA() }));
        QVERIFY(QFileInfo(filePath()).isDir());
        // It exists, so the read succeeds, with nothing in it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".+")));
        QVector<UserAccountInfo> list { entryA() };
        QVERIFY(SettingLocalAccount::readLocalAccount(list));
        QVERIFY(list.isEmpty());
    }
};

NUV_TEST_MAIN_CORE(TestSettingLocalAccount)
#include "tst_settinglocalaccount.moc"
