/*
 * Looks up the operator's Chinese notice for a diagnostic event in a constant table keyed by the
 * event's code. The table supplies title, detail and advice, while the severity is taken from the
 * event, so one code can appear at different severities. A code absent from the table gets a
 * generic text built around the layer's display name. Table and service are function-local
 * statics, built on first use and only read afterwards.
 */
#include "kestrix_gui_core/models/robot_diagnostic_message_service.h"

#include <QHash>

namespace kestrix {

namespace {

// The fixed part of a notice; severity is absent because it comes with each event.
struct NoticeText {
    QString title;
    QString detail;
    QString advice;
};

// Keys must equal the reported code exactly, including case. A misspelt key raises no error: its
// code simply falls through to the generic notice.
const QHash<QString, NoticeText> &noticeTexts()
{
    // Initialised once, even when first calls run concurrently. Every call returns the same
    // object, which messageFor needs because it compares iterators obtained from two calls.
    static const QHash<QString, NoticeText> texts{
        {QStringLiteral("CMD_JSON_INVALID"),
         {QStringLiteral("命令服务收到无效指令"), QStringLiteral("命令服务无法解析当前 GUI 或 SDK 发出的控制指令。"),
          QStringLiteral("请停止当前操作并重新发送指令；如果持续出现，请检查控制入口版本。")}},
        {QStringLiteral("CMD_IPC_SEND_FAILED"),
         {QStringLiteral("命令服务转发失败"), QStringLiteral("命令服务已收到指令，但转发到下层控制链路失败。"),
          QStringLiteral("请确认控制服务仍在运行，必要时重新连接机械臂。")}},
        {QStringLiteral("MOTION_COMMAND_INVALID"),
         {QStringLiteral("运动层拒绝指令"), QStringLiteral("运动层检测到指令格式或目标参数无效。"),
          QStringLiteral("请检查目标关节、末端位姿或轨迹参数后重试。")}},
        {QStringLiteral("MOTION_TRAJECTORY_ERROR"),
         {QStringLiteral("运动层轨迹规划失败"), QStringLiteral("运动层无法生成当前目标的关节轨迹。"),
          QStringLiteral("请降低速度/加速度限制，或调整目标位置后重试。")}},
        {QStringLiteral("MOTION_CARTESIAN_IK_FAILED"),
         {QStringLiteral("末端目标无法到达"), QStringLiteral("运动层无法为当前笛卡尔目标求解关节角。"),
          QStringLiteral("请调整目标位置或姿态后重试。")}},
        {QStringLiteral("MOTION_CARTESIAN_RUCKIG_ERROR"),
         {QStringLiteral("运动层笛卡尔轨迹失败"), QStringLiteral("运动层无法生成当前末端目标的平滑轨迹。"),
          QStringLiteral("请降低末端速度/加速度限制，或缩短目标位移后重试。")}},
        {QStringLiteral("DRIVER_PID_INVALID_INPUT"),
         {QStringLiteral("驱动层控制输入异常"), QStringLiteral("驱动层检测到 PID 输入或输出包含无效数值。"),
          QStringLiteral("请停止当前动作并重新下发安全目标；若重复出现，请检查目标参数。")}},
        {QStringLiteral("DRIVER_STALE_COMMAND"),
         {QStringLiteral("驱动层忽略过期指令"), QStringLiteral("驱动层收到的控制指令已过期，已拒绝执行。"),
          QStringLiteral("请检查控制链路延迟和网络连接后重试。")}},
        {QStringLiteral("DRIVER_UNSUPPORTED_MODE"),
         {QStringLiteral("驱动层不支持该控制模式"), QStringLiteral("驱动层拒绝了当前电机控制模式。"),
          QStringLiteral("请切换到支持的控制模式后重新发送指令。")}},
        {QStringLiteral("COM_DEADLINE_MISSED"),
         {QStringLiteral("通信层控制周期超时"), QStringLiteral("通信层检测到 CAN-FD 控制循环未按时完成。"),
          QStringLiteral("请降低操作频率并观察状态；如果连续出现，请停止运动并检查设备负载。")}},
        {QStringLiteral("COM_SAFE_MODE_ENTERED"),
         {QStringLiteral("通信层已进入安全模式"), QStringLiteral("通信层因连续控制周期异常进入安全保护。"),
          QStringLiteral("请立即停止操作，检查 CAN-FD 连接和电机状态后重新上电或重启控制服务。")}},
        {QStringLiteral("COM_MODE_SWITCH_FAILED"),
         {QStringLiteral("通信层电机模式切换失败"), QStringLiteral("通信层未能完成电机硬件控制模式切换。"),
          QStringLiteral("请停止当前操作，检查电机使能状态和 CAN-FD 通信后重试。")}},
    };
    return texts;
}

} // namespace

const RobotDiagnosticMessageService &RobotDiagnosticMessageService::instance()
{
    static const RobotDiagnosticMessageService service;
    return service;
}

RobotDiagnosticMessage RobotDiagnosticMessageService::messageFor(const RobotDiagnosticEvent &event) const
{
    const auto known = noticeTexts().constFind(event.code());
    // The reporting layer plays no part here: COM_DEADLINE_MISSED sent by the motion layer still
    // reads as a communication-layer notice.
    if (known != noticeTexts().constEnd()) {
        return RobotDiagnosticMessage(known->title, known->detail, known->advice, event.severity());
    }
    // For driverLayer the title becomes "驱动层报告控制异常"; the code itself does not appear in the text.
    const QString layer = displayName(event.layer());
    return RobotDiagnosticMessage(layer + QStringLiteral("报告控制异常"),
                                  layer + QStringLiteral("报告了未识别的控制诊断事件。"),
                                  QStringLiteral("请停止当前操作并查看设备日志中的诊断详情。"), event.severity());
}

} // namespace kestrix
