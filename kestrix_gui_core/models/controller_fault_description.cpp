/*
 * Builds the operator's text for a fault, going from the most specific evidence to the least.
 * describeControllerFault settles the reason first, then prefers a joint's measured tracking error
 * or the end effector's own flags, then a fixed text for the reason, and without a reason falls
 * back to the raw flag word. Fault flag words from all these paths go through
 * describeControllerFaultFlags, so they read alike. Native diagnostics take a separate path,
 * chosen by their code.
 */
#include "kestrix_gui_core/models/controller_fault_description.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QHash>
#include <QJsonArray>
#include <QStringList>

namespace kestrix {

namespace {

struct FaultBit {
    qint64 bit;
    const char16_t *text;
};

// The table order is the order of the names in the text. A bit added here must be added to
// kKnownFaultBits too, or it would be both named and reported as unrecognised.
constexpr FaultBit kFaultBits[] = {
    {4, u"反馈无效"},        {8, u"进程间通信异常"},     {16, u"控制指令无效"}, {32, u"电机硬件故障"},
    {64, u"模式切换失败"},   {128, u"USB/CAN 传输异常"}, {256, u"协议不可用"},  {512, u"配置缺失"},
    {1024, u"控制循环超时"}, {2048, u"执行故障"},
};
// The sum of the bits in the table, 4 + 8 + 16 and so on up to 2048. Bits 1 and 2 are outside it
// and so count as unrecognised.
constexpr qint64 kKnownFaultBits = 4092;

struct IpcStage {
    qint64 bit;
    const char16_t *text;
};

// These bits belong to "arg0" of an IPC failure, not to a fault flag word: 4 is the feedback
// unlock here but invalid feedback in kFaultBits.
constexpr IpcStage kIpcStages[] = {
    {1, u"读取命令加锁"}, {2, u"发布反馈加锁"}, {4, u"发布反馈解锁"}, {8, u"读取命令解锁"}};

const QHash<QString, QString> &reasonTexts()
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("driver_reported_fault"), QStringLiteral("驱动报告异常")},
        {QStringLiteral("driver_fault"), QStringLiteral("驱动报告异常")},
        {QStringLiteral("feedback_unavailable"), QStringLiteral("电机反馈不可用或已超时")},
        {QStringLiteral("feedback_stale"), QStringLiteral("电机反馈不可用或已超时")},
        {QStringLiteral("com_epoch_changed"), QStringLiteral("通信进程重启，原运动已中止")},
        {QStringLiteral("end_effector_com_epoch_changed"), QStringLiteral("末端通信进程重启，原操作已中止")},
        {QStringLiteral("end_effector_driver_fault"), QStringLiteral("末端驱动报告异常")},
        {QStringLiteral("mode_handoff_driver_fault"), QStringLiteral("模式切换期间驱动异常")},
        {QStringLiteral("mode_handoff_unconfirmed"), QStringLiteral("模式切换未取得设备确认")},
        {QStringLiteral("mode_handoff_enabled_before_confirmation"), QStringLiteral("模式切换未取得设备确认")},
        {QStringLiteral("mode_handoff_feedback_frame_invalid"), QStringLiteral("模式切换期间反馈异常")},
        {QStringLiteral("mode_handoff_feedback_regressed"), QStringLiteral("模式切换期间反馈异常")},
        {QStringLiteral("reference_tracking_error_exceeded"), QStringLiteral("位置或速度跟踪偏差超限")},
        {QStringLiteral("control_deadline_missed"), QStringLiteral("控制循环超过执行期限")},
        {QStringLiteral("explicit_recovery_unconfirmed"), QStringLiteral("恢复操作未取得设备确认")},
        {QStringLiteral("latched_fault"), QStringLiteral("历史故障仍锁存；该历史记录没有首次原因")},
    };
    return texts;
}

// Flag words and counters count only when the controller sent a JSON integer.
qint64 integerOrZero(const QJsonValue &value)
{
    return jsonInteger(value).value_or(0);
}

// Tracking errors and tolerances: four decimals, or "未知" when not reported as a number.
QString formatMeasure(const QJsonValue &value)
{
    const auto number = jsonFiniteNumber(value);
    return number ? QString::number(*number, 'f', 4) : QStringLiteral("未知");
}

QString jointLabel(const QJsonObject &axis)
{
    return QStringLiteral("J") + jsonTextForm(axis.value(QLatin1String("axis"))) + QStringLiteral("（CAN ") +
           jsonTextForm(axis.value(QLatin1String("can_id"))) + QStringLiteral("）");
}

// The first joint whose tracking exceeded its tolerance, or an empty text when none did.
QString describeTrackingDetail(const QJsonObject &diagnostic)
{
    const QJsonArray axes = diagnostic.value(QLatin1String("axes")).toArray();
    // Joints are tried in array order, position before velocity on each, and the first hit ends
    // the search. An entry that is not an object becomes an empty one and matches nothing.
    for (const QJsonValue &entry : axes) {
        const QJsonObject axis = entry.toObject();
        // Only the JSON value true counts, not 1 or "true". The error is read from the joint, the
        // tolerance from the diagnostic, where one value serves all joints.
        if (axis.value(QLatin1String("position_exceeded")) == QJsonValue(true)) {
            return jointLabel(axis) + QStringLiteral("位置跟踪偏差超限：") +
                   formatMeasure(axis.value(QLatin1String("position_error_rad"))) + QStringLiteral(" rad，允许 ") +
                   formatMeasure(diagnostic.value(QLatin1String("position_tolerance_rad"))) + QStringLiteral(" rad");
        }
        if (axis.value(QLatin1String("velocity_exceeded")) == QJsonValue(true)) {
            return jointLabel(axis) + QStringLiteral("速度跟踪偏差超限：") +
                   formatMeasure(axis.value(QLatin1String("velocity_error_rad_s"))) + QStringLiteral(" rad/s，允许 ") +
                   formatMeasure(diagnostic.value(QLatin1String("velocity_tolerance_rad_s"))) +
                   QStringLiteral(" rad/s");
        }
    }
    // The empty text tells describeControllerFault to go on to the general text for the reason.
    return {};
}

QString describeEndEffectorDetail(const QJsonObject &endEffector)
{
    const QJsonValue model = endEffector.value(QLatin1String("model"));
    // Either word may carry the bits, so they are joined: 32 in one and 128 in the other give 160,
    // and both faults are named.
    const qint64 flags = integerOrZero(endEffector.value(QLatin1String("fault_flags"))) |
                         integerOrZero(endEffector.value(QLatin1String("active_fault_flags")));
    return QStringLiteral("末端 CAN ") + jsonTextForm(endEffector.value(QLatin1String("can_id"))) +
           QStringLiteral(" ") + (model.isUndefined() ? QString() : jsonTextForm(model)) + QStringLiteral("：") +
           describeControllerFaultFlags(flags);
}

QString reasonOf(const QJsonObject &diagnostic, const QString &fallbackReason)
{
    const QJsonValue reason = diagnostic.value(QLatin1String("reason"));
    // Only an absent or null reason brings in the fallback. If the fallback is empty as well, the
    // caller describes the raw flags instead.
    if (reason.isUndefined() || reason.isNull()) {
        return fallbackReason;
    }
    return jsonTextForm(reason);
}

QString describeIpcFailure(const QJsonObject &diagnostic)
{
    // A bit mask: 5 lists stages 1 and 4. With none of the four bits set, or no integer, the stage
    // is given as unknown.
    const qint64 stageBits = integerOrZero(diagnostic.value(QLatin1String("arg0")));
    QStringList stages;
    for (const auto &stage : kIpcStages) {
        if (stageBits & stage.bit) {
            stages << QString::fromUtf16(stage.text);
        }
    }
    return QStringLiteral("通信层共享内存异常：") +
           (stages.isEmpty() ? QStringLiteral("阶段未知") : stages.join(QStringLiteral("、")));
}

} // namespace

QString describeControllerFaultFlags(qint64 flags)
{
    QStringList parts;
    for (const auto &fault : kFaultBits) {
        if (flags & fault.bit) {
            parts << QString::fromUtf16(fault.text);
        }
    }
    // Bits without a name are kept as one decimal number, so they still reach the operator. For
    // 4129 (4096 + 32 + 1) the text names the motor hardware fault, adds 4097 as unrecognised and
    // ends with 4129 in brackets.
    const qint64 unknownBits = flags & ~kKnownFaultBits;
    if (unknownBits != 0) {
        parts << QStringLiteral("未识别故障位 ") + QString::number(unknownBits);
    }
    // Reached only by a zero word, because a set bit is either named or reported as unrecognised.
    if (parts.isEmpty()) {
        return QStringLiteral("未提供原始故障位");
    }
    return parts.join(QStringLiteral("、")) + QStringLiteral("（") + QString::number(flags) + QStringLiteral("）");
}

QString describeControllerFault(const QJsonObject &diagnostic, const QString &fallbackReason, qint64 rawFaultFlags)
{
    const QString reason = reasonOf(diagnostic, fallbackReason);
    if (reason == QLatin1String("reference_tracking_error_exceeded") &&
        diagnostic.value(QLatin1String("axes")).isArray()) {
        const QString detail = describeTrackingDetail(diagnostic);
        if (!detail.isEmpty()) {
            return detail;
        }
    }
    const QJsonValue endEffector = diagnostic.value(QLatin1String("end_effector"));
    // This text already holds the end effector's flags, so it is returned without the driver flags
    // added further down.
    if (reason == QLatin1String("end_effector_driver_fault") && endEffector.isObject()) {
        return describeEndEffectorDetail(endEffector.toObject());
    }
    QString text;
    if (reason.isEmpty()) {
        text = describeControllerFaultFlags(rawFaultFlags) + QStringLiteral("；设备尚未提供具体原因");
    } else {
        // The reason is its own default, so a code without an entry is shown as it came.
        text = reasonTexts().value(reason, reason);
    }
    // These flags come from inside the diagnostic, apart from rawFaultFlags, and follow whichever
    // text was chosen above. Reason "driver_fault" with the value 16 gives 驱动报告异常：控制指令无效（16）.
    const qint64 driverBits = integerOrZero(diagnostic.value(QLatin1String("driver_fault_flags"))) |
                              integerOrZero(diagnostic.value(QLatin1String("driver_active_fault_flags")));
    if (driverBits != 0) {
        text += QStringLiteral("：") + describeControllerFaultFlags(driverBits);
    }
    return text;
}

QString describeNativeDiagnostic(const QJsonObject &diagnostic)
{
    // The code decides what the arguments mean: "arg0" is a stage mask for an IPC failure but a
    // USB error for a failed send. Other codes show just layer, code and CAN id.
    const QJsonValue code = diagnostic.value(QLatin1String("code"));
    if (code == QLatin1String("COM_IPC_FAILURE")) {
        return describeIpcFailure(diagnostic);
    }
    if (code == QLatin1String("COM_CONTROL_TX_FAILED")) {
        return QStringLiteral("通信层控制帧发送失败：CAN ") + jsonTextForm(diagnostic.value(QLatin1String("can_id"))) +
               QStringLiteral("，USB 错误 ") + jsonTextForm(diagnostic.value(QLatin1String("arg0"))) +
               QStringLiteral("，状态 ") + jsonTextForm(diagnostic.value(QLatin1String("arg1")));
    }
    return jsonTextForm(diagnostic.value(QLatin1String("layer"))) + QStringLiteral(" · ") + jsonTextForm(code) +
           QStringLiteral(" · CAN ") + jsonTextForm(diagnostic.value(QLatin1String("can_id")));
}

} // namespace kestrix
