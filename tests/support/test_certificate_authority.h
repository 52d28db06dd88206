#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace kestrix::test {

// A throw-away certificate authority made with the openssl command at test time, in its own temp folder, and
// the server certificates it signs, for tests that serve HTTPS on 127.0.0.1. Owned by the test.
class TestCertificateAuthority {
public:
    // Generates the CA; failures (no openssl, a failing command) are reported by isValid() and error().
    TestCertificateAuthority();

    bool isValid() const { return _error.isEmpty(); }
    QString error() const { return _error; }

    // The CA certificate file (PEM) and its bytes.
    QString caCertificatePath() const { return _folder.filePath(QStringLiteral("ca.pem")); }
    QSslCertificate caCertificate() const { return _caCertificate; }

    // A server configuration (certificate signed by this CA and its key) for the given subject alternative
    // names, such as "IP:127.0.0.1" or "DNS:localhost". Empty (null certificate) on failure.
    QSslConfiguration serverConfiguration(const QStringList &subjectAltNames);

private:
    bool _run(const QStringList &arguments);

    QTemporaryDir _folder;
    QString _error;
    QSslCertificate _caCertificate;
    int _issued = 0;
};

} // namespace kestrix::test
