/*
 * Picks the Chinese text for an arm session. The phase decides first, and only an operational
 * session is examined further, where the first matching check wins. The plain connected label
 * therefore needs no fault flags set, motion ready, and a reason that is empty or "operational".
 */
#include "kestrix_gui_core/models/arm_session_status.h"

namespace kestrix {

namespace {

QString operationalLabel(const ArmSessionStatus &status)
{
    if (status.faultFlags().value_or(0) != 0) {
        return QStringLiteral("已连接 · 故障未清除");
    }
    const QString &reason = status.reason();
    if (!status.motionReady() && reason == QStringLiteral("feedback_unavailable")) {
        return QStringLiteral("已连接 · 等待电机反馈");
    }
    if (!status.motionReady() && reason == QStringLiteral("device_not_ready")) {
        return QStringLiteral("设备未就绪：device_not_ready");
    }
    // The two reasons above are special only while motion is not ready; with motion ready,
    // "feedback_unavailable" gets here and reads as a fault.
    if (!reason.isEmpty() && reason != QStringLiteral("operational")) {
        return QStringLiteral("故障：") + reason;
    }
    if (!status.motionReady()) {
        return QStringLiteral("设备未就绪：等待状态确认");
    }
    return kArmConnectedLabel;
}

} // namespace

QString ArmSessionStatus::label() const
{
    return armSessionStatusLabel(*this);
}

QString armSessionStatusLabel(const std::optional<ArmSessionStatus> &status)
{
    if (!status) {
        return QStringLiteral("状态同步中");
    }
    switch (status->phase()) {
    case ArmConnectionPhase::operational:
        return operationalLabel(*status);
    case ArmConnectionPhase::stale:
        return QStringLiteral("状态超时");
    case ArmConnectionPhase::quiescing:
        return QStringLiteral("正在断开");
    case ArmConnectionPhase::connecting:
        return QStringLiteral("连接中");
    case ArmConnectionPhase::disconnected:
        return QStringLiteral("未连接");
    // Shares the text after the switch with any value outside the enum.
    case ArmConnectionPhase::stateSyncing:
        break;
    }
    return QStringLiteral("状态同步中");
}

} // namespace kestrix
