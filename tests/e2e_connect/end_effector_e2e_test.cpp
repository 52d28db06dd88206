/*
 * Checks how a locally stored end effector configuration reaches the arm's controller, both while
 * connecting and on an arm that is already connected. A test calls start, stores a configuration
 * under the fake arm's serial, and then either runs the connect flow or hands the wanted
 * configuration to ConnectedArmEndEffectorApplier. The results are read from three sides: the
 * requests the fake received on its gateway and bridge ports, the configuration it ended up with,
 * and the providers and stored settings in the container. Since the connect flow applies a
 * configuration marked as pending, the tests for connected arms connect before they store or pass
 * one.
 */
#include "connect_flow_fixture.h"

#include "support/qt_test_printers.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/connected_arm_end_effector_applier.h"

#include <QJsonArray>
#include <QTest>

using namespace std::chrono_literals;

namespace kestrix::e2e {
namespace {

using testing::FakeController;

// Processes events until the condition holds, for at most ms. Links close after the attempt has
// reported its end, so their counts are waited for and not read once.
bool eventually(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

// The connect flow and the connected-arm applier bringing a locally chosen end effector to the fake
// controller's arm runtime.
class EndEffectorEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // The published links belong to the providers; the shell's disconnect would dispose them.
        for (const auto &[slot, link] : container().read(communicatorBySlotProvider)) {
            delete link;
        }
    }

    void start()
    {
        KESTRIX_TAKE_TEST_ADDRESS(address);
        startController(address);
        // Stops are confirmed by the arm, so taking a running runtime over can succeed.
        controller().arm().stopState = QStringLiteral("CONFIRMED");
    }

    // Two calls differ in nothing but the pending mark, which lets a test store the pending form
    // and compare the outcome with the other.
    DeviceConfig gripperConfig(bool pending) const
    {
        DeviceConfig::Fields fields;
        fields.endEffectorType = EndEffectorType::gripper;
        fields.gripperModel = GripperModel::standardParallel;
        fields.gripperFeedforwardKp = 5;
        fields.endEffectorConfigPending = pending;
        return DeviceConfig(fields);
    }

    // Needs a started controller, because the configuration is filed under that controller's arm
    // serial; the connect flow looks for it under the same serial.
    void store(const DeviceConfig &config)
    {
        const QString serial = controller().options().serial;
        ASSERT_TRUE(
            test::runToOutcome(container().notifier(robotDeviceConfigsProvider).saveConfigForSerial(config, serial))
                .value);
    }

    DeviceConfig stored() { return container().notifier(robotDeviceConfigsProvider).configForSerial(serial()); }
    QString serial() { return controller().options().serial; }

    // Method names of the API requests in the fake's log. The log spans the whole test, so a name
    // found here may stem from the connect as well as from a later apply.
    QStringList bridgeMethods()
    {
        QStringList methods;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            methods.append(request.value("method").toString());
        }
        return methods;
    }
};

TEST_F(EndEffectorEndToEnd, APendingChangeIsAppliedBeforeSelectionAndThePendingMarkCleared)
{
    start();
    store(gripperConfig(true));

    connect(request());

    EXPECT_EQ(container().read(connectionStatusProvider), QStringLiteral("已连接"));
    const QStringList sent = controller().gatewayRequestTypes();
    // The expected order: a maintenance phase takes over the running runtime and shuts it down,
    // the configuration follows once maintenance has ended, and select_sn comes last so that the
    // arm starts with the new end effector.
    const QStringList exchange{"maintenance_begin", "select_existing_runtime", "shutdown_control",
                               "maintenance_end",   "configure_end_effector",  "select_sn"};
    // Requests of other types are dropped but repeats are kept, so the comparison below checks the
    // order and also that each of the six was sent exactly once.
    QStringList seen;
    for (const QString &type : sent) {
        if (exchange.contains(type)) {
            seen.append(type);
        }
    }
    EXPECT_EQ(seen, exchange) << sent.join(',').toStdString();
    // The expected payload comes from the configuration without the mark although the marked one
    // was stored: the mark is local bookkeeping and must not change what is sent.
    EXPECT_EQ(controller().endEffectorConfig(), gripperConfig(false).buildPayload().value("end_effector").toObject());
    EXPECT_TRUE(bridgeMethods().contains("disable")) << bridgeMethods().join(',').toStdString();
    EXPECT_FALSE(stored().endEffectorConfigPending());
    EXPECT_EQ(stored().gripperFeedforwardKp(), 5);
    // The gateway links and the maintenance runtime are gone; only the operational link stays.
    EXPECT_TRUE(eventually([&] { return controller().openGatewayLinkCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return controller().openBridgeLinkCount() == 1; }));
}

// The flow reaches the page's connecting dialog only through its progress: what the operator reads there
// follows the attempt from opening, through applying the end effector, to closing once the arm is published.
TEST_F(EndEffectorEndToEnd, TheConnectingDialogFollowsTheAttemptThroughItsProgress)
{
    start();
    store(gripperConfig(true));
    QStringList shown;
    // Both signals write to the same list, so it shows how openings, messages and closings follow
    // each other. The default message comes first because the text is set before the dialog opens.
    QObject::connect(&dialog(), &ConnectingDialogState::openChanged, &dialog(), [&] {
        shown << (dialog().isOpen() ? QStringLiteral("open: ") + dialog().title() : QStringLiteral("closed"));
    });
    QObject::connect(&dialog(), &ConnectingDialogState::messageChanged, &dialog(),
                     [&] { shown << dialog().message(); });

    connect(request());

    ASSERT_EQ(container().read(connectionStatusProvider), QStringLiteral("已连接"));
    EXPECT_EQ(shown, (QStringList{ConnectingDialogState::kDefaultProgressMessage,
                                  QStringLiteral("open: 正在连接机械臂 ") + serial(),
                                  QStringLiteral("正在核对并应用末端配置..."), QStringLiteral("closed")}));
}

TEST_F(EndEffectorEndToEnd, AFailedApplyFailsTheConnectionAndKeepsThePendingMark)
{
    start();
    store(gripperConfig(true));
    // Port 1 isn't the bridge port of the fake, which listens on 8889, so the runtime offered for
    // takeover can't be confirmed and the apply stops there.
    controller().setReplyEditor("select_existing_runtime", [](QJsonObject &reply) { reply.insert("bridge_port", 1); });

    connect(request());

    EXPECT_EQ(container().read(connectionStatusProvider), QStringLiteral("连接失败"));
    EXPECT_TRUE(shownNotices().join('\n').contains(QLatin1String("end_effector_existing_runtime_unconfirmed")))
        << shownNotices().join('\n').toStdString();
    // Without the end effector the arm must not be selected, yet the maintenance phase that was
    // begun still has to be ended.
    EXPECT_FALSE(controller().gatewayRequestTypes().contains("select_sn"));
    EXPECT_TRUE(controller().gatewayRequestTypes().contains("maintenance_end"));
    EXPECT_EQ(controller().endEffectorConfig(), (QJsonObject{{"type", "none"}}));
    // The mark stays set, so the next connect tries the change again; clearing it here would lose
    // the operator's choice.
    EXPECT_TRUE(stored().endEffectorConfigPending());
    EXPECT_TRUE(eventually([&] { return controller().openGatewayLinkCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return controller().openBridgeLinkCount() == 0; }));
}

TEST_F(EndEffectorEndToEnd, AConnectedArmIsReconfiguredStoppedThroughItsCoordinatorAndReleased)
{
    start();
    connect(request());
    ASSERT_EQ(container().read(connectionStatusProvider), QStringLiteral("已连接"));
    const ArmConnection connection = *container().read(activeArmConnectionProvider);
    ASSERT_NE(container().read(armCommandCoordinatorForArmIdProvider(connection.armId())), nullptr);
    // Stored after the connect. Had it been there before, the flow would have applied it and the
    // applier would have nothing new to bring.
    store(gripperConfig(true));

    int reconnects = 0;
    ConnectedArmEndEffectorApplier::Dependencies dependencies;
    dependencies.linkTimings = timings.link;
    // The callback just counts and starts no new connection, so the arm stays released and the
    // registries can be checked for being empty.
    dependencies.reconnect = [&reconnects](const EndEffectorApplyRequest &) { ++reconnects; };
    ConnectedArmEndEffectorApplier applier(container(), dependencies);
    const QJsonObject wanted = gripperConfig(true).buildPayload().value("end_effector").toObject();
    const EndEffectorApplyRequest applyRequest{connection.ip(),          serial(), connection.armId(),
                                               connection.displayName(), wanted,   stored()};
    const auto outcome = test::runToOutcome(applier.apply(applyRequest), 30s);
    ASSERT_TRUE(outcome.finished());
    EXPECT_NO_THROW(outcome.rethrow());

    EXPECT_EQ(controller().endEffectorConfig(), wanted);
    EXPECT_TRUE(controller().gatewayRequestTypes().contains("shutdown_control"));
    // A connected arm is stopped through the coordinator it already has, so no existing runtime
    // needs to be taken over as in the connect flow.
    EXPECT_FALSE(controller().gatewayRequestTypes().contains("select_existing_runtime"));
    EXPECT_TRUE(bridgeMethods().contains("disable")) << bridgeMethods().join(',').toStdString();
    EXPECT_EQ(reconnects, 1);
    // The released arm has to be gone from each of these registries; an entry left behind would
    // still present it as connected.
    EXPECT_EQ(container().read(connectedArmInstancesProvider).size(), 0);
    EXPECT_EQ(container().read(connectedArmsProvider).size(), 0);
    EXPECT_EQ(container().read(communicatorByArmIdProvider).size(), 0);
    EXPECT_EQ(container().read(armSessionStatusBySlotProvider).size(), 0);
    EXPECT_TRUE(eventually([&] { return controller().openGatewayLinkCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return controller().openBridgeLinkCount() == 0; }));
}

TEST_F(EndEffectorEndToEnd, ARefusedApplyKeepsTheArmPublishedAndReportsTheReason)
{
    start();
    connect(request());
    ASSERT_EQ(container().read(connectionStatusProvider), QStringLiteral("已连接"));
    const ArmConnection connection = *container().read(activeArmConnectionProvider);
    // Set after the connect, so the connection itself succeeds and the refusal hits the applier's
    // own request.
    controller().setReplyEditor("configure_end_effector", [](QJsonObject &reply) {
        reply.insert("status", "failed");
        reply.insert("reason", "eef_bus_fault");
    });

    int reconnects = 0;
    ConnectedArmEndEffectorApplier::Dependencies dependencies;
    dependencies.linkTimings = timings.link;
    dependencies.reconnect = [&reconnects](const EndEffectorApplyRequest &) { ++reconnects; };
    ConnectedArmEndEffectorApplier applier(container(), dependencies);
    const QJsonObject wanted = gripperConfig(true).buildPayload().value("end_effector").toObject();
    const auto outcome = test::runToOutcome(
        applier.apply({connection.ip(), serial(), connection.armId(), connection.displayName(), wanted, stored()}),
        30s);
    ASSERT_TRUE(outcome.error);
    // The reason from the reply is appended to the error code after a colon. An exception of
    // another type isn't caught here and fails the test.
    try {
        outcome.rethrow();
    } catch (const KestrixException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("end_effector_configuration_failed:eef_bus_fault"));
    }
    // A refusal leaves the arm published, so there is nothing to reconnect, and maintenance is
    // ended just as after a success.
    EXPECT_EQ(reconnects, 0);
    EXPECT_EQ(container().read(connectedArmInstancesProvider).size(), 1);
    EXPECT_TRUE(controller().gatewayRequestTypes().contains("maintenance_end"));
    EXPECT_TRUE(eventually([&] { return controller().openGatewayLinkCount() == 0; }));
}

} // namespace
} // namespace kestrix::e2e
