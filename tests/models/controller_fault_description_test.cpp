/*
 * Checks the Chinese texts that explain controller faults to the operator. Fault words are decoded
 * bit by bit, and describeControllerFault combines a reason, taken from the diagnostic or passed
 * beside it, with the bits found in the diagnostic. Tracking errors and end effector faults have
 * more detailed forms that fall back to the plain reason text when their data is absent. Native
 * diagnostics of the communication layer go through a separate function that picks its wording by
 * code.
 */
#include "kestrix_gui_core/models/controller_fault_description.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;

namespace {

// Uses EXPECT and not ASSERT, because ASSERT can only be used in functions returning void. Broken
// JSON is reported with its text, and the test goes on with an empty object.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(text), &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return object;
}

} // namespace

TEST(DescribeControllerFaultFlags, NamesEachSetBitInTableOrder)
{
    // Named bits are joined in ascending order and the whole word follows in brackets: 36 is 4 +
    // 32. Bits without a name are gathered into one number, so 6146 names 2048 and reports the
    // remaining 4098. The row 4092 is the sum of all ten named bits, from 4 to 2048.
    const std::vector<std::pair<qint64, const char *>> rows{
        {0, "未提供原始故障位"},
        {4, "反馈无效（4）"},
        {8, "进程间通信异常（8）"},
        {16, "控制指令无效（16）"},
        {32, "电机硬件故障（32）"},
        {64, "模式切换失败（64）"},
        {128, "USB/CAN 传输异常（128）"},
        {256, "协议不可用（256）"},
        {512, "配置缺失（512）"},
        {1024, "控制循环超时（1024）"},
        {2048, "执行故障（2048）"},
        {36, "反馈无效、电机硬件故障（36）"},
        {4092, "反馈无效、进程间通信异常、控制指令无效、电机硬件故障、模式切换失败、USB/CAN 传输异常、协议不可用、"
               "配置缺失、控制循环超时、执行故障（4092）"},
        {3, "未识别故障位 3（3）"},
        {4097, "未识别故障位 4097（4097）"},
        {4096 + 2048 + 2, "执行故障、未识别故障位 4098（6146）"},
    };
    for (const auto &[flags, text] : rows) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(describeControllerFaultFlags(flags), QString::fromUtf8(text));
    }
}

TEST(DescribeControllerFault, NamesTheFirstJointThatExceededItsTracking)
{
    struct Row {
        const char *name;
        const char *diagnostic;
        const char *text;
    };
    // The first axis in array order with an exceeded flag is the one described, so J3 hides J5,
    // and driver flags are not added once a joint is named. Within one joint, position goes before
    // velocity. Numbers show four decimals, so 0.0123456 reads 0.0123. Without an exceeding axis
    // the general text is used, and both driver words are merged: 4 and 32 give 36.
    const std::vector<Row> rows{
        {"velocity of the first exceeding joint",
         R"({"reason": "reference_tracking_error_exceeded", "velocity_tolerance_rad_s": 0.5,
             "position_tolerance_rad": 0.01,
             "axes": [{"axis": 1, "can_id": 17},
                      {"axis": 3, "can_id": 19, "velocity_exceeded": true, "velocity_error_rad_s": 0.75},
                      {"axis": 5, "can_id": 21, "position_exceeded": true, "position_error_rad": 0.2}],
             "driver_fault_flags": 32})",
         "J3（CAN 19）速度跟踪偏差超限：0.7500 rad/s，允许 0.5000 rad/s"},
        {"position wins within one joint",
         R"({"reason": "reference_tracking_error_exceeded", "position_tolerance_rad": 0.01,
             "axes": [{"axis": 2, "can_id": 18, "position_exceeded": true, "position_error_rad": 0.0123456,
                       "velocity_exceeded": true}]})",
         "J2（CAN 18）位置跟踪偏差超限：0.0123 rad，允许 0.0100 rad"},
        {"missing numbers read unknown",
         R"({"reason": "reference_tracking_error_exceeded",
             "axes": ["not an axis", {"axis": 4, "position_exceeded": true}]})",
         "J4（CAN null）位置跟踪偏差超限：未知 rad，允许 未知 rad"},
        {"no axes", R"({"reason": "reference_tracking_error_exceeded"})", "位置或速度跟踪偏差超限"},
        {"no axes with driver bits",
         R"({"reason": "reference_tracking_error_exceeded", "driver_fault_flags": 4, "driver_active_fault_flags": 32})",
         "位置或速度跟踪偏差超限：反馈无效、电机硬件故障（36）"},
        {"no axis exceeded",
         R"({"reason": "reference_tracking_error_exceeded", "axes": [{"axis": 1, "position_exceeded": false}]})",
         "位置或速度跟踪偏差超限"},
        {"exceeded flag must be a boolean",
         R"({"reason": "reference_tracking_error_exceeded", "axes": [{"axis": 1, "position_exceeded": 1}]})",
         "位置或速度跟踪偏差超限"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The separate reason and flags stay empty, so the text can come from the diagnostic
        // alone.
        EXPECT_EQ(describeControllerFault(json(row.diagnostic), QString(), 0), QString::fromUtf8(row.text));
    }
}

TEST(DescribeControllerFault, DescribesEndEffectorFaultsByTheirDriverBits)
{
    // The two flag words inside end_effector are merged, 32 and 2048 giving 2080. The outer
    // driver_fault_flags value of 4 is ignored, since it does not belong to the end effector
    // entry.
    EXPECT_EQ(describeControllerFault(json(R"({"reason": "end_effector_driver_fault",
                                               "end_effector": {"can_id": 7, "model": "G2", "fault_flags": 32,
                                                                "active_fault_flags": 2048},
                                               "driver_fault_flags": 4})"),
                                      QString(), 0),
              QStringLiteral("末端 CAN 7 G2：电机硬件故障、执行故障（2080）"));
    // Without flag words the merged value is 0, which has its own text and no number in brackets.
    // The missing model leaves only the blank before the colon.
    EXPECT_EQ(describeControllerFault(json(R"({"reason": "end_effector_driver_fault", "end_effector": {"can_id": 7}})"),
                                      QString(), 0),
              QStringLiteral("末端 CAN 7 ：未提供原始故障位"));
    // With no end_effector object there is no CAN id to show, so the general text for the reason
    // is used.
    EXPECT_EQ(describeControllerFault(json(R"({"reason": "end_effector_driver_fault"})"), QString(), 0),
              QStringLiteral("末端驱动报告异常"));
}

TEST(DescribeControllerFault, MapsReasonsAndAddsDriverBits)
{
    struct Row {
        const char *reason;
        const char *text;
    };
    // Some reasons share one text, such as driver_fault and driver_reported_fault. A reason
    // without a translation, like brake_overheated, is shown as it is, so a new controller code
    // still reaches the operator.
    const std::vector<Row> reasons{
        {"driver_reported_fault", "驱动报告异常"},
        {"driver_fault", "驱动报告异常"},
        {"feedback_unavailable", "电机反馈不可用或已超时"},
        {"feedback_stale", "电机反馈不可用或已超时"},
        {"com_epoch_changed", "通信进程重启，原运动已中止"},
        {"end_effector_com_epoch_changed", "末端通信进程重启，原操作已中止"},
        {"end_effector_driver_fault", "末端驱动报告异常"},
        {"mode_handoff_driver_fault", "模式切换期间驱动异常"},
        {"mode_handoff_unconfirmed", "模式切换未取得设备确认"},
        {"mode_handoff_enabled_before_confirmation", "模式切换未取得设备确认"},
        {"mode_handoff_feedback_frame_invalid", "模式切换期间反馈异常"},
        {"mode_handoff_feedback_regressed", "模式切换期间反馈异常"},
        {"reference_tracking_error_exceeded", "位置或速度跟踪偏差超限"},
        {"control_deadline_missed", "控制循环超过执行期限"},
        {"explicit_recovery_unconfirmed", "恢复操作未取得设备确认"},
        {"latched_fault", "历史故障仍锁存；该历史记录没有首次原因"},
        {"brake_overheated", "brake_overheated"},
    };
    for (const auto &row : reasons) {
        SCOPED_TRACE(row.reason);
        // An empty diagnostic forces the reason to come from the second argument.
        EXPECT_EQ(describeControllerFault(QJsonObject{}, QString::fromUtf8(row.reason), 0),
                  QString::fromUtf8(row.text));
    }

    // Without any reason the flags argument is described, followed by a note that the device gave
    // no specific cause. Zero flags still produce a full sentence.
    EXPECT_EQ(describeControllerFault(QJsonObject{}, QString(), 4),
              QStringLiteral("反馈无效（4）；设备尚未提供具体原因"));
    EXPECT_EQ(describeControllerFault(QJsonObject{}, QString(), 0),
              QStringLiteral("未提供原始故障位；设备尚未提供具体原因"));
    // Driver bits are added after the reason even when the reason has no translation.
    EXPECT_EQ(
        describeControllerFault(json(R"({"reason": "brake_overheated", "driver_fault_flags": 32})"), QString(), 0),
        QStringLiteral("brake_overheated：电机硬件故障（32）"));
    // Here the reason comes from the argument and the bits from the diagnostic. The flags argument
    // of 4 does not appear in the result, which shows 8 and not 12.
    EXPECT_EQ(describeControllerFault(json(R"({"driver_active_fault_flags": 8})"), QStringLiteral("driver_fault"), 4),
              QStringLiteral("驱动报告异常：进程间通信异常（8）"));
    // A reason inside the diagnostic wins over the one passed as an argument.
    EXPECT_EQ(describeControllerFault(json(R"({"reason": "latched_fault"})"), QStringLiteral("driver_fault"), 0),
              QStringLiteral("历史故障仍锁存；该历史记录没有首次原因"));
    // Flag words count only as JSON integers.
    EXPECT_EQ(describeControllerFault(json(R"({"reason": "driver_fault", "driver_fault_flags": "32"})"), QString(), 0),
              QStringLiteral("驱动报告异常"));
    EXPECT_EQ(describeControllerFault(json(R"({"reason": "driver_fault", "driver_fault_flags": 32.5})"), QString(), 0),
              QStringLiteral("驱动报告异常"));
}

TEST(DescribeNativeDiagnostic, NamesSharedMemoryStagesAndSendFailures)
{
    struct Row {
        const char *diagnostic;
        const char *text;
    };
    // For COM_IPC_FAILURE, arg0 is a set of stage bits: 5 is 1 + 4 and names the first and third
    // stage, while 15 names all four. The value 16 has no named stage and reads as unknown, just
    // like a missing or textual arg0.
    const std::vector<Row> rows{
        {R"({"code": "COM_IPC_FAILURE", "arg0": 5})", "通信层共享内存异常：读取命令加锁、发布反馈解锁"},
        {R"({"code": "COM_IPC_FAILURE", "arg0": 15})",
         "通信层共享内存异常：读取命令加锁、发布反馈加锁、发布反馈解锁、读取命令解锁"},
        {R"({"code": "COM_IPC_FAILURE"})", "通信层共享内存异常：阶段未知"},
        {R"({"code": "COM_IPC_FAILURE", "arg0": 16})", "通信层共享内存异常：阶段未知"},
        {R"({"code": "COM_IPC_FAILURE", "arg0": "5"})", "通信层共享内存异常：阶段未知"},
        {R"({"code": "COM_CONTROL_TX_FAILED", "can_id": 3, "arg0": -7, "arg1": 2})",
         "通信层控制帧发送失败：CAN 3，USB 错误 -7，状态 2"},
        {R"({"code": "COM_CONTROL_TX_FAILED", "can_id": 3})", "通信层控制帧发送失败：CAN 3，USB 错误 null，状态 null"},
        {R"({"code": "COM_LINK_DOWN", "layer": "com_layer", "can_id": 12})", "com_layer · COM_LINK_DOWN · CAN 12"},
        {R"({"code": "COM_LINK_DOWN"})", "null · COM_LINK_DOWN · CAN null"},
        {R"({"code": "X", "layer": "driver_layer", "can_id": [1, 2]})", "driver_layer · X · CAN [1,2]"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.diagnostic);
        EXPECT_EQ(describeNativeDiagnostic(json(row.diagnostic)), QString::fromUtf8(row.text));
    }
}
