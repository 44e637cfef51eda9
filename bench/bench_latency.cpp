// SPDX-License-Identifier: MIT
//
// Requests at internet latency: nginx over HTTPS (the tests' certificate,
// trusted as a private CA) behind a small proxy on 127.0.0.1 that delays
// every chunk by a fixed time in each direction, keeping the order. Rows:
//   bare   a bare QNetworkAccessManager, kept alive (the peer),
//   kept   HttpClient with a supplied long-lived NuvNetworkAccessManager,
//   reuse  HttpClient without a manager, HttpClient::setReuseConnections on,
//   fresh  HttpClient without a manager (one manager per request),
// each at every delay asked for, printed as the median ms per request and
// as the ratio against the bare manager of the same delay.
//
//     bench_latency [--delays 0,25] [--rounds N] [--batch N]   (delays per direction, ms)
//
// The proxy runs on a thread of its own, so the measured event loop does
// not carry its work; it ends with the program.
#include "benchutil.h"
#include "nginxserver.h"
#include "nuvtestmain.h"
#include "testcert.h"

#include <HttpClient.h>
#include <NuvNetworkAccessManager.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QQueue>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// One direction of a proxied connection: what was read from one socket,
// written to the other once its delay is over, in order.
class DelayedPipe : public QObject {
public:
    DelayedPipe(QTcpSocket *from, QTcpSocket *to, int delayMs, QObject *parent)
        : QObject(parent)
        , m_from(from)
        , m_to(to)
        , m_delayMs(delayMs)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        m_clock.start();
        connect(&m_timer, &QTimer::timeout, this, [this] { flush(); });
        connect(from, &QIODevice::readyRead, this, [this] { take(); });
    }

    void take()
    {
        const QByteArray bytes = m_from->readAll();
        if (bytes.isEmpty())
            return;
        m_queue.enqueue({ m_clock.elapsed() + m_delayMs, bytes });
        flush();
    }

    // Writes every chunk that is due and waits for the next one.
    void flush()
    {
        const qint64 now = m_clock.elapsed();
        while (!m_queue.isEmpty() && m_queue.head().due <= now)
            m_to->write(m_queue.dequeue().bytes);
        if (!m_queue.isEmpty() && !m_timer.isActive())
            m_timer.start(int(m_queue.head().due - now));
        if (m_queue.isEmpty() && m_closeWhenDrained)
            m_to->disconnectFromHost();
    }

    // The source has closed: the other side follows once all is written.
    void closeWhenDrained()
    {
        take();
        m_closeWhenDrained = true;
        flush();
    }

private:
    struct Chunk {
        qint64 due;
        QByteArray bytes;
    };
    QTcpSocket *m_from;
    QTcpSocket *m_to;
    int m_delayMs;
    QTimer m_timer;
    QElapsedTimer m_clock;
    QQueue<Chunk> m_queue;
    bool m_closeWhenDrained = false;
};

class DelayProxy : public QTcpServer {
public:
    DelayProxy(quint16 upstreamPort, int delayMs)
        : m_upstreamPort(upstreamPort)
        , m_delayMs(delayMs)
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        auto *upstream = new QTcpSocket(client);
        client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        upstream->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto *up = new DelayedPipe(client, upstream, m_delayMs, client);
        auto *down = new DelayedPipe(upstream, client, m_delayMs, client);
        connect(client, &QAbstractSocket::disconnected, up, [up] { up->closeWhenDrained(); });
        connect(
            upstream, &QAbstractSocket::disconnected, down, [down] { down->closeWhenDrained(); });
        // The client's socket owns everything of this connection.
        connect(client, &QAbstractSocket::disconnected, client, [client, upstream] {
            if (upstream->state() == QAbstractSocket::UnconnectedState)
                client->deleteLater();
        });
        connect(upstream, &QAbstractSocket::disconnected, client, [client] {
            if (client->state() == QAbstractSocket::UnconnectedState)
                client->deleteLater();
        });
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

private:
    quint16 m_upstreamPort;
    int m_delayMs;
};

// A proxy on a thread of its own; stopped and joined by the destructor.
class ProxyThread {
public:
    ProxyThread(quint16 upstreamPort, int delayMs)
    {
        m_owner.moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            &m_owner,
            [this, upstreamPort, delayMs] {
                m_proxy = new DelayProxy(upstreamPort, delayMs);
                m_proxy->listen(QHostAddress::LocalHost, 0);
                m_port = m_proxy->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ProxyThread()
    {
        QMetaObject::invokeMethod(
            &m_owner, [this] { delete m_proxy; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }

private:
    QThread m_thread;
    // Carries the thread affinity for the calls above.
    QObject m_owner;
    DelayProxy *m_proxy = nullptr;
    quint16 m_port = 0;
};

bool runBare(QNetworkAccessManager &manager, const QUrl &url)
{
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty();
    reply->deleteLater();
    return ok;
}

bool runClient(const QUrl &url, QNetworkAccessManager *manager)
{
    HttpClient client(url.toString());
    if (manager)
        client.manager(manager);
    QEventLoop loop;
    bool ok = false;
    client.success([&ok](QSharedPointer<ResponsePod> r) { ok = r->content.errNo == 0; })
        .complete([&loop](QSharedPointer<ResponsePod>) { loop.quit(); });
    client.get();
    loop.exec();
    return ok;
}

struct Row {
    QByteArray name;
    int delayMs;
    std::function<bool()> request;
    std::vector<double> ms;
    double median() const { return NuvBench::median(ms); }
};

struct Options {
    QList<int> delays { 0, 25 };
    int rounds = 3;
    int batch = 10;
};

Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Requests per path through a delaying proxy in front of nginx over HTTPS."));
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("delays"),
        QStringLiteral("Delays per direction in ms, comma-separated (default 0,25)."),
        QStringLiteral("LIST") });
    parser.addOption({ QStringLiteral("rounds"),
        QStringLiteral("Rounds over the rows of a delay (default 3)."), QStringLiteral("N") });
    parser.addOption({ QStringLiteral("batch"),
        QStringLiteral("Requests of a row per round (default 10)."), QStringLiteral("N") });
    parser.process(app);
    Options options;
    if (parser.isSet(QStringLiteral("delays"))) {
        options.delays.clear();
        const QStringList parts = parser.value(QStringLiteral("delays")).split(QLatin1Char(','));
        for (const QString &part : parts)
            options.delays << qBound(0, part.toInt(), 1000);
    }
    if (parser.isSet(QStringLiteral("rounds")))
        options.rounds = qBound(1, parser.value(QStringLiteral("rounds")).toInt(), 10000);
    if (parser.isSet(QStringLiteral("batch")))
        options.batch = qBound(1, parser.value(QStringLiteral("batch")).toInt(), 10000);
    return options;
}

// This machine's OpenSSL configuration puts P-384 first in every client's
// groups, which costs a HelloRetryRequest (a round trip) per handshake with
// an X25519 server: measure with the library defaults instead.
void plainOpenSslConfig(QTemporaryFile &file)
{
    if (file.open()) {
        file.write("openssl_conf = nuv_bench\n[nuv_bench]\n");
        file.close();
        qputenv("OPENSSL_CONF", QFile::encodeName(file.fileName()));
    }
}

void trustTestCertificate()
{
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setCaCertificates(
        config.caCertificates() << NuvTest::TestCertificate::localhost().certificate());
    QSslConfiguration::setDefaultConfiguration(config);
}

void addRows(std::vector<Row> &rows, int delayMs, const QUrl &url, QNetworkAccessManager &bare,
    NuvNetworkAccessManager &kept)
{
    rows.push_back({ "bare   QNetworkAccessManager, kept alive", delayMs,
        [&bare, url] { return runBare(bare, url); }, {} });
    rows.push_back({ "kept   HttpClient, supplied NuvNetworkAccessManager", delayMs,
        [&kept, url] { return runClient(url, &kept); }, {} });
    rows.push_back({ "reuse  HttpClient without a manager, reuse switch on", delayMs,
        [url] {
            HttpClient::setReuseConnections(true);
            const bool ok = runClient(url, nullptr);
            HttpClient::setReuseConnections(false);
            return ok;
        },
        {} });
    rows.push_back({ "fresh  HttpClient without a manager", delayMs,
        [url] { return runClient(url, nullptr); }, {} });
}

// The rows of one delay in turns, a batch of requests each, so that drift
// of the machine hits them alike; a row's figure is the median of its
// requests, so what one row leaves running in the background (a released
// manager's threads closing) shows in one request of the next at most.
bool measure(std::vector<Row *> rows, const Options &options)
{
    for (Row *row : rows) { // warm-up: connections, TLS, first use
        for (int i = 0; i < 2; ++i) {
            if (!row->request()) {
                std::fprintf(stderr, "warm-up failed: %s\n", row->name.constData());
                return false;
            }
        }
    }
    for (int round = 0; round < options.rounds; ++round) {
        for (Row *row : rows) {
            for (int i = 0; i < options.batch; ++i) {
                QElapsedTimer t;
                t.start();
                if (!row->request()) {
                    std::fprintf(stderr, "request failed: %s\n", row->name.constData());
                    return false;
                }
                // Each row pays for its own releases.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                row->ms.push_back(t.nsecsElapsed() / 1e6);
            }
        }
    }
    return true;
}

void printRows(const std::vector<Row> &rows)
{
    for (size_t i = 0; i < rows.size(); i += 4) {
        const double peer = rows[i].median();
        std::printf("\n  delay %d ms per direction (round trip %d ms)\n", rows[i].delayMs,
            2 * rows[i].delayMs);
        for (size_t j = i; j < i + 4 && j < rows.size(); ++j) {
            std::printf("    %-54s %8.2f ms  %5.2fx bare\n", rows[j].name.constData(),
                rows[j].median(), peer > 0 ? rows[j].median() / peer : 0.0);
        }
    }
}

void printGoals(const std::vector<Row> &rows)
{
    for (size_t i = 0; i + 3 < rows.size(); i += 4) {
        const double ratio = rows[i + 2].median() / rows[i].median();
        if (rows[i].delayMs == 0) {
            std::printf("  loopback: reuse rate / bare rate %.2f (goal >= 0.90)\n", 1 / ratio);
        } else {
            std::printf("  RTT %d ms: reuse time / bare time %.2fx (goal <= 1.2x at 50 ms)\n",
                2 * rows[i].delayMs, ratio);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    NuvTest::isolateHome();
    QTemporaryFile openSslConfig;
    plainOpenSslConfig(openSslConfig);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_latency"));
    const Options options = parseOptions(app);

    if (!NuvTest::NginxServer::isInstalled()) {
        std::fprintf(stderr, "nginx is not installed\n");
        return 1;
    }
    NuvTest::NginxServer nginx;
    NuvTest::NginxServer::Options nginxOptions;
    nginxOptions.tls = true;
    if (!nginx.start(nginxOptions)) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(nginx.errorString()));
        return 1;
    }
    trustTestCertificate();

    std::vector<std::unique_ptr<ProxyThread>> proxies;
    std::vector<std::unique_ptr<QNetworkAccessManager>> bares;
    std::vector<std::unique_ptr<NuvNetworkAccessManager>> kepts;
    std::vector<Row> rows;
    rows.reserve(size_t(options.delays.size()) * 4);
    for (int delay : options.delays) {
        proxies.push_back(std::make_unique<ProxyThread>(nginx.port(), delay));
        QUrl url = nginx.url(NuvTest::NginxServer::jsonPath());
        url.setPort(proxies.back()->port());
        bares.push_back(std::make_unique<QNetworkAccessManager>());
        kepts.push_back(std::make_unique<NuvNetworkAccessManager>());
        addRows(rows, delay, url, *bares.back(), *kepts.back());
    }
    for (size_t i = 0; i < rows.size(); i += 4) {
        if (!measure({ &rows[i], &rows[i + 1], &rows[i + 2], &rows[i + 3] }, options))
            return 1;
    }
    std::printf("bench_latency: HTTPS GET of a small JSON reply from nginx through a delaying\n"
                "proxy on 127.0.0.1; median of %d requests per row, rows in turns of %d\n",
        options.rounds * options.batch, options.batch);
    printRows(rows);
    std::printf("\n");
    printGoals(rows);
    return 0;
}
