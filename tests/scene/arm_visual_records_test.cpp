/*
 * Checks the plain value records that decide how an arm is drawn: its turn for the mounting, its
 * model file and how far its gripper jaws move. A DeviceConfig goes in, and a pose, an asset path,
 * an optional gripper description or a travel in metres comes out. The file and the description
 * must agree, since the jaw nodes named in the description are looked for in that file. No scene
 * or model is loaded here.
 */
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/scene/arm_mount_visual_pose.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kestrix;

namespace {

// Passing std::nullopt gives a device that has a gripper whose model is not known, which is a
// different case from having no gripper at all.
DeviceConfig gripperConfig(std::optional<GripperModel> model)
{
    return DeviceConfig({.endEffectorType = EndEffectorType::gripper, .gripperModel = model});
}

} // namespace

// The slot matters just for a side mount, where right and left turn a quarter circle in opposite
// directions about X. An upright arm is not turned in either slot.
TEST(ArmMountVisualPose, RotationFollowsMountAndSlot)
{
    struct Case {
        MountMode mount;
        ArmSlot slot;
        double rotationX;
    };
    const Case cases[] = {{MountMode::upright, ArmSlot::left, 0.0},
                          {MountMode::upright, ArmSlot::right, 0.0},
                          {MountMode::side, ArmSlot::right, 1.5707963267948966},
                          {MountMode::side, ArmSlot::left, -1.5707963267948966}};
    for (const Case &c : cases) {
        SCOPED_TRACE(enumName(c.mount).toStdString() + " " + enumName(c.slot).toStdString());
        const ArmMountVisualPose pose =
            ArmMountVisualPose::forDeviceConfig(DeviceConfig({.armSlot = c.slot, .mountMode = c.mount}));
        EXPECT_DOUBLE_EQ(pose.rotationX, c.rotationX);
        // The route through a device configuration must end in the same pose as the direct call
        // with mount and slot.
        EXPECT_EQ(pose, ArmMountVisualPose::forMount(c.mount, c.slot));
        EXPECT_EQ(pose.offsetX, 0.0);
        EXPECT_EQ(pose.offsetY, 0.0);
        EXPECT_EQ(pose.offsetZ, 0.0);
    }
}

TEST(GripperVisualSpec, BothParallelGrippersUseTheJawNodesAndTravel)
{
    const GripperVisualSpec &standard = GripperVisualSpec::standardParallel();
    const GripperVisualSpec &compact = GripperVisualSpec::compactParallel();
    EXPECT_EQ(standard.assetPath, "packages/kestrix_gui_core/assets/models/arm_N4.glb");
    EXPECT_EQ(compact.assetPath, "packages/kestrix_gui_core/assets/models/arm_N4P.glb");
    for (const GripperVisualSpec *spec : {&standard, &compact}) {
        EXPECT_EQ(spec->leftJawNodeName, "G_L");
        EXPECT_EQ(spec->rightJawNodeName, "G_R");
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // braces at their commas into several macro arguments. The two jaws move in opposite
        // directions along Z.
        EXPECT_EQ(spec->leftJawAxis, (GripperAxis{0, 0, -1}));
        EXPECT_EQ(spec->rightJawAxis, (GripperAxis{0, 0, 1}));
        EXPECT_DOUBLE_EQ(spec->jawTravelMeters, 0.04);
    }
    EXPECT_FALSE(standard == compact);
}

TEST(GripperVisualSpec, TheConfigurationChoosesTheModelFile)
{
    struct Case {
        DeviceConfig config;
        QString asset;
    };
    const Case cases[] = {
        {gripperConfig(GripperModel::compactParallel), "packages/kestrix_gui_core/assets/models/arm_N4P.glb"},
        {gripperConfig(GripperModel::standardParallel), "packages/kestrix_gui_core/assets/models/arm_N4.glb"},
        {gripperConfig(std::nullopt), "packages/kestrix_gui_core/assets/models/arm.glb"},
        {DeviceConfig({.endEffectorType = EndEffectorType::screwdriver}),
         "packages/kestrix_gui_core/assets/models/arm.glb"},
        {DeviceConfig(), kArmModelAssetPath},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(resolveArmModelAssetPath(c.config), c.asset);
        // A gripper description exists exactly when the chosen file is not the default arm. A
        // gripper of unknown model therefore falls back to the plain arm and has no jaws to move.
        EXPECT_EQ(gripperVisualSpecForDeviceConfig(c.config).has_value(), c.asset != kArmModelAssetPath);
    }
}

// The open fraction runs backwards against the position: (2.2 - position) / (2.2 - 0.01). It is
// multiplied by the 0.04 travel, so the middle position 1.105 gives 0.5 and 0.02 metres.
TEST(GripperVisualSpec, JawTravelFollowsTheMeasuredPosition)
{
    for (GripperModel model : {GripperModel::standardParallel, GripperModel::compactParallel}) {
        SCOPED_TRACE(enumName(model).toStdString());
        const DeviceConfig config = gripperConfig(model);
        // The stroke runs from 0.01 (fully open) to 2.2 (closed) on both grippers.
        const double min = 0.01;
        const double max = 2.2;
        EXPECT_DOUBLE_EQ(gripperOpenFractionFromPosition(config, min), 1.0);
        EXPECT_DOUBLE_EQ(gripperJawTravelMetersFromPosition(config, min), 0.04);
        EXPECT_DOUBLE_EQ(gripperJawTravelMetersFromPosition(config, max), 0.0);
        // A position of 3.2 would give a negative fraction, so it is held at 0 and the jaws do not
        // pass through each other.
        EXPECT_DOUBLE_EQ(gripperJawTravelMetersFromPosition(config, max + 1), 0.0);
        EXPECT_NEAR(gripperJawTravelMetersFromPosition(config, (min + max) / 2), 0.02, 1e-12);
        EXPECT_DOUBLE_EQ(gripperOpenFractionFromPosition(config, std::nullopt), 0.0);
        // NaN fails ordinary comparisons and could slip through a range limit, so it needs its own
        // handling. Like a missing measurement, it counts as closed.
        EXPECT_DOUBLE_EQ(gripperOpenFractionFromPosition(config, std::numeric_limits<double>::quiet_NaN()), 0.0);
    }
    // The position 0.01 would mean fully open on a known gripper. Without a gripper description
    // there is no travel to scale, so the result is 0.
    EXPECT_DOUBLE_EQ(gripperJawTravelMetersFromPosition(gripperConfig(std::nullopt), 0.01), 0.0);
    EXPECT_DOUBLE_EQ(
        gripperJawTravelMetersFromPosition(DeviceConfig({.endEffectorType = EndEffectorType::screwdriver}), 0.01), 0.0);
}
