/*
 * Drives the program upload against a TLS server on the loopback address and checks both ends:
 * what the server received and what the caller got back. The fixture starts the server first and
 * then registers the test CA for that server's origin. A test sets a canned reply for the apps
 * path, runs the upload to its end, and reads either the value or the exception's text from the
 * outcome. The closing test starts no server, because it looks at where the store's address comes
 * from.
 */
#include "kestrix_gui_core/services/app_store_service.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"

#include "support/loopback_http_server.h"
#include "support/task_outcome.h"
#include "support/test_certificate_authority.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;

namespace {

const QByteArray kAppsPath = "/store/apps";

Program sampleProgram(std::optional<QString> description = QStringLiteral("说明"))
{
    return Program(QStringLiteral("p1"), QStringLiteral("上传测试"), QStringLiteral("测试员"),
                   {Block(QStringLiteral("1"), BlockType::backToInitial),
                    Block(QStringLiteral("2"), BlockType::wait, {{QStringLiteral("seconds"), 1.0}})},
                   std::move(description));
}

// A program store on 127.0.0.1 whose certificate only this test's CA vouches for; the CA is trusted for this
// one origin only, as a diagnostics run configures it.
class AppStoreServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(authority().isValid()) << authority().error().toStdString();
        // The server has to exist before the environment is filled, since origin() puts its port
        // into the trusted origin.
        store = std::make_unique<LoopbackHttpServer>(authority().serverConfiguration({"IP:127.0.0.1"}));
        QProcessEnvironment environment;
        environment.insert(GuiDiagnosticTlsEnv::kDiagnosticsDir, folder.path());
        environment.insert(GuiDiagnosticTlsEnv::kCaCert, authority().caCertificatePath());
        environment.insert(GuiDiagnosticTlsEnv::kHttpsOrigin, origin());
        runToOutcome(configureGuiDiagnosticTls(environment, {store->url(kAppsPath).toString()})).rethrow();
    }

    static TestCertificateAuthority &authority()
    {
        // Built on first use and shared by the tests of this suite, so the CA is made once per
        // process rather than once per test.
        static TestCertificateAuthority instance;
        return instance;
    }

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(store->port()); }
    QString base() const { return origin() + QStringLiteral("/store"); }

    static TaskOutcome<bool> upload(const QString &baseAddress, Program program = sampleProgram(),
                                    AppStoreTimings timings = {})
    {
        return runToOutcome(AppStoreService::uploadApp(std::move(program), baseAddress, timings));
    }

    static QString failure(const TaskOutcome<bool> &outcome)
    {
        return failureMessageOf<AppStoreServiceException>(outcome);
    }

    QTemporaryDir folder;
    std::unique_ptr<LoopbackHttpServer> store;
};

TEST_F(AppStoreServiceTest, TheProgramIsPostedAsJsonToTheAppsSegmentOfTheBase)
{
    for (const int status : {200, 201}) {
        SCOPED_TRACE(status);
        store->setReply(kAppsPath, {.status = status, .body = R"({"ok":true})"});
        const TaskOutcome<bool> outcome = upload(base());
        outcome.rethrow();
        EXPECT_EQ(outcome.value, true);
    }
    const Program program = sampleProgram();
    ASSERT_EQ(store->requestsFor(kAppsPath).size(), 2);
    const LoopbackHttpServer::Request request = store->requestsFor(kAppsPath).last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/store/apps");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // Reading the body back with the program's own parser compares the content, whatever the order
    // of the JSON keys.
    const Program received = Program::deserialize(QString::fromUtf8(request.body));
    EXPECT_EQ(received.id(), program.id());
    EXPECT_EQ(received.name(), program.name());
    EXPECT_EQ(received.description(), program.description());
    EXPECT_EQ(received.blocks(), program.blocks());

    // Blank and repeated slashes of the base's path are no segments.
    store->setReply(kAppsPath, {.status = 201});
    // Outer blanks are trimmed too, so "//store/" after the origin still leads to /store/apps. The
    // full request list is read, because a wrong path would be missing from the list for
    // kAppsPath.
    upload(QStringLiteral("  ") + origin() + QStringLiteral("//store/  ")).rethrow();
    EXPECT_EQ(store->requests().last().target, "/store/apps");
}

TEST_F(AppStoreServiceTest, AnyOtherStatusIsAFailureWithItsCode)
{
    for (const int status : {500, 404, 204}) {
        store->setReply(kAppsPath, {.status = status, .body = "no"});
        EXPECT_EQ(failure(upload(base())), QStringLiteral("上传失败: HTTP %1").arg(status));
    }
}

TEST_F(AppStoreServiceTest, AnUnusableAddressIsRefusedBeforeAnythingIsSent)
{
    struct Case {
        QString base;
        QString message;
    };
    // The messages form three groups. A blank address counts as not configured. User info, a
    // query, a fragment, a missing host or scheme, or a space in the host makes it invalid. A
    // well-formed address with a scheme other than https gets the HTTPS text.
    const QList<Case> cases{
        {QString(), "应用商城尚未配置"},
        {QStringLiteral("   "), "应用商城尚未配置"},
        {origin().replace("https://", "https://user@") + "/store", "应用商城地址无效"},
        {origin().replace("https://", "https://user:secret@") + "/store", "应用商城地址无效"},
        {base() + "?token=1", "应用商城地址无效"},
        {base() + "#top", "应用商城地址无效"},
        {QStringLiteral("https:///store"), "应用商城地址无效"},
        {QStringLiteral("store.example/apps"), "应用商城地址无效"},
        {QStringLiteral("https://exa mple/store"), "应用商城地址无效"},
        {origin().replace("https://", "http://") + "/store", "应用商城必须使用 HTTPS"},
        {origin().replace("https://", "ftp://") + "/store", "应用商城必须使用 HTTPS"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(failure(upload(c.base)), c.message) << c.base.toStdString();
    }
    EXPECT_TRUE(store->requests().isEmpty());
}

TEST_F(AppStoreServiceTest, AProgramOverTenMebibytesIsRefusedBeforeTheAddressIsLookedAt)
{
    // Size of everything except the description. Each 'd' adds one byte in UTF-8 and needs no JSON
    // escape, so limit minus overhead letters land exactly on the limit, and one more letter
    // exceeds it by one byte.
    const qsizetype overhead = sampleProgram(QString()).serialize().toUtf8().size();
    const Program atLimit = sampleProgram(QString(AppStoreService::kProgramByteLimit - overhead, QLatin1Char('d')));
    ASSERT_EQ(atLimit.serialize().toUtf8().size(), AppStoreService::kProgramByteLimit);
    const Program overLimit = sampleProgram(*atLimit.description() + QLatin1Char('d'));

    // The empty and the plain http address each have an error of their own, so getting the size
    // text instead proves the order of the checks.
    EXPECT_EQ(failure(upload(QString(), overLimit)), "应用程序过大，无法上传");
    EXPECT_EQ(failure(upload(QStringLiteral("http://127.0.0.1/store"), overLimit)), "应用程序过大，无法上传");
    EXPECT_EQ(failure(upload(QString(), atLimit)), "应用商城尚未配置") << "the limit itself is allowed";

    // Ten mebibytes through TLS take a while on a loaded machine (and under the sanitizers): the limit is the point
    // here, not the time.
    const AppStoreTimings patient{
        .head = std::chrono::minutes(1), .gap = std::chrono::minutes(1), .body = std::chrono::minutes(1)};
    store->setReply(kAppsPath, {.status = 201});
    // The wait is longer than any single limit in patient. If it runs out, the value stays empty,
    // which the comparison with optional(true) catches.
    const TaskOutcome<bool> sent =
        runToOutcome(AppStoreService::uploadApp(atLimit, base(), patient), std::chrono::seconds(90));
    sent.rethrow();
    ASSERT_EQ(sent.value, std::optional<bool>(true)) << "the upload ended within the patience";
    ASSERT_FALSE(store->requestsFor(kAppsPath).isEmpty());
    EXPECT_EQ(store->requestsFor(kAppsPath).last().body.size(), AppStoreService::kProgramByteLimit);
}

TEST_F(AppStoreServiceTest, SlowAndOversizedRepliesEndTheUploadWithTheirOwnText)
{
    // The gap limit is well below the body limit, so a stalled body is cut off after about 300 ms
    // of silence, not after a full second.
    const AppStoreTimings quick{.head = std::chrono::milliseconds(300),
                                .gap = std::chrono::milliseconds(300),
                                .body = std::chrono::milliseconds(1000)};
    store->setReply(kAppsPath, {.headDelay = LoopbackHttpServer::kNever});
    EXPECT_EQ(failure(upload(base(), sampleProgram(), quick)), "应用商城请求超时");

    store->setReply(kAppsPath, {.body = "{", .declaredLength = 10, .chunkSize = 1});
    EXPECT_EQ(failure(upload(base(), sampleProgram(), quick)), "应用商城请求超时") << "a body that stops";

    // One byte above the limit, sent in two ways: first as an ordinary body, then in chunks with
    // no total announced, where the size shows only by counting what arrives.
    store->setReply(kAppsPath, {.body = QByteArray(AppStoreService::kReplyByteLimit + 1, 'x')});
    EXPECT_EQ(failure(upload(base())), "应用商城响应过大");
    store->setReply(kAppsPath, {.body = QByteArray(AppStoreService::kReplyByteLimit + 1, 'x'),
                                .framing = LoopbackHttpServer::Framing::Chunked,
                                .chunkSize = 65536});
    EXPECT_EQ(failure(upload(base())), "应用商城响应过大") << "without a declared length";

    // A reply of exactly the limit is accepted. It is a run of x and not JSON, so success does not
    // depend on what the reply says.
    store->setReply(kAppsPath, {.body = QByteArray(AppStoreService::kReplyByteLimit, 'x')});
    upload(base()).rethrow();
}

TEST_F(AppStoreServiceTest, TransportFailuresAndRedirectsOffHttpsAreRequestFailures)
{
    LoopbackHttpServer plain;
    plain.setReply(kAppsPath, {.status = 201});
    // A 307 asks the client to repeat the same method and body at the new address, so following it
    // would send the whole program over plain HTTP.
    store->setReply(kAppsPath, {.status = 307, .headers = {{"Location", plain.url(kAppsPath).toEncoded()}}});
    EXPECT_TRUE(failure(upload(base())).startsWith("应用商城请求失败: "));
    EXPECT_TRUE(plain.requests().isEmpty()) << "the program never went to the plain address";

    // Same CA and same host but another port, which makes it another origin. The 201 reply would
    // turn trust that reaches too far into a visible success.
    LoopbackHttpServer untrusted(authority().serverConfiguration({"IP:127.0.0.1"}));
    untrusted.setReply(kAppsPath, {.status = 201});
    const QString elsewhere = QStringLiteral("https://127.0.0.1:%1/store").arg(untrusted.port());
    EXPECT_TRUE(failure(upload(elsewhere)).startsWith("应用商城请求失败: ")) << "the test CA counts at its origin only";
    EXPECT_TRUE(untrusted.requestsFor(kAppsPath).isEmpty());
}

TEST(AppStoreAddressSettingTest, TheEnvironmentReplacesTheBuildsAddressEvenWhenEmpty)
{
    // An absent variable leaves the build's address in force, while a set one replaces it, even
    // with an empty text. The set address comes back unchanged.
    QProcessEnvironment none;
    EXPECT_EQ(AppStoreService::configuredBaseAddress(none), "") << "this build configures no store";
    QProcessEnvironment empty;
    empty.insert(AppStoreService::kBaseAddressVariable, QString());
    EXPECT_EQ(AppStoreService::configuredBaseAddress(empty), "");
    QProcessEnvironment set;
    set.insert(AppStoreService::kBaseAddressVariable, QStringLiteral("https://127.0.0.1:9/store"));
    EXPECT_EQ(AppStoreService::configuredBaseAddress(set), "https://127.0.0.1:9/store");

    // Without an address argument the configured one is used, so this relies on the process
    // environment leaving the variable unset or blank.
    EXPECT_EQ(failureMessageOf<AppStoreServiceException>(AppStoreService::uploadApp(sampleProgram())),
              "应用商城尚未配置")
        << "test programs leave the store unconfigured";
}

} // namespace
