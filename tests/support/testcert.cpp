// SPDX-License-Identifier: MIT
#include "testcert.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

// EC P-256 keys: generated in milliseconds, where RSA takes about half a
// second per certificate in every test process.

namespace NuvTest {

// One folder per process for every generated certificate; removed at exit.
static QTemporaryDir &certificateFolder()
{
    // Created on the first call and finished before any certificate made from it, so it outlives
    // those static objects at exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/nuvtest-cert-XXXXXX"));
    return dir;
}

const TestCertificate &TestCertificate::localhost()
{
    // Generation happens once, on the first call, and its result is kept either way: if openssl
    // fails, later calls in this process return the same invalid certificate and error without
    // trying again.
    static const TestCertificate cert
        = generate(QStringLiteral("localhost"), QStringLiteral("/CN=127.0.0.1"),
            QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"));
    return cert;
}

const TestCertificate &TestCertificate::otherHost()
{
    static const TestCertificate cert
        = generate(QStringLiteral("other"), QStringLiteral("/CN=nuv-test.invalid"),
            QStringLiteral("subjectAltName=DNS:nuv-test.invalid"));
    return cert;
}

// Runs openssl once and loads the two PEM files it writes. The name becomes part of both file
// names, so each certificate needs its own. Failures come back as an object with m_error set and
// isValid() false; the paths may already be filled in by then, so they prove nothing.
TestCertificate TestCertificate::generate(
    const QString &name, const QString &subject, const QString &altNames)
{
    TestCertificate c;
    QTemporaryDir &dir = certificateFolder();
    if (!dir.isValid()) {
        c.m_error = QStringLiteral("cannot create a temporary folder: ") + dir.errorString();
        return c;
    }
    c.m_certPath = dir.filePath(name + QStringLiteral("-cert.pem"));
    c.m_keyPath = dir.filePath(name + QStringLiteral("-key.pem"));
    QProcess openssl;
    // openssl writes its diagnostics to stderr; merging the channels lets the readAll() below pick
    // them up for m_error.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // With -nodes the key is stored unencrypted, so neither openssl nor a later reader of the file
    // needs a passphrase.
    openssl.start(QStringLiteral("openssl"),
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
            QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
            QStringLiteral("-sha256"), QStringLiteral("-days"), QStringLiteral("2"),
            QStringLiteral("-subj"), subject, QStringLiteral("-addext"), altNames,
            QStringLiteral("-keyout"), c.m_keyPath, QStringLiteral("-out"), c.m_certPath });
    if (!openssl.waitForStarted(10000)) {
        c.m_error = QStringLiteral("cannot run openssl: ") + openssl.errorString();
        return c;
    }
    // Gives openssl end-of-file on stdin, so an unexpected prompt cannot hold the test until the
    // 60 s timeout.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        openssl.kill();
        c.m_error = QStringLiteral("openssl req failed: ")
            + QString::fromLocal8Bit(openssl.readAll()).trimmed();
        return c;
    }
    QFile certFile(c.m_certPath);
    QFile keyFile(c.m_keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        c.m_error = QStringLiteral("cannot read the generated certificate in ") + dir.path();
        return c;
    }
    c.m_certificate = QSslCertificate(certFile.readAll(), QSsl::Pem);
    // The algorithm must match the "ec" passed to -newkey; with another one the key loads as null
    // and the check below reports it.
    c.m_key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    if (!c.isValid())
        c.m_error = QStringLiteral("the generated certificate or key does not load");
    return c;
}

} // namespace NuvTest
