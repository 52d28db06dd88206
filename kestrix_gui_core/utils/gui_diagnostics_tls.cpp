#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"

#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <qcoro/qcorofuture.h>

namespace kestrix {

namespace {

const QString kSourceRefused =
    QStringLiteral("Private fixture source requires an explicit diagnostic HTTPS loopback origin and CA");
const QString kRunRequired = QStringLiteral("Private fixture TLS requires an explicit diagnostics run");
const QString kOriginRequired = QStringLiteral("Private fixture TLS requires a configured HTTPS loopback origin");
const QString kCaFileRequired = QStringLiteral("Private fixture CA must be an existing absolute certificate file");
const QString kHttps = QStringLiteral("https");

// Process-wide: set once per run by configureGuiDiagnosticTls, read on every HTTP request (UI thread only).
struct DiagnosticTrust {
    QString origin;
    QList<QSslCertificate> certificates;
};

DiagnosticTrust &diagnosticTrust()
{
    static DiagnosticTrust trust;
    return trust;
}

QString trimmedVariable(const QProcessEnvironment &environment, const QString &name)
{
    return environment.value(name).trimmed();
}

std::optional<QUrl> parsedAddress(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid()) {
        return std::nullopt;
    }
    return url;
}

bool isLoopbackHost(const QUrl &url)
{
    const QString host = url.host().toLower();
    return host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1") || host == QStringLiteral("::1");
}

// The test origin itself: an HTTPS loopback address with nothing but an optional "/" after the authority.
bool isAcceptableOriginAddress(const QUrl &origin)
{
    return origin.scheme() == kHttps && isLoopbackHost(origin) && origin.userInfo().isEmpty() && !origin.hasQuery() &&
           !origin.hasFragment() && (origin.path().isEmpty() || origin.path() == QStringLiteral("/"));
}

std::optional<QUrl> configuredOrigin(const QProcessEnvironment &environment)
{
    // Parsed untrimmed: a value with blanks around it is no origin.
    return parsedAddress(environment.value(GuiDiagnosticTlsEnv::kHttpsOrigin));
}

QByteArray readCaFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("读取测试 CA 证书"), path, file.errorString());
    }
    // One byte past the limit tells a file that grew after the size check.
    const QByteArray bytes = file.read(kGuiDiagnosticCaMaxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemException(QStringLiteral("读取测试 CA 证书"), path, file.errorString());
    }
    return bytes;
}

QList<QSslCertificate> certificatesIn(const QByteArray &bytes)
{
    QList<QSslCertificate> certificates = QSslCertificate::fromData(bytes, QSsl::Pem);
    if (certificates.isEmpty()) {
        certificates = QSslCertificate::fromData(bytes, QSsl::Der);
    }
    return certificates;
}

} // namespace

QString guiDiagnosticOrigin(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    const int defaultPort = scheme == kHttps ? 443 : scheme == QStringLiteral("http") ? 80 : -1;
    const int port = url.port(defaultPort);
    QString origin = scheme + QStringLiteral("://") + host;
    if (port != defaultPort && port >= 0) {
        origin += QLatin1Char(':') + QString::number(port);
    }
    return origin;
}

QString resolveGuiDiagnosticSource(const QString &defaultAddress, const QString &variable,
                                   const QProcessEnvironment &environment)
{
    const QString overrideText = trimmedVariable(environment, variable);
    if (overrideText.isEmpty()) {
        return defaultAddress;
    }
    const std::optional<QUrl> overrideUrl = parsedAddress(overrideText);
    const std::optional<QUrl> origin = configuredOrigin(environment);
    const bool accepted = !trimmedVariable(environment, GuiDiagnosticTlsEnv::kDiagnosticsDir).isEmpty() &&
                          !trimmedVariable(environment, GuiDiagnosticTlsEnv::kCaCert).isEmpty() && overrideUrl &&
                          origin && overrideUrl->scheme() == kHttps && isLoopbackHost(*overrideUrl) &&
                          overrideUrl->userInfo().isEmpty() && !overrideUrl->hasFragment() &&
                          isAcceptableOriginAddress(*origin) &&
                          guiDiagnosticOrigin(*overrideUrl) == guiDiagnosticOrigin(*origin);
    if (!accepted) {
        throw StateException(kSourceRefused);
    }
    return overrideText;
}

QCoro::Task<std::optional<OrderedVariantMap>> configureGuiDiagnosticTls(QProcessEnvironment environment,
                                                                        QStringList allowedSources)
{
    const QString caPath = trimmedVariable(environment, GuiDiagnosticTlsEnv::kCaCert);
    if (caPath.isEmpty()) {
        co_return std::nullopt;
    }
    if (trimmedVariable(environment, GuiDiagnosticTlsEnv::kDiagnosticsDir).isEmpty()) {
        throw StateException(kRunRequired);
    }
    const std::optional<QUrl> origin = configuredOrigin(environment);
    if (!origin || !isAcceptableOriginAddress(*origin)) {
        throw StateException(kOriginRequired);
    }
    const QString originText = guiDiagnosticOrigin(*origin);
    const bool usedBySource = std::any_of(allowedSources.cbegin(), allowedSources.cend(), [&](const QString &source) {
        const std::optional<QUrl> url = parsedAddress(source);
        return url && url->scheme() == kHttps && guiDiagnosticOrigin(*url) == originText;
    });
    if (!usedBySource) {
        throw StateException(kOriginRequired);
    }
    const QFileInfo caFile(caPath);
    if (!QDir::isAbsolutePath(caPath) || !caFile.isFile() || caFile.size() > kGuiDiagnosticCaMaxBytes) {
        throw StateException(kCaFileRequired);
    }

    QFuture<QByteArray> reading = runBackgroundJob([caPath] { return readCaFile(caPath); });
    const QByteArray bytes = co_await reading;
    const QList<QSslCertificate> certificates = certificatesIn(bytes);
    if (bytes.size() > kGuiDiagnosticCaMaxBytes || certificates.isEmpty()) {
        throw StateException(kCaFileRequired);
    }

    DiagnosticTrust &trust = diagnosticTrust();
    trust.origin = originText;
    trust.certificates = certificates;
    co_return OrderedVariantMap{
        {QStringLiteral("origin"), originText},
        {QStringLiteral("ca_sha256"),
         QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())},
        {QStringLiteral("scope"), QStringLiteral("origin")},
    };
}

void applyGuiDiagnosticTrust(QNetworkRequest &request)
{
    const DiagnosticTrust &trust = diagnosticTrust();
    if (trust.origin.isEmpty() || guiDiagnosticOrigin(request.url()) != trust.origin) {
        return;
    }
    QSslConfiguration configuration = request.sslConfiguration();
    configuration.addCaCertificates(trust.certificates);
    request.setSslConfiguration(configuration);
    // A redirect keeps the request's TLS configuration; it must not carry the test CA to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

QString guiDiagnosticTrustedOrigin()
{
    return diagnosticTrust().origin;
}

QList<QSslCertificate> guiDiagnosticTrustedCertificates()
{
    return diagnosticTrust().certificates;
}

} // namespace kestrix
