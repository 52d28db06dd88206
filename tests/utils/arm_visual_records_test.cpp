/*
 * Pins the fixed values that place an arm's model and move a gripper's jaws.
 */
#include "kestrix_gui_core/utils/arm_mount_visual_pose.h"
#include "kestrix_gui_core/utils/gripper_visual_spec.h"

#include <gtest/gtest.h>

using namespace kestrix;

TEST(ArmMountVisualPose, RotationFollowsMountAndSlot)
{
    struct Case {
        bool side;
        bool right;
        double rotationX;
    };
    // The slot matters only for a side mount, where it picks the sign of a quarter turn about X:
    // +pi/2 for right, -pi/2 for left. Without a side mount both slots stay at 0.
    const Case cases[] = {
        {false, false, 0.0}, {false, true, 0.0}, {true, true, 1.5707963267948966}, {true, false, -1.5707963267948966}};
    for (const Case &c : cases) {
        const ArmMountVisualPose pose = ArmMountVisualPose::forMount(c.side, c.right);
        EXPECT_DOUBLE_EQ(pose.rotationX, c.rotationX) << c.side << c.right;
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
    EXPECT_EQ(kArmModelAssetPath, "packages/kestrix_gui_core/assets/models/arm.glb");
    // The jaws move along opposite Z directions, so one positive travel value serves both.
    for (const GripperVisualSpec *spec : {&standard, &compact}) {
        EXPECT_EQ(spec->leftJawNodeName, "G_L");
        EXPECT_EQ(spec->rightJawNodeName, "G_R");
        EXPECT_EQ(spec->leftJawAxis, (GripperAxis{0, 0, -1}));
        EXPECT_EQ(spec->rightJawAxis, (GripperAxis{0, 0, 1}));
        EXPECT_DOUBLE_EQ(spec->jawTravelMeters, 0.04);
    }
    // The fields compared in the loop are equal in both, so equality has to take in the asset
    // path, which differs.
    EXPECT_FALSE(standard == compact);
}
