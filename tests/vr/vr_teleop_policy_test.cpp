/*
 * Checks the rules that turn headset input into arm and tool commands, without a window, network
 * or device. A trigger reading goes through the curve, the choice of target and the command
 * builder, and a separate rule decides whether a change is worth sending. A hand's name picks the
 * arm slot it may drive, and a hand pose becomes an end-effector pose relative to a recorded zero.
 * The tests share no state, so they can run in any order.
 */
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/vr/vr_gripper_teleop_policy.h"
#include "kestrix_gui_core/models/vr/vr_hand_side.h"
#include "kestrix_gui_core/models/vr/vr_pose_map.h"
#include "kestrix_gui_core/services/vr/vr_dual_arm_router.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

using namespace kestrix;

namespace {

// The model stays unset by default, because a gripper whose model is unknown is a case of its own
// here.
DeviceConfig configWith(EndEffectorType type, std::optional<GripperModel> model = std::nullopt)
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = type;
    fields.gripperModel = model;
    return DeviceConfig(fields);
}

} // namespace

TEST(VrGripperTeleopPolicyTest, TriggerCurveClosesFastEarlyAndClampsOutsideItsTravel)
{
    // The openings follow 1 - trigger^0.75, rounded to four decimals: 0.5^0.75 is about 0.5946,
    // which leaves 0.4054. The first quarter of the travel closes about 35%, the last only about
    // 19%.
    const struct {
        double trigger;
        double opening;
    } rows[] = {{0.0, 1.0}, {0.25, 0.6464}, {0.5, 0.4054}, {0.75, 0.1941}, {1.0, 0.0}, {-0.1, 1.0}, {1.3, 0.0}};
    for (const auto &row : rows) {
        EXPECT_NEAR(VrGripperTeleopPolicy::triggerToGripperPercent(row.trigger), row.opening, 5e-5)
            << "trigger " << row.trigger;
    }
}

TEST(VrGripperTeleopPolicyTest, TargetFollowsTheEndEffectorAndTheSwitch)
{
    // A gripper counts only once its model is known. The switch overrides the device: the same
    // screwdriver is a target while enabled and none while disabled.
    const struct {
        DeviceConfig config;
        bool enabled;
        VrEndEffectorTeleopTarget target;
    } rows[] = {
        {configWith(EndEffectorType::gripper, GripperModel::standardParallel), true,
         VrEndEffectorTeleopTarget::gripper},
        {configWith(EndEffectorType::gripper), true, VrEndEffectorTeleopTarget::none},
        {configWith(EndEffectorType::screwdriver), true, VrEndEffectorTeleopTarget::screwdriver},
        {configWith(EndEffectorType::custom4310), true, VrEndEffectorTeleopTarget::none},
        {configWith(EndEffectorType::none), true, VrEndEffectorTeleopTarget::none},
        {configWith(EndEffectorType::gripper, GripperModel::compactParallel), false, VrEndEffectorTeleopTarget::none},
        {configWith(EndEffectorType::screwdriver), false, VrEndEffectorTeleopTarget::none},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(VrGripperTeleopPolicy::activeTarget(row.config, row.enabled), row.target)
            << describeDeviceConfig(row.config).toStdString() << " enabled " << row.enabled;
        // A tracked value must exist exactly when there is a target, or the two functions would
        // disagree about whether the trigger does anything.
        const bool tracked = VrGripperTeleopPolicy::trackingValueForTrigger(row.config, row.enabled, 0.5).has_value();
        EXPECT_EQ(tracked, row.target != VrEndEffectorTeleopTarget::none);
    }
    // buildCommand takes no switch argument, so it must refuse an unsuitable device by itself,
    // with an empty result.
    EXPECT_FALSE(VrGripperTeleopPolicy::buildCommand(configWith(EndEffectorType::custom4340), 0.5));
}

TEST(VrGripperTeleopPolicyTest, ScrewdriverRunsOnlyAboveTheThresholdAndGripperGoesToThePosition)
{
    const DeviceConfig screwdriver = configWith(EndEffectorType::screwdriver);
    // Velocity and enable change together: half a pull gives 3.0 and true, while 1e-7, above zero
    // but too small to count, gives 0.0 and false. The idle case is still a command, so the tool
    // is told to stop.
    const QJsonObject running = *VrGripperTeleopPolicy::buildCommand(screwdriver, 0.5);
    EXPECT_EQ(running, (QJsonObject{{"type", "set_screwdriver"}, {"target_vel", 3.0}, {"enable", true}}));
    const QJsonObject idle = *VrGripperTeleopPolicy::buildCommand(screwdriver, 1e-7);
    EXPECT_EQ(idle, (QJsonObject{{"type", "set_screwdriver"}, {"target_vel", 0.0}, {"enable", false}}));
    EXPECT_EQ(*VrGripperTeleopPolicy::buildCommand(screwdriver, 1.3),
              *VrGripperTeleopPolicy::buildCommand(screwdriver, 1));

    const DeviceConfig gripper = configWith(EndEffectorType::gripper, GripperModel::standardParallel);
    const QJsonObject grip = *VrGripperTeleopPolicy::buildCommand(gripper, 0.5);
    EXPECT_EQ(grip.value("type").toString(), "set_gripper");
    // The curve comes first, then the model's own position range, so the expected value is built
    // from the same two steps.
    EXPECT_DOUBLE_EQ(grip.value("target_pos").toDouble(), gripper.gripperPercentToPosition(1.0 - std::pow(0.5, 0.75)));
}

TEST(VrGripperTeleopPolicyTest, OnlyRealChangesAreSent)
{
    // A step of 0.0000005 is dropped and one of 0.000002 is sent, so the limit lies between them.
    // NaN is dropped although it compares unequal to 0.4, which a plain inequality test would let
    // through.
    const struct {
        std::optional<double> last;
        double value;
        bool send;
    } rows[] = {{0.4, 0.4000005, false},
                {0.4, 0.400002, true},
                {std::nullopt, 0.4, true},
                {0.4, std::nan(""), false},
                {0.4, 0.4, false}};
    for (const auto &row : rows) {
        EXPECT_EQ(VrGripperTeleopPolicy::shouldSend(row.last, row.value), row.send) << row.value;
    }
}

TEST(VrDualArmRouterTest, RoutesHandsToArms)
{
    // With one arm, only the tracked hand passes, and it drives the active slot even when the
    // sides differ. With two arms, the tracked and active values don't matter: each hand drives
    // the arm on its own side.
    const struct {
        const char *name;
        QString tracked;
        ArmSlot active;
        bool dual;
        QString hand;
        std::optional<ArmSlot> slot;
    } rows[] = {
        {"one arm, tracked right: right hand drives it", "right", ArmSlot::left, false, "right", ArmSlot::left},
        {"one arm, tracked right: left hand drives nothing", "right", ArmSlot::left, false, "left", std::nullopt},
        {"dual arms: left hand, left arm", "right", ArmSlot::right, true, "left", ArmSlot::left},
        {"dual arms: right hand, right arm", "left", ArmSlot::left, true, "right", ArmSlot::right},
        {"only right slot, tracked left: left hand drives it", "left", ArmSlot::right, false, "left", ArmSlot::right},
        {"only right slot, tracked left: right hand drives nothing", "left", ArmSlot::right, false, "right",
         std::nullopt},
        {"case-blind names", "Right", ArmSlot::left, false, "RIGHT", ArmSlot::left},
        {"untrimmed name is no tracked controller", "right", ArmSlot::left, false, " right", std::nullopt},
        {"no side at all", "right", ArmSlot::left, true, "head", std::nullopt},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(VrDualArmRouter::resolveCommandSlot(row.tracked, row.active, row.dual, row.hand), row.slot)
            << row.name;
    }
    // Reading a side from a name trims spaces, unlike the router's comparison above.
    EXPECT_EQ(vrHandSideFromName(" Left "), VrHandSide::left);
    EXPECT_EQ(vrHandSideName(VrHandSide::right), "right");
}

TEST(VrPoseMapTest, HandMotionSinceTheGripMovesTheEndEffectorAlike)
{
    // Members run x, y, z, qw, qx, qy, qz; a pose given by position alone has no rotation.
    const VrPoseMap zeroHand{0.10, 0.00, 0.30};
    const VrPoseMap zeroEef{0.25, -0.05, 0.40};
    const VrPoseMap hand{0.12, 0.01, 0.30, 0.7071, 0.0, 0.0, 0.7071};
    const VrPoseMap target = VrPoseMap::followTarget(hand, zeroHand, zeroEef);
    // The hand's motion since the grip is added to the end effector's zero: 0.25 + (0.12 - 0.10) =
    // 0.27.
    EXPECT_NEAR(target.x, 0.27, 1e-12);
    EXPECT_NEAR(target.y, -0.04, 1e-12);
    EXPECT_NEAR(target.z, 0.40, 1e-12);
    EXPECT_NEAR(target.qw, 0.7071, 1e-12);
    EXPECT_NEAR(target.qz, 0.7071, 1e-12);
    EXPECT_NEAR(target.qx, 0.0, 1e-12);
    EXPECT_NEAR(target.qy, 0.0, 1e-12);

    // A turned grip and end effector: back at its zero, the hand gives the zero end-effector pose.
    const VrPoseMap turnedHand{0.2, 0.1, 0.5, 0.9239, 0.3827, 0.0, 0.0};
    const VrPoseMap turnedEef{0.3, -0.2, 0.35, 0.5, 0.5, 0.5, 0.5};
    const VrPoseMap back = VrPoseMap::followTarget(turnedHand, turnedHand, turnedEef);
    // With its rounded components, the turned hand's quaternion has a squared length of about
    // 1.00005. followTarget doesn't normalise, so that factor remains in the resulting orientation
    // and the expected values must carry it.
    const double norm = turnedHand.qw * turnedHand.qw + turnedHand.qx * turnedHand.qx;
    EXPECT_NEAR(back.x, turnedEef.x, 1e-12);
    EXPECT_NEAR(back.y, turnedEef.y, 1e-12);
    EXPECT_NEAR(back.z, turnedEef.z, 1e-12);
    for (const auto &[got, want] : {std::pair{back.qw, turnedEef.qw}, std::pair{back.qx, turnedEef.qx},
                                    std::pair{back.qy, turnedEef.qy}, std::pair{back.qz, turnedEef.qz}}) {
        EXPECT_NEAR(got, want * norm, 1e-12);
    }
}

TEST(VrPoseMapTest, HandRecordValuesMustBeNumbersAndTargetsCarryTheTool)
{
    // Missing values fall back to the default pose; a value of the wrong type throws instead.
    EXPECT_EQ(VrPoseMap::fromHandRecord({}), VrPoseMap{});
    EXPECT_THROW(VrPoseMap::fromHandRecord({{"qw", "1"}}), FormatException);
    const QJsonObject target = VrPoseMap{0.1, 0.2, 0.3, 0.0, 1.0, 0.0, 0.0}.poseTarget("tool_a");
    // The struct holds qw first but the message puts it last, so (0, 1, 0, 0) becomes [1, 0, 0,
    // 0].
    EXPECT_EQ(target, (QJsonObject{{"type", "POSE"},
                                   {"frame", "base"},
                                   {"tool_id", "tool_a"},
                                   {"position_m", QJsonArray{0.1, 0.2, 0.3}},
                                   {"orientation_xyzw", QJsonArray{1.0, 0.0, 0.0, 0.0}}}));
}
