/*
 * Runs the manual address dialog's state objects without a window, against a fake controller
 * gateway on loopback. The first test follows one page from a refused address through a successful
 * read to a connect attempt that fails, checking the dialog's texts and the request the page
 * emits. The second builds the dialog directly on a service whose links are refused. A replaced
 * link opener decides where a typed address leads, so no typed address is contacted.
 */
#include "kestrix_gui_core/screens/discovery_screen_state.h"

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/screens/discovery_page_services_provider.h"
#include "support/discovery_page_fixture.h"
#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::DiscoveryPageFixture;
using kestrix::test::runToOutcome;
using kestrix::testing::FakeController;

namespace {

QCoro::Task<std::unique_ptr<RobotCommunicator>> openLoopback(quint16 port, std::chrono::milliseconds limit)
{
    auto link = WsCommunicator::discoveryLink(QStringLiteral("127.0.0.1"), QString::number(port));
    co_await link->initialize(limit);
    co_return std::move(link);
}

} // namespace

TEST(ManualIpDialog, ReadsTheFirstArmBehindTheAddressAndConnectsItThroughTheConnectFlow)
{
    FakeController::Options options;
    // Port 0 leaves the choice of a free port to the system, so the opener asks
    // controller.gatewayPort() for the real one after start().
    options.gatewayPort = 0;
    FakeController controller(options);
    ASSERT_TRUE(controller.start());

    DiscoveryPageFixture fixture;
    // The page's own probe before connecting is refused: nothing may go on to the typed (non-loopback) address.
    bool refuse = false;
    // Both captures are references and refuse is read at each call, so flipping it later redirects
    // the opener already installed in the container.
    ManualRobotDiscoveryService::LinkOpener opener = [&controller, &refuse](QString, std::chrono::milliseconds limit) {
        return openLoopback(refuse ? 1 : controller.gatewayPort(), limit);
    };
    std::vector<ProviderOverride> overrides = fixture.overrides();
    // The fixture's services are read through a temporary container so that just the opener
    // changes. Replacing overrides.front() relies on the fixture listing the services override
    // first.
    DiscoveryPageServices services = ProviderContainer(fixture.overrides()).read(discoveryPageServicesProvider);
    services.probeLinkOpener = opener;
    overrides.front() = ProviderOverride::withValue(discoveryPageServicesProvider, services);
    ProviderContainer container(overrides);
    DiscoveryScreenState page(container);

    ManualIpDialogState *dialog = nullptr;
    // The lambda runs inside the emit, so dialog is set by the time openManualIpDialog() returns.
    QObject::connect(&page, &DiscoveryScreenState::manualIpDialogRequested,
                     [&dialog](ManualIpDialogState *opened) { dialog = opened; });
    page.openManualIpDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->probeLabel(), QStringLiteral("读取机械臂"));

    dialog->setAddress(QStringLiteral("localhost"));
    // A refused address is no task error: the probe task completes normally and the reason appears
    // in errorText().
    ASSERT_FALSE(runToOutcome(dialog->probeAddress()).error);
    EXPECT_EQ(dialog->errorText(), QStringLiteral("请输入有效的设备 IP"));
    dialog->setAddress(QStringLiteral("10.30.0.8"));
    EXPECT_TRUE(dialog->errorText().isEmpty()) << "an edit clears the shown error";

    ASSERT_FALSE(runToOutcome(dialog->probeAddress()).error);
    ASSERT_TRUE(dialog->hasEndpoint()) << dialog->errorText().toStdString();
    EXPECT_EQ(dialog->endpointTitle(), QStringLiteral("左臂"));
    EXPECT_EQ(dialog->serialLine(), QStringLiteral("序列号 KX6A-000123"));
    EXPECT_EQ(dialog->firmwareLine(), QStringLiteral("固件 2.4.0"));
    EXPECT_EQ(dialog->configSummary(), QStringLiteral("MK6 · 左臂 · 正装 · 末端：无 · 相机自动检测"));

    QList<DiscoveryConnectRequest> started;
    QObject::connect(&page, &DiscoveryScreenState::connectAttemptStarted,
                     [&started](const DiscoveryConnectRequest &request) { started.append(request); });
    // From here the opener leads to port 1, where nothing is expected to listen.
    refuse = true;
    dialog->connectArm();
    // Both conditions are needed, since the count of running attempts is also zero before the
    // attempt starts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !started.isEmpty() && page.runningConnectAttempts() == 0; }, 10000));
    // The text is compared up to the bracket, leaving the reason for the failure open.
    EXPECT_TRUE(page.messenger()->currentLines().join(QString()).startsWith(
        QStringLiteral("所有设备地址均不可达：10.30.0.8（")));
    ASSERT_EQ(started.size(), 1);
    const DiscoveryConnectRequest request = started.first();
    EXPECT_EQ(request.addresses, QStringList{QStringLiteral("10.30.0.8")});
    EXPECT_EQ(request.serial, QStringLiteral("KX6A-000123"));
    EXPECT_EQ(request.controllerId, QStringLiteral("rdk-0123456789abcdef"));
    EXPECT_EQ(request.hostDisplayName, QStringLiteral("10.30.0.8"));
    EXPECT_EQ(request.remoteDisplayName, QStringLiteral("左臂"));
}

TEST(ManualIpDialog, ALinkThatCannotBeOpenedReadsAsAPlainConnectionFailure)
{
    DiscoveryPageFixture fixture;
    ProviderContainer container(fixture.overrides());
    ManualRobotDiscoveryService failing(
        [](QString, std::chrono::milliseconds) -> QCoro::Task<std::unique_ptr<RobotCommunicator>> {
            return openLoopback(1, std::chrono::milliseconds(500));
        });
    ManualIpDialogState dialog(failing, {});
    dialog.setAddress(QStringLiteral("10.30.0.9"));
    ASSERT_FALSE(runToOutcome(dialog.probeAddress()).error);
    EXPECT_EQ(dialog.errorText(), QStringLiteral("连接失败，请确认 IP 和设备状态"));
    // The failed probe must also leave the busy state, or the dialog would stay in it.
    EXPECT_FALSE(dialog.probing());
}
