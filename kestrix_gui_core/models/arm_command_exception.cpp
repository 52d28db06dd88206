/*
 * Sorts the reason codes of failed arm commands into families and, from the family, decides
 * whether the operator keeps control and which Chinese text is shown. Sets, prefixes and
 * whole-string patterns do the sorting; the result type and the preserved-target flag then settle
 * the codes whose meaning depends on who refused. The exception builds its message once, in its
 * constructor, through the same helpers that later answer its queries. Lookup tables are
 * function-local statics, built on first use and not changed afterwards.
 */
#include "kestrix_gui_core/models/arm_command_exception.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <utility>
#include <vector>

namespace kestrix {

namespace {

// Targets superseded or withdrawn before they ran.
const QSet<QString> &candidateCancellations()
{
    // A code listed here preserves control whatever the result type, because preservesControl asks
    // about this set separately from the candidate rejections.
    static const QSet<QString> codes{
        QStringLiteral("superseded_by_tf_intent"), QStringLiteral("superseded_by_joint_intent"),
        QStringLiteral("request_cancelled"),       QStringLiteral("candidate_expired"),
        QStringLiteral("candidate_cancelled"),     QStringLiteral("command_revoked"),
    };
    return codes;
}

// Rejections of one target that leave the session and the operator's control intact.
const QSet<QString> &ordinaryTargetRejections()
{
    // Membership alone makes a failure a candidate rejection: no result type is needed, so a
    // client-side refusal with empty details counts as well. Adding a code here therefore lets the
    // operator keep control wherever that code is raised.
    static const QSet<QString> codes{
        QStringLiteral("api_deadline_expired"),
        QStringLiteral("time_anchor_expired"),
        QStringLiteral("time_anchor_not_current"),
        QStringLiteral("candidate_invalid"),
        QStringLiteral("candidate_capacity_exceeded"),
        QStringLiteral("ik_unreachable"),
        QStringLiteral("ik_unreachable_or_not_converged"),
        QStringLiteral("joint_limit_violation"),
        QStringLiteral("trajectory_infeasible"),
        QStringLiteral("tf_requires_dynamic"),
        QStringLiteral("tf_mode_invalid"),
        QStringLiteral("unsupported_tf_limit"),
        QStringLiteral("limits_contract_required"),
        QStringLiteral("limits_contract_mismatch"),
        QStringLiteral("tf_limits_capability_missing"),
        QStringLiteral("tf_limits_configuration_missing"),
        QStringLiteral("invalid_command_type"),
        QStringLiteral("invalid_command_payload"),
        QStringLiteral("invalid_joint_target"),
        QStringLiteral("joint_target_out_of_range"),
        QStringLiteral("joint_position_out_of_bounds"),
        QStringLiteral("position_out_of_bounds"),
        QStringLiteral("invalid_joint_mode"),
        QStringLiteral("invalid_pose_target"),
        QStringLiteral("pose_target_out_of_range"),
        QStringLiteral("invalid_pose_quaternion"),
        QStringLiteral("invalid_quaternion"),
        QStringLiteral("invalid_pose_mode"),
        QStringLiteral("relative_pose_must_be_resolved"),
        QStringLiteral("invalid_pose_plan_mode"),
        QStringLiteral("motion_limit_out_of_range"),
        QStringLiteral("invalid_end_effector_target"),
        QStringLiteral("invalid_completion_target"),
        QStringLiteral("invalid_completion_timeout"),
        QStringLiteral("invalid_target_tf"),
        QStringLiteral("max_vel_out_of_bounds"),
        QStringLiteral("max_acc_out_of_bounds"),
        QStringLiteral("max_jerk_out_of_bounds"),
        QStringLiteral("max_omega_out_of_bounds"),
        QStringLiteral("max_alpha_out_of_bounds"),
        QStringLiteral("max_beta_out_of_bounds"),
    };
    return codes;
}

// Planner and joint-limit refusals of the controller's native motion layer; some are its
// own English sentences, passed through unchanged.
const QSet<QString> &nativeTargetRejections()
{
    // Unlike the ordinary rejections, these count as candidate rejections only together with the
    // result type rejected; the same text on a failed result does not preserve control. The
    // sentences are compared character by character, so spacing, hyphens and capitals must stay
    // exactly as the controller sends them.
    static const QSet<QString> codes{
        QStringLiteral("ik_joint_limits_exceeded"),
        QStringLiteral("joint_target_out_of_bounds"),
        QStringLiteral("joint_target_velocity_out_of_bounds"),
        QStringLiteral("joint_reference_or_target_out_of_bounds"),
        QStringLiteral("joint_trajectory_infeasible"),
        QStringLiteral("cartesian_trajectory_infeasible"),
        QStringLiteral("current_derivative_exceeds_cartesian_budget"),
        QStringLiteral("cartesian_velocity_residual"),
        QStringLiteral("cartesian_acceleration_residual"),
        QStringLiteral("Jacobian singular or ill-conditioned"),
        QStringLiteral("no valid continuous rotation goal in exponential chart"),
        QStringLiteral("Cartesian continuous norm envelope or rotation chart exceeds limits"),
        QStringLiteral("no valid jerk-limited stop from candidate state"),
        QStringLiteral("cartesian_reference_position_invalid"),
        QStringLiteral("cartesian_handoff_not_continuous"),
        QStringLiteral("out_of_limits_requires_explicit_joint_recovery"),
        QStringLiteral("recovery_target_not_inward"),
    };
    return codes;
}

// Matched as a prefix, so whatever detail follows the colon is accepted and does not influence the
// text.
constexpr QLatin1String kJointRecoveryUnavailablePrefix("joint_recovery_unavailable:");
constexpr QLatin1String kCartesianStepBudgetExceeded("cartesian_preflight_step_budget_exceeded");
// This code and the next also stand in nativeTargetRejections. The set gives them their family,
// while these constants pick out their individual texts, so both spellings have to change
// together.
constexpr QLatin1String kRecoveryTargetNotInward("recovery_target_not_inward");
constexpr QLatin1String kOutOfLimitsRequiresJointRecovery("out_of_limits_requires_explicit_joint_recovery");

const QRegularExpression &nativeAxisLimitPattern()
{
    // Anchoring makes the whole code match, not a part of it. "joint reference exceeds effective
    // limits at axis 3" is accepted; the same sentence with axis 7, or with words after the digit,
    // is not.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "(?:continuous joint trajectory exceeds effective limits|joint reference exceeds effective limits|"
        "discrete joint acceleration rate exceeds limit|discrete joint q/v/a transition inconsistent) at axis [1-6]")));
    return pattern;
}

const QRegularExpression &nativeCartesianDerivativePattern()
{
    // Shares its prefix with cartesianPreflightPattern; the sentence after the colon decides the
    // family. A joint reference over its limits is a native rejection, an inconsistent q/v/a
    // transition a preflight one.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "cartesian_joint_derivatives_infeasible:joint reference exceeds effective limits at axis [1-6]")));
    return pattern;
}

const QRegularExpression &cartesianPreflightPattern()
{
    // The part after the colon is also an alternative of nativeAxisLimitPattern. Only the
    // anchoring there keeps that pattern from finding it inside this longer code, which would turn
    // a preflight rejection into a native one, since describeArmCommandError asks about native
    // codes first.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
        "cartesian_joint_derivatives_infeasible:discrete joint q/v/a transition inconsistent at axis [1-6]")));
    return pattern;
}

// Codes that share one text stand in one row.
const QHash<QString, QString> &exactCodeTexts()
{
    // The lambda runs once, when the table is first asked for; later calls return the finished
    // hash.
    static const QHash<QString, QString> texts = [] {
        // Consulted after the native and preflight families, so a row added for a code of those
        // families would never be shown. A code without a row still gets a text, the generic one
        // that quotes it.
        const std::vector<std::pair<QStringList, QString>> rows{
            {{QStringLiteral("motion_stop_unconfirmed"), QStringLiteral("STOP_UNCONFIRMED")},
             QStringLiteral("设备尚未确认机械臂停止，暂时无法获取控制权或使能。")},
            {{QStringLiteral("RECOVERY_UNCONFIRMED")},
             QStringLiteral("停止状态或反馈尚未满足清故障条件，请检查设备状态后重试。")},
            {{QStringLiteral("CAPABILITY_UNAVAILABLE")},
             QStringLiteral("当前设备状态不允许此操作；若有故障，请先清故障并等待确认。")},
            {{QStringLiteral("latched_fault"), QStringLiteral("driver_reported_fault")},
             QStringLiteral("设备存在未清除的故障。")},
            {{QStringLiteral("superseded_by_tf_intent"), QStringLiteral("superseded_by_joint_intent"),
              QStringLiteral("request_cancelled")},
             QStringLiteral("旧目标已取消。")},
            {{QStringLiteral("candidate_expired")}, QStringLiteral("目标规划已过期，新目标未执行。")},
            {{QStringLiteral("api_deadline_expired"), QStringLiteral("stream_target_expired")},
             QStringLiteral("运动命令已超过有效期，新目标未执行。请检查通信延迟。")},
            {{QStringLiteral("REFERENCE_EXPIRED")}, QStringLiteral("运动目标更新已超时，设备正在停止。")},
            {{QStringLiteral("ik_unreachable")}, QStringLiteral("目标位姿不可达，新目标未执行。")},
            {{QStringLiteral("ik_unreachable_or_not_converged")},
             QStringLiteral("目标位姿不可达或求解未收敛，新目标未执行。")},
            {{QStringLiteral("joint_limit_violation"), QStringLiteral("joint_position_out_of_bounds"),
              QStringLiteral("position_out_of_bounds")},
             QStringLiteral("目标或轨迹超出关节限位，新目标未执行。")},
            {{QStringLiteral("trajectory_infeasible")}, QStringLiteral("目标无法满足当前运动限制，新目标未执行。")},
            {{QStringLiteral("candidate_invalid")}, QStringLiteral("目标规划校验未通过，新目标未执行。")},
            {{QStringLiteral("candidate_capacity_exceeded")}, QStringLiteral("待处理命令过多，新目标未发送。")},
            {{QStringLiteral("tf_requires_dynamic")},
             QStringLiteral("直线轨迹需要动态模式，请先切换控制模式。新目标未执行。")},
            {{QStringLiteral("tf_mode_invalid")}, QStringLiteral("当前控制模式不支持位姿运动，新目标未执行。")},
            {{QStringLiteral("unsupported_tf_limit")},
             QStringLiteral("当前规划或控制模式不支持所选运动限制，新目标未执行。")},
            {{QStringLiteral("tf_limits_capability_missing")},
             QStringLiteral("当前固件未确认支持位姿运动限制，请升级配套固件。新目标未发送。")},
            {{QStringLiteral("tf_limits_configuration_missing")},
             QStringLiteral("当前会话缺少完整的直线运动限制配置，新目标未发送。")},
            {{QStringLiteral("limits_contract_required"), QStringLiteral("limits_contract_mismatch")},
             QStringLiteral("位姿运动限制的单位契约不匹配，请使用配套 GUI 和固件。新目标未执行。")},
            {{QStringLiteral("initial_pose_unavailable")},
             QStringLiteral("设备未提供有效初始姿态，连接已保留，请重新获取设备配置。")},
            {{QStringLiteral("arm_not_operational")},
             QStringLiteral("机械臂状态未就绪，命令没有发送。请查看连接状态；存在故障时先处理故障并等待状态确认。")},
            {{QStringLiteral("reference_tracking_error_exceeded")},
             QStringLiteral("关节反馈与规划参考偏差超过保护阈值，设备已触发停止保护。")},
            {{QStringLiteral("motion_operation_failed")}, QStringLiteral("运动执行失败，请查看设备故障状态。")},
            {{QStringLiteral("motion_operation_interrupted")}, QStringLiteral("运动已中断。")},
            {{QStringLiteral("motion_operation_canceled")}, QStringLiteral("运动已取消。")},
            {{QStringLiteral("arm_quiescing")}, QStringLiteral("机械臂正在执行断连屏障，已拒绝新的控制命令。")},
            {{QStringLiteral("shutdown_feedback_unconfirmed")},
             QStringLiteral("未收到当前机械臂完整、新鲜的停止或失能反馈，窗口和连接已保留。")},
            {{QStringLiteral("control_coordinator_unavailable")},
             QStringLiteral("当前连接缺少控制会话，无法确认停止和失能。")},
            {{QStringLiteral("resource_busy")}, QStringLiteral("当前机械臂正被其他操作占用。")},
            {{QStringLiteral("resource_quiescing")}, QStringLiteral("机械臂正在执行安全保持，暂时不能获取控制权。")},
            {{QStringLiteral("motion_busy")}, QStringLiteral("机械臂已有动作正在执行，请等待完成或先停止当前动作。")},
            {{QStringLiteral("MODE_CHANGE_REQUIRES_STOP")},
             QStringLiteral("当前运动尚未结束，暂不能切换控制模式，新目标未执行。")},
            {{QStringLiteral("NOT_ENABLED")}, QStringLiteral("设备当前尚未确认使能，新目标未执行。")},
            {{QStringLiteral("motion_interlock_busy")}, QStringLiteral("腰部或维护操作正在占用全身运动控制。")},
            {{QStringLiteral("state_feedback_timeout"), QStringLiteral("stale_joint_feedback")},
             QStringLiteral("机械臂反馈已超时，控制权已撤销。")},
            {{QStringLiteral("session_not_ready"), QStringLiteral("stream_not_ready")},
             QStringLiteral("连接或控制任务尚未就绪，本次指令未发送。")},
            {{QStringLiteral("transport_busy")}, QStringLiteral("通信暂忙，本次指令未发送。")},
            {{QStringLiteral("command_result_timeout")}, QStringLiteral("暂未收到执行结果；后续指令可继续发送。")},
            {{QStringLiteral("transport_send_failed")}, QStringLiteral("控制连接发送失败，命令没有送达设备。")},
            {{QStringLiteral("hold_completion_unconfirmed"), QStringLiteral("hold_completion_timeout"),
              QStringLiteral("safe_action_failed")},
             QStringLiteral("当前位置保持未得到设备状态确认，已阻止继续控制。")},
            {{QStringLiteral("terminal_completion_unconfirmed")},
             QStringLiteral("动作没有得到设备终态确认，已阻止继续控制。")},
            {{QStringLiteral("motion_completion_timeout")},
             QStringLiteral("动作未在时限内达到目标并稳定，已停止后续步骤。")},
            {{QStringLiteral("target_completion_timeout")},
             QStringLiteral("运动目标未在时限内完成并确认停止，请检查机械臂状态后再操作。")},
            {{QStringLiteral("command_queue_timeout")},
             QStringLiteral("待发送的命令未在时限内完成发送，维护预留已中止。")},
            {{QStringLiteral("motion_completion_cancelled")}, QStringLiteral("动作完成等待已取消，正在执行保持。")},
            {{QStringLiteral("motion_command_cancelled")}, QStringLiteral("待发送的旧动作已取消，正在执行保持。")},
            {{QStringLiteral("invalid_command_type"),        QStringLiteral("invalid_command_payload"),
              QStringLiteral("invalid_joint_target"),        QStringLiteral("joint_target_out_of_range"),
              QStringLiteral("invalid_joint_mode"),          QStringLiteral("invalid_pose_target"),
              QStringLiteral("pose_target_out_of_range"),    QStringLiteral("invalid_pose_quaternion"),
              QStringLiteral("invalid_pose_mode"),           QStringLiteral("relative_pose_must_be_resolved"),
              QStringLiteral("invalid_pose_plan_mode"),      QStringLiteral("motion_limit_out_of_range"),
              QStringLiteral("invalid_end_effector_target"), QStringLiteral("invalid_completion_target"),
              QStringLiteral("invalid_completion_timeout"),  QStringLiteral("invalid_target_tf"),
              QStringLiteral("invalid_quaternion"),          QStringLiteral("max_vel_out_of_bounds"),
              QStringLiteral("max_acc_out_of_bounds"),       QStringLiteral("max_jerk_out_of_bounds"),
              QStringLiteral("max_omega_out_of_bounds"),     QStringLiteral("max_alpha_out_of_bounds"),
              QStringLiteral("max_beta_out_of_bounds")},
             QStringLiteral("目标参数或运动限制无效，新目标未执行。")},
            {{QStringLiteral("completion_state_epoch_changed")},
             QStringLiteral("设备状态会话已变化，动作完成无法确认。")},
            {{QStringLiteral("park_completion_unconfirmed"), QStringLiteral("back_to_initial_completion_timeout")},
             QStringLiteral("机械臂未在时限内到达初始位，安全断开已中止。")},
            {{QStringLiteral("disconnect_coordinator_unavailable")},
             QStringLiteral("当前控制会话不支持安全断开，请重新连接后再试。")},
            {{QStringLiteral("shutdown_connection_failed"), QStringLiteral("shutdown_not_confirmed")},
             QStringLiteral("控制进程关闭状态未确认，连接没有按安全完成处理。")},
            {{QStringLiteral("replayed_sequence"), QStringLiteral("stale_epoch"), QStringLiteral("wrong_lease")},
             QStringLiteral("控制会话已过期，请重新进入控制页面。")},
            {{QStringLiteral("unsupported_command")}, QStringLiteral("当前控制器不支持这条命令。")},
            {{QStringLiteral("operation_id_unknown")}, QStringLiteral("操作结果无法确认，请检查设备状态后再操作。")},
            {{QStringLiteral("coordinator_disposed")}, QStringLiteral("控制会话已刷新，请重新操作。")},
        };
        // Flattens the rows to one entry per code, so a lookup costs one hash access. Inserting
        // replaces an existing entry: if a code stood in two rows, the later row would win.
        QHash<QString, QString> byCode;
        for (const auto &[codes, text] : rows) {
            for (const QString &code : codes) {
                byCode.insert(code, text);
            }
        }
        return byCode;
    }();
    return texts;
}

QString describeNativeTargetRejection(const QString &code)
{
    // Singled out because the operator has to act differently here: go back into range with joint
    // control instead of adjusting the teleoperation target.
    if (code == kOutOfLimitsRequiresJointRecovery) {
        return QStringLiteral("当前关节已超出限位，请使用关节控制回到范围内。遥操作目标未执行。");
    }
    return QStringLiteral("目标或轨迹不可达，或超出关节运动能力，新目标未执行。可继续调整遥操作目标。");
}

QString describeCartesianPreflightRejection(const QString &code)
{
    // Exceeding the step budget calls for a shorter move, whereas the limit and continuity
    // failures below call for another pose or a lower speed setting.
    if (code == kCartesianStepBudgetExceeded) {
        return QStringLiteral("直线轨迹超出规划容量，新目标未执行。请缩小目标位移。");
    }
    return QStringLiteral("直线轨迹无法满足关节速度、加速度或连续性限制，新目标未执行。请调整目标位姿或降低运动档位。");
}

QString describeFailure(const QString &code, const std::optional<QString> &deviceReason, bool keepsAcceptedTarget)
{
    // Builds the message from up to three parts. With ik_unreachable, the device reason
    // latched_fault and a kept target, it joins the unreachable-pose text, the uncleared-fault
    // text after its label, and the note that the accepted target still holds.
    QString text = describeArmCommandError(code);
    if (deviceReason) {
        // The device's reason passes through the same lookup as the code, so an unknown reason is
        // quoted in the generic text rather than lost.
        text += QStringLiteral(" 设备原因：") + describeArmCommandError(*deviceReason);
    }
    if (keepsAcceptedTarget) {
        text += QStringLiteral(" 原已接受的运动目标保持不变。");
    }
    return text;
}

bool isRejectedResult(const std::optional<ArmCommandResultType> &type)
{
    // An empty optional compares unequal to any value, so a client failure, which has no result
    // type, is not a rejection.
    return type == ArmCommandResultType::rejected;
}

bool isCandidateRejectionOf(const QString &code, const ArmCommandFailureDetails &details)
{
    // Tested first because it needs no details; the remaining families depend on the controller
    // having answered rejected.
    if (isOrdinaryArmTargetRejection(code)) {
        return true;
    }
    const bool rejected = isRejectedResult(details.resultType);
    if (rejected && (isCartesianPreflightRejection(code) || isNativeTargetRejection(code))) {
        return true;
    }
    // A mode handoff code leaves the session intact only if an earlier target is still in force.
    // NOT_ENABLED on a rejected result counts as a candidate rejection with preservedTarget set,
    // and not without it.
    return rejected && details.preservedTarget && isModeHandoffRejection(code);
}

} // namespace

// The base class is constructed before the members, so the message is made while code and details
// still hold their values; the moves follow. For the same reason the free function
// isCandidateRejectionOf is used here: the member isCandidateRejection would read _code and
// _details before they exist. The flag alone does not add the kept-target sentence, as the failure
// must also be a candidate rejection.
ArmCommandException::ArmCommandException(QString code, ArmCommandFailureDetails details)
    : KestrixException(describeFailure(code, details.deviceReason,
                                       details.preservedTarget && isCandidateRejectionOf(code, details))),
      _code(std::move(code)), _details(std::move(details))
{
}

bool ArmCommandException::preservesControl() const
{
    // The first two codes keep control whatever the details say, since nothing was sent. The other
    // three conditions cover a refused target, a cancelled one and a busy controller. Any other
    // failure, such as state_feedback_timeout, returns false and tells the page to give up its
    // controls.
    return _code == QLatin1String("session_not_ready") || _code == QLatin1String("transport_busy") ||
           isCandidateRejection() || isArmCandidateCancellation(_code) || isAdmissionBusy();
}

bool ArmCommandException::isCancellation() const
{
    return isArmCandidateCancellation(_code);
}

bool ArmCommandException::isAdmissionBusy() const
{
    // Both halves are needed: the code BUSY without a rejected result does not count. It is also
    // distinct from motion_busy and resource_busy, which do not preserve control.
    return isRejectedResult(_details.resultType) && _code == QLatin1String("BUSY");
}

bool ArmCommandException::isCandidateRejection() const
{
    return isCandidateRejectionOf(_code, _details);
}

bool isArmCandidateCancellation(const QString &code)
{
    return candidateCancellations().contains(code);
}

bool isOrdinaryArmTargetRejection(const QString &code)
{
    return ordinaryTargetRejections().contains(code);
}

bool isNativeTargetRejection(const QString &code)
{
    // Goes from the cheap tests to the costly ones: a hash lookup, a prefix comparison, then two
    // regular expressions that run only when the earlier tests fail. It judges the code alone;
    // whether the controller really rejected the command is checked by isCandidateRejectionOf.
    return nativeTargetRejections().contains(code) || code.startsWith(kJointRecoveryUnavailablePrefix) ||
           nativeAxisLimitPattern().match(code).hasMatch() || nativeCartesianDerivativePattern().match(code).hasMatch();
}

bool isCartesianPreflightRejection(const QString &code)
{
    // A fixed code for the planning capacity, or a sentence naming the axis from 1 to 6 at which
    // the joint transition breaks.
    return code == kCartesianStepBudgetExceeded || cartesianPreflightPattern().match(code).hasMatch();
}

bool isModeHandoffRejection(const QString &code)
{
    // Knows nothing of the preserved target; the caller must combine this with the failure details
    // before treating the session as intact.
    return code == QLatin1String("NOT_ENABLED") || code == QLatin1String("MODE_CHANGE_REQUIRES_STOP");
}

QString describeArmCommandError(const QString &code)
{
    // The order of these tests matters. This code and the recovery prefix below are native
    // rejections too, so testing the native family first would give both its general text and hide
    // the advice to steer back into range.
    if (code == kRecoveryTargetNotInward) {
        return QStringLiteral("当前关节已越限，新目标没有减少越限。请向范围内调整手柄；控制仍保持开启。");
    }
    // Takes any suffix: "joint_recovery_unavailable:" followed by a detail gets this text, and the
    // detail is not shown.
    if (code.startsWith(kJointRecoveryUnavailablePrefix)) {
        return QStringLiteral("当前恢复轨迹无法保持向内运动，新目标未执行。请继续向范围内调整目标。");
    }
    if (isNativeTargetRejection(code)) {
        return describeNativeTargetRejection(code);
    }
    if (isCartesianPreflightRejection(code)) {
        return describeCartesianPreflightRejection(code);
    }
    // constFind leaves the shared table untouched and reports a missing code as the end iterator,
    // which keeps an unknown code apart from a known one.
    const auto exact = exactCodeTexts().constFind(code);
    if (exact != exactCodeTexts().constEnd()) {
        return *exact;
    }
    // The raw code is appended so that an unfamiliar reason can still be identified from the
    // operator's screen.
    return QStringLiteral("命令被拒绝或未确认：") + code;
}

QString describeArmCommandException(const ArmCommandException &exception)
{
    // Applies the constructor's condition to the stored fields, so it yields the same text that
    // was passed to the base class. A change to one condition has to be made to the other, or the
    // message and this text would differ.
    return describeFailure(exception.code(), exception.deviceReason(),
                           exception.isCandidateRejection() && exception.preservedTarget());
}

} // namespace kestrix
