/*
 * Turns a readiness failure into the Chinese text shown to the operator. The exception's
 * constructor builds its message through describeArmSessionReadinessError, which looks the reason
 * up in one fixed table and, when joints are named, adds a line from
 * describeInvalidFeedbackJoints. That last function tells a break in the chain from scattered
 * joints by the joint numbers alone.
 */
#include "kestrix_gui_core/communication/arm_session_readiness_exception.h"

#include "kestrix_gui_core/models/arm_joint_count.h"

#include <QHash>
#include <QStringList>

#include <set>

namespace kestrix {

namespace {

// The table is a function-local static: it is built once, on the first call, and handed out by
// reference. Reasons that ask the same of the operator share one text, such as a missing hello and
// a state that arrived before it. Keys must match the reason strings exactly, since a reason
// without an entry gets only the general text.
const QHash<QString, QString> &readinessTexts()
{
    static const QHash<QString, QString> texts = [] {
        const QString handshakeMissing =
            QStringLiteral("设备控制栈没有完成 protocol-v3 会话握手，请使用与当前 GUI 兼容的固件版本。");
        const QString serialMismatch = QStringLiteral("设备返回的序列号与所选机械臂不一致，请重新搜索并选择正确设备。");
        const QString feedbackStale = QStringLiteral("机械臂反馈已超时，请检查控制进程和硬件连接。");
        return QHash<QString, QString>{
            {QStringLiteral("session_hello_missing"), handshakeMissing},
            {QStringLiteral("state_received_before_session_hello"), handshakeMissing},
            {QStringLiteral("unsupported_session_protocol"),
             QStringLiteral("设备控制栈会话协议版本不兼容，当前 GUI 需要 protocol-v3。")},
            {QStringLiteral("session_serial_mismatch"), serialMismatch},
            {QStringLiteral("state_serial_mismatch"), serialMismatch},
            {QStringLiteral("session_resource_mismatch"),
             QStringLiteral("设备返回的会话资源与当前左右臂槽位不匹配，请检查槽位配置。")},
            {QStringLiteral("session_resource_missing"),
             QStringLiteral("设备会话握手缺少资源标识，已拒绝进入控制状态。")},
            {QStringLiteral("invalid_session_id"),
             QStringLiteral("设备返回了无效的会话标识，请更新或重启设备控制栈。")},
            {QStringLiteral("operational_state_missing"),
             QStringLiteral("会话握手已完成，但设备没有返回可用的机械臂状态。")},
            {QStringLiteral("unexpected_state_type"),
             QStringLiteral("设备返回了不兼容的状态消息类型，请检查控制栈版本。")},
            {QStringLiteral("bridge_connection_mismatch"),
             QStringLiteral("设备状态来自另一条传输连接，请重新连接设备。")},
            {QStringLiteral("bridge_session_mismatch"),
             QStringLiteral("设备状态属于旧会话或其他会话，请重启设备控制栈后重试。")},
            {QStringLiteral("incomplete_joint_state"),
             QStringLiteral("机械臂状态不完整，请检查各关节供电和通信后重试。")},
            {QStringLiteral("pose_missing_or_stale"), QStringLiteral("机械臂末端位姿尚未就绪，请稍后重试。")},
            {QStringLiteral("end_effector_missing_or_stale"),
             QStringLiteral("末端执行器状态尚未就绪，请检查设备配置和接线。")},
            {QStringLiteral("stale_joint_feedback"), feedbackStale},
            {QStringLiteral("feedback_not_fresh"), feedbackStale},
            {QStringLiteral("invalid_state_publish_time"),
             QStringLiteral("设备状态缺少有效发布时间，请检查控制栈版本和时间状态。")},
            {QStringLiteral("invalid_state_identity"),
             QStringLiteral("设备状态缺少有效的会话序号，请检查控制栈版本。")},
            {QStringLiteral("device_state_not_operational"),
             QStringLiteral("设备尚未进入可控状态，请检查供电、急停和控制进程。")},
            {QStringLiteral("state_stream_error"),
             QStringLiteral("机械臂状态连接发生错误，请检查网络和设备控制进程。")},
            {QStringLiteral("state_stream_closed"), QStringLiteral("机械臂状态连接已关闭，请检查设备控制进程。")},
        };
    }();
    return texts;
}

} // namespace

// The base class is initialised before the members, so the message is built while the parameters
// are still whole; only then are they moved into the fields.
ArmSessionReadinessException::ArmSessionReadinessException(QString code, std::optional<QString> detail,
                                                           QList<int> invalidFeedbackJoints)
    : KestrixException(describeArmSessionReadinessError(code, detail, invalidFeedbackJoints)), _code(std::move(code)),
      _detail(std::move(detail)), _invalidFeedbackJoints(std::move(invalidFeedbackJoints))
{
}

QString describeArmSessionReadinessError(const ArmSessionReadinessException &error)
{
    return describeArmSessionReadinessError(error.code(), error.detail(), error.invalidFeedbackJoints());
}

QString describeArmSessionReadinessError(const QString &code, const std::optional<QString> &detail,
                                         const QList<int> &invalidFeedbackJoints)
{
    // A detail that is present wins even if it is empty or has no entry; the code is not tried as
    // a second key. For example, the code operational_state_missing with the detail
    // stale_joint_feedback gives the text about stale feedback.
    const QString key = detail.value_or(code);
    QString text = readinessTexts().value(key, QStringLiteral("设备已连接，但尚未提供当前会话所需的完整可控状态。"));
    if (!invalidFeedbackJoints.isEmpty()) {
        text += u'\n' + describeInvalidFeedbackJoints(invalidFeedbackJoints);
    }
    return text;
}

QString describeInvalidFeedbackJoints(const QList<int> &canIds)
{
    // A repeated id names the same joint twice; counting repeats would hide a broken tail of the chain.
    const std::set<int> joints(canIds.begin(), canIds.end());
    if (joints.empty()) {
        return QString();
    }
    const int first = *joints.begin();
    const int count = static_cast<int>(joints.size());
    const int last = *joints.rbegin();
    // The numbers are distinct and none exceeds the last joint, so this count can be reached only
    // when every joint from the first one to the end is listed. With six joints, {4, 5, 6} has
    // first 4 and count 3 = 6 + 1 - 4, which points to the link J3→J4. {4, 6} has count 2 and
    // falls through to the list of single joints. A number below 1 or above the last joint also
    // leads to the list.
    if (first >= 1 && last <= kArmJointCount && count == kArmJointCount + 1 - first) {
        const QString link =
            first == 1 ? QStringLiteral("控制器→J1") : QStringLiteral("J%1→J%2").arg(first - 1).arg(first);
        return QStringLiteral("可能断连的关节链路：%1（J%2 及下游关节均无反馈），请检查该段线缆与供电。")
            .arg(link)
            .arg(first);
    }
    QStringList names;
    // The set iterates in ascending order, so the input 5, 2, 5 is listed as J2 and J5.
    for (const int joint : joints) {
        names.append(QStringLiteral("J%1").arg(joint));
    }
    return QStringLiteral("可能断连的关节：%1，请检查对应关节供电与 CAN 连接。").arg(names.join(QStringLiteral("、")));
}

} // namespace kestrix
