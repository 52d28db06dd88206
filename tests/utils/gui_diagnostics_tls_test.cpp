#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"

#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include "support/loopback_http_server.h"
#include "support/task_outcome.h"
#include "support/test_certificate_authority.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace kestrix;
using namespace kestrix::test;
using namespace std::chrono_literals;

namespace {

const QString kDefault = QStringLiteral("https://updates.vendor.example/gui-pelbay/current/manifest.json");
const QString kOrigin = QStringLiteral("https://127.0.0.1:9443");
const QString kSourceRefused =
    QStringLiteral("Private fixture source requires an explicit diagnostic HTTPS loopback origin and CA");
const QString kRunRequired = QStringLiteral("Private fixture TLS requires an explicit diagnostics run");
const QString kOriginRequired = QStringLiteral("Private fixture TLS requires a configured HTTPS loopback origin");
const QString kCaFileRequired = QStringLiteral("Private fixture CA must be an existing absolute certificate file");

QProcessEnvironment environmentOf(std::initializer_list<std::pair<QString, QString>> variables)
{
    QProcessEnvironment environment;
    for (const auto &[name, value] : variables) {
        environment.insert(name, value);
    }
    return environment;
}

// A diagnostics run with a test CA at the given origin, and `source` as the firmware-manifest override.
QProcessEnvironment runEnvironment(const QString &source, const QString &origin = kOrigin)
{
    return environmentOf({{GuiDiagnosticTlsEnv::kDiagnosticsDir, QStringLiteral("/tmp/run")},
                          {GuiDiagnosticTlsEnv::kCaCert, QStringLiteral("/tmp/ca.pem")},
                          {GuiDiagnosticTlsEnv::kHttpsOrigin, origin},
                          {GuiDiagnosticTlsEnv::kFirmwareManifestUrl, source}});
}

std::optional<QString> resolved(const QProcessEnvironment &environment)
{
    try {
        return resolveGuiDiagnosticSource(kDefault, GuiDiagnosticTlsEnv::kFirmwareManifestUrl, environment);
    } catch (const StateException &error) {
        EXPECT_EQ(error.message(), kSourceRefused);
        return std::nullopt;
    }
}

template <typename T> QString failureText(const TaskOutcome<T> &outcome)
{
    try {
        outcome.rethrow();
    } catch (const KestrixException &error) {
        return error.message();
    }
    return {};
}

TEST(GuiDiagnosticSourceTest, DefaultIsKeptWithoutOverrideEvenOutsideADiagnosticsRun)
{
    EXPECT_EQ(resolveGuiDiagnosticSource(kDefault, GuiDiagnosticTlsEnv::kFirmwareManifestUrl, QProcessEnvironment()),
              kDefault);
    EXPECT_EQ(resolveGuiDiagnosticSource(kDefault, GuiDiagnosticTlsEnv::kFirmwareManifestUrl,
                                         environmentOf({{GuiDiagnosticTlsEnv::kFirmwareManifestUrl, "  \t "}})),
              kDefault)
        << "a blank override counts as none";
}

TEST(GuiDiagnosticSourceTest, OverrideIsAcceptedOnlyAsHttpsLoopbackAtTheConfiguredOrigin)
{
    struct Case {
        const char *name;
        QProcessEnvironment environment;
        std::optional<QString> expected;
    };
    const QString good = kOrigin + QStringLiteral("/fw/manifest.json");
    QProcessEnvironment noRun = runEnvironment(good);
    noRun.insert(GuiDiagnosticTlsEnv::kDiagnosticsDir, QStringLiteral("  "));
    QProcessEnvironment noCa = runEnvironment(good);
    noCa.remove(GuiDiagnosticTlsEnv::kCaCert);
    QProcessEnvironment noOrigin = runEnvironment(good);
    noOrigin.remove(GuiDiagnosticTlsEnv::kHttpsOrigin);
    const QList<Case> cases{
        {"path at the origin", runEnvironment(good), good},
        {"trimmed override", runEnvironment(QStringLiteral("  ") + good + QStringLiteral("\n")), good},
        {"with a query", runEnvironment(good + QStringLiteral("?channel=hil")), good + QStringLiteral("?channel=hil")},
        {"origin written with a slash", runEnvironment(good, kOrigin + QStringLiteral("/")), good},
        {"IPv6 loopback", runEnvironment("https://[::1]:9443/m.json", "https://[::1]:9443"),
         QStringLiteral("https://[::1]:9443/m.json")},
        {"with a fragment", runEnvironment(good + QStringLiteral("#top")), std::nullopt},
        {"with user information", runEnvironment("https://user:pw@127.0.0.1:9443/m.json"), std::nullopt},
        {"localhost against 127.0.0.1", runEnvironment("https://localhost:9443/m.json"), std::nullopt},
        {"plain http on loopback", runEnvironment("http://127.0.0.1:9443/m.json", "http://127.0.0.1:9443"),
         std::nullopt},
        {"http override against an https origin", runEnvironment("http://127.0.0.1:9443/m.json"), std::nullopt},
        {"another port", runEnvironment("https://127.0.0.1:9444/m.json"), std::nullopt},
        {"a remote host at a remote origin", runEnvironment("https://evil.example/m.json", "https://evil.example"),
         std::nullopt},
        {"origin with a path", runEnvironment(good, kOrigin + QStringLiteral("/fw")), std::nullopt},
        {"origin with a query", runEnvironment(good, kOrigin + QStringLiteral("/?a=1")), std::nullopt},
        {"origin with blanks", runEnvironment(good, QStringLiteral(" ") + kOrigin), std::nullopt},
        {"unparsable override", runEnvironment(QStringLiteral("https://127.0.0.1:99999999/")), std::nullopt},
        {"no diagnostics run", noRun, std::nullopt},
        {"no test CA", noCa, std::nullopt},
        {"no origin", noOrigin, std::nullopt},
    };
    for (const Case &testCase : cases) {
        EXPECT_EQ(resolved(testCase.environment), testCase.expected) << testCase.name;
    }
}

class GuiDiagnosticTlsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString writeCa(const QByteArray &bytes, const QString &name = QStringLiteral("ca.pem"))
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    QProcessEnvironment tlsEnvironment(const QString &caPath, const QString &origin = kOrigin)
    {
        return environmentOf({{GuiDiagnosticTlsEnv::kDiagnosticsDir, folder.path()},
                              {GuiDiagnosticTlsEnv::kCaCert, caPath},
                              {GuiDiagnosticTlsEnv::kHttpsOrigin, origin}});
    }

    static TaskOutcome<std::optional<OrderedVariantMap>> configure(const QProcessEnvironment &environment,
                                                                   const QStringList &sources)
    {
        return runToOutcome(configureGuiDiagnosticTls(environment, sources));
    }

    // Made once, on first use (listing the tests must not run openssl).
    static TestCertificateAuthority &authority()
    {
        static TestCertificateAuthority instance;
        return instance;
    }

    static QByteArray caBytes()
    {
        QFile file(authority().caCertificatePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
};

TEST_F(GuiDiagnosticTlsTest, NoTestCaMeansNoTestTls)
{
    const auto outcome = configure(
        environmentOf({{GuiDiagnosticTlsEnv::kDiagnosticsDir, folder.path()}, {GuiDiagnosticTlsEnv::kCaCert, " "}}),
        {kOrigin + "/m.json"});
    outcome.rethrow();
    ASSERT_TRUE(outcome.value);
    EXPECT_FALSE(*outcome.value);
}

TEST_F(GuiDiagnosticTlsTest, RefusesEveryIncompleteOrLooseConfiguration)
{
    ASSERT_TRUE(authority().isValid()) << authority().error().toStdString();
    const QString ca = authority().caCertificatePath();
    const QStringList sources{kDefault, kOrigin + QStringLiteral("/fw/manifest.json")};
    QProcessEnvironment noRun = tlsEnvironment(ca);
    noRun.remove(GuiDiagnosticTlsEnv::kDiagnosticsDir);

    QByteArray oversized = caBytes();
    oversized.append(QByteArray(1048577 - oversized.size(), '\n'));
    const QString oversizedPath = writeCa(oversized, QStringLiteral("big.pem"));

    struct Case {
        const char *name;
        QProcessEnvironment environment;
        QStringList sources;
        QString error;
    };
    const QList<Case> cases{
        {"CA without a diagnostics run", noRun, sources, kRunRequired},
        {"no product source at the origin", tlsEnvironment(ca), {kDefault}, kOriginRequired},
        {"only an http source at the origin", tlsEnvironment(ca), {"http://127.0.0.1:9443/m.json"}, kOriginRequired},
        {"origin with a path", tlsEnvironment(ca, kOrigin + "/fw"), sources, kOriginRequired},
        {"origin on a remote host", tlsEnvironment(ca, "https://updates.vendor.example"), {kDefault}, kOriginRequired},
        {"origin over http", tlsEnvironment(ca, "http://127.0.0.1:9443"), {"http://127.0.0.1:9443/m"}, kOriginRequired},
        {"origin with user information", tlsEnvironment(ca, "https://u:p@127.0.0.1:9443"), sources, kOriginRequired},
        {"relative CA path", tlsEnvironment("ca.pem"), sources, kCaFileRequired},
        {"missing CA file", tlsEnvironment(folder.filePath("missing.pem")), sources, kCaFileRequired},
        {"CA path is a folder", tlsEnvironment(folder.path()), sources, kCaFileRequired},
        {"CA file of 1 MiB and one byte", tlsEnvironment(oversizedPath), sources, kCaFileRequired},
        {"CA file without a certificate", tlsEnvironment(writeCa("not a certificate", "junk.pem")), sources,
         kCaFileRequired},
    };
    for (const Case &testCase : cases) {
        const auto outcome = configure(testCase.environment, testCase.sources);
        EXPECT_FALSE(outcome.value) << testCase.name;
        EXPECT_THROW(outcome.rethrow(), StateException) << testCase.name;
        EXPECT_EQ(failureText(outcome), testCase.error) << testCase.name;
    }
}

TEST_F(GuiDiagnosticTlsTest, CaFileOfExactlyOneMebibyteIsInstalledForTheOriginOnly)
{
    ASSERT_TRUE(authority().isValid()) << authority().error().toStdString();
    QByteArray bytes = caBytes();
    bytes.append(QByteArray(1048576 - bytes.size(), '\n'));
    const QString path = writeCa(bytes);

    const auto outcome = configure(tlsEnvironment(QStringLiteral("  ") + path), {kOrigin + "/fw/manifest.json"});

    outcome.rethrow();
    ASSERT_TRUE(outcome.value && *outcome.value);
    const OrderedVariantMap &result = **outcome.value;
    EXPECT_EQ(result.keys(), (QStringList{"origin", "ca_sha256", "scope"}));
    EXPECT_EQ(result.value("origin").toString(), kOrigin);
    EXPECT_EQ(result.value("ca_sha256").toString(),
              QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(result.value("scope").toString(), QStringLiteral("origin"));
    EXPECT_EQ(guiDiagnosticTrustedOrigin(), kOrigin);
    EXPECT_EQ(guiDiagnosticTrustedCertificates(), QList<QSslCertificate>{authority().caCertificate()});

    QNetworkRequest atOrigin(QUrl(kOrigin + QStringLiteral("/fw/manifest.json")));
    applyGuiDiagnosticTrust(atOrigin);
    EXPECT_TRUE(atOrigin.sslConfiguration().caCertificates().contains(authority().caCertificate()));
    EXPECT_EQ(atOrigin.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt(),
              int(QNetworkRequest::SameOriginRedirectPolicy));
    for (const QString &elsewhere :
         {kDefault, QStringLiteral("https://127.0.0.1:9444/m"), QStringLiteral("https://localhost:9443/m"),
          QStringLiteral("http://127.0.0.1:9443/m")}) {
        QNetworkRequest request{QUrl(elsewhere)};
        applyGuiDiagnosticTrust(request);
        EXPECT_FALSE(request.sslConfiguration().caCertificates().contains(authority().caCertificate()))
            << elsewhere.toStdString();
        EXPECT_FALSE(request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid()) << elsewhere.toStdString();
    }
}

class GuiDiagnosticTlsFetchTest : public GuiDiagnosticTlsTest {
protected:
    GuiDiagnosticTlsFetchTest() { client.setProxy(QNetworkProxy::NoProxy); }

    TaskOutcome<HttpResponse> fetch(const QUrl &url)
    {
        client.clearConnectionCache();
        return runToOutcome(getHttpResponseWithLimit(client, url, 5s, 5s, 5s, 1024 * 1024));
    }

    QNetworkAccessManager client;
};

TEST_F(GuiDiagnosticTlsFetchTest, LoopbackHttpsFetchSucceedsOnlyWithTheTestCaAtTheConfiguredOrigin)
{
    ASSERT_TRUE(authority().isValid()) << authority().error().toStdString();
    const QSslConfiguration certificate = authority().serverConfiguration({"IP:127.0.0.1", "DNS:localhost"});
    ASSERT_FALSE(certificate.localCertificate().isNull()) << authority().error().toStdString();
    LoopbackHttpServer fixture(certificate);
    LoopbackHttpServer otherOrigin(certificate);
    for (LoopbackHttpServer *server : {&fixture, &otherOrigin}) {
        server->setReply("/manifest.json", LoopbackHttpServer::Reply{.body = R"({"version":"9.9.9"})"});
    }
    const QUrl source = fixture.url(QStringLiteral("/manifest.json"));

    const auto beforeTrust = fetch(source);
    EXPECT_THROW(beforeTrust.rethrow(), HttpTransportException) << "an unknown CA is refused";

    const QString origin = QStringLiteral("https://127.0.0.1:%1").arg(fixture.port());
    const auto configured = configure(tlsEnvironment(authority().caCertificatePath(), origin), {source.toString()});
    configured.rethrow();

    const auto trusted = fetch(source);
    trusted.rethrow();
    ASSERT_TRUE(trusted.value);
    EXPECT_EQ(trusted.value->statusCode, 200);
    EXPECT_EQ(trusted.value->body, R"({"version":"9.9.9"})");

    const auto elsewhere = fetch(otherOrigin.url(QStringLiteral("/manifest.json")));
    EXPECT_FALSE(elsewhere.value) << "a certificate of the test CA is worthless at any other origin";
    try {
        elsewhere.rethrow();
        ADD_FAILURE() << "the other origin was trusted";
    } catch (const HttpTransportException &error) {
        EXPECT_EQ(error.error(), QNetworkReply::SslHandshakeFailedError) << error.message().toStdString();
    }
    EXPECT_TRUE(otherOrigin.requests().isEmpty());

    // The same server under another host name: its certificate (of the test CA, naming "localhost") is refused.
    const qsizetype servedBefore = fixture.requests().size();
    const auto otherHost = fetch(QUrl(QStringLiteral("https://localhost:%1/manifest.json").arg(fixture.port())));
    EXPECT_FALSE(otherHost.value) << "the test CA is trusted for the configured host only";
    try {
        otherHost.rethrow();
    } catch (const HttpTransportException &error) {
        EXPECT_EQ(error.error(), QNetworkReply::SslHandshakeFailedError) << error.message().toStdString();
    }
    EXPECT_EQ(fixture.requests().size(), servedBefore);
}

} // namespace
