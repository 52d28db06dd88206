/*
 * Checks the pose command that is made from a block's parameters and turned into the JSON of a
 * move_once request. Reading the parameters fills in defaults, refuses values that are no pose and
 * scales the quaternion to unit length; building the request then checks the tool id and the speed
 * scale. Two further groups cover writing a recorded pose back into a block's parameters and
 * looking up the scale of a speed mode. Errors are compared by their full text, which also shows
 * which check comes first when several would fail.
 */
#include "block_test_support.h"
#include "kestrix_gui_core/models/blocks/block_pose_command.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "support/qt_test_printers.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace kestrix;
using namespace kestrix::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// QJsonObject keeps its keys sorted, so the text does not depend on the order in which the command
// was filled, and the expected strings list the keys alphabetically.
QString commandText(const QJsonObject &command)
{
    return QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact));
}

} // namespace

TEST(BlockPoseCommand, DocumentParamsTakeDefaultsAndANormalisedQuaternion)
{
    const BlockPoseCommand empty = BlockPoseCommand::fromDocumentParams({});
    EXPECT_EQ(empty, BlockPoseCommand(0.0, 0.0, 0.2, {1.0, 0.0, 0.0, 0.0}, BlockPlanMode::joint));

    // The length of the quaternion is 2, so qw becomes 2 / 2 = 1. The null qx counts as missing
    // and takes its default of 0.
    const BlockPoseCommand doubled =
        BlockPoseCommand::fromDocumentParams(orderedObject(R"({"x": 0.3, "y": -1, "qw": 2, "qx": null})"));
    EXPECT_EQ(doubled.x(), 0.3);
    EXPECT_EQ(doubled.y(), -1.0);
    EXPECT_EQ(doubled.z(), 0.2);
    EXPECT_EQ(doubled.orientation(), QuaternionRecord(1.0, 0.0, 0.0, 0.0));

    // The sign is kept: no flipping to a positive scalar part.
    const BlockPoseCommand negative = BlockPoseCommand::fromDocumentParams(orderedObject(R"({"qw": -3, "qz": 4})"));
    EXPECT_EQ(negative.orientation(), QuaternionRecord(-0.6, 0.0, 0.0, 0.8));
}

TEST(BlockPoseCommand, DocumentParamsRefuseWhatIsNoPose)
{
    // A length of 1e-10 is refused like 0, so the check has a threshold above zero. Text, booleans
    // and arrays are not converted to numbers, unlike at execution time.
    const struct {
        const char *params;
        const char *error;
    } rows[] = {
        {R"({"qw": 0})", "位姿四元数必须是有限的非零向量"},
        {R"({"qw": 1e-10})", "位姿四元数必须是有限的非零向量"},
        // The squares overflow; the norm is taken plainly, so this is no orientation.
        {R"({"qx": 1e300})", "位姿四元数必须是有限的非零向量"},
        {R"({"planMode": "Cartesian"})", "未知的位姿规划模式: Cartesian"},
        {R"({"planMode": 1})", "未知的位姿规划模式: 1"},
        {R"({"x": "0.1"})", "x 必须是有限数值"},
        {R"({"qz": true})", "qz 必须是有限数值"},
        {R"({"z": [0.2]})", "z 必须是有限数值"},
        // Numbers are read before the plan mode, and in their order.
        {R"({"planMode": "up", "y": "a", "x": "b"})", "x 必须是有限数值"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(formatErrorOf([&] { BlockPoseCommand::fromDocumentParams(orderedObject(row.params)); }),
                  QString::fromUtf8(row.error))
            << row.params;
    }
    EXPECT_EQ(BlockPoseCommand::fromDocumentParams(orderedObject(R"({"planMode": null})")).planMode(),
              BlockPlanMode::joint);
}

TEST(BlockPoseCommand, PositionsAreCheckedAxisByAxis)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // With several bad values the first axis in the order X, Y, Z is reported, and the position
    // comes before the orientation: the third case also has a zero quaternion but names Z. The
    // quaternion is reported only once all three positions are finite.
    EXPECT_EQ(formatErrorOf([&] { BlockPoseCommand(kNaN, kNaN, 0, {}, BlockPlanMode::joint); }),
              QStringLiteral("X 位置必须是有限数值"));
    EXPECT_EQ(formatErrorOf([&] { BlockPoseCommand(0, infinity, kNaN, {}, BlockPlanMode::joint); }),
              QStringLiteral("Y 位置必须是有限数值"));
    EXPECT_EQ(formatErrorOf([&] {
                  BlockPoseCommand(0, 0, -infinity, {0, 0, 0, 0}, BlockPlanMode::joint);
              }),
              QStringLiteral("Z 位置必须是有限数值"));
    EXPECT_EQ(formatErrorOf([&] {
                  BlockPoseCommand(0, 0, 0, {kNaN, 0, 0, 0}, BlockPlanMode::joint);
              }),
              QStringLiteral("位姿四元数必须是有限的非零向量"));
}

TEST(BlockPoseCommand, MoveOnceCommandCarriesThePlanModesPathAndMode)
{
    // The quaternion has length 2 along z. It appears as [0,0,1,0] in the command because
    // orientation_xyzw puts the scalar last, while QuaternionRecord takes it first.
    const OrderedVariantMap pose = orderedObject(R"({"x": 0.1, "y": 0.2, "z": 0.3, "qw": 0, "qz": 2})");
    OrderedVariantMap cartesianPose = pose;
    cartesianPose.insert(QStringLiteral("planMode"), QStringLiteral("cartesian"));

    // The mode passed in is 4, yet a cartesian command carries 1; the argument takes effect only
    // for the joint path, and there it defaults to 1.
    EXPECT_EQ(commandText(BlockPoseCommand::fromDocumentParams(cartesianPose).toMoveOnceCommand("tool0", 0.25, 4)),
              QStringLiteral(R"({"requirements":{"mode":1,"path":"CARTESIAN","speed_scale":0.25},)"
                             R"("target":{"frame":"base","orientation_xyzw":[0,0,1,0],"position_m":[0.1,0.2,0.3],)"
                             R"("tool_id":"tool0","type":"POSE"},"type":"move_once"})"));
    const QJsonObject joint = BlockPoseCommand::fromDocumentParams(pose).toMoveOnceCommand("tool0", 0.5, 4);
    EXPECT_EQ(commandText(joint.value("requirements").toObject()),
              QStringLiteral(R"({"mode":4,"path":"JOINT","speed_scale":0.5})"));
    const QJsonObject byDefault = BlockPoseCommand::fromDocumentParams(pose).toMoveOnceCommand("tool0", 1.0);
    EXPECT_EQ(byDefault.value("requirements").toObject().value("mode"), QJsonValue(1));
}

TEST(BlockPoseCommand, MoveOnceCommandNeedsAToolIdAndASpeedScaleInTheUnitInterval)
{
    const BlockPoseCommand command = BlockPoseCommand::fromDocumentParams({});
    EXPECT_EQ(command.toMoveOnceCommand("tool0", 1.0).value("requirements").toObject().value("speed_scale"),
              QJsonValue(1.0));
    // The interval is open at 0 and closed at 1: 1.0 passed above, while 0.0 and 1.0000001 are
    // refused. NaN and infinity get the same message.
    for (const double scale : {0.0, -0.1, 1.0000001, kNaN, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(formatErrorOf([&] { command.toMoveOnceCommand("tool0", scale); }),
                  QStringLiteral("运动速度比例必须在 (0, 1] 范围内"))
            << scale;
    }
    // Both arguments are bad here, which shows that the tool id is checked before the scale.
    EXPECT_EQ(formatErrorOf([&] { command.toMoveOnceCommand(QString(), kNaN); }),
              QStringLiteral("设备未发布有效 tool_id"));
}

TEST(BlockPoseCommand, RecordedPoseReplacesThePoseKeysInTheirPlaces)
{
    // The numbers are qw, qx, qy, qz and then x, y, z. The quaternion (0, 0, 0, 2) is stored at
    // unit length, so qz becomes 1. Keys already there keep their place and the missing ones
    // follow at the end. Other keys such as note survive, whereas a block drops them when it
    // normalises its parameters.
    const OrderedVariantMap recorded = recordedBlockPoseParams(
        orderedObject(R"({"planMode": "cartesian", "x": 5, "note": "keep"})"), 0, 0, 0, 2, 0.1, 0.2, 0.3);
    EXPECT_EQ(compactText(recorded),
              QStringLiteral(R"({"planMode":"cartesian","x":0.1,"note":"keep","y":0.2,"z":0.3,"qw":0,"qx":0,"qy":0,)"
                             R"("qz":1})"));

    // A missing planMode is not filled in, but one that is present must be valid, even though
    // recording does not change it.
    const OrderedVariantMap withoutPlanMode = recordedBlockPoseParams({}, 1, 0, 0, 0, 0, 0, 0.4);
    EXPECT_FALSE(withoutPlanMode.contains(QStringLiteral("planMode")));
    EXPECT_EQ(
        formatErrorOf([] { recordedBlockPoseParams(orderedObject(R"({"planMode": "line"})"), 1, 0, 0, 0, 0, 0, 0); }),
        QStringLiteral("未知的位姿规划模式: line"));
    // The recorded values pass the same checks as a command: a zero quaternion and a position that
    // is not finite throw, and no map is returned.
    EXPECT_EQ(formatErrorOf([] { recordedBlockPoseParams({}, 0, 0, 0, 0, 0, 0, 0); }),
              QStringLiteral("位姿四元数必须是有限的非零向量"));
    EXPECT_EQ(formatErrorOf([] { recordedBlockPoseParams({}, 1, 0, 0, 0, kNaN, 0, 0); }),
              QStringLiteral("X 位置必须是有限数值"));
}

TEST(BlockPoseCommand, SpeedModesGiveTheirScaleAndAnythingElseIsRefused)
{
    // Each scale lies in the interval (0, 1] that toMoveOnceCommand accepts. Names are matched
    // with their case, and an unknown one throws instead of falling back to a default speed.
    EXPECT_EQ(requireSpeedScaleForMode(QStringLiteral("safe")), 0.15);
    EXPECT_EQ(requireSpeedScaleForMode(QStringLiteral("normal")), 0.5);
    EXPECT_EQ(requireSpeedScaleForMode(QStringLiteral("sport")), 1.0);
    EXPECT_EQ(formatErrorOf([] { requireSpeedScaleForMode(QStringLiteral("Sport")); }),
              QStringLiteral("不支持的速度模式: Sport"));
}
