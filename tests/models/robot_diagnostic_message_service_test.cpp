/*
 * Checks which notice the user sees for a robot diagnostic. A known code selects a fixed title,
 * detail and advice; any other code gets a general notice that starts with the display name of the
 * reporting layer. In both cases the severity is passed on from the event, not tied to the code.
 * The tests ask the shared service instance and compare the Chinese texts in full, so a change of
 * wording must be made here too.
 */
#include "kestrix_gui_core/models/robot_diagnostic_message_service.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;

TEST(RobotDiagnosticMessageService, GivesEveryKnownCodeItsNotice)
{
    // Severity has no column because the table does not decide it; the loop uses warning for all
    // rows.
    struct Row {
        const char *code;
        const char *title;
        const char *detail;
        const char *advice;
    };
    const std::vector<Row> rows{
        {"CMD_JSON_INVALID", "命令服务收到无效指令", "命令服务无法解析当前 GUI 或 SDK 发出的控制指令。",
         "请停止当前操作并重新发送指令；如果持续出现，请检查控制入口版本。"},
        {"CMD_IPC_SEND_FAILED", "命令服务转发失败", "命令服务已收到指令，但转发到下层控制链路失败。",
         "请确认控制服务仍在运行，必要时重新连接机械臂。"},
        {"MOTION_COMMAND_INVALID", "运动层拒绝指令", "运动层检测到指令格式或目标参数无效。",
         "请检查目标关节、末端位姿或轨迹参数后重试。"},
        {"MOTION_TRAJECTORY_ERROR", "运动层轨迹规划失败", "运动层无法生成当前目标的关节轨迹。",
         "请降低速度/加速度限制，或调整目标位置后重试。"},
        {"MOTION_CARTESIAN_IK_FAILED", "末端目标无法到达", "运动层无法为当前笛卡尔目标求解关节角。",
         "请调整目标位置或姿态后重试。"},
        {"MOTION_CARTESIAN_RUCKIG_ERROR", "运动层笛卡尔轨迹失败", "运动层无法生成当前末端目标的平滑轨迹。",
         "请降低末端速度/加速度限制，或缩短目标位移后重试。"},
        {"DRIVER_PID_INVALID_INPUT", "驱动层控制输入异常", "驱动层检测到 PID 输入或输出包含无效数值。",
         "请停止当前动作并重新下发安全目标；若重复出现，请检查目标参数。"},
        {"DRIVER_STALE_COMMAND", "驱动层忽略过期指令", "驱动层收到的控制指令已过期，已拒绝执行。",
         "请检查控制链路延迟和网络连接后重试。"},
        {"DRIVER_UNSUPPORTED_MODE", "驱动层不支持该控制模式", "驱动层拒绝了当前电机控制模式。",
         "请切换到支持的控制模式后重新发送指令。"},
        {"COM_DEADLINE_MISSED", "通信层控制周期超时", "通信层检测到 CAN-FD 控制循环未按时完成。",
         "请降低操作频率并观察状态；如果连续出现，请停止运动并检查设备负载。"},
        {"COM_SAFE_MODE_ENTERED", "通信层已进入安全模式", "通信层因连续控制周期异常进入安全保护。",
         "请立即停止操作，检查 CAN-FD 连接和电机状态后重新上电或重启控制服务。"},
        {"COM_MODE_SWITCH_FAILED", "通信层电机模式切换失败", "通信层未能完成电机硬件控制模式切换。",
         "请停止当前操作，检查电机使能状态和 CAN-FD 通信后重试。"},
    };
    // The service is reached through its shared instance and held by const reference, so
    // messageFor has to work without changing it.
    const auto &service = RobotDiagnosticMessageService::instance();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        // The code alone picks the notice; a code reported by another layer reads the same.
        const RobotDiagnosticEvent event(RobotDiagnosticLayer::cmdServer, RobotDiagnosticSeverity::warning,
                                         QString::fromUtf8(row.code), 4);
        // Compares the whole message at once. The events are reported by cmdServer even for
        // MOTION, DRIVER and COM codes, so a notice that took its wording from the layer would
        // fail. The device id 4 given to the event leaves no trace in the expected text.
        EXPECT_EQ(service.messageFor(event),
                  RobotDiagnosticMessage(QString::fromUtf8(row.title), QString::fromUtf8(row.detail),
                                         QString::fromUtf8(row.advice), RobotDiagnosticSeverity::warning));
    }
}

TEST(RobotDiagnosticMessageService, NamesTheLayerForUnknownCodes)
{
    // These names must agree with the display names of the layers, since the title and detail are
    // expected to begin with them.
    const std::vector<std::pair<RobotDiagnosticLayer, const char *>> rows{
        {RobotDiagnosticLayer::cmdServer, "命令服务"},
        {RobotDiagnosticLayer::motionLayer, "运动层"},
        {RobotDiagnosticLayer::driverLayer, "驱动层"},
        {RobotDiagnosticLayer::comLayer, "通信层"},
    };
    for (const auto &[layer, name] : rows) {
        SCOPED_TRACE(name);
        // The lower-case spelling of a known code is used on purpose: codes are matched exactly,
        // so this one must be treated as unknown and not get the notice of CMD_JSON_INVALID.
        const RobotDiagnosticEvent event(layer, RobotDiagnosticSeverity::critical, QStringLiteral("cmd_json_invalid"));
        const RobotDiagnosticMessage message = RobotDiagnosticMessageService::instance().messageFor(event);
        EXPECT_EQ(message.title(), QString::fromUtf8(name) + QStringLiteral("报告控制异常"));
        EXPECT_EQ(message.detail(), QString::fromUtf8(name) + QStringLiteral("报告了未识别的控制诊断事件。"));
        EXPECT_EQ(message.advice(), QStringLiteral("请停止当前操作并查看设备日志中的诊断详情。"));
        EXPECT_EQ(message.severity(), RobotDiagnosticSeverity::critical);
    }
    // The DRIVER_ prefix is familiar but the code is not. A prefix alone must not select one of
    // the driver notices; the title falls back to the layer's name followed by the general ending.
    const RobotDiagnosticEvent driverEvent(RobotDiagnosticLayer::driverLayer, RobotDiagnosticSeverity::error,
                                           QStringLiteral("DRIVER_NEW_THING"));
    EXPECT_EQ(RobotDiagnosticMessageService::instance().messageFor(driverEvent).title(),
              QStringLiteral("驱动层报告控制异常"));
}
