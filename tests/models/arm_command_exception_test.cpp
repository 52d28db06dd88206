/*
 * Pins how an arm command's error code is sorted into groups, how an exception built from it tells
 * a page to react, and which text the operator reads. The code tables at the top feed several
 * tests: one checks group membership, others check the text for the same codes. Classification
 * combines the code with the result type and the kept-target flag, while the text starts from the
 * code alone and may gain notes from the exception's other fields. Codes are compared as exact,
 * case-sensitive strings, so a change of spelling moves a code into another group or to the
 * fallback text.
 */
#include "kestrix_gui_core/models/arm_command_exception.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;

namespace {

// The controller's code vocabularies, exactly as they must be recognised.
const std::vector<const char *> kCandidateCancellations{
    "superseded_by_tf_intent", "superseded_by_joint_intent", "request_cancelled",
    "candidate_expired",       "candidate_cancelled",        "command_revoked",
};

// The classification test shows two of these, ik_unreachable and invalid_command_payload, counting
// as candidate rejections without any result type, whereas the native codes it uses need the type
// rejected. Watch the near twins when moving entries: joint_target_out_of_range belongs here,
// joint_target_out_of_bounds to the native list, and the same goes for trajectory_infeasible and
// joint_trajectory_infeasible.
const std::vector<const char *> kOrdinaryTargetRejections{
    "api_deadline_expired",
    "time_anchor_expired",
    "time_anchor_not_current",
    "candidate_invalid",
    "candidate_capacity_exceeded",
    "ik_unreachable",
    "ik_unreachable_or_not_converged",
    "joint_limit_violation",
    "trajectory_infeasible",
    "tf_requires_dynamic",
    "tf_mode_invalid",
    "unsupported_tf_limit",
    "limits_contract_required",
    "limits_contract_mismatch",
    "tf_limits_capability_missing",
    "tf_limits_configuration_missing",
    "invalid_command_type",
    "invalid_command_payload",
    "invalid_joint_target",
    "joint_target_out_of_range",
    "joint_position_out_of_bounds",
    "position_out_of_bounds",
    "invalid_joint_mode",
    "invalid_pose_target",
    "pose_target_out_of_range",
    "invalid_pose_quaternion",
    "invalid_quaternion",
    "invalid_pose_mode",
    "relative_pose_must_be_resolved",
    "invalid_pose_plan_mode",
    "motion_limit_out_of_range",
    "invalid_end_effector_target",
    "invalid_completion_target",
    "invalid_completion_timeout",
    "invalid_target_tf",
    "max_vel_out_of_bounds",
    "max_acc_out_of_bounds",
    "max_jerk_out_of_bounds",
    "max_omega_out_of_bounds",
    "max_alpha_out_of_bounds",
    "max_beta_out_of_bounds",
};

// Snake-case codes and whole sentences stand side by side because both arrive as the code string;
// spaces and capitals are part of the match. None of these has an entry in the exact text table
// below: two get a recovery text of their own and the other fifteen share one generic text.
const std::vector<const char *> kNativeTargetRejections{
    "ik_joint_limits_exceeded",
    "joint_target_out_of_bounds",
    "joint_target_velocity_out_of_bounds",
    "joint_reference_or_target_out_of_bounds",
    "joint_trajectory_infeasible",
    "cartesian_trajectory_infeasible",
    "current_derivative_exceeds_cartesian_budget",
    "cartesian_velocity_residual",
    "cartesian_acceleration_residual",
    "Jacobian singular or ill-conditioned",
    "no valid continuous rotation goal in exponential chart",
    "Cartesian continuous norm envelope or rotation chart exceeds limits",
    "no valid jerk-limited stop from candidate state",
    "cartesian_reference_position_invalid",
    "cartesian_handoff_not_continuous",
    "out_of_limits_requires_explicit_joint_recovery",
    "recovery_target_not_inward",
};

// Every exact code with its own text; the texts are what the operator reads, verbatim.
const std::vector<std::pair<const char *, const char *>> kExactCodeTexts{
    {"motion_stop_unconfirmed", "设备尚未确认机械臂停止，暂时无法获取控制权或使能。"},
    {"STOP_UNCONFIRMED", "设备尚未确认机械臂停止，暂时无法获取控制权或使能。"},
    {"RECOVERY_UNCONFIRMED", "停止状态或反馈尚未满足清故障条件，请检查设备状态后重试。"},
    {"CAPABILITY_UNAVAILABLE", "当前设备状态不允许此操作；若有故障，请先清故障并等待确认。"},
    {"latched_fault", "设备存在未清除的故障。"},
    {"driver_reported_fault", "设备存在未清除的故障。"},
    {"superseded_by_tf_intent", "旧目标已取消。"},
    {"superseded_by_joint_intent", "旧目标已取消。"},
    {"request_cancelled", "旧目标已取消。"},
    {"candidate_expired", "目标规划已过期，新目标未执行。"},
    {"api_deadline_expired", "运动命令已超过有效期，新目标未执行。请检查通信延迟。"},
    {"stream_target_expired", "运动命令已超过有效期，新目标未执行。请检查通信延迟。"},
    {"REFERENCE_EXPIRED", "运动目标更新已超时，设备正在停止。"},
    {"ik_unreachable", "目标位姿不可达，新目标未执行。"},
    {"ik_unreachable_or_not_converged", "目标位姿不可达或求解未收敛，新目标未执行。"},
    {"joint_limit_violation", "目标或轨迹超出关节限位，新目标未执行。"},
    {"joint_position_out_of_bounds", "目标或轨迹超出关节限位，新目标未执行。"},
    {"position_out_of_bounds", "目标或轨迹超出关节限位，新目标未执行。"},
    {"trajectory_infeasible", "目标无法满足当前运动限制，新目标未执行。"},
    {"candidate_invalid", "目标规划校验未通过，新目标未执行。"},
    {"candidate_capacity_exceeded", "待处理命令过多，新目标未发送。"},
    {"tf_requires_dynamic", "直线轨迹需要动态模式，请先切换控制模式。新目标未执行。"},
    {"tf_mode_invalid", "当前控制模式不支持位姿运动，新目标未执行。"},
    {"unsupported_tf_limit", "当前规划或控制模式不支持所选运动限制，新目标未执行。"},
    {"tf_limits_capability_missing", "当前固件未确认支持位姿运动限制，请升级配套固件。新目标未发送。"},
    {"tf_limits_configuration_missing", "当前会话缺少完整的直线运动限制配置，新目标未发送。"},
    {"limits_contract_required", "位姿运动限制的单位契约不匹配，请使用配套 GUI 和固件。新目标未执行。"},
    {"limits_contract_mismatch", "位姿运动限制的单位契约不匹配，请使用配套 GUI 和固件。新目标未执行。"},
    {"initial_pose_unavailable", "设备未提供有效初始姿态，连接已保留，请重新获取设备配置。"},
    {"arm_not_operational", "机械臂状态未就绪，命令没有发送。请查看连接状态；存在故障时先处理故障并等待状态确认。"},
    {"reference_tracking_error_exceeded", "关节反馈与规划参考偏差超过保护阈值，设备已触发停止保护。"},
    {"motion_operation_failed", "运动执行失败，请查看设备故障状态。"},
    {"motion_operation_interrupted", "运动已中断。"},
    {"motion_operation_canceled", "运动已取消。"},
    {"arm_quiescing", "机械臂正在执行断连屏障，已拒绝新的控制命令。"},
    {"shutdown_feedback_unconfirmed", "未收到当前机械臂完整、新鲜的停止或失能反馈，窗口和连接已保留。"},
    {"control_coordinator_unavailable", "当前连接缺少控制会话，无法确认停止和失能。"},
    {"resource_busy", "当前机械臂正被其他操作占用。"},
    {"resource_quiescing", "机械臂正在执行安全保持，暂时不能获取控制权。"},
    {"motion_busy", "机械臂已有动作正在执行，请等待完成或先停止当前动作。"},
    {"MODE_CHANGE_REQUIRES_STOP", "当前运动尚未结束，暂不能切换控制模式，新目标未执行。"},
    {"NOT_ENABLED", "设备当前尚未确认使能，新目标未执行。"},
    {"motion_interlock_busy", "腰部或维护操作正在占用全身运动控制。"},
    {"state_feedback_timeout", "机械臂反馈已超时，控制权已撤销。"},
    {"stale_joint_feedback", "机械臂反馈已超时，控制权已撤销。"},
    {"session_not_ready", "连接或控制任务尚未就绪，本次指令未发送。"},
    {"stream_not_ready", "连接或控制任务尚未就绪，本次指令未发送。"},
    {"transport_busy", "通信暂忙，本次指令未发送。"},
    {"command_result_timeout", "暂未收到执行结果；后续指令可继续发送。"},
    {"transport_send_failed", "控制连接发送失败，命令没有送达设备。"},
    {"hold_completion_unconfirmed", "当前位置保持未得到设备状态确认，已阻止继续控制。"},
    {"hold_completion_timeout", "当前位置保持未得到设备状态确认，已阻止继续控制。"},
    {"safe_action_failed", "当前位置保持未得到设备状态确认，已阻止继续控制。"},
    {"terminal_completion_unconfirmed", "动作没有得到设备终态确认，已阻止继续控制。"},
    {"motion_completion_timeout", "动作未在时限内达到目标并稳定，已停止后续步骤。"},
    {"motion_completion_cancelled", "动作完成等待已取消，正在执行保持。"},
    {"motion_command_cancelled", "待发送的旧动作已取消，正在执行保持。"},
    {"invalid_command_type", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_command_payload", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_joint_target", "目标参数或运动限制无效，新目标未执行。"},
    {"joint_target_out_of_range", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_joint_mode", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_pose_target", "目标参数或运动限制无效，新目标未执行。"},
    {"pose_target_out_of_range", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_pose_quaternion", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_pose_mode", "目标参数或运动限制无效，新目标未执行。"},
    {"relative_pose_must_be_resolved", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_pose_plan_mode", "目标参数或运动限制无效，新目标未执行。"},
    {"motion_limit_out_of_range", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_end_effector_target", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_completion_target", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_completion_timeout", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_target_tf", "目标参数或运动限制无效，新目标未执行。"},
    {"invalid_quaternion", "目标参数或运动限制无效，新目标未执行。"},
    {"max_vel_out_of_bounds", "目标参数或运动限制无效，新目标未执行。"},
    {"max_acc_out_of_bounds", "目标参数或运动限制无效，新目标未执行。"},
    {"max_jerk_out_of_bounds", "目标参数或运动限制无效，新目标未执行。"},
    {"max_omega_out_of_bounds", "目标参数或运动限制无效，新目标未执行。"},
    {"max_alpha_out_of_bounds", "目标参数或运动限制无效，新目标未执行。"},
    {"max_beta_out_of_bounds", "目标参数或运动限制无效，新目标未执行。"},
    {"completion_state_epoch_changed", "设备状态会话已变化，动作完成无法确认。"},
    {"park_completion_unconfirmed", "机械臂未在时限内到达初始位，安全断开已中止。"},
    {"back_to_initial_completion_timeout", "机械臂未在时限内到达初始位，安全断开已中止。"},
    {"disconnect_coordinator_unavailable", "当前控制会话不支持安全断开，请重新连接后再试。"},
    {"shutdown_connection_failed", "控制进程关闭状态未确认，连接没有按安全完成处理。"},
    {"shutdown_not_confirmed", "控制进程关闭状态未确认，连接没有按安全完成处理。"},
    {"replayed_sequence", "控制会话已过期，请重新进入控制页面。"},
    {"stale_epoch", "控制会话已过期，请重新进入控制页面。"},
    {"wrong_lease", "控制会话已过期，请重新进入控制页面。"},
    {"unsupported_command", "当前控制器不支持这条命令。"},
    {"operation_id_unknown", "操作结果无法确认，请检查设备状态后再操作。"},
    {"coordinator_disposed", "控制会话已刷新，请重新操作。"},
};

// Client codes that have no text of their own and read with the fallback.
const std::vector<const char *> kCodesWithoutText{
    "invalid_motion_target",      "invalid_stream_target",        "empty_command_sequence",
    "runtime_restarted",          "runtime_id_unknown",           "session_open_rejected",
    "session_resume_rejected",    "invalid_command_result",       "invalid_command_result_identity",
    "superseded_target_result",   "command_observation_expired",  "target_ttl_unadvertised",
    "device_time_anchor_expired", "command_result_stream_closed", "command_result_stream_error",
    "completion_owner_mismatch",
};

} // namespace

// Besides finding each listed code in its own group, the loops check that the ordinary group
// overlaps neither of the other two. That matters because the groups lead to different reactions
// and texts.
TEST(ArmCommandCodeSets, RecogniseEveryListedCodeExactly)
{
    for (const char *code : kCandidateCancellations) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(isArmCandidateCancellation(QString::fromUtf8(code)));
        EXPECT_FALSE(isOrdinaryArmTargetRejection(QString::fromUtf8(code)));
    }
    for (const char *code : kOrdinaryTargetRejections) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(isOrdinaryArmTargetRejection(QString::fromUtf8(code)));
        EXPECT_FALSE(isNativeTargetRejection(QString::fromUtf8(code)));
    }
    for (const char *code : kNativeTargetRejections) {
        SCOPED_TRACE(code);
        EXPECT_TRUE(isNativeTargetRejection(QString::fromUtf8(code)));
        EXPECT_FALSE(isOrdinaryArmTargetRejection(QString::fromUtf8(code)));
    }
    // The loops cover only what the tables list, so an entry deleted by accident would go
    // unnoticed without these sizes. Adding or removing a code means updating its number here.
    EXPECT_EQ(kCandidateCancellations.size(), 6u);
    EXPECT_EQ(kOrdinaryTargetRejections.size(), 41u);
    EXPECT_EQ(kNativeTargetRejections.size(), 17u);
}

// Covers codes recognised by pattern or prefix rather than from a list, together with near misses
// that differ by one character, one axis number or the case of a letter.
TEST(ArmCommandCodeSets, MatchPatternsAndPrefixesOnlyAsAWhole)
{
    struct Row {
        const char *code;
        bool native;
        bool preflight;
        bool modeHandoff;
    };
    // Axis numbers run from 1 to 6, so 0, 7 and 12 fail. A trailing space, a trailing line break
    // or a leading word fails too, which means the pattern has to cover the whole string; an end
    // anchor that tolerates a final line break would not do. The prefix joint_recovery_unavailable
    // needs its colon, but nothing has to follow it.
    const std::vector<Row> rows{
        {"continuous joint trajectory exceeds effective limits at axis 1", true, false, false},
        {"joint reference exceeds effective limits at axis 6", true, false, false},
        {"discrete joint acceleration rate exceeds limit at axis 3", true, false, false},
        {"discrete joint q/v/a transition inconsistent at axis 2", true, false, false},
        {"cartesian_joint_derivatives_infeasible:joint reference exceeds effective limits at axis 4", true, false,
         false},
        {"joint_recovery_unavailable:", true, false, false},
        {"joint_recovery_unavailable:axis 3 moves outward", true, false, false},
        {"joint_recovery_unavailable", false, false, false},
        {"joint reference exceeds effective limits at axis 7", false, false, false},
        {"joint reference exceeds effective limits at axis 0", false, false, false},
        {"joint reference exceeds effective limits at axis 12", false, false, false},
        {"joint reference exceeds effective limits at axis 1 ", false, false, false},
        {"joint reference exceeds effective limits at axis 1\n", false, false, false},
        {"a joint reference exceeds effective limits at axis 1", false, false, false},
        {"jacobian singular or ill-conditioned", false, false, false},
        {"cartesian_preflight_step_budget_exceeded", false, true, false},
        {"cartesian_joint_derivatives_infeasible:discrete joint q/v/a transition inconsistent at axis 5", false, true,
         false},
        {"cartesian_joint_derivatives_infeasible:discrete joint q/v/a transition inconsistent at axis 7", false, false,
         false},
        {"NOT_ENABLED", false, false, true},
        {"MODE_CHANGE_REQUIRES_STOP", false, false, true},
        {"not_enabled", false, false, false},
        {"BUSY", false, false, false},
        {"", false, false, false},
    };
    // A code may satisfy at most one of the three predicates in these rows. The q/v/a transition
    // text shows why the prefix counts: bare, it is native, but behind
    // cartesian_joint_derivatives_infeasible: it becomes a preflight rejection, while the joint
    // reference text behind the same prefix stays native.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        const QString code = QString::fromUtf8(row.code);
        EXPECT_EQ(isNativeTargetRejection(code), row.native);
        EXPECT_EQ(isCartesianPreflightRejection(code), row.preflight);
        EXPECT_EQ(isModeHandoffRejection(code), row.modeHandoff);
        // None of the rows may leak into the list-based groups, not even the empty code.
        EXPECT_FALSE(isArmCandidateCancellation(code));
        EXPECT_FALSE(isOrdinaryArmTargetRejection(code));
    }
}

TEST(ArmCommandException, ClassifiesHowAPageShouldReact)
{
    using T = ArmCommandResultType;
    // The first three fields are the input of the exception; the remaining four are the answers
    // expected from it.
    struct Row {
        const char *code;
        // Empty stands for an exception that carries no result type, which is not the same as
        // rejected: BUSY counts as admission busy only with rejected, and with an empty type it
        // matches nothing.
        std::optional<T> resultType;
        bool preservedTarget;
        bool cancellation;
        bool admissionBusy;
        bool candidateRejection;
        bool preservesControl;
    };
    // Read the rows in groups that change one input at a time. NOT_ENABLED is a candidate
    // rejection only when it is rejected and the earlier target was kept; dropping the flag or
    // changing the type to failed turns both candidateRejection and preservesControl off. The flag
    // alone is not enough either, as arm_quiescing shows. Names do not decide:
    // motion_command_cancelled is no cancellation.
    const std::vector<Row> rows{
        {"candidate_expired", std::nullopt, false, true, false, false, true},
        {"command_revoked", T::rejected, false, true, false, false, true},
        {"BUSY", T::rejected, false, false, true, false, true},
        {"BUSY", T::failed, false, false, false, false, false},
        {"BUSY", std::nullopt, false, false, false, false, false},
        {"busy", T::rejected, false, false, false, false, false},
        {"ik_unreachable", std::nullopt, false, false, false, true, true},
        {"invalid_command_payload", std::nullopt, false, false, false, true, true},
        {"joint_target_out_of_bounds", T::rejected, false, false, false, true, true},
        {"joint_target_out_of_bounds", T::failed, false, false, false, false, false},
        {"joint reference exceeds effective limits at axis 2", T::rejected, false, false, false, true, true},
        {"cartesian_preflight_step_budget_exceeded", T::rejected, false, false, false, true, true},
        {"cartesian_preflight_step_budget_exceeded", std::nullopt, false, false, false, false, false},
        {"NOT_ENABLED", T::rejected, true, false, false, true, true},
        {"NOT_ENABLED", T::rejected, false, false, false, false, false},
        {"NOT_ENABLED", T::failed, true, false, false, false, false},
        {"MODE_CHANGE_REQUIRES_STOP", T::rejected, true, false, false, true, true},
        {"session_not_ready", std::nullopt, false, false, false, false, true},
        {"transport_busy", std::nullopt, false, false, false, false, true},
        {"motion_command_cancelled", std::nullopt, false, false, false, false, false},
        {"arm_quiescing", std::nullopt, true, false, false, false, false},
        {"invalid_motion_target", std::nullopt, false, false, false, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.code);
        const ArmCommandException error(QString::fromUtf8(row.code),
                                        {.resultType = row.resultType, .preservedTarget = row.preservedTarget});
        EXPECT_EQ(error.isCancellation(), row.cancellation);
        EXPECT_EQ(error.isAdmissionBusy(), row.admissionBusy);
        EXPECT_EQ(error.isCandidateRejection(), row.candidateRejection);
        // In these rows control is preserved whenever one of the three checks above holds, and
        // additionally for session_not_ready and transport_busy, which match none of them. A new
        // code that should leave control in place therefore needs either a group or the same
        // special treatment.
        EXPECT_EQ(error.preservesControl(), row.preservesControl);
    }
}

TEST(ArmCommandException, KeepsItsFieldsAndReadsAsItsDescription)
{
    // With the code as the sole argument, the optional fields stay empty and the kept-target flag
    // is false; the classification rows rely on these defaults for the fields they do not set.
    const ArmCommandException client(QStringLiteral("session_not_ready"));
    EXPECT_EQ(client.code(), QStringLiteral("session_not_ready"));
    EXPECT_FALSE(client.resultType().has_value());
    EXPECT_FALSE(client.requestId().has_value());
    EXPECT_FALSE(client.connectionScope().has_value());
    EXPECT_FALSE(client.preservedTarget());
    EXPECT_FALSE(client.deviceReason().has_value());
    EXPECT_EQ(client.message(), QStringLiteral("连接或控制任务尚未就绪，本次指令未发送。"));

    const ArmCommandException rejected(QStringLiteral("NOT_ENABLED"), {.resultType = ArmCommandResultType::rejected,
                                                                       .requestId = QStringLiteral("req-7"),
                                                                       .connectionScope = QString(),
                                                                       .preservedTarget = true});
    EXPECT_EQ(rejected.requestId(), QStringLiteral("req-7"));
    // The scope was set to a null string, and an empty optional never equals a value, so this
    // tells a scope that was given but blank from one that was not given.
    EXPECT_EQ(rejected.connectionScope(), QString());
    EXPECT_EQ(rejected.message(), describeArmCommandException(rejected));
    EXPECT_EQ(displayErrorText(rejected), describeArmCommandException(rejected));
    // Code that catches the base type must read the same description, including the kept-target
    // note this exception earns, and not the bare code.
    const KestrixException &asBase = rejected;
    EXPECT_EQ(asBase.message(), describeArmCommandException(rejected));
}

// Several codes deliberately share one text, for example superseded_by_tf_intent,
// superseded_by_joint_intent and request_cancelled, so a reworded text has to be changed in each
// of its rows.
TEST(DescribeArmCommandError, GivesEveryExactCodeItsText)
{
    for (const auto &[code, text] : kExactCodeTexts) {
        SCOPED_TRACE(code);
        EXPECT_EQ(describeArmCommandError(QString::fromUtf8(code)), QString::fromUtf8(text));
    }
    // Guards against rows lost from the table, which the loop above could not notice.
    EXPECT_EQ(kExactCodeTexts.size(), 92u);
}

TEST(DescribeArmCommandError, AppliesRecoveryNativeAndPreflightRulesBeforeTheTable)
{
    // The special rules have to win over the generic native one: recovery_target_not_inward and
    // the joint_recovery_unavailable: prefix are native rejections as well, and would read as
    // merely unreachable if the generic rule ran first. The last rows end in the fallback. Without
    // its colon the recovery code is unknown, axis 7 is out of range, and the two cancellation
    // codes have no text of their own. An empty code leaves the fallback's opening words with
    // nothing after them.
    const std::vector<std::pair<const char *, const char *>> rows{
        {"recovery_target_not_inward", "当前关节已越限，新目标没有减少越限。请向范围内调整手柄；控制仍保持开启。"},
        {"joint_recovery_unavailable:", "当前恢复轨迹无法保持向内运动，新目标未执行。请继续向范围内调整目标。"},
        {"joint_recovery_unavailable:axis 2", "当前恢复轨迹无法保持向内运动，新目标未执行。请继续向范围内调整目标。"},
        {"out_of_limits_requires_explicit_joint_recovery",
         "当前关节已超出限位，请使用关节控制回到范围内。遥操作目标未执行。"},
        {"joint reference exceeds effective limits at axis 5",
         "目标或轨迹不可达，或超出关节运动能力，新目标未执行。可继续调整遥操作目标。"},
        {"cartesian_preflight_step_budget_exceeded", "直线轨迹超出规划容量，新目标未执行。请缩小目标位移。"},
        {"cartesian_joint_derivatives_infeasible:discrete joint q/v/a transition inconsistent at axis 1",
         "直线轨迹无法满足关节速度、加速度或连续性限制，新目标未执行。请调整目标位姿或降低运动档位。"},
        {"joint_recovery_unavailable", "命令被拒绝或未确认：joint_recovery_unavailable"},
        {"joint reference exceeds effective limits at axis 7",
         "命令被拒绝或未确认：joint reference exceeds effective limits at axis 7"},
        {"candidate_cancelled", "命令被拒绝或未确认：candidate_cancelled"},
        {"command_revoked", "命令被拒绝或未确认：command_revoked"},
        {"", "命令被拒绝或未确认："},
    };
    for (const auto &[code, text] : rows) {
        SCOPED_TRACE(code);
        EXPECT_EQ(describeArmCommandError(QString::fromUtf8(code)), QString::fromUtf8(text));
    }
    // The same text that the axis 5 row above expects, so listed codes and pattern matches read
    // alike.
    const QString generic =
        QStringLiteral("目标或轨迹不可达，或超出关节运动能力，新目标未执行。可继续调整遥操作目标。");
    for (const char *code : kNativeTargetRejections) {
        const QString native = QString::fromUtf8(code);
        // These two are skipped because their own recovery texts, checked in the rows above, take
        // precedence over the generic one.
        if (native != QLatin1String("recovery_target_not_inward") &&
            native != QLatin1String("out_of_limits_requires_explicit_joint_recovery")) {
            EXPECT_EQ(describeArmCommandError(native), generic) << code;
        }
    }
}

TEST(DescribeArmCommandError, FallsBackForClientCodesWithoutText)
{
    // The fallback appends the code unchanged, so an operator's message still shows which code
    // arrived. Giving one of these codes a text means moving it from this list to the exact table
    // and adjusting both sizes.
    for (const char *code : kCodesWithoutText) {
        EXPECT_EQ(describeArmCommandError(QString::fromUtf8(code)),
                  QStringLiteral("命令被拒绝或未确认：") + QString::fromUtf8(code));
    }
    EXPECT_EQ(kCodesWithoutText.size(), 16u);
}

// Covers the parts added around the code's own text. Their order is fixed: base text, then device
// reason, then the note that the earlier target stays in force, each separated by one space.
TEST(DescribeArmCommandException, AddsDeviceReasonAndKeptTargetNotes)
{
    using T = ArmCommandResultType;
    struct Row {
        // Labels the row in a failure trace; the code would not do, since two rows share
        // NOT_ENABLED.
        const char *name;
        ArmCommandException error;
        const char *text;
    };
    // The device reason is itself translated as a code: REFERENCE_EXPIRED appears as its table
    // text, while solver_diverged has none and appears through the fallback, nested inside the
    // longer message. The kept-target note needs a candidate rejection as well as the flag, so
    // arm_quiescing reads the same with the flag set as its plain table text.
    const std::vector<Row> rows{
        {"kept target",
         ArmCommandException(QStringLiteral("NOT_ENABLED"), {.resultType = T::rejected, .preservedTarget = true}),
         "设备当前尚未确认使能，新目标未执行。 原已接受的运动目标保持不变。"},
        {"no kept target", ArmCommandException(QStringLiteral("NOT_ENABLED"), {.resultType = T::rejected}),
         "设备当前尚未确认使能，新目标未执行。"},
        {"device reason",
         ArmCommandException(QStringLiteral("motion_operation_failed"),
                             {.resultType = T::failed, .deviceReason = QStringLiteral("REFERENCE_EXPIRED")}),
         "运动执行失败，请查看设备故障状态。 设备原因：运动目标更新已超时，设备正在停止。"},
        {"kept flag ignored off candidates",
         ArmCommandException(QStringLiteral("arm_quiescing"), {.preservedTarget = true}),
         "机械臂正在执行断连屏障，已拒绝新的控制命令。"},
        {"reason then kept target",
         ArmCommandException(
             QStringLiteral("ik_unreachable"),
             {.resultType = T::rejected, .preservedTarget = true, .deviceReason = QStringLiteral("solver_diverged")}),
         "目标位姿不可达，新目标未执行。 设备原因：命令被拒绝或未确认：solver_diverged 原已接受的运动目标保持不变。"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(describeArmCommandException(row.error), QString::fromUtf8(row.text));
    }
}

// Ties each result type to its number, its wire name, its printed name and the way back from the
// wire.
TEST(ArmCommandResultType, NamesAreTheWireValuesInDeclarationOrder)
{
    const std::vector<std::pair<ArmCommandResultType, const char *>> rows{
        {ArmCommandResultType::submitted, "submitted"}, {ArmCommandResultType::accepted, "accepted"},
        {ArmCommandResultType::rejected, "rejected"},   {ArmCommandResultType::completed, "completed"},
        {ArmCommandResultType::failed, "failed"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [type, name] = rows[i];
        // The row index doubles as the expected enumerator value, from submitted at 0 to failed at
        // 4, so reordering the enumeration or these rows on their own breaks the test.
        EXPECT_EQ(static_cast<std::size_t>(type), i);
        EXPECT_EQ(wireName(type), QString::fromUtf8(name));
        EXPECT_EQ(toString(type), QStringLiteral("ArmCommandResultType.") + QString::fromUtf8(name));
        EXPECT_EQ(armCommandResultTypeFromWire(QString::fromUtf8(name)), type);
    }
    // Unknown names give an empty result instead of a default type, unlike log levels, which fall
    // back to info. Upper case counts as unknown, and so does a null string.
    EXPECT_FALSE(armCommandResultTypeFromWire(QStringLiteral("ACCEPTED")).has_value());
    EXPECT_FALSE(armCommandResultTypeFromWire(QString()).has_value());
}
