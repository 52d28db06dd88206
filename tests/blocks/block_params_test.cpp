/*
 * Checks that a block brings its parameters into one normal form on construction: defaults filled
 * in, unknown keys dropped, numbers converted and ranges enforced. Most tests are tables run
 * through one helper, which builds a block and compares its parameters as compact JSON, or the
 * text of the FormatException it throws. Comparing text makes key order part of the check. Number
 * types are invisible in that text, so separate tests look at them, and values that JSON cannot
 * express are put into the map directly.
 */
#include "block_test_support.h"
#include "kestrix_gui_core/models/blocks/block.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kestrix;
using namespace kestrix::test;

namespace {

// Params given to a block of a type, and either the normalised map (as compact JSON) or the error text.
struct ParamsRow {
    BlockType type;
    const char *params;
    const char *expected;
};

// Builds a block from each row and compares one string, so a row that expects an error also fails
// when the block is accepted, as the actual text is then its parameters.
void expectRows(std::initializer_list<ParamsRow> rows)
{
    for (const ParamsRow &row : rows) {
        // Names the type and the input in a failure, since all rows share one expectation.
        SCOPED_TRACE(blockTypeName(row.type).toStdString() + " " + row.params);
        QString actual;
        try {
            actual = compactText(Block(QStringLiteral("b"), row.type, orderedObject(row.params)).params());
        } catch (const FormatException &error) {
            actual = error.message();
        }
        EXPECT_EQ(actual, QString::fromUtf8(row.expected));
    }
}

} // namespace

TEST(BlockParams, EveryTypeStartsFromItsDefaultsInTheTypesKeyOrder)
{
    // The defaults are compared as text because the order of the keys counts too, for example x,
    // y, z before the quaternion and planMode last.
    const struct {
        BlockType type;
        const char *defaults;
    } rows[] = {
        {BlockType::moveJoint, R"({"jointId":1,"position":0})"},
        {BlockType::moveToPose, R"({"x":0,"y":0,"z":0.2,"qw":1,"qx":0,"qy":0,"qz":0,"planMode":"joint"})"},
        {BlockType::gripper, R"({"position":0.5})"},
        {BlockType::wait, R"({"seconds":1})"},
        {BlockType::zeroGravity, "{}"},
        {BlockType::backToZero, "{}"},
        {BlockType::backToInitial, "{}"},
        {BlockType::setSpeed, R"({"mode":"normal"})"},
        {BlockType::playTrajectory, R"({"trajectoryName":"","trajectoryIndex":-1})"},
    };
    // A block type added without a row here fails at once instead of going untested.
    ASSERT_EQ(allBlockTypes().size(), std::size(rows));
    for (const auto &row : rows) {
        SCOPED_TRACE(blockTypeName(row.type).toStdString());
        EXPECT_EQ(compactText(Block::getDefaultParams(row.type)), QString::fromUtf8(row.defaults));
        // A block built without parameters must hold exactly the defaults, and each type must
        // survive the way to its name and back.
        EXPECT_EQ(Block(QStringLiteral("b"), row.type).params(), Block::getDefaultParams(row.type));
        EXPECT_EQ(blockTypeFromName(blockTypeName(row.type)), row.type);
    }
    // Index 8 is the last of the nine types, so this fails if another type is placed before
    // playTrajectory.
    EXPECT_EQ(allBlockTypes().indexOf(BlockType::playTrajectory), 8);
}

TEST(BlockParams, DefaultsAreAFreshMapOnEveryCall)
{
    OrderedVariantMap first = Block::getDefaultParams(BlockType::wait);
    // Changes the returned map, then asks again: a map shared between calls would now give 9
    // instead of 1.
    first.insert(QStringLiteral("seconds"), 9.0);
    EXPECT_EQ(Block::getDefaultParams(BlockType::wait).value(QStringLiteral("seconds")), QVariant(1.0));
}

TEST(BlockParams, TypeNamesAreMatchedExactly)
{
    EXPECT_FALSE(blockTypeFromName(QStringLiteral("MoveJoint")));
    EXPECT_FALSE(blockTypeFromName(QStringLiteral("movejoint")));
    EXPECT_FALSE(blockTypeFromName(QString()));
}

TEST(BlockParams, JointNumbersAndAnglesFollowTheJointTable)
{
    // Text is accepted as a joint number only in integer form: \"3\" becomes 3 but \"2.0\" is
    // refused, while the JSON number 2.0 passes as 2. Null counts as missing. Messages quote the
    // input as given, so \" -2 \" keeps its spaces and 7.0 its decimal. The angle limits are
    // inclusive, as J1 at exactly plus and minus pi shows, and differ by joint: 2.2 is too much
    // for J2, whose limit is about 2.18. The joint number is checked before the angle, so joint 9
    // with position \"x\" reports the joint.
    expectRows({
        {BlockType::moveJoint, R"({"jointId": "3", "position": 1})", R"({"jointId":3,"position":1})"},
        {BlockType::moveJoint, R"({"jointId": " -2 "})", "关节编号无效:  -2 "},
        {BlockType::moveJoint, R"({"jointId": 2.0})", R"({"jointId":2,"position":0})"},
        {BlockType::moveJoint, R"({"jointId": null, "position": null})", R"({"jointId":1,"position":0})"},
        {BlockType::moveJoint, R"({"jointId": 2.5})", "关节编号无效: 2.5"},
        {BlockType::moveJoint, R"({"jointId": 7})", "关节编号无效: 7"},
        {BlockType::moveJoint, R"({"jointId": 0})", "关节编号无效: 0"},
        {BlockType::moveJoint, R"({"jointId": 7.0})", "关节编号无效: 7.0"},
        {BlockType::moveJoint, R"({"jointId": "2.0"})", "关节编号无效: 2.0"},
        {BlockType::moveJoint, R"({"jointId": true})", "关节编号无效: true"},
        {BlockType::moveJoint, R"({"jointId": 1e300})", "关节编号无效: 1e+300"},
        {BlockType::moveJoint, R"({"jointId": 2, "position": 2.2})",
         "关节目标超出 J2 的 -2.181661564992912 rad 到 2.181661564992912 rad 范围"},
        {BlockType::moveJoint, R"({"jointId": 1, "position": 3.141592653589793})",
         R"({"jointId":1,"position":3.141592653589793})"},
        {BlockType::moveJoint, R"({"jointId": 1, "position": -3.141592653589793})",
         R"({"jointId":1,"position":-3.141592653589793})"},
        {BlockType::moveJoint, R"({"jointId": 5, "position": -1.6})",
         "关节目标超出 J5 的 -1.5707963267948966 rad 到 1.5707963267948966 rad 范围"},
        {BlockType::moveJoint, R"({"position": "0.1"})", "关节目标必须是有限数值"},
        {BlockType::moveJoint, R"({"jointId": 9, "position": "x"})", "关节编号无效: 9"},
        {BlockType::moveJoint, R"({"jointId": 1, "extra": 5})", R"({"jointId":1,"position":0})"},
    });
}

TEST(BlockParams, JointNumbersAreIntegersAndAnglesReals)
{
    const OrderedVariantMap params =
        Block(QStringLiteral("b"), BlockType::moveJoint, orderedObject(R"({"jointId": "3", "position": 1})")).params();
    // Compact JSON prints the integer 3 and the real 3.0 alike, so the stored types are checked
    // here. The input has them the other way round: the joint as text and the angle as a whole
    // number.
    EXPECT_EQ(params.value(QStringLiteral("jointId")).typeId(), QMetaType::Int);
    EXPECT_EQ(params.value(QStringLiteral("position")).typeId(), QMetaType::Double);
}

TEST(BlockParams, AllJointTargetsNameEachJointOnceWithinItsLimits)
{
    // Keys are rewritten as plain joint numbers, \"+3\" to \"3\" and \" 4\" to \"4\", and keep the
    // order of the input. Duplicates are found on the rewritten key, so \"1\" and \"01\" collide.
    // Null means no joint targets, but an empty object is an error. Seven entries are reported as
    // too many, not as the invalid joint 7. Unlike the keys, the angles must be real numbers, not
    // text.
    expectRows({
        {BlockType::moveJoint, R"({"allJoints": {"2": 0.1, "1": 0.2}})",
         R"({"jointId":1,"position":0,"allJoints":{"2":0.1,"1":0.2}})"},
        {BlockType::moveJoint, R"({"allJoints": {"+3": 1, " 4": 0.5}})",
         R"({"jointId":1,"position":0,"allJoints":{"3":1,"4":0.5}})"},
        {BlockType::moveJoint, R"({"allJoints": {"4.0": 0.5}})", "关节编号无效: 4.0"},
        {BlockType::moveJoint, R"({"allJoints": null})", R"({"jointId":1,"position":0})"},
        {BlockType::moveJoint, R"({"allJoints": {}})", "联动关节目标格式错误"},
        {BlockType::moveJoint, R"({"allJoints": [0.1]})", "联动关节目标格式错误"},
        {BlockType::moveJoint, R"({"allJoints": "1"})", "联动关节目标格式错误"},
        {BlockType::moveJoint, R"({"allJoints": {"1": 0.1, "01": 0.2}})", "联动关节目标重复: J1"},
        {BlockType::moveJoint, R"({"allJoints": {"1": 0, "2": 0, "3": 0, "4": 0, "5": 0, "6": 0, "7": 0}})",
         "联动关节目标数量超过安全上限"},
        {BlockType::moveJoint, R"({"allJoints": {"6": 0, "5": 0, " 6": 0}})", "联动关节目标重复: J6"},
        {BlockType::moveJoint, R"({"allJoints": {"1.5": 0.1}})", "关节编号无效: 1.5"},
        {BlockType::moveJoint, R"({"allJoints": {"3": "0.1"}})", "J3 目标必须是有限数值"},
        {BlockType::moveJoint, R"({"allJoints": {"6": 1.6}})",
         "J6 目标超出 J6 的 -1.5707963267948966 rad 到 1.5707963267948966 rad 范围"},
        // The single target is checked even when the joint targets would replace it.
        {BlockType::moveJoint, R"({"jointId": 8, "allJoints": {"1": 0.1}})", "关节编号无效: 8"},
    });
}

TEST(BlockParams, PoseParamsKeepTheirNumbersAndCheckThemAsAPoseCommand)
{
    // The quaternion is checked but stored as given: qw 2 stays 2 here, not 1. The unknown key
    // speed is dropped, and a null planMode falls back to joint.
    expectRows({
        {BlockType::moveToPose, R"({"x": 1, "qw": 2, "planMode": "cartesian", "speed": 3})",
         R"({"x":1,"y":0,"z":0.2,"qw":2,"qx":0,"qy":0,"qz":0,"planMode":"cartesian"})"},
        {BlockType::moveToPose, R"({"qw": 0})", "位姿四元数必须是有限的非零向量"},
        {BlockType::moveToPose, R"({"x": "0.1"})", "x 必须是有限数值"},
        {BlockType::moveToPose, R"({"planMode": "Cartesian"})", "未知的位姿规划模式: Cartesian"},
        {BlockType::moveToPose, R"({"planMode": null})",
         R"({"x":0,"y":0,"z":0.2,"qw":1,"qx":0,"qy":0,"qz":0,"planMode":"joint"})"},
    });
}

TEST(BlockParams, GripperWaitSpeedAndTrajectoryValuesKeepToTheirRanges)
{
    // Both ends of the gripper range, 0 and 1, are allowed, and so is a wait of 3600 seconds. A
    // trajectory index may be a whole real, 3.0 becoming 3, but not text, unlike a joint number.
    // Whole values outside the range, such as -2 or 1e300, get the range error, while 2.5 gets the
    // format error. Types without parameters drop whatever they are given.
    expectRows({
        {BlockType::gripper, R"({"position": 0})", R"({"position":0})"},
        {BlockType::gripper, R"({"position": 1})", R"({"position":1})"},
        {BlockType::gripper, R"({"position": 1.01})", "夹爪开合比例必须在 0 到 1 之间"},
        {BlockType::gripper, R"({"position": "0.5"})", "夹爪开合比例必须是有限数值"},
        {BlockType::wait, R"({"seconds": 3600})", R"({"seconds":3600})"},
        {BlockType::wait, R"({"seconds": -0.1})", "等待时长必须在 0 到 3600 秒之间"},
        {BlockType::wait, R"({"seconds": false})", "等待时长必须是有限数值"},
        {BlockType::setSpeed, R"({"mode": "sport"})", R"({"mode":"sport"})"},
        {BlockType::setSpeed, R"({"mode": "Sport"})", "不支持的速度模式: Sport"},
        {BlockType::setSpeed, R"({"mode": 1})", "不支持的速度模式: 1"},
        {BlockType::playTrajectory, R"({"trajectoryIndex": 3.0, "trajectoryName": "a"})",
         R"({"trajectoryName":"a","trajectoryIndex":3})"},
        {BlockType::playTrajectory, R"({"trajectoryIndex": 1000000})",
         R"({"trajectoryName":"","trajectoryIndex":1000000})"},
        {BlockType::playTrajectory, R"({"trajectoryIndex": -2})", "轨迹索引超出允许范围"},
        {BlockType::playTrajectory, R"({"trajectoryIndex": 1e300})", "轨迹索引超出允许范围"},
        {BlockType::playTrajectory, R"({"trajectoryIndex": 2.5})", "轨迹索引格式错误"},
        {BlockType::playTrajectory, R"({"trajectoryIndex": "3"})", "轨迹索引格式错误"},
        // The index is read before the name.
        {BlockType::playTrajectory, R"({"trajectoryIndex": "3", "trajectoryName": 5})", "轨迹索引格式错误"},
        {BlockType::playTrajectory, R"({"trajectoryName": 5})", "轨迹名称格式错误或过长"},
        {BlockType::zeroGravity, R"({"foo": 1})", "{}"},
        {BlockType::backToInitial, R"({"seconds": 1})", "{}"},
    });
}

TEST(BlockParams, NonFiniteRealsAreRefusedWithTheirLabel)
{
    // JSON has no literal for these values, so the maps are built in code rather than parsed.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(formatErrorOf([&] {
                  Block(QStringLiteral("b"), BlockType::wait, {{QStringLiteral("seconds"), nan}});
              }),
              QStringLiteral("等待时长必须是有限数值"));
    EXPECT_EQ(formatErrorOf([&] {
                  Block(QStringLiteral("b"), BlockType::moveJoint, {{QStringLiteral("position"), -infinity}});
              }),
              QStringLiteral("关节目标必须是有限数值"));
    EXPECT_EQ(formatErrorOf([&] {
                  // NaN is no whole number, so it is a format error, where the finite 1e300 counts
                  // as out of range.
                  Block(QStringLiteral("b"), BlockType::playTrajectory, {{QStringLiteral("trajectoryIndex"), nan}});
              }),
              QStringLiteral("轨迹索引格式错误"));
}

TEST(BlockParams, TrajectoryNamesHoldAtMost256CodeUnits)
{
    // The character takes one UTF-16 code unit but three bytes in UTF-8. A name of 256 is 768
    // bytes long and still passes, so the limit counts code units and not bytes.
    const auto named = [](qsizetype length) {
        return Block(QStringLiteral("b"), BlockType::playTrajectory,
                     {{QStringLiteral("trajectoryName"), QString(length, QChar(u'轨'))}});
    };
    EXPECT_EQ(named(256).params().value(QStringLiteral("trajectoryName")).toString().size(), 256);
    EXPECT_EQ(formatErrorOf([&] { named(257); }), QStringLiteral("轨迹名称格式错误或过长"));
    // A name of length zero is accepted, and the index that was not given is stored as an integer
    // like a given one.
    const OrderedVariantMap stored = named(0).params();
    EXPECT_EQ(stored.value(QStringLiteral("trajectoryIndex")).typeId(), QMetaType::Int);
}

TEST(BlockParams, ACopyKeepsIdAndTypeAndNormalisesTheNewParams)
{
    const Block block(QStringLiteral("17"), BlockType::moveJoint, orderedObject(R"({"jointId": 2})"));
    // The new parameters go through the same rules as in the constructor: \"4\" becomes the number
    // 4 and the unknown key speed disappears.
    const Block copy = block.copyWith(orderedObject(R"({"jointId": "4", "position": 0.25, "speed": 1})"));
    EXPECT_EQ(copy.id(), QStringLiteral("17"));
    EXPECT_EQ(copy.type(), BlockType::moveJoint);
    EXPECT_EQ(compactText(copy.params()), QStringLiteral(R"({"jointId":4,"position":0.25})"));
    // The source block keeps its own parameters; copyWith returns a new block and leaves the old
    // one alone.
    EXPECT_EQ(compactText(block.params()), QStringLiteral(R"({"jointId":2,"position":0})"));
    EXPECT_EQ(formatErrorOf([&] {
                  // A copy cannot get round the checks either: joint 0 throws, and no block is
                  // returned.
                  block.copyWith({{QStringLiteral("jointId"), 0}});
              }),
              QStringLiteral("关节编号无效: 0"));
}
