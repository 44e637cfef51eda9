// SPDX-License-Identifier: MIT
#include "logcapture.h"
#include "nuvtestfiles.h"
#include "nuvtestmain.h"

#include <StorageManager.h>
#include <cookiemanager.h>

#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtEndian>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the in-memory key/value singleton and the file-backed cookie store through their public
// calls and, for cookies, through the bytes, mode and neighbours of cookie.data. A cookie test
// typically puts bytes into that file or lets a store write it, then builds a new FreshCookieStore
// that has to load them again. init() removes the file before each test function and data row, so
// a test starts without one unless it writes its own. initTestCase() has to make the first use of
// the cookie singleton, because the "file not exists" message it expects depends on there being no
// file.
QString cookiePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + QStringLiteral("/cookie.data");
}

QByteArray cookieBytes()
{
    return NuvTest::readFileBytes(cookiePath());
}

void writeCookieFile(const QByteArray &bytes)
{
    QVERIFY(NuvTest::writeFileBytes(cookiePath(), bytes));
}

// Returns -1 when stat() fails, which equals no real mode. The mask drops the file type bits, so a
// regular file with st_mode 0100600 compares as 0600.
int fileMode(const QString &path)
{
    struct stat st { };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

// A store built over whatever the cookie file holds now, as a restarted
// process would build it.
class FreshCookieStore : public CookieManager {
public:
    FreshCookieStore() = default;
    ~FreshCookieStore() = default;
};

// One pair as the file holds it: lengths, bytes and the CRC-32 of them.
QByteArray record(const QByteArray &key, const QByteArray &value, quint32 crc)
{
    // Two big-endian lengths fill the first eight bytes, the key's at 0 and the value's at 4. For
    // "sid" and "abc" that makes 8 + 6 + 4 = 18 bytes. The checksum comes from the caller, so a
    // pair with a wrong one can be built as well.
    QByteArray r(8, '\0');
    qToBigEndian<quint32>(quint32(key.size()), r.data());
    qToBigEndian<quint32>(quint32(value.size()), r.data() + 4);
    r += key + value;
    char c[4];
    qToBigEndian<quint32>(crc, c);
    return r + QByteArray(c, 4);
}

// Four magic bytes and a format version byte; the pairs start at offset 5.
const QByteArray s_header = QByteArrayLiteral("NVCK\x01");
// CRC-32 values as zlib computes them over each record's lengths and bytes.
const QByteArray s_sid = record("sid", "abc", 0x1e04978cu);

} // namespace

class TestStores : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The first use of the singleton, before any cookie file exists.
        QVERIFY(!QFile::exists(cookiePath()));
        // QtTest fails the test if an announced message never arrives, so this also checks that
        // the message is logged.
        QTest::ignoreMessage(QtInfoMsg, "file not exists");
        QCOMPARE(CookieManager::instance().get("sid"), std::string());
    }
    void init() { QFile::remove(cookiePath()); }

    // Keys and values are byte strings: an embedded NUL does not end them,
    // and a pair with an empty value exists, though it reads like an absent one.
    void keyValueStoreBytesAndEmptyValues()
    {
        StorageManager &s = StorageManager::instance();
        // The explicit length keeps the NUL. Built from the bare literal, the key would end at the
        // NUL and be the same as the "a" stored below.
        const std::string nulKey("a\0b", 3);
        s.storageSet(nulKey, std::string("x\0y", 3));
        s.storageSet("a", "plain");
        QCOMPARE(s.storageGet(nulKey), std::string("x\0y", 3));
        QCOMPARE(s.storageGet("a"), std::string("plain"));
        QCOMPARE(s.storageGet("A"), std::string());

        s.storageSet("empty", "");
        QCOMPARE(s.storageGet("empty"), std::string());
        // storageRemove() reports whether the key existed. That tells an empty value from an
        // absent one, which storageGet() cannot do.
        QVERIFY(s.storageRemove("empty"));
        QVERIFY(!s.storageRemove("empty"));
        QVERIFY(s.storageRemove(nulKey));
        QCOMPARE(s.storageGet("a"), std::string("plain"));
        // The singleton lives as long as the process, so the test takes its keys out again.
        QVERIFY(s.storageRemove("a"));
    }

    void keyValueStoreFromManyThreads()
    {
        StorageManager &s = StorageManager::instance();
        constexpr int threads = 8;
        constexpr int rounds = 2000;
        std::atomic<int> removed { 0 };
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&s, &removed, t] {
                const std::string prefix = "t" + std::to_string(t) + ":";
                for (int i = 0; i < rounds; ++i) {
                    const std::string key = prefix + std::to_string(i);
                    s.storageSet(key, key);
                    s.storageSet("shared", prefix);
                    // A mismatch ends this thread early. Its missing removals then make the total
                    // below fall short, so the failure is reported on the main thread.
                    if (s.storageGet(key) != key)
                        return;
                    // Odd rounds remove their own key, which no other thread touches, so each
                    // removal must succeed: 8 threads times 1000 odd rounds gives 8000.
                    if (i % 2 && s.storageRemove(key))
                        ++removed;
                    s.storageGet("shared");
                    // Everyone races to remove the same key; at most one wins.
                    s.storageRemove("contested");
                    s.storageSet("contested", "x");
                }
            });
        }
        for (std::thread &th : pool)
            th.join();
        QCOMPARE(removed.load(), threads * rounds / 2);
        for (int t = 0; t < threads; ++t) {
            const std::string prefix = "t" + std::to_string(t) + ":";
            for (int i = 0; i < rounds; ++i) {
                const std::string key = prefix + std::to_string(i);
                QCOMPARE(s.storageGet(key), i % 2 ? std::string() : key);
            }
        }
        // Any thread may have written last, but the value must be one whole prefix, such as "t3:".
        const std::string shared = s.storageGet("shared");
        QVERIFY(shared.size() >= 3 && shared[0] == 't');
        // Each thread sets this key again after removing it, so whatever the interleaving, the
        // last operation on it is a set and the key must exist.
        QVERIFY(s.storageRemove("contested"));
    }

    void cookieFileFormat()
    {
        FreshCookieStore store;
        store.set("sid", "abc");
        // The store is still alive here, so set() itself must have written the file, not the
        // destructor. Hex makes a mismatch readable.
        QCOMPARE(cookieBytes().toHex(), (s_header + s_sid).toHex());
        QCOMPARE(fileMode(cookiePath()), 0600);
    }

    void cookiesSurviveARestart()
    {
        // A file left with wider rights is narrowed by the next write.
        writeCookieFile(s_header);
        QVERIFY(QFile::setPermissions(cookiePath(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
        {
            FreshCookieStore store;
            // The pairs cover a replaced value, an empty key, a key that differs only in case,
            // bytes that are not text, and an empty value.
            store.set("sid", "first");
            store.set("sid", "token-1");
            store.set("", "empty key");
            store.set("Sid", std::string("\0\xff", 2));
            store.set("gone", "");
        }
        QCOMPARE(fileMode(cookiePath()), 0600);
        FreshCookieStore restarted;
        QCOMPARE(restarted.get("sid"), std::string("token-1"));
        QCOMPARE(restarted.get(""), std::string("empty key"));
        QCOMPARE(restarted.get("Sid"), std::string("\0\xff", 2));
        QCOMPARE(restarted.get("gone"), std::string());
        QCOMPARE(restarted.get("never"), std::string());
    }

    void cookiesFromManyThreads()
    {
        {
            FreshCookieStore store;
            std::vector<std::thread> pool;
            for (int t = 0; t < 4; ++t) {
                pool.emplace_back([&store, t] {
                    for (int i = 0; i < 25; ++i) {
                        const std::string key = std::to_string(t) + "/" + std::to_string(i);
                        store.set(key, "v" + key);
                        store.get(key);
                    }
                });
            }
            for (std::thread &th : pool)
                th.join();
        }
        // A write that saved an older state over a newer one would show here as one of the 100
        // keys missing.
        FreshCookieStore restarted;
        for (int t = 0; t < 4; ++t) {
            for (int i = 0; i < 25; ++i) {
                const std::string key = std::to_string(t) + "/" + std::to_string(i);
                QCOMPARE(restarted.get(key), "v" + key);
            }
        }
        // The pattern also matches a temporary file left next to the real one by a write.
        const QStringList left = QDir(QFileInfo(cookiePath()).absolutePath())
                                     .entryList({ QStringLiteral("cookie.data*") });
        QCOMPARE(left, QStringList { QStringLiteral("cookie.data") });
    }

    void damagedCookieFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("loaded"); // keys found, in the order "sid", "a", "b"
        QTest::addColumn<QString>("warning");
        const QByteArray a = record("a", "1", 0x69075329u);
        const QByteArray b = record("b", "22", 0x63d06346u);
        QByteArray flipped = a;
        // Offset 9 is the value: eight length bytes, then the one-byte key. The checksum still
        // belongs to the value "1".
        flipped[9] = '2';
        QByteArray huge = b;
        // This replaces the value length. The pair starts at offset 23, and 0xfffffff0 + 23 wraps
        // to 7 in 32 bits, so a bounds check summing in that width would accept it.
        qToBigEndian<quint32>(0xfffffff0u, huge.data() + 4);
        QTest::newRow("sound") << s_header + s_sid + a + b << QByteArray("sid a b") << QString();
        QTest::newRow("only the header") << s_header << QByteArray() << QString();
        // Ten of the pair's 15 bytes remain: both lengths, the key and half the value. The sound
        // pairs before the cut must still load.
        QTest::newRow("cut in the last pair")
            << s_header + s_sid + a + b.left(10) << QByteArray("sid a") << "damaged";
        QTest::newRow("cut in a length")
            << s_header + s_sid + a.left(6) << QByteArray("sid") << "damaged";
        // The lengths are intact, so the loader can step over the bad pair and still find "b".
        QTest::newRow("a changed byte")
            << s_header + s_sid + flipped + b << QByteArray("sid b") << "damaged";
        QTest::newRow("a length past the end")
            << s_header + s_sid + huge << QByteArray("sid") << "damaged";
        // The pair behind the header is sound, yet nothing may be loaded from a version the loader
        // does not know.
        QTest::newRow("another version")
            << QByteArray("NVCK\x02") + s_sid << QByteArray() << "unknown format";
        QTest::newRow("another magic")
            << QByteArray("XXXX\x01") + s_sid << QByteArray() << "unknown format";
        // What every earlier version leaves after a set(): no warning.
        QTest::newRow("empty file, as earlier versions leave it")
            << QByteArray() << QByteArray() << QString();
        QTest::newRow("header cut") << QByteArray("NVC") << QByteArray() << "unknown format";
    }
    void damagedCookieFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, loaded);
        QFETCH(QString, warning);
        writeCookieFile(content);
        // The capture has to exist before the store. The log is checked ahead of the first get(),
        // so loading and its warning must happen during construction.
        NuvTest::LogCapture log("nuv.store", QtWarningMsg);
        FreshCookieStore store;
        if (warning.isEmpty()) {
            QVERIFY2(log.lines().isEmpty(), qPrintable(log.joined()));
        } else {
            QCOMPARE(log.lines().size(), 1);
            QVERIFY2(log.contains(warning), qPrintable(log.joined()));
        }
        QByteArray found;
        for (const char *key : { "sid", "a", "b" }) {
            if (!store.get(key).empty())
                found += (found.isEmpty() ? "" : " ") + QByteArray(key);
        }
        QCOMPARE(found, loaded);
        if (loaded.contains("sid"))
            QCOMPARE(store.get("sid"), std::string("abc"));
        if (loaded.contains("b"))
            QCOMPARE(store.get("b"), std::string("22"));
    }

    // Loading a small file must cost about its size, not the 64 MiB that
    // the loader accepts at most: under an address-space limit far below
    // that, the load still succeeds.
    void smallFileLoadsInLittleMemory()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves terabytes of address space");
#else
        writeCookieFile(s_header + s_sid);
        QFile statm(QStringLiteral("/proc/self/statm"));
        QVERIFY(statm.open(QIODevice::ReadOnly));
        // The first field of statm is the total size of the address space in pages.
        const qint64 pages = statm.readAll().split(' ').value(0).toLongLong();
        QVERIFY(pages > 0);
        rlimit old {};
        QCOMPARE(::getrlimit(RLIMIT_AS, &old), 0);
        rlimit tight = old;
        // The room left is 32 MiB above current use, so a 64 MiB buffer cannot be allocated. Only
        // the soft limit is lowered, which lets an unprivileged process raise it again.
        tight.rlim_cur = rlim_t(pages * ::sysconf(_SC_PAGESIZE) + 32 * 1024 * 1024);
        QCOMPARE(::setrlimit(RLIMIT_AS, &tight), 0);
        std::string value;
        // Inside the limit the result is only recorded. The old limit is restored on both paths
        // before QCOMPARE can return from the test, otherwise later tests would run under the
        // tight one.
        try {
            FreshCookieStore store;
            value = store.get("sid");
        } catch (...) {
            value = "out of memory";
        }
        ::setrlimit(RLIMIT_AS, &old);
        QCOMPARE(value, std::string("abc"));
#endif
    }

    void unwritableCookieFile()
    {
        // A directory in the file's place can be neither read nor written as a file, even by root,
        // whom permission bits would not stop.
        QVERIFY(QDir().mkpath(cookiePath()));
        {
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^cannot read the cookie file")));
            FreshCookieStore store;
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^cannot write the cookie file")));
            // The failed write must not cost the value: it stays readable for the life of this
            // store.
            store.set("sid", "kept in memory");
            QCOMPARE(store.get("sid"), std::string("kept in memory"));
        }
        // QFile::remove() in init() does not delete a directory, so it would stay in the way of
        // later tests.
        QVERIFY(QDir(cookiePath()).removeRecursively());
    }
};

NUV_TEST_MAIN_CORE(TestStores)
#include "tst_stores.moc"
