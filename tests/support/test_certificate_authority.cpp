/*
 * Issues short-lived TLS certificates for test servers by running the openssl command line tool.
 * The constructor creates a self-signed CA in a temp folder, and serverConfiguration then signs a
 * fresh key pair with it, so a client that trusts the CA certificate can verify the server.
 * Failures do not throw: they leave a text in _error and an unset certificate or an empty
 * configuration.
 */
#include "support/test_certificate_authority.h"

#include <QFile>
#include <QProcess>

namespace kestrix::test {

namespace {

constexpr int kCommandLimitMs = 30000;

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TestCertificateAuthority::TestCertificateAuthority()
{
    if (!_folder.isValid()) {
        _error = QStringLiteral("no temp folder");
        return;
    }
    // The key is written without a passphrase, since nobody is there to type one. The critical CA
    // and key usage extensions let verifiers accept this certificate as an issuer.
    if (!_run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               _folder.filePath("ca.key"), "-out", caCertificatePath(), "-days", "2", "-subj", "/CN=Kestrix Test CA",
               "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})) {
        return;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caCertificatePath());
    // Exactly one is expected; a file that cannot be read or parsed gives an empty list.
    if (certificates.size() != 1) {
        _error = QStringLiteral("the CA certificate does not read back");
        return;
    }
    _caCertificate = certificates.first();
}

QSslConfiguration TestCertificateAuthority::serverConfiguration(const QStringList &subjectAltNames)
{
    // The counter keeps the files of each issue apart: server1.key, then server2.key.
    const QString name = QStringLiteral("server%1").arg(++_issued);
    const QString key = _folder.filePath(name + ".key");
    const QString request = _folder.filePath(name + ".csr");
    const QString certificate = _folder.filePath(name + ".pem");
    const QString extensions = _folder.filePath(name + ".ext");
    QFile extensionFile(extensions);
    if (!extensionFile.open(QIODevice::WriteOnly)) {
        _error = QStringLiteral("cannot write ") + extensions;
        return {};
    }
    // Entries need openssl's type prefix: DNS:localhost and DNS:gateway become
    // subjectAltName=DNS:localhost,DNS:gateway. Clients match the host name against this list.
    extensionFile.write("subjectAltName=" + subjectAltNames.join(',').toUtf8() +
                        "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    extensionFile.close();
    // Signing runs only if the key and request were made. The extensions are passed to the signing
    // step, because openssl does not copy them from a request by default.
    if (!_run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
               request, "-subj", "/CN=" + name}) ||
        !_run({"x509", "-req", "-in", request, "-CA", caCertificatePath(), "-CAkey", _folder.filePath("ca.key"),
               "-CAcreateserial", "-out", certificate, "-days", "2", "-extfile", extensions})) {
        return {};
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFile(certificate), QSsl::Pem));
    configuration.setPrivateKey(QSslKey(readFile(key), QSsl::Ec, QSsl::Pem));
    // The server asks clients for no certificate; clients still verify the server by their own
    // settings.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

bool TestCertificateAuthority::_run(const QStringList &arguments)
{
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // A false wait covers both a tool that could not start and one that ran past the limit.
    if (!openssl.waitForFinished(kCommandLimitMs) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        // Merged channels put openssl's error output into this text.
        _error =
            QStringLiteral("openssl %1 failed: %2").arg(arguments.first(), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

} // namespace kestrix::test
