// SPDX-License-Identifier: MIT
//
// Sequential requests per second against nginx on 127.0.0.1 returning a
// small JSON envelope:
//   (a) HttpClient with a supplied manager,
//   (b) a bare QNetworkAccessManager doing the same requests (same URL,
//       headers and body, signature precomputed),
//   (c) HttpClient with its auto-created manager (one per request),
// for GET and for signed form POST, with the ratios a/b and c/b. Two more
// GET rows price the design's choices:
//   (d) a fresh bare QNetworkAccessManager per request (no cache): the cost
//       of one manager per request as such, the peer of (c),
//   (e) HttpClient with a supplied long-lived NuvNetworkAccessManager,
// and a cache-size axis runs (c) with 0, 1,000, 10,000 and 50,000 entries in
// the user's cache folder (filled through the manager's cache with distinct
// cacheable URLs), plus one row whose replies are cacheable and stored.
//
//     bench_httpclient [SECONDS_PER_GROUP [ROW_NAME_PART]]   (see --help)
//
// A few extra POST rows show where the time of a POST on a kept-alive
// connection goes (see the note printed at the end); the last two repeat
// (a) and (b) with TCP_NODELAY forced on the client's sockets, which leaves
// the work of client and manager without the delayed-ACK stall.
//
// Log lines (the signing code writes one per POST) go to a handler that
// drops them, as an application that logs to a file would pay for the
// formatting but not for a terminal.
#include "nginxserver.h"
#include "nuvtestmain.h"

#include <HttpClient.h>
#include <HttpClientHelper.h>
#include <NuvNetworkAccessManager.h>
#include <nuvutils.h>

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkReply>
#include <QTcpServer>
#include <QThreadPool>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#ifdef Q_OS_LINUX
#include <QDir>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

using Request = std::function<bool()>;

void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        std::abort();
    }
}

// Sets TCP_NODELAY on every socket of this process connected to @p port: a
// measuring aid only (Qt offers no way to ask for it), to take the delayed
// ACK out of the POST figures and leave the work of client and manager.
int forceNoDelay(quint16 port)
{
    int count = 0;
#ifdef Q_OS_LINUX
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd"))
                                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString &name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        if (!ok || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
            continue;
        quint16 peerPort = 0;
        if (peer.ss_family == AF_INET)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in *>(&peer)->sin_port);
        else if (peer.ss_family == AF_INET6)
            peerPort = ntohs(reinterpret_cast<const sockaddr_in6 *>(&peer)->sin6_port);
        if (peerPort != port)
            continue;
        const int one = 1;
        if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0)
            ++count;
    }
#else
    Q_UNUSED(port)
#endif
    return count;
}

// One HttpClient request, waited for with a local event loop.
bool runClient(const QString &url, QNetworkAccessManager *manager, bool post,
    const std::function<void(HttpClient &)> &extra = {})
{
    HttpClient client(url);
    if (manager)
        client.manager(manager);
    client.param(QStringLiteral("a"), 1).param(QStringLiteral("b"), QStringLiteral("two"));
    if (post)
        client.timeStamp(1700000000).uid(0);
    if (extra)
        extra(client);
    QEventLoop loop;
    bool ok = false;
    client.success([&ok](QSharedPointer<ResponsePod> r) { ok = r->content.errNo == 0; })
        .complete([&loop](QSharedPointer<ResponsePod>) { loop.quit(); });
    if (post)
        client.post();
    else
        client.get();
    loop.exec();
    return ok;
}

// The same exchange without HttpClient.
bool runBare(QNetworkAccessManager *manager, const QUrl &url, const QByteArray &body,
    const QList<QPair<QByteArray, QByteArray>> &headers, bool post)
{
    QNetworkRequest request(url);
    for (const auto &h : headers)
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = post ? manager->post(request, body) : manager->get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty();
    reply->deleteLater();
    return ok;
}

// Puts @p count entries under distinct cacheable URLs into the cache folder
// of user @p uid, through the library's manager.
bool fillCache(quint64 uid, int count)
{
    NuvNetworkAccessManager::setCacheFolderForUid(uid);
    NuvNetworkAccessManager manager;
    QAbstractNetworkCache *cache = manager.cache();
    const QByteArray body = NuvTest::NginxServer::jsonBody();
    for (int i = 0; i < count; ++i) {
        QNetworkCacheMetaData meta;
        meta.setUrl(QUrl(QStringLiteral("http://fill.invalid/api?n=%1").arg(i)));
        meta.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
        meta.setSaveToDisk(true);
        QIODevice *device = cache->prepare(meta);
        if (!device)
            return false;
        device->write(body);
        cache->insert(device);
    }
    return true;
}

// One measured variant. The rows of a group run in turns, one batch each,
// until the group's time is used up, so that drift of the machine hits every
// row alike; a rate is the row's requests over the row's own time.
struct Row {
    const char *name;
    Request request;
    int batch;
    int group;
    qint64 nanoseconds = 0;
    int count = 0;
    double rate() const { return nanoseconds ? count * 1e9 / double(nanoseconds) : 0; }
};

struct Options {
    // Seconds per group of rows (GET, POST, extra POST rows).
    int groupSeconds = 4;
    // Only the rows whose name holds this text (for profiling one row).
    QByteArray only;
};

Options parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sequential requests per second of HttpClient and its peers against nginx."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("seconds"),
        QStringLiteral("Seconds per group of rows (1 to 600, default 4)."),
        QStringLiteral("[seconds]"));
    parser.addPositionalArgument(QStringLiteral("row"),
        QStringLiteral("Run only the rows whose name holds this text."), QStringLiteral("[row]"));
    parser.process(app);
    const QStringList args = parser.positionalArguments();
    Options options;
    if (!args.isEmpty())
        options.groupSeconds = qBound(1, args.at(0).toInt(), 600);
    if (args.size() > 1)
        options.only = args.at(1).toLocal8Bit();
    return options;
}

// Everything the rows share: the server, its URLs, the managers kept alive.
struct Bench {
    NuvTest::NginxServer nginx;
    bool haveH2 = false;
    quint16 h2Port = 0;
    QString url;
    QUrl getUrl;
    QUrl h2Url;
    QList<QPair<QByteArray, QByteArray>> postHeaders;
    QByteArray form = "a=1&b=two";
    QNetworkAccessManager suppliedForClient;
    QNetworkAccessManager bare;
    QNetworkAccessManager bareH2;
    NuvNetworkAccessManager suppliedNuv;
    std::vector<Row> rows;
};

// nginx with a second listener speaking cleartext HTTP/2, for one
// informative row, and a location whose replies the cache stores.
bool startNginx(Bench &b)
{
    if (!NuvTest::NginxServer::isInstalled()) {
        std::fprintf(stderr, "nginx is not installed\n");
        return false;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    b.h2Port = probe.serverPort();
    probe.close();
    NuvTest::NginxServer::Options options;
    options.extraServerConfig = "listen 127.0.0.1:" + QByteArray::number(b.h2Port)
        + " http2; location /cacheable/ { default_type application/json;"
          " add_header Cache-Control \"max-age=600\"; return 200 '"
        + NuvTest::NginxServer::jsonBody() + "'; }";
    b.haveH2 = b.nginx.start(options);
    if (!b.haveH2 && !b.nginx.start()) {
        std::fprintf(stderr, "nginx: %s\n", qPrintable(b.nginx.errorString()));
        return false;
    }
    b.url = b.nginx.url(NuvTest::NginxServer::jsonPath()).toString();
    b.getUrl = QUrl(b.url + QStringLiteral("?a=1&b=two"));
    b.h2Url = QUrl(b.url);
    b.h2Url.setPort(b.h2Port);
    return true;
}

// The headers HttpClient sends for the signed POST, computed once for the
// bare manager.
QList<QPair<QByteArray, QByteArray>> signedPostHeaders()
{
    const QString digestText
        = QStringLiteral("a=1&b=two&timeStamp=1700000000&key=") + HttpClientHelper::getAppSecret();
    return { qMakePair(QByteArray("Content-Type"), QByteArray("application/x-www-form-urlencoded")),
        qMakePair(QByteArray("X-NUV-TS"), QByteArray("1700000000")),
        qMakePair(QByteArray("X-NUV-SIGN"),
            QCryptographicHash::hash(digestText.toUtf8(), QCryptographicHash::Md5).toHex()),
        qMakePair(QByteArray("X-NUV-DEVICE-MAP"), NuvUtils::getDeviceMap().toUtf8()) };
}

void addGetRows(Bench &b)
{
    auto &rows = b.rows;
    rows.push_back({ "GET  a HttpClient, supplied manager",
        [&b] { return runClient(b.url, &b.suppliedForClient, false); }, 100, 0 });
    rows.push_back({ "GET  b bare QNetworkAccessManager",
        [&b] { return runBare(&b.bare, b.getUrl, {}, {}, false); }, 100, 0 });
    rows.push_back({ "GET  c HttpClient, auto-created manager",
        [&b] {
            NuvNetworkAccessManager::setCacheFolderForUid(0);
            return runClient(b.url, nullptr, false);
        },
        50, 0 });
    rows.push_back({ "GET  d fresh bare QNetworkAccessManager per request",
        [&b] {
            QNetworkAccessManager fresh;
            return runBare(&fresh, b.getUrl, {}, {}, false);
        },
        50, 0 });
    rows.push_back({ "GET  e HttpClient, supplied NuvNetworkAccessManager",
        [&b] { return runClient(b.url, &b.suppliedNuv, false); }, 100, 0 });
}

bool postOverHttp2(Bench &b)
{
    QNetworkRequest r(b.h2Url);
    r.setAttribute(QNetworkRequest::Http2DirectAttribute, true);
    for (const auto &h : qAsConst(b.postHeaders))
        r.setRawHeader(h.first, h.second);
    QNetworkReply *reply = b.bareH2.post(r, b.form);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok;
}

void addPostRows(Bench &b)
{
    auto &rows = b.rows;
    auto closeConnection
        = [](HttpClient &c) { c.header(QStringLiteral("Connection"), QStringLiteral("close")); };
    auto bufferBody = [form = b.form](HttpClient &c) {
        // Owned by the client object, which outlives the request here.
        auto *buffer = new QBuffer(&c);
        buffer->setData(form);
        buffer->open(QIODevice::ReadOnly);
        c.iodeviceData(buffer);
    };
    rows.push_back({ "POST a HttpClient, supplied manager",
        [&b] { return runClient(b.url, &b.suppliedForClient, true); }, 10, 1 });
    rows.push_back({ "POST b bare QNetworkAccessManager",
        [&b] { return runBare(&b.bare, QUrl(b.url), b.form, b.postHeaders, true); }, 10, 1 });
    rows.push_back({ "POST c HttpClient, auto-created manager",
        [&b] { return runClient(b.url, nullptr, true); }, 50, 1 });
    rows.push_back({ "POST   HttpClient, supplied NuvNetworkAccessManager",
        [&b] { return runClient(b.url, &b.suppliedNuv, true); }, 10, 2 });
    rows.push_back({ "POST   HttpClient, supplied manager, QBuffer body",
        [&b, bufferBody] { return runClient(b.url, &b.suppliedForClient, true, bufferBody); }, 10,
        2 });
    rows.push_back({ "POST   HttpClient, supplied manager, Connection: close",
        [&b, closeConnection] {
            return runClient(b.url, &b.suppliedForClient, true, closeConnection);
        },
        50, 2 });
    if (b.haveH2) {
        rows.push_back({ "POST   bare QNetworkAccessManager, cleartext HTTP/2",
            [&b] { return postOverHttp2(b); }, 20, 2 });
    }
}

// Last group: POST a and b again with TCP_NODELAY on the client's sockets.
// The manager opens a new connection now and then, so the option is set
// again before every request (the same cost for both).
void addNoDelayRows(Bench &b)
{
    const quint16 port = b.nginx.port();
    b.rows.push_back({ "POST a' as a, TCP_NODELAY forced on the sockets",
        [&b, port] {
            forceNoDelay(port);
            return runClient(b.url, &b.suppliedForClient, true);
        },
        100, 3 });
    b.rows.push_back({ "POST b' as b, TCP_NODELAY forced on the sockets",
        [&b, port] {
            forceNoDelay(port);
            return runBare(&b.bare, QUrl(b.url), b.form, b.postHeaders, true);
        },
        100, 3 });
}

// The cache-size axis: the default path with that many entries in the
// user's cache folder (user id = 1000 + entries).
const int kAxis[] = { 0, 1000, 10000, 50000 };

void addAxisRows(Bench &b)
{
    static QByteArray axisNames[4];
    for (int i = 0; i < 4; ++i) {
        const quint64 uid = 1000 + quint64(kAxis[i]);
        axisNames[i] = "GET  axis default path, " + QByteArray::number(kAxis[i]) + " entries";
        b.rows.push_back({ axisNames[i].constData(),
            [&b, uid] {
                NuvNetworkAccessManager::setCacheFolderForUid(uid);
                return runClient(b.url, nullptr, false);
            },
            50, 4 });
    }
    b.rows.push_back({ "GET  axis default path, cacheable replies stored, 50000+",
        [&b] {
            static int n = 0;
            NuvNetworkAccessManager::setCacheFolderForUid(1000 + 50000);
            return runClient(
                b.nginx.url(QStringLiteral("/cacheable/%1").arg(++n)).toString(), nullptr, false);
        },
        50, 4 });
}

// Fills the axis folders (when an axis row runs) and warms every row up:
// connections, caches, first-use initialisation.
bool prepare(std::vector<Row> &rows)
{
    const bool axisRows = std::any_of(
        rows.begin(), rows.end(), [](const Row &r) { return QByteArray(r.name).contains("axis"); });
    for (int i = 0; axisRows && i < 4; ++i) {
        if (!fillCache(1000 + quint64(kAxis[i]), kAxis[i])) {
            std::fprintf(stderr, "filling the cache failed\n");
            return false;
        }
    }
    for (Row &row : rows) {
        for (int i = 0; i < 5; ++i) {
            if (!row.request()) {
                std::fprintf(stderr, "warm-up failed: %s\n", row.name);
                return false;
            }
        }
    }
    // Whatever the warm-up started in the background (measuring the cache
    // folders) is done before the clock runs.
    QThreadPool::globalInstance()->waitForDone();
    return true;
}

bool runBatch(Row &row)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < row.batch; ++i) {
        if (!row.request()) {
            std::fprintf(stderr, "request failed: %s\n", row.name);
            return false;
        }
    }
    row.nanoseconds += t.nsecsElapsed();
    row.count += row.batch;
    return true;
}

bool measure(std::vector<Row> &rows, int groupSeconds)
{
    for (int group = 0; group < 5; ++group) {
        QElapsedTimer budget;
        budget.start();
        bool any = true;
        while (any && budget.elapsed() < groupSeconds * 1000) {
            any = false;
            for (Row &row : rows) {
                if (row.group != group)
                    continue;
                any = true;
                if (!runBatch(row))
                    return false;
            }
        }
    }
    return true;
}

void printRatios(const std::vector<Row> &rows)
{
    auto rate = [&rows](const char *prefix) {
        for (const Row &row : rows) {
            if (qstrncmp(row.name, prefix, qstrlen(prefix)) == 0)
                return row.rate();
        }
        return 0.0;
    };
    const double getA = rate("GET  a"), getB = rate("GET  b"), getC = rate("GET  c");
    const double postA = rate("POST a "), postB = rate("POST b "), postC = rate("POST c");
    const double fastA = rate("POST a'"), fastB = rate("POST b'");
    std::printf("\n  GET                a/b %.2f   c/b %.2f\n", getA / getB, getC / getB);
    std::printf("  POST               a/b %.2f   c/b %.2f\n", postA / postB, postC / postB);
    std::printf("  POST, no delay     a'/b' %.2f\n", fastA / fastB);
    const double getD = rate("GET  d"), getE = rate("GET  e");
    const double axis0 = rate("GET  axis default path, 0 "),
                 axis50 = rate("GET  axis default path, 50000 ");
    std::printf("  GET  c/d %.2f (goal >= 0.85)   e/a %.2f (goal >= 0.90)   a/b %.2f "
                "(goal >= 0.90)\n",
        getC / getD, getE / getA, getA / getB);
    std::printf(
        "  GET  default path, 50,000 entries / 0 entries %.2f (goal >= 0.90)\n", axis50 / axis0);
    std::printf("\n  goal a/b >= 0.90: GET %s, POST %s (without the delayed ACK: %s)\n",
        getA / getB >= 0.9 ? "met" : "NOT met", postA / postB >= 0.9 ? "met" : "NOT met",
        fastA / fastB >= 0.9 ? "met" : "NOT met");
}

void printNote()
{
    std::printf("\n  note: Qt 5.15 hands a POST body to its HTTP thread separately from the\n"
                "  headers, so headers and body leave in two writes whatever the body type\n"
                "  (QByteArray or QBuffer), and Qt has no public way to set TCP_NODELAY on\n"
                "  its sockets; on a kept-alive connection Nagle's algorithm then waits for\n"
                "  the server's delayed ACK. A fresh connection per request (auto-created\n"
                "  manager, or a Connection: close header) does not stall on loopback, but\n"
                "  pays a TCP (and TLS) handshake on a real network.\n");
}

} // namespace

int main(int argc, char **argv)
{
    NuvTest::isolateHome();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bench_httpclient"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0.1"));
    const Options options = parseOptions(app);

    Bench b;
    if (!startNginx(b))
        return 1;
    qInstallMessageHandler(quietHandler);
    b.postHeaders = signedPostHeaders();
    addGetRows(b);
    addPostRows(b);
    addNoDelayRows(b);
    addAxisRows(b);
    if (!options.only.isEmpty()) {
        b.rows.erase(
            std::remove_if(b.rows.begin(), b.rows.end(),
                [&options](const Row &r) { return !QByteArray(r.name).contains(options.only); }),
            b.rows.end());
    }
    if (!prepare(b.rows) || !measure(b.rows, options.groupSeconds))
        return 1;

    std::printf("bench_httpclient: sequential requests per second against nginx on 127.0.0.1;\n"
                "the rows of a group ran interleaved in batches for %d s\n\n",
        options.groupSeconds);
    for (const Row &row : b.rows)
        std::printf("  %-56s %8.0f /s  (%d requests)\n", row.name, row.rate(), row.count);
    if (options.only.isEmpty())
        printRatios(b.rows);
    printNote();
    b.nginx.stop();
    return 0;
}
