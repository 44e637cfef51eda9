// SPDX-License-Identifier: MIT
//
// TestCertificate: a self-signed certificate and EC (P-256) key for the TLS test
// servers, generated once per process by the openssl command-line tool into
// a temporary folder (removed at exit).
//
//     const NuvTest::TestCertificate &cert = NuvTest::TestCertificate::localhost();
//     if (!cert.isValid()) QFAIL(qPrintable(cert.errorString()));
//     QVERIFY(m_server.startTls(cert));
//
// Which QSslError codes a Qt client reports when it connects to
// https://127.0.0.1:<port>:
//   - localhost():  CN=127.0.0.1 with subjectAltName IP:127.0.0.1 and
//                   DNS:localhost -> exactly QSslError::SelfSignedCertificate (9).
//   - otherHost():  CN=nuv-test.invalid, no address -> SelfSignedCertificate
//                   (9) and HostNameMismatch (22).
// Adding certificate() to the client's CA certificates (or ignoring the
// expected errors) makes the handshake pass.
#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

namespace NuvTest {

class TestCertificate {
public:
    /// Certificate whose names match 127.0.0.1 and localhost.
    static const TestCertificate &localhost();
    /// Certificate for a name that matches no address used by tests.
    static const TestCertificate &otherHost();

    bool isValid() const { return !m_certificate.isNull() && !m_key.isNull(); }
    QString errorString() const { return m_error; }
    QSslCertificate certificate() const { return m_certificate; }
    QSslKey key() const { return m_key; }
    /// PEM files (for nginx and other external servers).
    QString certificatePath() const { return m_certPath; }
    QString keyPath() const { return m_keyPath; }

private:
    static TestCertificate generate(
        const QString &name, const QString &subject, const QString &altNames);

    QSslCertificate m_certificate;
    QSslKey m_key;
    QString m_certPath;
    QString m_keyPath;
    QString m_error;
};

} // namespace NuvTest
