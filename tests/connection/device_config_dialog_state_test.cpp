/*
 * Drives the device settings dialog without a view: a test opens it over a provider container,
 * changes fields, saves, and then looks at the stored settings, the snack bar and the requests
 * sent out. Rebuilding the container stands for a restart, so whatever survives it came from the
 * settings file. Saving also decides what happens to the end effector of a connected arm, which is
 * applied at once when a service is available and otherwise stays marked as pending. The last two
 * tests cover the values handed to motor tuning and the request that opens its dialog.
 */
#include "kestrix_gui_core/screens/device_config_dialog_state.h"

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/models/arm_session_status.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/discovery_page_services_provider.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "support/discovery_page_fixture.h"
#include "support/loopback_gateway.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::DiscoveryPageFixture;
using kestrix::test::runToOutcome;

namespace {

// Settings are filed under this serial, and a connected arm is matched by it too. The dialog,
// stored() and connectTheArm() must all use the same one.
const QString kSerial = QStringLiteral("SN-7");

class DeviceConfigDialogTest : public ::testing::Test {
protected:
    void SetUp() override { reopenContainer(); }

    // A new container reads the settings file afresh, as the next run of the application would.
    void reopenContainer()
    {
        // The dialog works on the container, so it has to go before the container is replaced.
        // References returned by an earlier open() are invalid from here on.
        dialog.reset();
        container = std::make_unique<ProviderContainer>(fixture.overrides());
        // Waits until the settings have been loaded, so that a dialog opened next starts from the
        // stored values.
        runToOutcome(container->notifier(robotDeviceConfigsProvider).settled());
    }

    DeviceConfigDialogState &open()
    {
        // Replaces any dialog opened before. It reads its starting values from the current
        // container, so changes made there beforehand are visible to it.
        dialog = std::make_unique<DeviceConfigDialogState>(*container, QStringLiteral("左工位"),
                                                           QStringLiteral("10.0.0.5"), kSerial,
                                                           container->read(discoveryPageServicesProvider), &messenger);
        return *dialog;
    }

    bool save()
    {
        // A new spy for each call makes its count cover this save alone.
        closed = std::make_unique<QSignalSpy>(dialog.get(), &DeviceConfigDialogState::closed);
        const auto outcome = runToOutcome(dialog->saveAndApply());
        // A refused save is a normal result of false. An error here would mean that the task
        // itself broke down, so the two are kept apart.
        EXPECT_FALSE(outcome.error);
        return outcome.value.value_or(false);
    }

    DeviceConfig stored() { return container->notifier(robotDeviceConfigsProvider).configForSerial(kSerial); }

    // Only provider state is written; no connection is opened. The entry lives in the current
    // container, so this must come after reopenContainer(), which would discard it.
    void connectTheArm()
    {
        ArmConnection::Fields fields;
        fields.serial = kSerial;
        fields.ip = QStringLiteral("10.0.0.5");
        fields.armId = QStringLiteral("arm-left");
        fields.displayName = QStringLiteral("左工位");
        ByArmId<ArmConnection> arms;
        arms.insert(fields.armId, ArmConnection(fields));
        container->set(connectedArmInstancesProvider, arms);
    }

    DiscoveryPageFixture fixture;
    SnackBarMessenger messenger;
    // Comes after the fixture and the messenger and before the dialog. Members are destroyed in
    // reverse order, so the dialog goes first, while everything it uses still exists.
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<DeviceConfigDialogState> dialog;
    std::unique_ptr<QSignalSpy> closed;
};

} // namespace

TEST_F(DeviceConfigDialogTest, ASerialWithoutSettingsOpensWithTheDefaults)
{
    DeviceConfigDialogState &state = open();
    EXPECT_EQ(state.title(), QStringLiteral("设备配置 - 左工位"));
    // The selected value is an index into the label list, and elsewhere the setters take enum
    // values cast to int. The labels therefore have to stay in the order of the enum.
    EXPECT_EQ(state.armModelLabels().at(state.armModel()), QStringLiteral("MK6"));
    EXPECT_EQ(state.armSlotLabels().at(state.armSlot()), QStringLiteral("左臂"));
    EXPECT_EQ(state.mountModeLabels().at(state.mountMode()), QStringLiteral("正装"));
    EXPECT_EQ(state.endEffectorLabels().at(state.endEffectorType()), QStringLiteral("无末端执行器"));
    EXPECT_EQ(state.cameraModeLabels().at(state.cameraMode()), QStringLiteral("自动检测"));
    EXPECT_FALSE(state.developerMode());
    EXPECT_EQ(state.screwdriverSteps(), 59);
    EXPECT_EQ(state.screwdriverText(), QStringLiteral("默认转速 2.0 rad/s"));
    EXPECT_TRUE(state.loadErrorText().isEmpty());
    EXPECT_TRUE(state.adminEnabled());
}

TEST_F(DeviceConfigDialogTest, EveryFieldIsSavedAndReadBackInTheNextRun)
{
    DeviceConfigDialogState &state = open();
    state.setArmModel(int(ArmModel::mk5));
    state.setArmSlot(int(ArmSlot::right));
    state.setMountMode(int(MountMode::side));
    state.setEndEffectorType(int(EndEffectorType::gripper));
    state.setGripperModel(int(GripperModel::compactParallel));
    state.setGripperGain(2);
    // More precise than what is kept: it reads back as 3.4 below, while the maximum velocity stays
    // at 6.0 because nothing here changes it.
    state.setScrewdriverDefaultVelocity(3.44);
    state.setCustomEndEffector(3, 0.2, 1.8);
    state.setCameraMode(int(CameraConnectionMode::disconnected));
    state.setDeveloperMode(true);
    EXPECT_TRUE(save());
    EXPECT_EQ(closed->count(), 1);

    // From here the values come from the file and no longer from memory. This also destroys the
    // dialog behind the first reference.
    reopenContainer();
    const DeviceConfig config = stored();
    EXPECT_EQ(config.armModel(), ArmModel::mk5);
    EXPECT_EQ(config.armSlot(), ArmSlot::right);
    EXPECT_EQ(config.mountMode(), MountMode::side);
    EXPECT_EQ(config.endEffectorType(), EndEffectorType::gripper);
    EXPECT_EQ(config.gripperModel(), GripperModel::compactParallel);
    EXPECT_EQ(config.gripperFeedforwardKp(), 2);
    EXPECT_DOUBLE_EQ(config.screwdriverConfig().defaultVelocity(), 3.4);
    EXPECT_DOUBLE_EQ(config.screwdriverConfig().maxVelocity(), 6.0);
    EXPECT_EQ(config.customEndEffector(), CustomEndEffectorConfig(3, 0.2, 1.8));
    EXPECT_EQ(config.cameraConnectionMode(), CameraConnectionMode::disconnected);
    EXPECT_TRUE(config.developerMode());
    EXPECT_TRUE(config.endEffectorConfigPending()) << "a new end effector waits for the next connection";

    // Checks the way back as well: the stored enum values must turn into the right selections of a
    // new dialog.
    DeviceConfigDialogState &again = open();
    EXPECT_EQ(again.gripperModel(), int(GripperModel::compactParallel));
    EXPECT_EQ(again.armSlot(), int(ArmSlot::right));
    EXPECT_TRUE(again.developerMode());
}

TEST_F(DeviceConfigDialogTest, AGripperWithoutModelOrAnInvalidStrokeIsNotSaved)
{
    DeviceConfigDialogState &state = open();
    state.setEndEffectorType(int(EndEffectorType::gripper));
    EXPECT_FALSE(save());
    EXPECT_EQ(messenger.currentLines().join(QString()), QStringLiteral("请选择夹爪型号"));
    EXPECT_EQ(closed->count(), 0);

    state.setGripperModel(int(GripperModel::standardParallel));
    // Switching away and back must clear the model, because -1 is the value for no selection and
    // would block the next save just as at the start.
    state.setEndEffectorType(int(EndEffectorType::none));
    state.setEndEffectorType(int(EndEffectorType::gripper));
    EXPECT_EQ(state.gripperModel(), -1) << "leaving the gripper type forgets the model";

    // Clears the message of the first refusal, so that the check below can tell whether the second
    // one adds its own.
    messenger.removeCurrentSnackBar();
    state.setEndEffectorType(int(EndEffectorType::custom4310));
    // The last two values are equal, which leaves no stroke between them.
    state.setCustomEndEffector(4, 2.0, 2.0);
    EXPECT_FALSE(save());
    EXPECT_FALSE(messenger.hasCurrent()) << "the custom section shows its own hint";
    // Neither refused attempt may have written anything, not even the fields that were valid.
    EXPECT_EQ(stored(), DeviceConfig());
}

TEST_F(DeviceConfigDialogTest, AConnectedArmKeepsItsConnectionWhenOnlyNonEndEffectorFieldsChange)
{
    connectTheArm();
    DeviceConfigDialogState &state = open();
    state.setArmSlot(int(ArmSlot::right));
    state.setDeveloperMode(true);
    EXPECT_TRUE(save());
    // The pending mark follows changes of the end effector only. Setting it for a new slot or for
    // developer mode would cause a needless apply later.
    EXPECT_FALSE(stored().endEffectorConfigPending());
    EXPECT_TRUE(fixture.applyRequests.isEmpty());
}

TEST_F(DeviceConfigDialogTest, AChangedEndEffectorOfAConnectedArmStaysPendingWithoutAnApplyService)
{
    connectTheArm();
    DeviceConfigDialogState &state = open();
    state.setEndEffectorType(int(EndEffectorType::screwdriver));
    // The save counts as successful although the arm did not get the new settings. They are
    // stored, and the pending mark together with the message tells the user that they still have
    // to take effect.
    EXPECT_TRUE(save());
    EXPECT_TRUE(stored().endEffectorConfigPending());
    EXPECT_EQ(messenger.currentLines().join(QString()),
              QStringLiteral("末端配置未应用：当前无法立即下发，将在机械臂下次连接时应用"));
}

TEST_F(DeviceConfigDialogTest, AChangedEndEffectorOfAConnectedArmIsAppliedAndThePendingMarkCleared)
{
    // Has to be set before the container is rebuilt, since the overrides are collected at that
    // moment. The arm is connected afterwards for the same reason.
    fixture.wireApply = true;
    reopenContainer();
    connectTheArm();
    DeviceConfigDialogState &state = open();
    QList<DiscoveryConnectRequest> reconnects;
    state.setReconnect([&reconnects](DiscoveryConnectRequest request) { reconnects.append(request); });
    state.setEndEffectorType(int(EndEffectorType::gripper));
    state.setGripperModel(int(GripperModel::standardParallel));
    state.setGripperGain(5);
    EXPECT_TRUE(save());
    ASSERT_EQ(fixture.applyRequests.size(), 1);
    const EndEffectorApplyRequest request = fixture.applyRequests.first();
    EXPECT_EQ(request.armId, QStringLiteral("arm-left"));
    EXPECT_EQ(request.ip, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(request.endEffector.value(QStringLiteral("type")).toString(), QStringLiteral("gripper"));
    EXPECT_EQ(request.endEffector.value(QStringLiteral("ff_kp")).toString(), QStringLiteral("5"));
    // The mark is cleared only on this path, where the apply went through. The single reconnect
    // request then names just the address of this arm.
    EXPECT_FALSE(stored().endEffectorConfigPending());
    ASSERT_EQ(reconnects.size(), 1);
    EXPECT_EQ(reconnects.first().addresses, QStringList{QStringLiteral("10.0.0.5")});
}

TEST_F(DeviceConfigDialogTest, SettingsAlreadyPendingAreAppliedOnTheNextSaveEvenUnchanged)
{
    fixture.wireApply = true;
    reopenContainer();
    // Writes the pending settings straight through the provider, as if an earlier save had not
    // been applied. The dialog then finds nothing changed, so the mark alone must trigger the
    // request.
    ASSERT_FALSE(runToOutcome(container->notifier(robotDeviceConfigsProvider)
                                  .saveConfigForSerial(
                                      DeviceConfig(DeviceConfig::Fields{.endEffectorType = EndEffectorType::screwdriver,
                                                                        .endEffectorConfigPending = true}),
                                      kSerial))
                     .error);
    connectTheArm();
    open();
    EXPECT_TRUE(save());
    EXPECT_EQ(fixture.applyRequests.size(), 1);
}

TEST_F(DeviceConfigDialogTest, AdminTuningTakesTheSelectedArmsRecordAndItsLivePoseOnlyWhileThisWindowDrivesIt)
{
    struct Row {
        const char *name;
        bool selected;
        QString status;
        bool communicator;
        QString ip;
        QString slot;
        bool positions;
    };
    const QList<Row> rows{
        {"another arm selected", false, kArmConnectedLabel, true, "10.0.0.5", "left", false},
        {"this arm, connected", true, kArmConnectedLabel, true, "10.0.0.9", "right", true},
        {"this arm, link not up", true, QStringLiteral("连接中"), true, "10.0.0.9", "right", false},
        {"this arm, no single link", true, kArmConnectedLabel, false, "10.0.0.9", "right", false},
    };
    // Never initialized, so nothing is contacted. The rows need only a communicator that is not
    // null.
    const std::unique_ptr<RobotCommunicator> link =
        WsCommunicator::discoveryLink(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    JointStates joints;
    for (int joint = 1; joint <= 6; ++joint) {
        joints.insert(joint, MotorState(0.1 * joint, 0.0, 0.0, true, joint));
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        reopenContainer();
        OrderedTextMap record;
        record.set(QStringLiteral("serial"), row.selected ? kSerial : QStringLiteral("SN-other"));
        record.set(QStringLiteral("ip"), QStringLiteral("10.0.0.9"));
        record.set(QStringLiteral("arm_slot"), QStringLiteral("right"));
        container->set(selectedRobotProvider, std::optional<OrderedTextMap>(record));
        container->set(connectionStatusProvider, row.status);
        container->set(communicatorProvider, row.communicator ? link.get() : static_cast<RobotCommunicator *>(nullptr));
        // The positions are present in every row. When the target has none, it is because of the
        // selection, the status or the communicator, not because data was lacking.
        container->notifier(jointStatesProvider).updateAll(joints);

        const MotorTuningAdminTarget target = open().adminTarget();
        EXPECT_EQ(target.ip, row.ip);
        EXPECT_EQ(target.slot, row.slot);
        EXPECT_EQ(target.mountMode, "upright") << "the record has no mount: the working value";
        EXPECT_EQ(target.armModel, "mk6");
        EXPECT_EQ(target.serial, kSerial);
        EXPECT_EQ(target.positions.has_value(), row.positions);
        // The container keeps a plain pointer and outlives the link, which is local to this test.
        // Clearing it here prevents a dangling pointer after the last row.
        container->set(communicatorProvider, static_cast<RobotCommunicator *>(nullptr));
    }
}

TEST_F(DeviceConfigDialogTest, AdminTuningReadsTheTuningFromTheControllerAndHandsTheDialogToTheView)
{
    kestrix::testing::FakeController::Options options;
    options.gatewayPort = 0;
    kestrix::testing::FakeController controller(options);
    ASSERT_TRUE(controller.start());
    controller.setGatewayHandler("get_motor_tuning", [](const QJsonObject &) {
        return QJsonObject{{"type", "motor_tuning"}, {"tuning", QJsonObject{}}, {"base_tuning", QJsonObject{}}};
    });
    DeviceConfigDialogState &state = open();
    const auto sent = std::make_shared<kestrix::testing::SentRequests>();
    state.setTuningSender(kestrix::testing::redirectingSender(controller.host(), controller.gatewayPort(), sent));
    // Attached before the tuning is opened, so that the signal cannot be missed.
    QSignalSpy requested(&state, &DeviceConfigDialogState::motorTuningDialogRequested);
    state.openAdminTuning();
    ASSERT_TRUE(requested.wait(8000));
    EXPECT_EQ(sent->addresses, QList<QUrl>{QUrl("ws://10.0.0.5:8888")});
    EXPECT_EQ(controller.gatewayRequests("get_motor_tuning").first().value("sn").toString(), kSerial);
    auto *tuning = requested.first().first().value<MotorTuningAdminDialogState *>();
    ASSERT_NE(tuning, nullptr);
    EXPECT_EQ(tuning->serial(), kSerial);
    // The signal hands over a plain pointer, and the receiver becomes its owner. The test takes
    // the place of the view here, so it has to delete the object.
    delete tuning;
}
