/*
 * Follows an update check from the fetch over TLS to the notices and dialog the operator sees. A
 * service asks the loopback server for the manifest, compares its version with the running one and
 * returns a status; the shell flow turns that status into a notice or a dialog and opens the
 * package link when asked. The second fixture extends the first and puts a flow, presenter and
 * messenger over the same server. A reply has to be set before the check that reads it. The
 * closing tests cover version, address and platform rules without a server.
 */
#include "kestrix_gui_core/services/app_update_service.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"
#include "kestrix_gui_core/utils/state_exception.h"
#include "kestrix_gui_core/shell/shell_dialog_presenter.h"
#include "kestrix_gui_core/shell/shell_update_flow.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "support/loopback_http_server.h"
#include "support/task_outcome.h"
#include "support/test_certificate_authority.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;

namespace {

const QByteArray kPath = "/gui-pelbay/current/manifest.json";

// A release server on 127.0.0.1 whose certificate only this test's CA vouches for; the CA is trusted for this one
// origin only.
class AppUpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(authority().isValid());
        server = std::make_unique<LoopbackHttpServer>(authority().serverConfiguration({"IP:127.0.0.1"}));
        QProcessEnvironment environment;
        environment.insert(GuiDiagnosticTlsEnv::kDiagnosticsDir, folder.path());
        environment.insert(GuiDiagnosticTlsEnv::kCaCert, authority().caCertificatePath());
        environment.insert(GuiDiagnosticTlsEnv::kHttpsOrigin, origin());
        runToOutcome(configureGuiDiagnosticTls(environment, {server->url(kPath).toString()})).rethrow();
    }

    static TestCertificateAuthority &authority()
    {
        static TestCertificateAuthority instance;
        return instance;
    }

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(server->port()); }

    // Supplies the build text 14, which the service reports as part of the running version
    // 1.3.0.14. The launcher captures the fixture and reads launchSucceeds at the moment of the
    // call, so a test may change it after the service is built, but the service must not outlive
    // the fixture.
    AppUpdateService::Platform platform(QString build = QStringLiteral("14"))
    {
        return AppUpdateService::Platform{
            .buildNumber = [build] { return build; },
            .platformKey = [] { return QStringLiteral("macos"); },
            .archKey = [] { return QStringLiteral("x64"); },
            .launch =
                [this](const QUrl &url) {
                    launched << url;
                    return launchSucceeds;
                },
        };
    }

    AppUpdateCheckResult check(const QUrl &address)
    {
        // The service is local, so its task has to end before this function returns; runToOutcome
        // waits for that. A missing value is recorded as a failure and replaced by a default
        // result, so the caller can go on.
        AppUpdateService service(address, platform());
        auto outcome = runToOutcome(service.checkForUpdate());
        outcome.rethrow();
        EXPECT_TRUE(outcome.value);
        return outcome.value.value_or(AppUpdateCheckResult{});
    }

    AppUpdateCheckResult checkServing(const QByteArray &body, int status = 200)
    {
        server->setReply(kPath, LoopbackHttpServer::Reply{.status = status, .body = body});
        return check(server->url(kPath));
    }

    QTemporaryDir folder;
    std::unique_ptr<LoopbackHttpServer> server;
    QList<QUrl> launched;
    bool launchSucceeds = true;
};

TEST_F(AppUpdateServiceTest, ManifestVersionsDecideTheStatusAndTheOperatorText)
{
    struct Case {
        const char *name;
        QByteArray body;
        AppUpdateCheckStatus status;
        QString text;
    };
    const QList<Case> cases{
        {"same release version",
         R"({"version":"1.3.0","buildNumber":14,"releaseVersion":"1.3.0.14",
             "platforms":{"macos":{"url":"https://d.example/a"}}})",
         AppUpdateCheckStatus::upToDate, "当前已是最新版本：1.3.0.14"},
        {"next release version",
         R"({"version":"1.3.0","buildNumber":15,"releaseVersion":"1.3.0.15",
             "platforms":{"macos":{"url":"https://d.example/a"}}})",
         AppUpdateCheckStatus::updateAvailable, "发现新版本：1.3.0.15"},
        {"newer semantic version", R"({"version":"1.3.1","buildNumber":7,"platforms":{"macos":{"url":"https://d.example/a"}}})",
         AppUpdateCheckStatus::updateAvailable, "发现新版本：1.3.1+7"},
        {"older version", R"({"version":"1.2.9","platforms":{"macos":{"url":"https://d.example/a"}}})",
         AppUpdateCheckStatus::upToDate, "当前已是最新版本：1.3.0.14"},
        {"other platforms only", R"({"version":"9.0.0","platforms":{"windows":{"url":"https://d.example/a"}}})",
         AppUpdateCheckStatus::noUpdateUrlForPlatform, "当前平台暂无可用安装包"},
        {"other architectures only",
         R"({"version":"9.0.0","platforms":{"macos":{"variants":{"arm64":{"url":"https://d.example/a"}}}}})",
         AppUpdateCheckStatus::noUpdateForArchitecture, "当前架构无可用更新"},
        {"not an object", R"([1,2])", AppUpdateCheckStatus::fetchFailed, "无法连接更新服务器：更新清单格式错误"},
        {"bad manifest", R"({"version":"1.3.0","platforms":{}})", AppUpdateCheckStatus::fetchFailed,
         "无法连接更新服务器：更新清单 platforms 不能为空"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AppUpdateCheckResult result = checkServing(c.body);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(describeAppUpdateCheckResultForUser(result), c.text);
        EXPECT_EQ(result.currentVersion, "1.3.0.14");
        EXPECT_EQ(result.currentBuildNumber, 14);
        EXPECT_EQ(result.platformKey, "macos");
        EXPECT_EQ(result.archKey, "x64");
    }
    ASSERT_FALSE(server->requestsFor(kPath).isEmpty());
    EXPECT_EQ(server->requestsFor(kPath).last().header("Accept"), "application/json");
}

TEST_F(AppUpdateServiceTest, TransportFailuresBecomeFetchFailedWithAMessage)
{
    const AppUpdateCheckResult notFound = checkServing("nope", 404);
    EXPECT_EQ(notFound.status, AppUpdateCheckStatus::fetchFailed);
    EXPECT_EQ(describeAppUpdateCheckResultForUser(notFound), "无法连接更新服务器：HTTP 404");
    EXPECT_FALSE(notFound.manifest);

    const AppUpdateCheckResult tooLarge =
        checkServing(QByteArray(AppUpdateService::kManifestByteLimit + 1, ' '));
    EXPECT_EQ(tooLarge.status, AppUpdateCheckStatus::fetchFailed);
    EXPECT_TRUE(tooLarge.message && !tooLarge.message->isEmpty());

    const qsizetype before = server->requests().size();
    const AppUpdateCheckResult plain = check(QUrl("http://127.0.0.1:1/gui-pelbay/current/manifest.json"));
    EXPECT_EQ(plain.message, "更新清单地址必须使用 HTTPS");
    EXPECT_EQ(server->requests().size(), before) << "nothing is sent to a plain address";

    // The reply offers 9.0.0, so trusting the CA at this second port would show up as an available
    // update instead of a failed fetch.
    LoopbackHttpServer untrusted(authority().serverConfiguration({"IP:127.0.0.1"}));
    untrusted.setReply(kPath, {.body = R"({"version":"9.0.0","platforms":{"macos":{"url":"https://d.example/a"}}})"});
    const AppUpdateCheckResult elsewhere = check(untrusted.url(kPath));
    EXPECT_EQ(elsewhere.status, AppUpdateCheckStatus::fetchFailed) << "the test CA counts at its own origin only";
}

TEST_F(AppUpdateServiceTest, OpeningTheLinkAcceptsOnlyHttpsAndReportsALauncherFailure)
{
    AppUpdateService service(server->url(kPath), platform());
    const auto refused = runToOutcome(service.openUpdateUrl(QStringLiteral("http://d.example/a")));
    // If nothing is thrown, ADD_FAILURE is reached; an exception of another type gets past the
    // catch and fails the test.
    try {
        refused.rethrow();
        ADD_FAILURE() << "a plain address was opened";
    } catch (const AppUpdateServiceException &error) {
        EXPECT_EQ(error.message(), "更新链接必须使用有效的 HTTPS 地址");
    }
    EXPECT_TRUE(launched.isEmpty());

    runToOutcome(service.openUpdateUrl(QStringLiteral("  https://d.example/a.dmg "))).rethrow();
    EXPECT_EQ(launched, QList<QUrl>({QUrl("https://d.example/a.dmg")}));

    // The service reads this through the launcher's capture, so the same service now meets a
    // launch that returns false and must report it as an exception.
    launchSucceeds = false;
    const auto failed = runToOutcome(service.openUpdateUrl(QStringLiteral("https://d.example/a.dmg")));
    try {
        failed.rethrow();
        ADD_FAILURE() << "a launcher failure was reported as success";
    } catch (const AppUpdateServiceException &error) {
        EXPECT_EQ(error.message(), "无法打开更新链接");
    }
}

// The shell's flow over a real service and release server: a presenter standing in for the shell's dialog host,
// and the shell's messenger.
class ShellUpdateFlowTest : public AppUpdateServiceTest {
protected:
    void SetUp() override
    {
        // The base has to run first, because the service takes its address from the server made
        // there.
        AppUpdateServiceTest::SetUp();
        dialogs.setAttached(true);
        service = std::make_unique<AppUpdateService>(server->url(kPath), platform());
        flow = std::make_unique<ShellUpdateFlow>(service.get(), dialogs, &messenger);
    }

    void serve(const QByteArray &body, int status = 200)
    {
        server->setReply(kPath, LoopbackHttpServer::Reply{.status = status, .body = body});
    }

    // The notice after "正在检查 GUI 更新...", which the messenger queues behind it.
    QString resultNotice()
    {
        // value(0) gives an empty text when no notice is up, so a missing first notice fails the
        // comparison without a crash. Removing that notice brings the queued result forward, which
        // is returned as its lines and its tone.
        EXPECT_EQ(messenger.currentLines().value(0), "正在检查 GUI 更新...");
        messenger.removeCurrentSnackBar();
        return messenger.currentLines().join('\n') + " / " + messenger.currentTone();
    }

    // Members are destroyed in reverse order, so the flow goes first, while the service, messenger
    // and presenter it was given still exist. Keep the flow last.
    ShellDialogPresenter dialogs;
    SnackBarMessenger messenger;
    std::unique_ptr<AppUpdateService> service;
    std::unique_ptr<ShellUpdateFlow> flow;
};

// Newer than the running 1.3.0.14. The time carries no zone, and the dialog is expected to show
// the same clock time.
const QByteArray kNewer = R"({"version":"1.3.1","buildNumber":7,"publishedAt":"2025-01-31T08:05:09",
    "releaseNotes":["修复连接"],"platforms":{"macos":{"url":"https://d.example/p.dmg","size":2048}}})";

TEST_F(ShellUpdateFlowTest, ManualCheckReportsEveryOutcomeAndRunsOnceAtATime)
{
    const QList<std::tuple<const char *, QByteArray, int, QString>> cases{
        {"up to date", R"({"version":"1.2.0","platforms":{"macos":{"url":"https://d.example/a"}}})", 200,
         "当前已是最新版本：1.3.0.14 / success"},
        {"missing", "gone", 404, "无法连接更新服务器：HTTP 404 / warning"},
        {"no platform", R"({"version":"9.0.0","platforms":{"linux":{"url":"https://d.example/a"}}})", 200,
         "当前平台暂无可用安装包 / warning"},
    };
    for (const auto &[name, body, status, expected] : cases) {
        SCOPED_TRACE(name);
        serve(body, status);
        const qsizetype before = server->requests().size();
        QSignalSpy running(flow.get(), &ShellUpdateFlow::manualCheckRunningChanged);
        // Both calls are made before either task is awaited, so the second one meets a check in
        // progress and ends without a request. The signal fires twice in all, for the start and
        // the end of the first check.
        auto first = flow->checkManually();
        auto second = flow->checkManually();
        EXPECT_TRUE(flow->manualCheckRunning());
        runToOutcome(std::move(second)).rethrow();
        runToOutcome(std::move(first)).rethrow();
        EXPECT_FALSE(flow->manualCheckRunning());
        EXPECT_EQ(running.count(), 2);
        EXPECT_EQ(server->requests().size(), before + 1) << "a second press during a check starts nothing";
        EXPECT_EQ(resultNotice(), expected);
        // Without this, the next case's first notice would queue behind this result, and
        // resultNotice() would read the wrong one.
        messenger.removeCurrentSnackBar();
    }
}

TEST_F(ShellUpdateFlowTest, UpdateDialogShowsTheReleaseAndOpensTheLinkOnlyWhenAsked)
{
    serve(kNewer);
    auto check = flow->checkManually();
    // Attached after the check has started but still in time, since the reply is handled in the
    // event loop that wait() runs. The check stays pending while its dialog is open, so it is
    // awaited only after a button is pressed.
    QSignalSpy shown(&dialogs, &ShellDialogPresenter::dialogsChanged);
    ASSERT_TRUE(shown.wait(10000));
    ASSERT_EQ(dialogs.topKey(), ShellUpdateFlow::kDialogKey);
    const QVariantMap top = dialogs.topDialog();
    EXPECT_EQ(top.value("title").toString(), "发现新版本");
    QStringList rows;
    for (const QVariant &row : top.value("captions").toList()) {
        rows << row.toMap().value("caption").toString() + row.toMap().value("value").toString();
    }
    // The size row is 2048 / 1024 = 2.00 KB. With no release version in the manifest, the newest
    // version is shown as version plus build.
    EXPECT_EQ(rows, QStringList({"当前版本：1.3.0.14", "最新版本：1.3.1+7", "发布时间：2025-01-31 08:05:09",
                                 "更新包大小：2.00 KB"}));
    EXPECT_EQ(top.value("note").toString(), "更新说明\n• 修复连接");
    EXPECT_TRUE(flow->dialogShown());

    // A second dialog request while one is open is dropped.
    AppUpdateCheckResult again;
    runToOutcome(flow->showUpdateDialog(again)).rethrow();

    // Set before the press, because pressing leads to the launch. The address is recorded even so,
    // and the failure ends as an error notice while the check's own task finishes without an
    // exception.
    launchSucceeds = false;
    ASSERT_TRUE(dialogs.press("update.gui.open"));
    runToOutcome(std::move(check)).rethrow();
    EXPECT_FALSE(flow->dialogShown());
    EXPECT_FALSE(flow->manualCheckRunning());
    EXPECT_EQ(launched, QList<QUrl>({QUrl("https://d.example/p.dmg")}));
    EXPECT_EQ(messenger.currentLines().join('\n'), "打开更新链接失败：无法打开更新链接");
    EXPECT_EQ(messenger.currentTone(), "error");
}

TEST_F(ShellUpdateFlowTest, StartupCheckRunsOnceAndSpeaksOnlyOfAnUpdate)
{
    serve("gone", 404);
    runToOutcome(flow->checkOnStartup()).rethrow();
    // A failed fetch uses up the start-up check as well, so the second call below sends nothing
    // although a newer release is being served.
    EXPECT_TRUE(flow->startupCheckDone());
    EXPECT_FALSE(messenger.hasCurrent()) << "a failed start-up check stays off the screen";
    EXPECT_EQ(dialogs.topKey(), "");

    serve(kNewer);
    const qsizetype before = server->requests().size();
    runToOutcome(flow->checkOnStartup()).rethrow();
    EXPECT_EQ(server->requests().size(), before) << "only one start-up check per shell";

    // The mark for a finished start-up check belongs to the flow and not to the service, so a new
    // flow over the same parts checks again.
    ShellUpdateFlow fresh(service.get(), dialogs, &messenger);
    auto startup = fresh.checkOnStartup();
    QSignalSpy shown(&dialogs, &ShellDialogPresenter::dialogsChanged);
    ASSERT_TRUE(shown.wait(10000));
    EXPECT_EQ(dialogs.topKey(), ShellUpdateFlow::kDialogKey);
    // Answering the dialog lets the start-up task end, which has to happen before the local flow
    // goes out of scope.
    ASSERT_TRUE(dialogs.press("update.gui.later"));
    runToOutcome(std::move(startup)).rethrow();
    EXPECT_TRUE(launched.isEmpty()) << "\"稍后\" opens nothing";
}

TEST(AppUpdateVersionRuleTest, EqualVersionsAreNewerOnlyForSemanticVersionsWithAHigherBuild)
{
    struct Case {
        std::optional<qint64> currentBuild;
        const char *current;
        std::optional<qint64> remoteBuild;
        const char *remote;
        bool newer;
    };
    // With equal four-part versions the separate build is ignored: 99 against 14 is not newer when
    // both read 1.3.0.14. Equal three-part versions are decided by the build: 4 beats 3, 4 does
    // not beat 4, and a known remote build beats an unknown running one.
    const QList<Case> cases{
        {14, "1.3.0.14", 99, "1.3.0.14", false}, {14, "1.3.0.14", std::nullopt, "1.3.0.15", true},
        {14, "1.3.0.14", 1, "1.3.0.13", false},  {3, "1.3.0", 4, "1.3.0", true},
        {std::nullopt, "1.3.0", 1, "1.3.0", true}, {4, "1.3.0", 4, "1.3.0", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AppUpdateService::isRemoteNewer(c.currentBuild, c.current, c.remoteBuild, c.remote), c.newer)
            << c.current << " vs " << c.remote;
    }
}

TEST(AppUpdateManifestAddressTest, DefaultOriginAndChannelOrTheTestServer)
{
    EXPECT_EQ(guiUpdateManifestUri("gui-pelbay", QString(), QProcessEnvironment()),
              "https://updates.kestrix-robotics.com/gui-pelbay/current/manifest.json");
    QProcessEnvironment refused;
    // An override that is not accepted throws, so the caller is not sent quietly to the default
    // address.
    refused.insert(GuiDiagnosticTlsEnv::kGuiUpdateManifestUrl, "https://evil.example/m.json");
    EXPECT_THROW(guiUpdateManifestUri("gui-pelbay", QString(), refused), StateException);
}

TEST(AppUpdatePlatformKeyTest, KeysComeFromTheRunningBuildUnlessTheSettingsGiveOthers)
{
    for (const char *processor : {"x86_64", "AMD64", "x64"}) {
        EXPECT_EQ(AppUpdateService::archKeyForProcessor(processor), "x64") << processor;
    }
    for (const char *processor : {"aarch64", "arm64", "ARM64"}) {
        EXPECT_EQ(AppUpdateService::archKeyForProcessor(processor), "arm64") << processor;
    }
    EXPECT_EQ(AppUpdateService::platformKeyForSystem("Linux"), "linux");
    EXPECT_EQ(AppUpdateService::platformKeyForSystem("Darwin"), "macos");
    EXPECT_EQ(AppUpdateService::platformKeyForSystem("Windows"), "windows");

    // Ties this test to a Linux build; on another system the expected key would differ.
    EXPECT_EQ(AppUpdateService::buildPlatformKey(), "linux");
    EXPECT_TRUE(AppUpdateService::buildArchKey() == "x64" || AppUpdateService::buildArchKey() == "arm64")
        << AppUpdateService::buildArchKey().toStdString();
    // Cleared first, because a setting inherited from the calling environment would replace the
    // build's keys.
    qunsetenv("KESTRIX_GUI_UPDATE_PLATFORM");
    qunsetenv("KESTRIX_GUI_UPDATE_ARCH");
    const AppUpdateService::Platform platform = AppUpdateService::defaultPlatform();
    EXPECT_EQ(platform.platformKey(), "linux");
    EXPECT_EQ(platform.archKey(), AppUpdateService::buildArchKey());

    // The platform object was made before these settings and still returns them, so its functions
    // read the environment at each call and not once at creation.
    qputenv("KESTRIX_GUI_UPDATE_PLATFORM", "macos");
    qputenv("KESTRIX_GUI_UPDATE_ARCH", "aarch64");
    EXPECT_EQ(platform.platformKey(), "macos");
    EXPECT_EQ(platform.archKey(), "aarch64") << "the setting is passed on; the manifest's lookup normalises it";
    // Unset again so that later tests in this process do not inherit the settings.
    qunsetenv("KESTRIX_GUI_UPDATE_PLATFORM");
    qunsetenv("KESTRIX_GUI_UPDATE_ARCH");
}

} // namespace
