/*
 * Checks how hand records become arm commands and how VR gives control back, using a real
 * VrTeleoperationState on two fake arm ports. Records are passed straight to the state, without a
 * headset or network; it asks the port for a hold, publishes targets, and reports through notices,
 * log entries and providers. Tests close a port's gate to freeze a request halfway, act while it
 * is pending, then open the gate and run the event loop. The arms have to be connected in the
 * container before the state is asked to drive them.
 */
#include "fake_vr_arm_port.h"
#include "support/await_task.h"
#include "support/event_loop_wait.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_providers.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The two arms start at different positions, so a published target shows which arm's pose it was
// built from.
const Pose kLeftEef(0.25, -0.05, 0.40, 1.0, 0.0, 0.0, 0.0);
const Pose kRightEef(0.30, 0.10, 0.45, 1.0, 0.0, 0.0, 0.0);

// One controller reading. The defaults describe a resting hand with nothing pressed, so a test
// names just the fields that differ; the hand position at the grip press then serves as the zero
// for later movement.
struct HandInput {
    double x = 0.10;
    double y = 0.0;
    double z = 0.30;
    bool grip = false;
    bool a = false;
    double trigger = 0.0;
};

// Builds the record in the form the state takes in. The grip sets both its axis and its hold flag
// so that the two agree, and the rotation stays at identity, so tests move the hand by position
// alone.
QVariantMap handRecord(const QString &side, const HandInput &input)
{
    return {{"side", side},
            {"x", input.x},
            {"y", input.y},
            {"z", input.z},
            {"qw", 1.0},
            {"qx", 0.0},
            {"qy", 0.0},
            {"qz", 0.0},
            {"grip_axis", input.grip ? 1.0 : 0.0},
            {"trigger_axis", input.trigger},
            {"gripper_hold", input.grip},
            {"a_pressed", input.a}};
}

// Holds the providers, the fake arms and the VR state under test. Both ports exist from SetUp on,
// while connect decides which of them the state may use.
class VrCommandChannelsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        timeline = std::make_shared<QStringList>();
        ports[ArmSlot::left] = std::make_shared<FakeVrArmPort>("L", timeline);
        ports[ArmSlot::right] = std::make_shared<FakeVrArmPort>("R", timeline);
    }

    void TearDown() override
    {
        // The state goes first, while the container, ports and notice list it works with are still
        // alive. The event loop then runs once so that work queued by its destruction finishes
        // inside this test.
        state.reset();
        QCoreApplication::processEvents();
    }

    // Connects the arms in `arms` (the last one active), each with a known end-effector pose, and
    // opens the VR state on them.
    void connect(QList<ArmSlot> arms, bool withPoses = true)
    {
        BySlot<ArmConnection> connections;
        BySlot<Pose> poses;
        for (ArmSlot slot : arms) {
            ArmConnection::Fields fields;
            fields.serial = slot == ArmSlot::left ? "SN-L" : "SN-R";
            fields.toolId = "gripper_standard";
            connections.insert(slot, ArmConnection(fields));
            poses.insert(slot, slot == ArmSlot::left ? kLeftEef : kRightEef);
        }
        container.set(connectedArmsProvider, connections);
        // Leaving the poses out gives an arm that is connected but whose end-effector position is
        // unknown.
        if (withPoses) {
            container.set(endEffectorPoseBySlotProvider, poses);
        }
        container.set(activeArmSlotProvider, arms.last());
        open();
    }

    void open()
    {
        VrTeleoperationState::Options options;
        // Looks at the connected arms at the time of the call, so an arm that is not connected
        // yields a null port even though its fake exists.
        options.portForSlot = [this](ArmSlot slot) -> std::shared_ptr<VrArmPort> {
            return container.read(connectedArmsProvider).contains(slot) ? ports.value(slot) : nullptr;
        };
        state = std::make_unique<VrTeleoperationState>(container, options);
        QObject::connect(state.get(), &VrTeleoperationState::notice,
                         [this](const QString &text) { notices.append(text); });
    }

    void hand(const QString &side, const HandInput &input) { state->handleIncomingData(handRecord(side, input)); }

    // VR on, following on and the grip pressed at the default hand pose.
    void followAndGrip(const QString &side)
    {
        // VR is switched on before the records arrive. A is pressed and released before the grip,
        // so the grip press arrives as a change of its own.
        container.set(vrGlobalEnabledProvider, true);
        hand(side, {.a = true});
        hand(side, {});
        hand(side, {.grip = true});
    }

    FakeVrArmPort &port(ArmSlot slot) { return *ports[slot]; }

    QStringList logMessages()
    {
        QStringList messages;
        for (const AppLogEntry &entry : container.read(appLogServiceProvider)->entries()) {
            messages.append(entry.message());
        }
        return messages;
    }

    // Declared first and so destroyed last, after the state that was built on it.
    ProviderContainer container;
    std::shared_ptr<QStringList> timeline;
    QMap<ArmSlot, std::shared_ptr<FakeVrArmPort>> ports;
    std::unique_ptr<VrTeleoperationState> state;
    QStringList notices;
};

TEST_F(VrCommandChannelsTest, RecordsDuringAPendingHoldShareOneEnableHoldThenGoOutInOrder)
{
    // With both gates closed, the hold and then the publications can be let through one step at a
    // time.
    connect({ArmSlot::right});
    port(ArmSlot::right).gateHold();
    port(ArmSlot::right).gatePublications();
    followAndGrip("right");
    // This second record arrives while the hold is unanswered. It must not start another hold
    // request, and nothing may be published yet.
    hand("right", {.x = 0.12, .grip = true});
    EXPECT_EQ(port(ArmSlot::right).holdRequests, 1);
    EXPECT_TRUE(port(ArmSlot::right).publications.isEmpty());
    EXPECT_EQ(timeline->first(), "R:enable_hold:kestrix_gui:vr:right");

    port(ArmSlot::right).openHold();
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).publications.size() == 1; }, 5s));
    // The second target waits for the first one's write.
    EXPECT_EQ(port(ArmSlot::right).position(0), (QList<double>{0.30, 0.10, 0.45}));
    // The target has been handed to the port but waits at the gate. The pose counts as sent after
    // the write, not when the publication starts.
    EXPECT_FALSE(state->isPoseSent(ArmSlot::right));
    port(ArmSlot::right).openPublications();
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).publications.size() == 2; }, 5s));
    const QList<double> second = port(ArmSlot::right).position(1);
    // The hand moved from x 0.10 to 0.12, so the target is 0.30 + 0.02 = 0.32.
    EXPECT_NEAR(second.at(0), 0.32, 1e-12);
    EXPECT_EQ(port(ArmSlot::right).publications.at(0).owner, "kestrix_gui:vr:right");
    EXPECT_EQ(port(ArmSlot::right).publications.at(0).command.value("type").toString(), "move_once");
    EXPECT_TRUE(state->isPoseSent(ArmSlot::right));
    EXPECT_EQ(container.read(vrDynamicModeActivatedBySlotProvider).value(ArmSlot::right), true);
    EXPECT_TRUE(container.read(vrLastSentPoseProvider("right")).has_value());
}

TEST_F(VrCommandChannelsTest, AControlPreservingHoldRefusalStaysQuietAndIsRetried)
{
    connect({ArmSlot::right});
    // This refusal leaves VR in control: no notice, no failure entry in the log, and VR stays on.
    port(ArmSlot::right).holdFailure = std::make_exception_ptr(ArmCommandException("session_not_ready"));
    followAndGrip("right");
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).holdRequests == 1; }, 5s));
    // Just the two messages of the normal start, with nothing about the refused hold.
    EXPECT_EQ(notices, (QStringList{"开始跟踪", "跟随零点已记录"}));
    EXPECT_TRUE(container.read(vrGlobalEnabledProvider));
    EXPECT_TRUE(port(ArmSlot::right).publications.isEmpty());

    port(ArmSlot::right).holdFailure = nullptr;
    // With the refusal gone, the next record is enough to ask for the hold again; the operator
    // does not have to release the grip. The count of two requests shows that the first was not
    // taken as granted.
    hand("right", {.x = 0.11, .grip = true});
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).publications.size() == 1; }, 5s));
    EXPECT_EQ(port(ArmSlot::right).holdRequests, 2);
    EXPECT_FALSE(logMessages().contains("VR 启动保持失败（right）"));
}

TEST_F(VrCommandChannelsTest, AnUnreachableTargetIsHeldAsTheGesturesAdmissionWithVrOn)
{
    connect({ArmSlot::right});
    followAndGrip("right");
    ASSERT_TRUE(waitOnEventLoop([&] { return state->isPoseSent(ArmSlot::right); }, 5s));
    // A written target alone says nothing about whether the controller took it, so there is no
    // admission until an answer arrives.
    EXPECT_FALSE(state->poseAdmission(ArmSlot::right).has_value());

    // The fake keeps the callbacks without calling them, so the test delivers the controller's
    // answer itself.
    port(ArmSlot::right).publications.at(0).onResult(ArmCommandResult("r1", ArmCommandResultType::accepted));
    // The outer optional tells whether an answer is known, the inner one holds the refusal code.
    // An admitted target is an outer value with an empty inside, which needs in_place, as a plain
    // nullopt would empty the outer one.
    EXPECT_EQ(state->poseAdmission(ArmSlot::right), std::optional<std::optional<QString>>(std::in_place, std::nullopt));

    const ArmCommandException refusal("ik_unreachable");
    // A refusal that comes after the acceptance of the same target replaces it. Unlike a failed
    // hold or a cancelled write, it leaves VR on.
    port(ArmSlot::right).publications.at(0).onError(std::make_exception_ptr(refusal));
    EXPECT_EQ(state->poseAdmission(ArmSlot::right), std::optional<std::optional<QString>>(QString("ik_unreachable")));
    EXPECT_TRUE(container.read(vrGlobalEnabledProvider));
    EXPECT_EQ(notices.last(), describeArmCommandException(refusal));
    EXPECT_TRUE(logMessages().contains("VR 输入发送失败（right）"));

    // A new grip press is a new gesture: the old refusal no longer speaks for it.
    hand("right", {});
    hand("right", {.grip = true});
    EXPECT_FALSE(state->poseAdmission(ArmSlot::right).has_value());
}

TEST_F(VrCommandChannelsTest, ATargetWhoseGestureEndedIsCancelledBeforeItsWrite)
{
    connect({ArmSlot::right});
    port(ArmSlot::right).gatePublications();
    followAndGrip("right");
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).publications.size() == 1; }, 5s));
    // The target is already waiting at the port's gate, so its fate is decided by the
    // still-current test that the port asks after the gate opens.
    hand("right", {}); // grip released: the gesture ends
    port(ArmSlot::right).openPublications();
    QCoreApplication::processEvents();
    // The test said no, so the port threw motion_command_cancelled before marking the target as
    // written.
    EXPECT_FALSE(port(ArmSlot::right).publications.at(0).written);
    EXPECT_FALSE(state->isPoseSent(ArmSlot::right));
    EXPECT_EQ(port(ArmSlot::right).publications.size(), 1);
    // The coordinator's cancellation does not keep control: like any such failure it ends VR.
    EXPECT_FALSE(container.read(vrGlobalEnabledProvider));
    EXPECT_EQ(notices.last(), describeArmCommandError("motion_command_cancelled"));
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).releasedOwners.size() == 1; }, 5s));
}

TEST_F(VrCommandChannelsTest, SwitchingOffStopsHoldsAndReleasesBothArmsConcurrentlyWithOneNotice)
{
    connect({ArmSlot::left, ArmSlot::right});
    container.set(vrGlobalEnabledProvider, true);
    // Each hold is brought up without a gesture. Clearing the timeline afterwards leaves just what
    // switching off causes.
    ASSERT_TRUE(test::awaitTask(state->ensureDynamicModeForVr(ArmSlot::left)));
    ASSERT_TRUE(test::awaitTask(state->ensureDynamicModeForVr(ArmSlot::right)));
    timeline->clear();
    // With both stops held back, a sequential stop would show the left arm alone in the timeline.
    // Seeing both entries before either gate opens proves that the arms are stopped side by side.
    port(ArmSlot::left).gateStop();
    port(ArmSlot::right).gateStop();
    // A failed release on one arm must not keep the other arm from being released.
    port(ArmSlot::left).releaseFailure = std::make_exception_ptr(ArmCommandException("transport_send_failed"));
    container.set(vrGlobalEnabledProvider, false);

    const SharedPromise<> done;
    // The pointer and the promise are parameters and not captures: a coroutine copies its
    // parameters into its frame, whereas captures die with the temporary lambda at the end of the
    // statement. The copied promise shares its state with done.
    startGuarded([](VrTeleoperationState *vr, SharedPromise<> finished) -> QCoro::Task<> {
        // Switching VR off has already started a stop. This second call must not send another one,
        // hence one stopAndHold per arm in the timeline.
        QCoro::Task<> stopping = vr->stopVrControl(true);
        co_await stopping;
        finished.complete();
    }(state.get(), done));
    EXPECT_EQ(*timeline, (QStringList{"L:stopAndHold", "R:stopAndHold"}));
    port(ArmSlot::left).openStop();
    port(ArmSlot::right).openStop();
    ASSERT_TRUE(waitOnEventLoop([&] { return done.isCompleted(); }, 5s));
    EXPECT_EQ(port(ArmSlot::right).releasedOwners, (QStringList{"kestrix_gui:vr:right"}));
    // One notice for the whole stop, not one for each arm.
    EXPECT_EQ(notices.count(VrTeleoperationState::kStopUnconfirmedText), 1);
    EXPECT_EQ(logMessages().count("VR 控制权释放失败"), 1);
    // The activation is cleared for both arms, including the one whose release failed.
    EXPECT_TRUE(container.read(vrDynamicModeActivatedBySlotProvider).isEmpty());
}

TEST_F(VrCommandChannelsTest, ClosingDuringAPendingHoldStillStopsAndReleasesSilently)
{
    connect({ArmSlot::right});
    port(ArmSlot::right).gateHold();
    followAndGrip("right");
    ASSERT_EQ(port(ArmSlot::right).holdRequests, 1);
    notices.clear();
    // The state is disposed and destroyed while its hold request still waits inside the port.
    state->dispose();
    state.reset();
    EXPECT_TRUE(timeline->contains("R:stopAndHold"));
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).releasedOwners.size() == 1; }, 5s));
    // The answer to the hold comes after the state is gone. It must neither mark the arm as
    // activated nor send the waiting target nor raise a notice.
    port(ArmSlot::right).openHold();
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(container.read(vrDynamicModeActivatedBySlotProvider).isEmpty());
    EXPECT_TRUE(port(ArmSlot::right).publications.isEmpty());
    EXPECT_FALSE(container.read(vrPageOwnershipProvider)->owner);
}

TEST_F(VrCommandChannelsTest, SpeedScaleFollowsTheSpeedModeChangedMidSession)
{
    connect({ArmSlot::right});
    container.set(speedModeProvider, QString("safe"));
    followAndGrip("right");
    ASSERT_TRUE(waitOnEventLoop([&] { return state->isPoseSent(ArmSlot::right); }, 5s));
    const QStringList modes{"normal", "sport"};
    for (qsizetype i = 0; i < modes.size(); ++i) {
        container.set(speedModeProvider, modes.at(i));
        // The hand moves to 0.11 and then 0.12, so each mode gets a target of its own. Waiting for
        // i + 2 publications, the first being the grip press in "safe", makes sure a target has
        // gone out before the mode changes again.
        hand("right", {.x = 0.11 + 0.01 * double(i), .grip = true});
        ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).publications.size() == i + 2; }, 5s));
    }
    EXPECT_DOUBLE_EQ(port(ArmSlot::right).speedScale(0), 0.15);
    EXPECT_DOUBLE_EQ(port(ArmSlot::right).speedScale(1), 0.5);
    EXPECT_DOUBLE_EQ(port(ArmSlot::right).speedScale(2), 1.0);
}

TEST_F(VrCommandChannelsTest, AGripWithoutAKnownPoseSendsNoTargetAndSaysWhy)
{
    connect({ArmSlot::right}, false);
    followAndGrip("right");
    // Moving the gripped hand does not help either: without an arm pose there is nothing to add
    // the movement to.
    hand("right", {.x = 0.2, .grip = true});
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.last(), VrTeleoperationState::kNoEndEffectorPoseText);
    // No zero is recorded, so the failed grip leaves no reference point behind.
    EXPECT_FALSE(container.read(vrZeroHandPoseProvider("right")));
    EXPECT_TRUE(port(ArmSlot::right).publications.isEmpty());

    BySlot<Pose> poses;
    poses.insert(ArmSlot::right, kRightEef);
    container.set(endEffectorPoseBySlotProvider, poses);
    // After the pose becomes known, the grip is released and pressed anew. That press records the
    // zero, and its target equals the arm's pose.
    hand("right", {});
    hand("right", {.grip = true});
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).publications.size() == 1; }, 5s));
    EXPECT_EQ(port(ArmSlot::right).position(0), (QList<double>{0.30, 0.10, 0.45}));
}

TEST_F(VrCommandChannelsTest, APlainHoldActivationErrorSwitchesVrOffWithoutEscaping)
{
    connect({ArmSlot::right});
    // An exception that is not an ArmCommandException carries no code that could mark it as
    // harmless, so it ends VR, unlike session_not_ready in the quiet case above.
    port(ArmSlot::right).holdFailure = std::make_exception_ptr(std::runtime_error("link gone"));
    container.set(vrGlobalEnabledProvider, true);
    // The failure comes back as false; the exception itself does not reach the caller.
    EXPECT_FALSE(test::awaitTask(state->ensureDynamicModeForVr(ArmSlot::right)));
    EXPECT_FALSE(container.read(vrGlobalEnabledProvider));
    EXPECT_EQ(notices, (QStringList{VrTeleoperationState::kTransportFailedText}));
    EXPECT_TRUE(logMessages().contains("VR 启动保持失败（right）"));
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).releasedOwners.size() == 1; }, 5s));
    EXPECT_TRUE(timeline->contains("R:stopAndHold"));
}

TEST_F(VrCommandChannelsTest, TriggerSendsOnlyRealChangesOnceTheHoldIsActive)
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = EndEffectorType::screwdriver;
    // The device configuration is matched to the arm by serial number, the same "SN-R" that
    // connect gives the right arm.
    container.notifier(robotDeviceConfigsProvider).observeConfigForSerial(DeviceConfig(fields), "SN-R");
    connect({ArmSlot::right});
    container.set(vrGlobalEnabledProvider, true);
    // Arrives before the hold and is dropped, not queued. The same value is sent below once the
    // hold is active, so it did not count as sent.
    hand("right", {.trigger = 0.5});
    EXPECT_TRUE(port(ArmSlot::right).publications.isEmpty());

    ASSERT_TRUE(test::awaitTask(state->ensureDynamicModeForVr(ArmSlot::right)));
    hand("right", {.trigger = 0.5});
    // A change of 1e-8 is too small to count, so four trigger records lead to two publications.
    hand("right", {.trigger = 0.5 + 1e-8});
    hand("right", {.trigger = 1.0});
    ASSERT_TRUE(waitOnEventLoop([&] { return port(ArmSlot::right).publications.size() == 2; }, 5s));
    // Half a trigger gives 3.0 and a full one gives 6.0, so the target velocity is six times the
    // trigger value.
    EXPECT_EQ(port(ArmSlot::right).publications.at(0).command,
              (QJsonObject{{"type", "set_screwdriver"}, {"target_vel", 3.0}, {"enable", true}}));
    EXPECT_EQ(port(ArmSlot::right).publications.at(1).command.value("target_vel").toDouble(), 6.0);
}

} // namespace
