/*
 * Takes the page's firmware update run from start to end against a fake controller, a scripted
 * device service and an update server. SetUp builds the shared fixture; a test of a run then makes
 * the page, scripts the device's answers, starts the run and reads the dialogs, the requests that
 * arrived and the package files left behind. A run that fails still finishes normally, so the
 * finished check only tells that it ended, and success or failure is read from the result dialog.
 * Scripting has to come before the run it is meant for.
 */
#include "firmware_upgrade_fixture.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"

#include "support/test_address_pool.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using test::FirmwareUpgradeFixture;

// The update run of the connection page against a controller inside the test network.
class FirmwareUpgradeEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        const auto address = testing::TestAddressPool::acquire(&whyNot);
        if (!address) {
            // The skip returns from SetUp and keeps the test body from running, so the empty
            // address below is never dereferenced.
            GTEST_SKIP() << whyNot.toStdString();
        }
        fixture = std::make_unique<FirmwareUpgradeFixture>(*address);
        // The fixture's constructor stops early when it sets an error, leaving later parts
        // unconfigured. A fatal failure here keeps the test body away from such a half-built
        // fixture.
        ASSERT_TRUE(fixture->error.isEmpty()) << fixture->error.toStdString();
    }

    DiscoveryScreenState &page() { return *fixture->state; }
    QString resultTitle() { return page().firmwareResult()->title(); }
    QString resultText() { return page().firmwareResult()->text(); }
    bool deviceAsked(const QByteArray &path) const { return !fixture->device.requestsFor(path).isEmpty(); }
    // Looks for four traces of a run that went further than asking: a preflight request, a gateway
    // link, a package file and a run still listed. Reading /ota/info does not count, because the
    // run needs it to learn the installed version.
    bool upToDateWithoutChanges()
    {
        return !deviceAsked("/ota/preflight") && fixture->controller->gatewayLinkCount() == 0 &&
               fixture->partFiles().isEmpty() && page().firmwareFlow()->running().isEmpty();
    }

    std::unique_ptr<FirmwareUpgradeFixture> fixture;
};

TEST_F(FirmwareUpgradeEndToEnd, ANewReleaseIsInstalledAfterMaintenanceAndTheResultShown)
{
    fixture->makePage();
    // The later check is relative to this count, so whatever building the page has already created
    // does not matter.
    const int refreshesBefore = fixture->refreshes();
    QList<QString> messages;
    QObject::connect(page().firmwareProgress(), &FirmwareUpgradeProgressDialogState::changed, page().firmwareProgress(),
                     [&] {
                         // The signal can fire without a new message, so only consecutive repeats
                         // are dropped: A, A, B, A is kept as A, B, A.
                         if (messages.isEmpty() || messages.last() != page().firmwareProgress()->message()) {
                             messages.append(page().firmwareProgress()->message());
                         }
                     });
    const auto outcome = fixture->run();
    ASSERT_TRUE(outcome.finished());
    EXPECT_EQ(fixture->confirmationsAsked, 1);
    // Comparing whole lists pins the order and the number of requests: maintenance begins before
    // the control service is stopped and ends last.
    EXPECT_EQ(fixture->controller->gatewayRequestTypes(),
              (QStringList{"get_product_profile", "maintenance_begin", "select_existing_runtime", "shutdown_control",
                           "maintenance_end"}));
    EXPECT_EQ(fixture->device.requestsFor("/ota/upload").size(), 1);
    EXPECT_TRUE(fixture->device.requestsFor("/ota/upload").first().body.contains(fixture->package));
    EXPECT_EQ(messages.first(), QStringLiteral("正在校验设备状态..."));
    // These stages are checked for presence, not for order. The last two come from the fixture's
    // default script, which answers "applying" once and then "success".
    for (const QString &stage :
         {QStringLiteral("正在停止控制服务..."), QStringLiteral("正在执行升级前检查..."),
          QStringLiteral("正在下载升级包..."), QStringLiteral("正在校验升级包..."),
          QStringLiteral("正在上传到终端设备..."), QStringLiteral("正在应用新版本并等待设备重启..."),
          QStringLiteral("设备状态：应用中"), QStringLiteral("设备状态：成功")}) {
        EXPECT_TRUE(messages.contains(stage)) << stage.toStdString();
    }
    EXPECT_FALSE(page().firmwareProgress()->isOpen());
    EXPECT_TRUE(page().firmwareResult()->isOpen());
    EXPECT_EQ(resultTitle(), QStringLiteral("固件升级完成"));
    EXPECT_EQ(resultText(), QStringLiteral("设备已升级到 2.5.0。"));
    EXPECT_GT(fixture->refreshes(), refreshesBefore);
    EXPECT_TRUE(fixture->partFiles().isEmpty());
    EXPECT_TRUE(page().firmwareFlow()->running().isEmpty());
}

TEST_F(FirmwareUpgradeEndToEnd, NoticesComeFirstAndContactNoController)
{
    // The flag is given twice because the page announces one record and the run is started with
    // another; without the second, run() would build its default record, which is OTA capable.
    fixture->makePage({{QStringLiteral("ota_capable"), QStringLiteral("0")}});
    EXPECT_TRUE(fixture->run(true, fixture->record({{QStringLiteral("ota_capable"), QStringLiteral("0")}})).finished());
    EXPECT_EQ(page().preflight()->title(), QStringLiteral("当前设备不支持固件升级"));
    EXPECT_EQ(page().preflight()->message(), QStringLiteral("检测到该终端尚未启用 OTA 基座。"));
    EXPECT_FALSE(page().preflight()->hasAction());
    page().preflight()->acknowledge();

    // The run below uses the default, capable record again, so the connection status is what is
    // left to stop it.
    fixture->scope->set(connectionStatusProvider, QStringLiteral("已连接"));
    EXPECT_TRUE(fixture->run().finished());
    EXPECT_EQ(page().preflight()->title(), QStringLiteral("暂时不能开始固件升级"));
    EXPECT_EQ(page().preflight()->hint(), QStringLiteral("建议先安全断开连接，再执行固件升级。"));
    EXPECT_TRUE(page().preflight()->hasAction());
    // The request, link and confirmation counts have been growing since the fixture was built, so
    // these three checks cover both runs.
    EXPECT_TRUE(fixture->device.requests().isEmpty());
    EXPECT_EQ(fixture->controller->gatewayLinkCount(), 0);
    EXPECT_EQ(fixture->confirmationsAsked, 0);
}

TEST_F(FirmwareUpgradeEndToEnd, TheUpdatePortIsTheTrimmedAnnouncedOneElse8890)
{
    // The function is static and needs no page. The given port replaces the device's real one in
    // the record: " 9001 " is trimmed to 9001, while "ota" and the empty text are no numbers and
    // give 8890.
    EXPECT_EQ(FirmwareUpgradeFlow::_getOtaHttpPort(fixture->record({{"ota_http_port", " 9001 "}})), 9001);
    EXPECT_EQ(FirmwareUpgradeFlow::_getOtaHttpPort(fixture->record({{"ota_http_port", "ota"}})), 8890);
    EXPECT_EQ(FirmwareUpgradeFlow::_getOtaHttpPort(fixture->record({{"ota_http_port", ""}})), 8890);
}

TEST_F(FirmwareUpgradeEndToEnd, TheInstalledReleaseGetsTheUpToDateNoticeAndADeclinedOneChangesNothing)
{
    fixture->makePage();
    fixture->deviceInfo(fixture->protocolTwoInfo(QStringLiteral("2.5.0")));
    EXPECT_TRUE(fixture->run().finished());
    EXPECT_EQ(page().messenger()->currentLines().join(QString()), QStringLiteral("当前已是最新版本：2.5.0"));
    EXPECT_EQ(fixture->confirmationsAsked, 0);
    EXPECT_TRUE(upToDateWithoutChanges());

    // The default info reports 2.4.0 again, so the release is now offered and then declined. The
    // confirmation counter is not reset between runs; the 1 below therefore also proves that the
    // first run did not ask.
    fixture->deviceInfo(fixture->protocolTwoInfo());
    EXPECT_TRUE(fixture->run(false).finished());
    EXPECT_EQ(fixture->confirmationsAsked, 1);
    EXPECT_TRUE(upToDateWithoutChanges());
    EXPECT_FALSE(page().firmwareProgress()->isOpen());
    EXPECT_FALSE(page().firmwareResult()->isOpen());
}

TEST_F(FirmwareUpgradeEndToEnd, TwentyFailedPollsInARowAreWaitedOutAndTheTwentyFirstEndsTheRun)
{
    fixture->makePage();
    // Entries 0 to 19 fail and entry 20 reports success, so the run has to survive exactly twenty
    // failures in a row to see it.
    QList<test::LoopbackHttpServer::Reply> replies(20, test::LoopbackHttpServer::Reply{.status = 502});
    replies.append(FirmwareUpgradeFixture::status(QStringLiteral("success")));
    fixture->statuses(replies);
    EXPECT_TRUE(fixture->run().finished());
    EXPECT_EQ(resultTitle(), QStringLiteral("固件升级完成"));

    page().firmwareResult()->acknowledge();
    const int refreshesBefore = fixture->refreshes();
    // Now there are 21 failures before the success, which the run must not reach. The list can be
    // reused because statuses() took a copy, and calling it again restarts the script from its
    // first entry.
    replies.insert(0, test::LoopbackHttpServer::Reply{.status = 502});
    fixture->statuses(replies);
    EXPECT_TRUE(fixture->run().finished());
    EXPECT_EQ(resultTitle(), QStringLiteral("固件升级失败"));
    EXPECT_EQ(resultText(), QStringLiteral("等待设备重启超时"));
    EXPECT_EQ(fixture->refreshes(), refreshesBefore) << "discovery restarts only after a final state";
    EXPECT_TRUE(fixture->partFiles().isEmpty());
}

TEST_F(FirmwareUpgradeEndToEnd, ARollBackWithoutErrorIsShownAsUnknownAndDiscoveryRestarts)
{
    fixture->makePage();
    // The single entry answers every poll. No error is passed, so the JSON has no "error" key and
    // the dialog falls back to the unknown reason; the version in the text is the reply's
    // currentVersion.
    fixture->statuses({FirmwareUpgradeFixture::status(QStringLiteral("rolled_back"), QStringLiteral("2.4.0"))});
    const int refreshesBefore = fixture->refreshes();
    EXPECT_TRUE(fixture->run().finished());
    EXPECT_EQ(resultTitle(), QStringLiteral("固件升级失败"));
    EXPECT_EQ(resultText(), QStringLiteral("设备已自动回滚到 2.4.0。\n原因：未知错误"));
    EXPECT_GT(fixture->refreshes(), refreshesBefore);
}

TEST_F(FirmwareUpgradeEndToEnd, AFailedUploadClosesTheProgressShowsTheFailureAndDeletesThePackage)
{
    fixture->makePage();
    // Replaces the success the fixture had set for this path. The earlier steps still succeed, so
    // the run breaks off with the package already downloaded, which is what makes the file check
    // below meaningful.
    fixture->device.setReply("/ota/upload", {.status = 507,
                                             .headers = {{"Content-Type", "application/json"}},
                                             .body = R"({"ok": false, "reason": "insufficient_space"})"});
    EXPECT_TRUE(fixture->run().finished());
    EXPECT_FALSE(page().firmwareProgress()->isOpen());
    EXPECT_EQ(resultTitle(), QStringLiteral("固件升级失败"));
    EXPECT_EQ(resultText(), QStringLiteral("设备剩余空间不足，无法执行升级"));
    EXPECT_TRUE(fixture->partFiles().isEmpty());
    EXPECT_FALSE(deviceAsked("/ota/apply"));
    EXPECT_TRUE(page().firmwareFlow()->running().isEmpty());
}

TEST_F(FirmwareUpgradeEndToEnd, ADeviceOfAnotherControllerIsRefusedBeforeAnythingChanges)
{
    fixture->makePage();
    QJsonObject foreign = fixture->protocolTwoInfo();
    // Overwrites the matching id; the rest of the info stays acceptable, so the refusal rests on
    // the identity.
    foreign.insert("controller_id", "rdk-00000000000000aa");
    fixture->deviceInfo(foreign);
    EXPECT_TRUE(fixture->run().finished());
    EXPECT_EQ(resultText(), QStringLiteral("设备身份或板型校验失败，请检查配置"));
    EXPECT_EQ(fixture->confirmationsAsked, 0);
    EXPECT_EQ(fixture->controller->gatewayLinkCount(), 0);
    // The run stops before it even asks which release is current.
    EXPECT_TRUE(fixture->update.server.requestsFor("/hardware-pelbay/current/manifest.json").isEmpty());
}

TEST_F(FirmwareUpgradeEndToEnd, ADeviceBusyPastTheOverallLimitEndsPollingNamingItsLastState)
{
    fixture->makePage();
    int polls = 0;
    fixture->device.setHandler("/ota/status", [&](const test::LoopbackHttpServer::Request &) {
        // The first two polls are answered in time. During the third, the manual clock jumps 21
        // minutes before the reply leaves, so the limit has passed when the run handles the answer
        // and no fourth poll follows. No real time is spent waiting.
        if (++polls == 3) {
            fixture->clock.advance(21min);
        }
        return FirmwareUpgradeFixture::status(QStringLiteral("applying"));
    });
    const int refreshesBefore = fixture->refreshes();
    EXPECT_TRUE(fixture->run().finished());
    EXPECT_EQ(polls, 3);
    EXPECT_FALSE(page().firmwareProgress()->isOpen());
    EXPECT_EQ(resultTitle(), QStringLiteral("固件升级失败"));
    EXPECT_EQ(resultText(), QStringLiteral("等待设备完成升级超时，最后上报的状态：应用中"));
    // Discovery restarts here, in contrast to the run that ended on failed polls.
    EXPECT_GT(fixture->refreshes(), refreshesBefore);
}

TEST_F(FirmwareUpgradeEndToEnd, ARunOutlivesItsPageAndReleasesTheClientWhenItEnds)
{
    fixture->makePage();
    // The handler holds its own share of the flag, so the flag lives as long as the handler is
    // installed.
    auto closePage = std::make_shared<bool>(false);
    fixture->device.setHandler("/ota/status", [&, closePage](const test::LoopbackHttpServer::Request &) {
        *closePage = true;
        return FirmwareUpgradeFixture::status(QStringLiteral("applying"));
    });
    // Started directly, because run() returns only when the update has ended and this test has to
    // destroy the page in the middle. The confirmation is still answered by the slot that
    // makePage() connected.
    QCoro::Task<> run = fixture->state->firmwareFlow()->_startFirmwareUpgrade(fixture->record());
    ASSERT_TRUE(QTest::qWaitFor([&] { return *closePage; }, 60000));
    // The first status poll has arrived, so the run is suspended in its polling when the page goes
    // away. The weak pointer then shows whether the run still owns the client.
    fixture->state.reset();
    EXPECT_FALSE(fixture->service.expired()) << "the run still holds the update client";
    // The device would otherwise report "applying" forever; this lets the orphaned run reach its
    // end.
    fixture->device.setHandler("/ota/status", [](const test::LoopbackHttpServer::Request &) {
        return FirmwareUpgradeFixture::status(QStringLiteral("success"));
    });
    EXPECT_TRUE(test::runToOutcome(std::move(run), 30s).finished());
    EXPECT_TRUE(fixture->service.expired());
    EXPECT_TRUE(fixture->partFiles().isEmpty());
}

TEST_F(FirmwareUpgradeEndToEnd, AMigrationWhoseUpdaterStaysBelowTwoIsNotAccepted)
{
    fixture->makePage();
    // The manifest carries a second release under "updaterMigration", meant to take a device from
    // protocol 1 to protocol 2.
    QJsonObject migrationRelease = test::firmwareManifest(fixture->package, fixture->update.packageUrl());
    migrationRelease.insert("fromProtocol", 1);
    migrationRelease.insert("toProtocol", 2);
    QJsonObject manifest = test::firmwareManifest(fixture->package, fixture->update.packageUrl());
    manifest.insert("updaterMigration", migrationRelease);
    fixture->update.publish(manifest);
    fixture->controller->setGatewayHandler("shutdown_control", [this](const QJsonObject &request) {
        return QJsonObject{{"type", "shutdown_ack"}, {"status", "stopped"}, {"sn", request.value("sn")}};
    });
    int infoReads = 0;
    fixture->device.setHandler("/ota/info", [&](const test::LoopbackHttpServer::Request &) {
        QJsonObject info{{"sw_version", "1.9.0"},
                         {"bootstrap_version", "1.0.0"},
                         {"targetPlatform", "rpi5"},
                         {"controller_id", fixture->controllerId()}};
        // The counter is compared before it is raised: read one describes the old device without
        // an updater protocol, and later reads describe the migrated one. Only bootstrap_version
        // is lowered there, to 1.9.9, so it alone can cause the refusal.
        if (infoReads++ > 0) {
            info = fixture->protocolTwoInfo(QStringLiteral("2.5.0"));
            info.insert("bootstrap_version", "1.9.9");
        }
        return test::LoopbackHttpServer::Reply{.headers = {{"Content-Type", "application/json"}},
                                               .body = QJsonDocument(info).toJson()};
    });
    // The device reports the migration as successful; the failure below comes from reading its
    // info a second time.
    fixture->statuses({FirmwareUpgradeFixture::status(QStringLiteral("success"))});
    EXPECT_TRUE(fixture->run().finished());
    EXPECT_EQ(infoReads, 2);
    // This path sends no maintenance requests, unlike the update of a protocol 2 device.
    EXPECT_EQ(fixture->controller->gatewayRequestTypes(),
              (QStringList{"list_arms", "get_product_profile", "shutdown_control"}));
    EXPECT_EQ(resultTitle(), QStringLiteral("固件升级失败"));
    EXPECT_EQ(resultText(), QStringLiteral("迁移后的设备身份或升级程序校验未通过"));
}

} // namespace
} // namespace kestrix
