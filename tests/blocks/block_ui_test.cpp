/*
 * Checks the texts and colours that represent a block: a table compares the one-line summary for
 * each set of params, and a loop over the block types checks labels, icons and colours. Blocks are
 * built from inline JSON through orderedObject(), so their params keep the difference between
 * integers and reals that program files have.
 */
#include "block_test_support.h"
#include "kestrix_gui_core/screens/blocks/block_ui.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;

TEST(BlockUi, EveryBlockSummarisesItsParamsOnOneLine)
{
    // Empty params show the defaults, such as J1 at 0.000 or Z 0.2. Integers still print a
    // decimal: -1 becomes -1.0 and 30 becomes 30.0. The double nearest 1.2345 lies just below it,
    // hence 1.234, and 0.29 gives 28% because the fraction is cut off.
    const struct {
        BlockType type;
        const char *params;
        const char *summary;
    } rows[] = {
        {BlockType::moveJoint, "{}", "J1 → 0.000 rad"},
        {BlockType::moveJoint, R"({"jointId": 2, "position": -0.5})", "J2 → -0.500 rad"},
        {BlockType::moveJoint, R"({"jointId": 3, "position": 1.2345})", "J3 → 1.234 rad"},
        {BlockType::moveJoint,
         R"({"allJoints": {"1": 0.1, "2": 0.2, "3": 0.3, "4": 0.0, "5": 0.1, "6": 0.0}})", "联动姿态: 6 关节"},
        {BlockType::moveToPose, "{}", "X:0.0 Y:0.0 Z:0.2 (JOINT)"},
        {BlockType::moveToPose, R"({"x": 0.25, "y": -1, "z": 0.8, "planMode": "cartesian"})",
         "X:0.25 Y:-1.0 Z:0.8 (CARTESIAN)"},
        {BlockType::gripper, R"({"position": 0.29})", "开合度: 28%"},
        {BlockType::gripper, "{}", "开合度: 50%"},
        {BlockType::wait, "{}", "1.0秒"},
        {BlockType::wait, R"({"seconds": 30})", "30.0秒"},
        {BlockType::zeroGravity, "{}", "进入零重力示教模式"},
        {BlockType::backToZero, "{}", "所有关节归零"},
        {BlockType::backToInitial, "{}", "返回初始位置"},
        {BlockType::setSpeed, R"({"mode": "sport"})", "速度: sport"},
        {BlockType::playTrajectory, "{}", "播放: "},
        {BlockType::playTrajectory, R"({"trajectoryName": "pick"})", "播放: pick"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.params);
        EXPECT_EQ(BlockUi::description(Block("b", row.type, orderedObject(row.params))), QString::fromUtf8(row.summary));
    }
}

TEST(BlockUi, OnlyACartesianPoseBlockLeavesItsTypeColour)
{
    // A set drops duplicates, so its size equals the number of types only if no two share a
    // colour.
    QSet<QRgb> colours;
    for (const BlockType type : allBlockTypes()) {
        colours.insert(BlockUi::typeColor(type).rgb());
        EXPECT_FALSE(BlockUi::label(type).isEmpty());
        EXPECT_FALSE(BlockUi::icon(type).isEmpty());
        if (type != BlockType::moveToPose) {
            EXPECT_EQ(BlockUi::color(Block("b", type)), BlockUi::typeColor(type));
        }
    }
    EXPECT_EQ(colours.size(), allBlockTypes().size()) << "every type has a colour of its own";
    const QColor cartesian = BlockUi::color(Block("b", BlockType::moveToPose, orderedObject(R"({"planMode": "cartesian"})")));
    EXPECT_EQ(BlockUi::color(Block("b", BlockType::moveToPose)), BlockUi::typeColor(BlockType::moveToPose));
    EXPECT_EQ(cartesian, QColor(0xFF, 0x57, 0x22)) << "deep orange";
    // The cartesian colour must also differ from those of the types, or such a block could be
    // taken for another kind.
    EXPECT_FALSE(colours.contains(cartesian.rgb()));
}
