// SPDX-License-Identifier: MIT
//
// NginxServer: Debian's nginx (/usr/sbin/nginx) started by a test on
// 127.0.0.1 and a free port, with its own configuration, pid file, error log
// and temporary document root, for real transfers and TLS.
//
//     NuvTest::NginxServer m_nginx;
//     void init() {
//         NUV_REQUIRE_NGINX();
//         QVERIFY2(m_nginx.start(), qPrintable(m_nginx.errorString()));
//     }
//     void cleanup() { m_nginx.stop(); }
//
//     const QByteArray md5 = m_nginx.createFile("files/a.bin", 5 << 20);
//     QUrl url = m_nginx.url("/files/a.bin");        // served from rootPath()
//     QUrl bench = m_nginx.url(NuvTest::NginxServer::jsonPath());
//
// Options: tls (the localhost() test certificate, see testcert.h, so a
// client sees QSslError::SelfSignedCertificate), keep-alive on by default,
// extra directives for the server block. Static files get ETag and
// Last-Modified from nginx, and Range requests work.
//
// nginx runs in the foreground as a child of the test (daemon off), as the
// current user (workers run as root when the test runs as root, so they can
// read the private temporary root). It is told to stop (SIGQUIT, then
// SIGTERM, then SIGKILL) by stop() and the destructor, and it also gets
// SIGTERM if the test process dies (setpriv --pdeathsig when available).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

/// Skips the current test when nginx is not installed.
#define NUV_REQUIRE_NGINX()                                                                        \
    do {                                                                                           \
        if (!NuvTest::NginxServer::isInstalled())                                                  \
            QSKIP("nginx is not installed (/usr/sbin/nginx; Debian package nginx)");               \
    } while (false)

namespace NuvTest {

class NginxServerPrivate;

class NginxServer {
public:
    struct Options {
        bool tls = false;
        bool keepAlive = true;
        /// With tls: HTTP/2 offered too (ALPN), as most public servers do.
        bool http2 = false;
        /// Directives added inside the server block, e.g.
        /// "location /slow/ { limit_rate 100k; }".
        QByteArray extraServerConfig;
    };

    NginxServer();
    ~NginxServer(); ///< stops nginx
    NginxServer(const NginxServer &) = delete;
    NginxServer &operator=(const NginxServer &) = delete;

    static bool isInstalled();
    static QString binaryPath();
    /// Location answering 200 with jsonBody() as application/json.
    static QString jsonPath() { return QStringLiteral("/bench.json"); }
    static QByteArray jsonBody();

    /// Creates the root folder and configuration, starts nginx and waits
    /// until it accepts connections. False (and errorString()) on failure.
    bool start(const Options &options);
    bool start();
    void stop();
    bool isRunning() const;
    /// The failure, with the tail of nginx's error log.
    QString errorString() const;
    /// The whole error log so far.
    QByteArray errorLog() const;
    /// The access log so far, one line per request:
    /// METHOD URI STATUS BODY_BYTES range="Range header" if_range="If-Range header"
    /// (nginx writes a line when the response has been sent).
    QByteArray accessLog() const;
    /// The serial number of the connection that carried each request of
    /// @p uri (every request when empty), in the order nginx answered them.
    QList<QByteArray> connectionsOfRequests(const QByteArray &uri = QByteArray()) const;

    quint16 port() const;
    bool isTls() const;
    /// "http://127.0.0.1:<port>" (or https) followed by path.
    QUrl url(const QString &path = QStringLiteral("/")) const;
    /// The document root (exists after start()).
    QString rootPath() const;

    /// Creates rootPath()/relativePath (and its folders) with size pattern
    /// bytes (see NuvTest::patternData); returns the hex MD5, empty on failure.
    QByteArray createFile(const QString &relativePath, qint64 size);
    /// Writes bytes to rootPath()/relativePath; false on failure.
    bool writeFile(const QString &relativePath, const QByteArray &bytes);

private:
    std::unique_ptr<NginxServerPrivate> d;
};

} // namespace NuvTest
