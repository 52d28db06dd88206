/*
 * Pins down how block parameters are read at execution time, where numbers may also come as text,
 * and how a partial set of joint targets grows into a full six-axis vector. The helpers build a
 * device state as JSON, and each test feeds such input to a static function and compares the value
 * or the FormatException text. The last test covers the playback period that the program executor
 * derives from a speed scale.
 */
#include "block_test_support.h"
#include "kestrix_gui_core/services/blocks/block_execution_params.h"
#include "kestrix_gui_core/services/blocks/program_executor.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;

namespace {

QJsonObject stateWithJoints(const QJsonArray &joints)
{
    return QJsonObject{{"joints", joints}};
}

// Both arguments are raw JSON values so that a test can also build malformed entries, such as a
// can_id of 6.5 or a position given as text.
QJsonObject joint(QJsonValue canId, QJsonValue position)
{
    return QJsonObject{{"can_id", canId}, {"position", position}};
}

QJsonArray sixJoints()
{
    QJsonArray joints;
    for (int id = 1; id <= 6; ++id) {
        joints.append(joint(id, 0.1 * id));
    }
    return joints;
}

} // namespace

TEST(BlockExecutionParams, NumbersMayArriveAsTextWhileTheModelRefusesThem)
{
    // One column holds either the number as text or the error message. A missing key and an
    // explicit null both take the fallback of 1.0, while text must give a finite number, so
    // \"inf\" is refused like \"soon\".
    const struct {
        const char *params;
        const char *expected;
    } rows[] = {
        {R"({"seconds": 2})", "2"},
        {R"({"seconds": "0.25"})", "0.25"},
        {R"({"seconds": null})", "1"},
        {R"({})", "1"},
        {R"({"seconds": "soon"})", "等待时长 必须是有限数值"},
        {R"({"seconds": true})", "等待时长 必须是有限数值"},
        {R"({"seconds": "inf"})", "等待时长 必须是有限数值"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.params);
        QString actual;
        try {
            // QString::number prints 2.0 as \"2\", which is why the expected texts carry no
            // decimals for whole values.
            actual = QString::number(BlockExecutionParams::number(orderedObject(row.params), QStringLiteral("seconds"),
                                                                  1.0, QStringLiteral("等待时长")));
        } catch (const FormatException &error) {
            actual = error.message();
        }
        EXPECT_EQ(actual, QString::fromUtf8(row.expected));
    }
}

TEST(BlockExecutionParams, JointIdsAndAllJointTargetsFollowTheExecutorsRules)
{
    EXPECT_EQ(BlockExecutionParams::jointId(QVariant(qint64(3))), 3);
    EXPECT_EQ(BlockExecutionParams::jointId(QVariant(2.0)), 2);
    EXPECT_EQ(BlockExecutionParams::jointId(QVariant(QStringLiteral("6"))), 6);
    EXPECT_EQ(formatErrorOf([] { BlockExecutionParams::jointId(QVariant(2.5)); }), "关节编号无效: 2.5");
    EXPECT_EQ(formatErrorOf([] { BlockExecutionParams::jointId(QVariant(qint64(7))); }), "关节编号无效: 7");

    // Joint numbers come as text keys and targets as numbers or text; the QMap orders them by
    // joint, whatever their order in the document.
    const QMap<int, double> targets =
        BlockExecutionParams::allJointTargets(orderedObject(R"({"allJoints": {"3": 0.3, "1": "0.1"}})"));
    EXPECT_EQ(targets, (QMap<int, double>{{1, 0.1}, {3, 0.3}}));
    EXPECT_TRUE(BlockExecutionParams::allJointTargets(orderedObject(R"({"allJoints": null})")).isEmpty());
    EXPECT_EQ(formatErrorOf([] { BlockExecutionParams::allJointTargets(orderedObject(R"({"allJoints": 3})")); }),
              "联动关节目标格式错误");
    EXPECT_EQ(formatErrorOf([] {
                  // Keys are compared as joint numbers, not as text: \"2\" and \"02\" both mean
                  // J2.
                  BlockExecutionParams::allJointTargets(orderedObject(R"({"allJoints": {"2": 0.1, "02": 0.2}})"));
              }),
              "联动关节目标重复: J2");
    EXPECT_EQ(formatErrorOf([] {
                  BlockExecutionParams::allJointTargets(orderedObject(R"({"allJoints": {"2": "x"}})"));
              }),
              "J2 目标 必须是有限数值");
}

TEST(BlockExecutionParams, AJointVectorIsCompletedFromTheLatestStateOrRefused)
{
    using Vector = std::array<double, 6>;
    // Only J3 is replaced by its target of 0.5. The others keep the reported positions, and J6 is
    // 0.1 * 6, which in doubles is 0.6000000000000001.
    EXPECT_EQ(BlockExecutionParams::completeJointVector(stateWithJoints(sixJoints()), {{3, 0.5}}),
              (Vector{0.1, 0.2, 0.5, 0.4, 0.5, 0.6000000000000001}));
    const QMap<int, double> all{{1, 1.0}, {2, 2.0}, {3, 3.0}, {4, 4.0}, {5, 5.0}, {6, 6.0}};
    // With all six targets given there is nothing to fill in, so a missing state is accepted.
    EXPECT_EQ(BlockExecutionParams::completeJointVector(std::nullopt, all), (Vector{1, 2, 3, 4, 5, 6}));

    QJsonArray partial = sixJoints();
    partial.removeLast();
    QJsonArray oddEntries = sixJoints();
    oddEntries[5] = joint(6.5, 0.6);
    QJsonArray withGripper = sixJoints();
    withGripper.append(joint(7, 0.02));
    QJsonArray textPosition = sixJoints();
    textPosition[5] = joint(6, "0.6");
    // In turn: no state, five joints, a fractional can_id, a seventh joint, a position as text,
    // and joints that are no array. Each is refused although only J3 has a target, because the
    // other five need the state.
    const std::optional<QJsonObject> refused[] = {std::nullopt, stateWithJoints(partial), stateWithJoints(oddEntries),
                                                  stateWithJoints(withGripper), stateWithJoints(textPosition),
                                                  QJsonObject{{"joints", "none"}}};
    for (const auto &state : refused) {
        EXPECT_EQ(formatErrorOf([&] { BlockExecutionParams::completeJointVector(state, {{3, 0.5}}); }),
                  "设备状态未提供完整六轴目标");
    }
}

TEST(BlockExecutionParams, PlaybackPeriodFollowsTheSpeedWithinItsBounds)
{
    // The values agree with 50 ms divided by the speed scale and capped at 120 ms: 0.15 would give
    // 333 and becomes 120, 0.5 gives 100, and 0.6 gives 83.3, cut to 83.
    EXPECT_EQ(ProgramExecutor::playbackPeriodMs(0.15), 120);
    EXPECT_EQ(ProgramExecutor::playbackPeriodMs(0.5), 100);
    EXPECT_EQ(ProgramExecutor::playbackPeriodMs(1.0), 50);
    EXPECT_EQ(ProgramExecutor::playbackPeriodMs(0.4), 120) << "125 ms is clamped";
    EXPECT_EQ(ProgramExecutor::playbackPeriodMs(0.6), 83);
    EXPECT_EQ(ProgramExecutor::owner(), "kestrix_gui:block_program");
}
