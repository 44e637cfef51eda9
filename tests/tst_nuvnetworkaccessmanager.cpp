// SPDX-License-Identifier: MIT
// The network access manager against real servers on 127.0.0.1: the
// User-Agent that arrives, the per-user disk cache and its clear, the
// TLS-error policy, redirects and the HTTP version.
#include "logcapture.h"
#include "nuvtestmain.h"
#include "testcert.h"
#include "testhttpserver.h"

#include <NuvNetworkAccessManager.h>
#include <nuvsettings.h>
#include <nuvutils.h>

#include <QDateTime>
#include <QDirIterator>
#include <QLoggingCategory>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThreadPool>

#include <algorithm>
#include <memory>

// Drives the network manager against servers on the loopback address and checks both sides of a
// request: what the reply shows and what the server received or negotiated. Tolerated TLS errors,
// the cache user, the clean-up delay and the clear-cache settings are static or shared, not held
// by one manager, so a test sets up the folder state before it builds its manager, and cleanup()
// puts the shared state back after each row. Stale cache folders are removed on the global thread
// pool, so folder tests wait for that pool before they look at the disk. Two small TLS servers
// here cover what the shared test server is not used for: swapping certificates on one port and
// recording the ALPN choice.
Q_DECLARE_METATYPE(QSet<int>)

namespace {

QString cacheRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

// Gives an empty string when the manager has no QNetworkDiskCache, so a missing cache shows up as
// a failed comparison and not as a null dereference.
QString cacheDirectoryOf(QNetworkAccessManager &manager)
{
    // The disk cache reports its folder with a trailing slash.
    auto *cache = qobject_cast<QNetworkDiskCache *>(manager.cache());
    QString dir = cache ? cache->cacheDirectory() : QString();
    if (dir.endsWith(QLatin1Char('/')))
        dir.chop(1);
    return dir;
}

// Writes the three settings that decide the cache folder: whose cache was cleared, whether a new
// dated folder is due, and the name recorded last. Call it before the manager is built, because
// the folder is chosen by then.
void setClearState(quint64 clearUid, bool flag, const QString &name)
{
    NuvSettings *settings = NuvSettings::instance(QString());
    settings->setClearCacheUserId(clearUid);
    settings->setNewCacheFolder(flag);
    settings->setCacheFolderName(name);
}

// Hidden and system entries are included so that a leftover dot file or a dangling link still
// counts as an entry. A folder that does not exist gives an empty list.
QStringList entriesOf(const QString &folder)
{
    QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// Creates the parent folders first and replaces an existing file. The result of mkpath is not
// needed: without the folder, open fails and the function returns false.
bool writeFile(const QString &path, const QByteArray &bytes = "x")
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A TLS server on one fixed port whose certificate can change between
// connections. It answers every request with "ok" and closes the
// connection, so each request of a client meets the current certificate.
class SwitchingTlsServer : public QTcpServer {
public:
    // Read once per connection, in incomingConnection. Assigning a new certificate and key
    // therefore changes the next handshake and leaves open connections as they are.
    QSslCertificate certificate;
    QSslKey key;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        // Until the socket has taken the descriptor no signal is connected, so deleteLater on
        // disconnect would not happen and the socket is deleted here.
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(certificate);
        socket->setPrivateKey(key);
        // The request head may arrive in several pieces. The lambda holds this buffer by shared
        // pointer, so it grows from one readyRead to the next and goes away with the connection
        // when the socket is destroyed.
        auto received = QSharedPointer<QByteArray>::create();
        connect(socket, &QSslSocket::readyRead, socket, [socket, received] {
            *received += socket->readAll();
            // An empty line ends the request head. The tests send only GET requests, so no body
            // follows that would have to be read.
            if (!received->contains("\r\n\r\n"))
                return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            // Closing waits until the pending answer is written; the disconnected signal then
            // frees the socket.
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        // Must come after the certificate and key are set, since the handshake uses them. From
        // here on readyRead delivers decrypted bytes only.
        socket->startServerEncryption();
    }
};

// A TLS server that offers HTTP/2 and HTTP/1.1 (ALPN) and notes the
// protocol each connection chose. It answers in HTTP/1.1 and closes: only
// the choice matters here.
class AlpnTlsServer : public QTcpServer {
public:
    // One entry per completed handshake, in order. A handshake that fails never emits encrypted
    // and so leaves no entry.
    QList<QByteArray> negotiated;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        const NuvTest::TestCertificate &cert = NuvTest::TestCertificate::localhost();
        QSslConfiguration config = socket->sslConfiguration();
        config.setLocalCertificate(cert.certificate());
        config.setPrivateKey(cert.key());
        // HTTP/2 can only be chosen if the client offers it too, which is what makes the
        // negotiated protocol show whether the manager asked for it.
        config.setAllowedNextProtocols(
            { QSslConfiguration::ALPNProtocolHTTP2, QSslConfiguration::NextProtocolHttp1_1 });
        socket->setSslConfiguration(config);
        // The negotiated protocol is known only once the handshake is over, so it is read when
        // encrypted fires and not when the socket is set up.
        connect(socket, &QSslSocket::encrypted, this, [this, socket] {
            negotiated.append(socket->sslConfiguration().nextNegotiatedProtocol());
        });
        connect(socket, &QSslSocket::readyRead, socket, [socket] {
            // What was sent is thrown away without looking for the end of a request head, because
            // an HTTP/2 client sends binary frames here.
            socket->readAll();
            socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
            socket->disconnectFromHost();
        });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }
};

// Takes a copy, so the caller's list keeps its order. The order in which TLS errors are reported
// is not part of the checks; expected lists are written in ascending code order to match.
QList<int> sorted(QList<int> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

} // namespace

// One HTTP server object serves the tests in turn: a test that needs it starts it, and cleanup()
// stops it. Tests that need special TLS behaviour create a server of their own.
class TestNuvNetworkAccessManager : public QObject {
    Q_OBJECT

    NuvTest::TestHttpServer m_server;

private slots:
    void initTestCase()
    {
        // The version becomes part of the token nuvtest/3.4.5 that the User-Agent rows expect.
        QCoreApplication::setApplicationVersion(QStringLiteral("3.4.5"));
        NuvNetworkAccessManager::setStaleCacheCleanupDelay(0);
    }

    // Runs after each test function and each data row, also after a failed one, so a test may
    // return early without restoring anything.
    void cleanup()
    {
        m_server.stop();
        // A folder clean-up still running would otherwise work on the disk while the next test
        // sets up its folders and settings.
        QThreadPool::globalInstance()->waitForDone();
        NuvNetworkAccessManager::setToleratedSslErrors({});
        NuvNetworkAccessManager::setStaleCacheCleanupDelay(0);
        NuvNetworkAccessManager::setCacheFolderForUid(0);
        // The clear-cache user 1 differs from the cache user 0 set above, so a test that sets
        // neither gets the plain folder of user 0.
        setClearState(1, false, QString());
    }

    void userAgentArrives_data()
    {
        // The suffix names the Qt version the test was compiled against and is expected at the end
        // of the header in each row.
        const QString qnam = QStringLiteral(" QNAM/") + QLatin1String(QT_VERSION_STR);
        QTest::addColumn<QByteArray>("given"); // empty: no header
        QTest::addColumn<QString>("arrives");
        // The default text comes from the same helper the library offers, so these rows check how
        // the header is put together and not the wording of that text.
        QTest::newRow("no header") << QByteArray() << NuvUtils::convertUserAgent(QString()) + qnam;
        // The app token inside the given text is replaced by the default text: "Mozilla/5.0
        // nuvtest/3.4.5" arrives as "Mozilla/5.0 ", the default text, then the suffix.
        QTest::newRow("browser text with the app token")
            << QByteArray("Mozilla/5.0 nuvtest/3.4.5")
            << QStringLiteral("Mozilla/5.0 ") + NuvUtils::convertUserAgent(QString()) + qnam;
        // Without the token the given text stays whole and the token is appended: "curl/8" arrives
        // as "curl/8 nuvtest/3.4.5" and the suffix.
        QTest::newRow("text without the app token")
            << QByteArray("curl/8") << QStringLiteral("curl/8 nuvtest/3.4.5") + qnam;
    }

    void userAgentArrives()
    {
        QFETCH(QByteArray, given);
        QFETCH(QString, arrives);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(NuvTest::HttpReply::ok("hi"));
        NuvNetworkAccessManager manager;
        QNetworkRequest request(m_server.url(QStringLiteral("/ua")));
        if (!given.isEmpty())
            request.setHeader(QNetworkRequest::UserAgentHeader, given);
        // The caller owns the reply. Declared after the manager, it is destroyed before it, which
        // matters because the manager is also its parent.
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(QString::fromUtf8(m_server.lastRequest().header("User-Agent")), arrives);
    }

    // The request trace (debug) names the URL but never a password in it.
    void requestTraceHidesPassword()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(NuvTest::HttpReply::ok("hi"));
        // Capturing starts before the manager exists, so lines logged while it is built are
        // checked as well.
        NuvTest::LogCapture log("nuv.network", QtDebugMsg);
        QUrl url = m_server.url(QStringLiteral("/trace?q=1"));
        url.setUserName(QStringLiteral("user"));
        url.setPassword(QStringLiteral("hunter2pass"));
        {
            // The inner block ends the reply and the manager before the log is read, so whatever
            // they log on destruction is covered too.
            NuvNetworkAccessManager manager;
            std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
            QTRY_VERIFY(reply->isFinished());
        }
        const QStringList lines = log.texts();
        // The trace must still be useful: host, port, path and query stay, and only the user info
        // is cut out.
        QVERIFY2(lines.contains(QStringLiteral("url: ") + url.toString(QUrl::RemoveUserInfo)),
            qPrintable(log.joined()));
        // Checks the whole captured log, not just the trace line. The second check catches a URL
        // that lost its password but kept the user name.
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(QLatin1String("hunter2pass")), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("user@")), qPrintable(line));
        }
    }

    void cacheFolder_data()
    {
        QTest::addColumn<quint64>("clearUid");
        QTest::addColumn<quint64>("uid");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // below the cache root; "<new>": a dated folder
        QTest::addColumn<bool>("flagAfter");
        QTest::addColumn<QString>("nameAfter");
        const QString stamp = QStringLiteral("20240101090000");
        QTest::newRow("defaults: uid never set") << quint64(1) << quint64(0) << false << QString()
                                                 << QStringLiteral("/0") << false << QString();
        // The clear belongs to user 5, so user 6 gets its plain folder, and the raised flag and
        // the recorded name must survive for user 5 to use later.
        QTest::newRow("other user ignores flag and name")
            << quint64(5) << quint64(6) << true << stamp << QStringLiteral("/6") << true << stamp;
        QTest::newRow("clear-cache user, no name") << quint64(5) << quint64(5) << false << QString()
                                                   << QStringLiteral("/5") << false << QString();
        QTest::newRow("clear-cache user, recorded name")
            << quint64(5) << quint64(5) << false << stamp << QStringLiteral("/5/") + stamp << false
            << stamp;
        // The flag wins over the recorded name: the old stamp is replaced by a new one and the
        // flag is lowered, so the next manager does not start yet another folder.
        QTest::newRow("clear-cache user, flag raised: new dated folder")
            << quint64(5) << quint64(5) << true << stamp << QStringLiteral("<new>") << false
            << QStringLiteral("<new>");
        // 2^64 - 1 is the largest quint64; formatting it through a signed type would name the
        // folder -1.
        QTest::newRow("largest uid")
            << quint64(18446744073709551615ULL) << quint64(18446744073709551615ULL) << false
            << QString() << QStringLiteral("/18446744073709551615") << false << QString();
    }

    void cacheFolder()
    {
        QFETCH(quint64, clearUid);
        QFETCH(quint64, uid);
        QFETCH(bool, flag);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QFETCH(bool, flagAfter);
        QFETCH(QString, nameAfter);
        setClearState(clearUid, flag, name);
        NuvNetworkAccessManager::setCacheFolderForUid(uid);

        // The moments before and after construction bracket the folder's stamp. All three have 14
        // digits from year down to second, so comparing them as strings compares times:
        // "20240101090000" sorts before "20240101090001".
        const QString before
            = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        NuvNetworkAccessManager manager;
        const QString after
            = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
        const QString dir = cacheDirectoryOf(manager);
        NuvSettings *settings = NuvSettings::instance(QString());
        if (expected == QLatin1String("<new>")) {
            const QString prefix
                = cacheRoot() + QLatin1Char('/') + QString::number(uid) + QLatin1Char('/');
            QVERIFY2(dir.startsWith(prefix), qPrintable(dir));
            const QString made = dir.mid(prefix.size());
            QVERIFY2(made >= before && made <= after, qPrintable(made));
            // The new name must also be recorded, or the next manager could not find the folder
            // again. The nameAfter column is only a marker in this case.
            QCOMPARE(settings->getCacheFolderName(), made);
        } else {
            QCOMPARE(dir, cacheRoot() + expected);
            QCOMPARE(settings->getCacheFolderName(), nameAfter);
        }
        QCOMPARE(settings->isNeedNewCacheFolder(), flagAfter);
        // 512 << 20 is 536870912 bytes, that is 512 MiB. The second check makes sure the limit
        // reached the cache object itself.
        QCOMPARE(NuvNetworkAccessManager::getMaximumCacheSize(), qint64(512) << 20);
        QCOMPARE(qobject_cast<QNetworkDiskCache *>(manager.cache())->maximumCacheSize(),
            qint64(512) << 20);
    }

    // After a clear only the new dated folder stays; what a link points to
    // is not touched; a second manager keeps the same folder.
    void clearRemovesStaleFoldersLater()
    {
        const quint64 uid = 9;
        const QString user = cacheRoot() + QStringLiteral("/9");
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath(QStringLiteral("keep.txt"))));
        // The leftovers cover different shapes: cache data directly in the user's folder, an older
        // dated folder, a loose file and a link to a folder elsewhere.
        QVERIFY(writeFile(user + QStringLiteral("/data8/f/abc.d")));
        QVERIFY(writeFile(user + QStringLiteral("/20230101000000/data8/x")));
        QVERIFY(writeFile(user + QStringLiteral("/loose-file")));
        // Following this link while deleting would remove keep.txt in the outside folder; only the
        // link itself may go.
        QVERIFY(QFile::link(outside.path(), user + QStringLiteral("/link")));
        setClearState(uid, true, QString());
        NuvNetworkAccessManager::setCacheFolderForUid(uid);
        // Has to be set before the first manager is built, since building it schedules the
        // clean-up.
        NuvNetworkAccessManager::setStaleCacheCleanupDelay(1000);

        NuvNetworkAccessManager first;
        // The last path component is the stamp. It relies on the helper having cut the trailing
        // slash, as QFileInfo gives an empty file name for a path that ends in one.
        const QString dated = QFileInfo(cacheDirectoryOf(first)).fileName();
        // The delay lets managers still using the old folder finish.
        QVERIFY(QFile::exists(user + QStringLiteral("/loose-file")));
        // By now the flag is lowered and the name recorded, so this manager takes the folder from
        // the settings and does not make a new one.
        NuvNetworkAccessManager second;
        QCOMPARE(cacheDirectoryOf(second), cacheDirectoryOf(first));

        // Blocks until the delayed job has run; checking the folder earlier would still find the
        // old entries.
        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(entriesOf(user), QStringList { dated });
        QVERIFY(QFile::exists(outside.filePath(QStringLiteral("keep.txt"))));
    }

    void diskCacheAnswersRepeat()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // With max-age=600 the answer stays fresh for ten minutes, so the repeat may be served
        // without asking the server at all.
        m_server.setReply("/cached",
            NuvTest::HttpReply::ok("cached body").withHeader("Cache-Control", "max-age=600"));
        NuvNetworkAccessManager::setCacheFolderForUid(77);
        NuvNetworkAccessManager manager;
        const QString folder = cacheDirectoryOf(manager);
        QCOMPARE(folder, cacheRoot() + QStringLiteral("/77"));
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<QNetworkReply> reply(
                manager.get(QNetworkRequest(m_server.url(QStringLiteral("/cached")))));
            QTRY_VERIFY(reply->isFinished());
            QCOMPARE(reply->readAll(), QByteArray("cached body"));
            // The first round has to come from the network and the second from the cache.
            QCOMPARE(
                reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool(), i == 1);
        }
        // Two replies but one request: the repeat was not even a revalidation.
        QCOMPARE(m_server.requestCount(), 1);
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
    }

    void tlsPolicy_data()
    {
        QTest::addColumn<bool>("otherHost");
        QTest::addColumn<QSet<int>>("tolerated");
        QTest::addColumn<QList<int>>("signalled"); // empty: the reply succeeds
        // Kept as plain ints because the sets and lists of codes hold ints. The signalled lists
        // below must be in ascending order, as the test sorts what it receives before comparing.
        const int selfSigned = QSslError::SelfSignedCertificate;
        const int mismatch = QSslError::HostNameMismatch;
        QTest::newRow("self-signed, nothing tolerated")
            << false << QSet<int> {} << QList<int> { selfSigned };
        QTest::newRow("self-signed tolerated")
            << false << QSet<int> { selfSigned } << QList<int> {};
        QTest::newRow("only another code tolerated")
            << false << QSet<int> { mismatch } << QList<int> { selfSigned };
        QTest::newRow("two errors, nothing tolerated")
            << true << QSet<int> {} << QList<int> { selfSigned, mismatch };
        // Tolerating one error does not let the connection through while another remains, and only
        // the remaining one is reported.
        QTest::newRow("two errors, one tolerated: the other is signalled")
            << true << QSet<int> { selfSigned } << QList<int> { mismatch };
        QTest::newRow("two errors, both tolerated")
            << true << QSet<int> { selfSigned, mismatch } << QList<int> {};
    }

    void tlsPolicy()
    {
        QFETCH(bool, otherHost);
        QFETCH(QSet<int>, tolerated);
        QFETCH(QList<int>, signalled);
        const NuvTest::TestCertificate &cert = otherHost ? NuvTest::TestCertificate::otherHost()
                                                         : NuvTest::TestCertificate::localhost();
        QVERIFY2(cert.isValid(), qPrintable(cert.errorString()));
        QVERIFY2(m_server.startTls(cert), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(NuvTest::HttpReply::ok("secret page"));
        NuvNetworkAccessManager::setToleratedSslErrors(tolerated);

        // A fresh manager: one that once ignored errors reuses its connection.
        NuvNetworkAccessManager manager;
        QSignalSpy spy(&manager, &NuvNetworkAccessManager::signalSslErrors);
        // Must be registered before the request runs. It also works as a check, since QTest fails
        // the test if the announced warning never comes.
        if (!signalled.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, "contains unexpected ssl errors");
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(m_server.url(QStringLiteral("/tls")))));
        QTRY_VERIFY(reply->isFinished());
        if (signalled.isEmpty()) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("secret page"));
            QCOMPARE(spy.count(), 0);
        } else {
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
            // No request reached the server, so nothing of it was sent over the refused
            // connection.
            QCOMPARE(m_server.requestCount(), 0);
            // All refused codes of one handshake come in a single signal, as one list.
            QCOMPARE(spy.count(), 1);
            QCOMPARE(sorted(spy.at(0).at(0).value<QList<int>>()), signalled);
        }
    }

    // A tolerated error once ignored must not let a later certificate of the
    // same host and port pass: every new certificate is checked again.
    void toleratedErrorStaysWithItsCertificate()
    {
        const NuvTest::TestCertificate &first = NuvTest::TestCertificate::localhost();
        const NuvTest::TestCertificate &second = NuvTest::TestCertificate::otherHost();
        QVERIFY2(first.isValid(), qPrintable(first.errorString()));
        QVERIFY2(second.isValid(), qPrintable(second.errorString()));
        SwitchingTlsServer server;
        server.certificate = first.certificate();
        server.key = first.key();
        // Port 0 lets the system pick a free port. The server then keeps it for all steps, so the
        // client sees the same host and port with a changed certificate.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        const QUrl url(QStringLiteral("https://127.0.0.1:%1/x").arg(server.serverPort()));

        // One manager serves all steps on purpose: what it might remember from the tolerated first
        // connection is what the later steps test.
        NuvNetworkAccessManager manager;
        QSignalSpy spy(&manager, &NuvNetworkAccessManager::signalSslErrors);
        NuvNetworkAccessManager::setToleratedSslErrors({ QSslError::SelfSignedCertificate });
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("ok"));

        struct Step {
            QSet<int> tolerated;
            const NuvTest::TestCertificate *certificate;
        };
        // Another certificate, nothing tolerated any more; then another
        // certificate whose self-signed error alone would still be tolerated.
        const Step steps[] = { { {}, &second }, { { QSslError::SelfSignedCertificate }, &second } };
        for (const Step &step : steps) {
            NuvNetworkAccessManager::setToleratedSslErrors(step.tolerated);
            server.certificate = step.certificate->certificate();
            server.key = step.certificate->key();
            // The spy outlives the steps, so without this the count of 1 below would only hold for
            // the first step.
            spy.clear();
            QTest::ignoreMessage(QtWarningMsg, "contains unexpected ssl errors");
            reply.reset(manager.get(QNetworkRequest(url)));
            QTRY_VERIFY(reply->isFinished());
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
            QCOMPARE(spy.count(), 1);
            // Only the mismatch is common to both steps; in the first one the self-signed error is
            // no longer tolerated, so an exact list would differ between them.
            QVERIFY(spy.at(0).at(0).value<QList<int>>().contains(QSslError::HostNameMismatch));
        }
    }

    // A line break in the User-Agent text would put the rest on the wire
    // as headers of their own.
    void userAgentWithALineBreakIsRefused()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setDefaultReply(NuvTest::HttpReply::ok("hi"));
        NuvTest::LogCapture log("nuv.network", QtWarningMsg);
        NuvNetworkAccessManager manager;
        QNetworkRequest request(m_server.url(QStringLiteral("/ua")));
        request.setRawHeader("User-Agent", "evil\r\nX-Smuggled: 1");
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QTRY_VERIFY(reply->isFinished());
        // Only the header text is refused. The request itself still goes out, once, with a
        // User-Agent that has nothing of the given text.
        QCOMPARE(m_server.requestCount(), 1);
        const NuvTest::HttpRequestRecord r = m_server.lastRequest();
        QVERIFY(!r.hasHeader("X-Smuggled"));
        QVERIFY(!r.header("User-Agent").contains("evil"));
        QVERIFY2(log.contains(QStringLiteral("User-Agent refused")), qPrintable(log.joined()));
    }

    // A second clear before the first clean-up ran: the first job must
    // not delete the folder that the second made current.
    void cleanupKeepsTheCurrentFolder()
    {
        const quint64 uid = 12;
        const QString user = cacheRoot() + QStringLiteral("/12");
        NuvNetworkAccessManager::setCacheFolderForUid(uid);
        // The delay has to outlast the wait for the next second below; otherwise the first
        // clean-up would run before there is a second folder to protect.
        NuvNetworkAccessManager::setStaleCacheCleanupDelay(1100);
        setClearState(uid, true, QString());
        // Asking for the directory is enough to make the dated folder and use up the flag; no
        // manager is needed.
        const QString first = NuvNetworkAccessManager::getCacheDirectory();
        // The dated folders are named by the second.
        QTRY_VERIFY(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"))
            != QFileInfo(first).fileName());
        // Only the flag is raised again. The recorded name still points to the first folder and
        // must give way to a new one.
        NuvSettings::instance(QString())->setNewCacheFolder(true);
        std::unique_ptr<NuvNetworkAccessManager> manager(new NuvNetworkAccessManager);
        const QString second = cacheDirectoryOf(*manager);
        QVERIFY(second != first);
        // This file stands for cache data in use, while the one in the first folder proves that a
        // folder with content is removed.
        QVERIFY(writeFile(second + QStringLiteral("/in-use")));
        QVERIFY(writeFile(first + QStringLiteral("/old")));

        QThreadPool::globalInstance()->waitForDone();
        QCOMPARE(entriesOf(user), QStringList { QFileInfo(second).fileName() });
        QVERIFY(QFile::exists(second + QStringLiteral("/in-use")));
    }

    // A redirect is the caller's to follow: the reply finishes with the 3xx
    // and its target, and the target is never requested.
    void redirectsReachTheCaller_data()
    {
        QTest::addColumn<int>("code");
        // The temporary text lives until the end of the statement, and newRow keeps its own copy
        // of the name.
        for (int code : { 301, 302, 303, 307, 308 })
            QTest::newRow(QByteArray::number(code).constData()) << code;
    }

    void redirectsReachTheCaller()
    {
        QFETCH(int, code);
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        m_server.setReply("/from", NuvTest::HttpReply::redirect(code, "/to"));
        m_server.setReply("/to", NuvTest::HttpReply::ok("moved here"));
        NuvNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(m_server.url(QStringLiteral("/from")))));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), code);
        QCOMPARE(reply->url(), m_server.url(QStringLiteral("/from")));
        // The target is reported as the server sent it, here a relative URL, so a caller that
        // follows it has to resolve it against the reply's URL.
        QCOMPARE(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl(),
            QUrl(QStringLiteral("/to")));
        QCOMPARE(m_server.requestCount(), 1);
    }

    // HTTP/2 only for a request that asks for it, whichever Qt's default.
    void http2OnlyWhenAsked_data()
    {
        // An unset attribute is a case of its own beside false, since Qt then falls back on its
        // default, which differs between Qt 5 and Qt 6.
        QTest::addColumn<QVariant>("allowed"); // invalid: not set
        QTest::addColumn<bool>("h2");
        QTest::newRow("not set") << QVariant() << false;
        QTest::newRow("refused") << QVariant(false) << false;
        QTest::newRow("asked for") << QVariant(true) << true;
    }

    void http2OnlyWhenAsked()
    {
        QFETCH(QVariant, allowed);
        QFETCH(bool, h2);
        QVERIFY(NuvTest::TestCertificate::localhost().isValid());
        AlpnTlsServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        NuvNetworkAccessManager::setToleratedSslErrors({ QSslError::SelfSignedCertificate });
        NuvNetworkAccessManager manager;
        QNetworkRequest request(
            QUrl(QStringLiteral("https://localhost:%1/alpn").arg(server.serverPort())));
        if (allowed.isValid())
            request.setAttribute(QNetworkRequest::Http2AllowedAttribute, allowed);
        // The server's HTTP/1.1 answer ends an HTTP/2 stream with an error.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.network.http2.warning=false"));
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QTRY_VERIFY(reply->isFinished());
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(server.negotiated.size(), 1);
        // The choice is judged by the handshake alone, as the reply cannot succeed over HTTP/2
        // with this server's HTTP/1.1 answer.
        QCOMPARE(server.negotiated.at(0) == QSslConfiguration::ALPNProtocolHTTP2, h2);
        if (!h2)
            QCOMPARE(reply->readAll(), QByteArray("ok"));
    }

    void repeatedCodeSignalledOnce()
    {
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        NuvNetworkAccessManager manager;
        // A plain HTTP request, needed only because the signal below takes a live reply as its
        // argument.
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(m_server.url(QStringLiteral("/x")))));
        QSignalSpy spy(&manager, &NuvNetworkAccessManager::signalSslErrors);
        const QSslError selfSigned(QSslError::SelfSignedCertificate);
        const QSslError expired(QSslError::CertificateExpired);
        NuvNetworkAccessManager::setToleratedSslErrors({ QSslError::HostNameMismatch });
        QTest::ignoreMessage(QtWarningMsg, "contains unexpected ssl errors");
        // Emitted by hand to get a repeated code. Of the four errors the mismatch is tolerated and
        // the second self-signed one is a repeat, which leaves expired and self-signed.
        emit manager.sslErrors(reply.get(),
            { selfSigned, expired, selfSigned, QSslError(QSslError::HostNameMismatch) });
        // Checked without returning to the event loop, so the manager has to handle the errors
        // directly within the emit.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(sorted(spy.at(0).at(0).value<QList<int>>()),
            (QList<int> { QSslError::CertificateExpired, QSslError::SelfSignedCertificate }));
        // Lets the real request end before the reply and the manager are destroyed and the server
        // is stopped.
        QTRY_VERIFY(reply->isFinished());
    }
};

NUV_TEST_MAIN_CORE(TestNuvNetworkAccessManager)
#include "tst_nuvnetworkaccessmanager.moc"
