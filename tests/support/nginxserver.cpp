// SPDX-License-Identifier: MIT
//
// Implementation notes: nginx runs in the foreground (daemon off) as a
// QProcess child, so its master pid is the process id and nothing needs a
// pid file to be found again. The free port is picked by binding port 0 and
// releasing it; another process may take it in between, so a start that
// fails with "Address already in use" is retried on a new port.
#include "nginxserver.h"

#include "testcert.h"
#include "testhttpserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <signal.h>
#include <unistd.h>

namespace NuvTest {

// Everything behind NginxServer is held here: the temporary folder, the child process, the options
// and the port. A start makes the folder, then repeats three steps until one attempt works: pick a
// port, write nginx.conf for it, launch and wait for a connection. The configuration names the
// port and paths in the folder, so both must be set before writeConfig(), and writeConfig() must
// run before launch(). The log readers parse files in that folder and come back empty once stop()
// has dropped it.
class NginxServerPrivate {
public:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QProcess> process;
    NginxServer::Options options;
    quint16 port = 0;
    QString error;

    // Empty without a folder, so the log readers fail to open their file instead of dereferencing
    // a null dir.
    QString path(const QString &sub) const { return dir ? dir->filePath(sub) : QString(); }
    bool writeConfig(QString *why);
    bool launch(QString *why, bool *portTaken);
    void terminate();
};

// Returns 0 when nothing could be bound, which start() takes as final. The probe closes on return,
// which frees the port for nginx.
static quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// The quotes keep a path with spaces a single argument in nginx.conf.
static QByteArray quoted(const QString &path)
{
    return '"' + QFile::encodeName(path) + '"';
}

// Builds the whole file from options and port, so it has to run again for each new port. On
// failure it sets *why and returns false, and start() does not retry.
bool NginxServerPrivate::writeConfig(QString *why)
{
    QByteArray conf;
    conf += "worker_processes 1;\n";
    conf += "daemon off;\n";
    conf += "master_process on;\n";
    conf += "pid " + quoted(path(QStringLiteral("nginx.pid"))) + ";\n";
    conf += "error_log " + quoted(path(QStringLiteral("logs/error.log"))) + " notice;\n";
    // As root the workers would drop to "nobody", who cannot enter the
    // private temporary folder; for anyone else the directive is ignored.
    if (::geteuid() == 0)
        conf += "user root;\n";
    conf += "events { worker_connections 512; }\n";
    conf += "http {\n";
    // nginx refuses to start when an included file is missing. Without the include, files get the
    // default_type below.
    if (QFileInfo::exists(QStringLiteral("/etc/nginx/mime.types")))
        conf += "    include /etc/nginx/mime.types;\n";
    conf += "    default_type application/octet-stream;\n";
    // One line per request with what a range request asked for and got.
    conf += "    log_format nuvtest '$request_method $uri $status $body_bytes_sent "
            "range=\"$http_range\" if_range=\"$http_if_range\"';\n";
    conf += "    access_log " + quoted(path(QStringLiteral("logs/access.log"))) + " nuvtest;\n";
    // Which connection carried each request, for the connection-reuse tests.
    conf += "    log_format nuvconn '$connection $connection_requests $uri';\n";
    // A second access_log on the same level does not replace the first: nginx writes each request
    // to both files.
    conf
        += "    access_log " + quoted(path(QStringLiteral("logs/connections.log"))) + " nuvconn;\n";
    // The built-in defaults usually lie in system folders that an ordinary user cannot write.
    // nginx creates these five folders itself, but not their parent, which start() makes.
    for (const char *kind : { "client_body", "proxy", "fastcgi", "uwsgi", "scgi" }) {
        conf += QByteArray("    ") + kind + "_temp_path "
            + quoted(path(QStringLiteral("temp/") + QLatin1String(kind))) + ";\n";
    }
    conf += "    sendfile on;\n";
    conf += "    tcp_nodelay on;\n";
    // The high request limit keeps nginx from closing a reused connection in the middle of a long
    // test. A timeout of 0 closes the connection after each response.
    if (options.keepAlive)
        conf += "    keepalive_timeout 65;\n    keepalive_requests 1000000;\n";
    else
        conf += "    keepalive_timeout 0;\n";
    conf += "    server {\n";
    conf += "        listen 127.0.0.1:" + QByteArray::number(port) + (options.tls ? " ssl" : "")
        + (options.tls && options.http2 ? " http2" : "") + ";\n";
    conf += "        server_name localhost;\n";
    conf += "        root " + quoted(path(QStringLiteral("root"))) + ";\n";
    if (options.tls) {
        const TestCertificate &cert = TestCertificate::localhost();
        if (!cert.isValid()) {
            *why = QStringLiteral("no TLS certificate: ") + cert.errorString();
            return false;
        }
        conf += "        ssl_certificate " + quoted(cert.certificatePath()) + ";\n";
        conf += "        ssl_certificate_key " + quoted(cert.keyPath()) + ";\n";
    }
    // "=" matches this exact path only and goes before the file lookup, so no file is needed under
    // root.
    conf += "        location = " + NginxServer::jsonPath().toLatin1() + " {\n";
    conf += "            default_type application/json;\n";
    // The body stands between single quotes and nginx expands variables in it, so jsonBody() must
    // hold neither a single quote nor a dollar sign.
    conf += "            return 200 '" + NginxServer::jsonBody() + "';\n";
    conf += "        }\n";
    if (!options.extraServerConfig.isEmpty())
        conf += "        " + options.extraServerConfig + "\n";
    conf += "    }\n";
    conf += "}\n";

    // QSaveFile replaces the previous attempt's file only at commit(), so a failed write never
    // leaves half a configuration.
    QSaveFile file(path(QStringLiteral("nginx.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(conf) != conf.size() || !file.commit()) {
        *why = QStringLiteral("cannot write the nginx configuration: ") + file.errorString();
        return false;
    }
    return true;
}

// Returns true once the port accepts a TCP connection. Otherwise the process is gone, *why says
// what happened, and *portTaken tells start() whether another port is worth trying.
bool NginxServerPrivate::launch(QString *why, bool *portTaken)
{
    *portTaken = false;
    // A log left by the previous attempt could still hold "Address already in use" and make this
    // attempt's failure look like a taken port.
    QFile::remove(path(QStringLiteral("logs/error.log")));
    process.reset(new QProcess);
    process->setProcessChannelMode(QProcess::MergedChannels);
    QStringList args { QStringLiteral("-p"), dir->path(), QStringLiteral("-c"),
        path(QStringLiteral("nginx.conf")), QStringLiteral("-e"),
        path(QStringLiteral("logs/error.log")) };
    // setpriv asks the kernel to stop nginx should this process die before
    // stop() runs; it execs nginx, so the pid stays nginx's.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (!setpriv.isEmpty()) {
        // Each prepend goes to the front, so they run in reverse: the result is "setpriv
        // --pdeathsig TERM /usr/sbin/nginx -p ...".
        args.prepend(NginxServer::binaryPath());
        args.prepend(QStringLiteral("TERM"));
        args.prepend(QStringLiteral("--pdeathsig"));
        process->start(setpriv, args);
    } else {
        process->start(NginxServer::binaryPath(), args);
    }
    if (!process->waitForStarted(10000)) {
        *why = QStringLiteral("cannot run nginx: ") + process->errorString();
        process.reset();
        return false;
    }
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        // The state is checked first because waitForFinished() returns false for a process that
        // has already ended. While nginx runs, the 20 ms wait also paces the loop.
        if (process->state() == QProcess::NotRunning || process->waitForFinished(20)) {
            // The reason may be in the merged output or in the log file, so both are searched. The
            // message keeps the last 2000 bytes.
            QByteArray text = process->readAll();
            QFile logFile(path(QStringLiteral("logs/error.log")));
            if (logFile.open(QIODevice::ReadOnly))
                text += logFile.readAll();
            *portTaken = text.contains("Address already in use");
            *why = QStringLiteral("nginx exited at start: ")
                + QString::fromLocal8Bit(text.right(2000));
            process.reset();
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        if (probe.waitForConnected(200)) {
            probe.abort();
            return true;
        }
    }
    *why = QStringLiteral("nginx did not accept connections within 15 s");
    terminate();
    return false;
}

// The master's children, read from /proc, so that a master that had to be
// killed leaves no worker behind.
static QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> out;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &e : entries) {
        bool ok = false;
        const qint64 child = e.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/") + e + QStringLiteral("/stat"));
        // A process may end between the listing and this open.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (comm) state ppid ..."; comm may hold spaces and parentheses.
        const int close = line.lastIndexOf(')');
        if (close < 0)
            continue;
        // For "812 (nginx) S 800 812" the rest after ") " is "S 800 812", so field 1 is the
        // parent, 800.
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            out.append(child);
    }
    return out;
}

// Does nothing without a process. It can block for about 8 seconds: 5 for the orderly shutdown, 3
// after the kill.
void NginxServerPrivate::terminate()
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        const qint64 pid = process->processId();
        // SIGTERM is nginx's fast shutdown: open keep-alive connections and
        // transfers do not hold it up.
        ::kill(pid_t(pid), SIGTERM);
        if (!process->waitForFinished(5000)) {
            // The workers must be listed while the master lives: once it is dead they get another
            // parent and childrenOf() no longer finds them.
            const QList<qint64> workers = childrenOf(pid);
            process->kill();
            process->waitForFinished(3000);
            for (qint64 w : workers)
                ::kill(pid_t(w), SIGKILL);
        }
    }
    process.reset();
}

NginxServer::NginxServer()
    : d(new NginxServerPrivate)
{
}

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::isInstalled()
{
    return QFileInfo(binaryPath()).isExecutable();
}

QString NginxServer::binaryPath()
{
    return QStringLiteral("/usr/sbin/nginx");
}

QByteArray NginxServer::jsonBody()
{
    return QByteArrayLiteral("{\"code\":0,\"msg\":\"success\",\"data\":{\"id\":1,\"name\":"
                             "\"bench\",\"items\":[1,2,3]}}");
}

bool NginxServer::start()
{
    return start(Options());
}

// Stops a running instance first, so it may be called again for a fresh server with an empty root.
// On failure the folder and process are gone, and errorString() keeps the reason.
bool NginxServer::start(const Options &options)
{
    stop();
    d->error.clear();
    if (!isInstalled()) {
        d->error = QStringLiteral("nginx is not installed at ") + binaryPath();
        return false;
    }
    d->options = options;
    d->dir.reset(new QTemporaryDir(QDir::tempPath() + QStringLiteral("/nuvtest-nginx-XXXXXX")));
    if (!d->dir->isValid()) {
        d->error = QStringLiteral("cannot create a temporary folder: ") + d->dir->errorString();
        d->dir.reset();
        return false;
    }
    // nginx does not create these itself, and opening its logs would fail without the folder.
    for (const char *sub : { "root", "logs", "temp" })
        QDir(d->dir->path()).mkpath(QLatin1String(sub));
    // Only a taken port leads to another attempt; any other failure would just repeat.
    for (int attempt = 0; attempt < 5; ++attempt) {
        d->port = freePort();
        if (d->port == 0) {
            d->error = QStringLiteral("no free port on 127.0.0.1");
            break;
        }
        QString why;
        bool portTaken = false;
        if (!d->writeConfig(&why)) {
            d->error = why;
            break;
        }
        if (d->launch(&why, &portTaken))
            return true;
        d->error = why;
        if (!portTaken)
            break;
    }
    const QString error = d->error;
    stop();
    d->error = error;
    return false;
}

// The process ends before its folder is removed, since nginx keeps its logs open there. Read logs
// before calling this. The options and the error text stay.
void NginxServer::stop()
{
    d->terminate();
    d->dir.reset();
    d->port = 0;
}

bool NginxServer::isRunning() const
{
    return d->process && d->process->state() == QProcess::Running;
}

QString NginxServer::errorString() const
{
    return d->error;
}

// nginx logs a request when it has finished with it, so the line can appear shortly after the
// client has the reply.
QByteArray NginxServer::accessLog() const
{
    QFile file(d->path(QStringLiteral("logs/access.log")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One entry per matching request, in log order, with repeats kept: "7 1 /a", "7 2 /b" and "7 3 /a"
// give 7, 7 for "/a", which shows the connection was reused. An empty uri matches every request.
QList<QByteArray> NginxServer::connectionsOfRequests(const QByteArray &uri) const
{
    QFile file(d->path(QStringLiteral("logs/connections.log")));
    QList<QByteArray> connections;
    if (!file.open(QIODevice::ReadOnly))
        return connections;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // The empty piece after the last newline has one field and is dropped here.
        if (fields.size() == 3 && (uri.isEmpty() || fields.at(2) == uri))
            connections << fields.at(0);
    }
    return connections;
}

// Covers the latest launch only, since launch() removes the file first.
QByteArray NginxServer::errorLog() const
{
    QFile log(d->path(QStringLiteral("logs/error.log")));
    if (!d->dir || !log.open(QIODevice::ReadOnly))
        return QByteArray();
    return log.readAll();
}

quint16 NginxServer::port() const
{
    return d->port;
}

bool NginxServer::isTls() const
{
    return d->options.tls;
}

QUrl NginxServer::url(const QString &path) const
{
    QString p = path;
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return QUrl((d->options.tls ? QStringLiteral("https://127.0.0.1:")
                                : QStringLiteral("http://127.0.0.1:"))
        + QString::number(d->port) + p);
}

QString NginxServer::rootPath() const
{
    return d->path(QStringLiteral("root"));
}

// rootPath()/relative, or empty when relative would leave the root.
static QString insideRoot(const QString &root, const QString &relative)
{
    if (root.isEmpty())
        return QString();
    // cleanPath() resolves ".." in the text: with root /t/root, "a/../b" becomes /t/root/b, while
    // "../logs/x" becomes /t/logs/x and is refused.
    const QString full = QDir::cleanPath(root + QLatin1Char('/') + relative);
    // The added slash also refuses a sibling such as /t/root2, and the root itself.
    if (!full.startsWith(root + QLatin1Char('/')))
        return QString();
    return full;
}

// Makes missing parent folders. Empty when the path leaves the root, the server has no folder, or
// the parents cannot be made.
QByteArray NginxServer::createFile(const QString &relativePath, qint64 size)
{
    const QString full = insideRoot(rootPath(), relativePath);
    if (full.isEmpty() || !QDir().mkpath(QFileInfo(full).absolutePath()))
        return QByteArray();
    return writePatternFile(full, size);
}

bool NginxServer::writeFile(const QString &relativePath, const QByteArray &bytes)
{
    const QString full = insideRoot(rootPath(), relativePath);
    if (full.isEmpty() || !QDir().mkpath(QFileInfo(full).absolutePath()))
        return false;
    // The file appears under its name only at commit(), so a request meanwhile gets the old
    // content or the new, never a part.
    QSaveFile file(full);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace NuvTest
