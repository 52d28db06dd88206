// Every Chinese text of the arm-link value records, verbatim. A changed character here is a
// changed user-visible contract (some pages classify states by these texts).

#include "kestrix_gui_core/models/arm_control_mode.h"
#include "kestrix_gui_core/models/arm_replacement_protocol_exception.h"
#include "kestrix_gui_core/models/arm_session_status.h"
#include "kestrix_gui_core/models/controller_contract_exception.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/tf_motion_limits.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "json_literal.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrix;
using kestrix::test::jsonObject;

namespace {

// One expected text and the call that produces it. The call is stored rather than its result, so
// the text is made when the test reaches the row, and a row that throws does so inside the test
// body.
struct GoldenText {
    const char *what;
    // Because the return type is fixed to QString, a lambda may just as well return a constant or
    // a looked-up value, as long as it converts to QString.
    std::function<QString()> actual;
    const char *expected;
};

// Lets a refusal that arrives as an exception stand in the table like any other text. Exceptions
// that don't derive from KestrixException aren't caught here. They pass through the row's call and
// end the test as a failure.
QString formatMessage(const std::function<void()> &action)
{
    try {
        action();
    } catch (const KestrixException &error) {
        return error.message();
    }
    // Reached when the action didn't throw. The marker equals none of the expected texts, so a
    // refusal that no longer happens shows up as a mismatch with a readable reason.
    return QStringLiteral("<no error>");
}

// Does the same for the controller's protocol versions, taking the reply as JSON text. The two
// rows that use it fix the order of the checks. A reply with sdk version 3 but no gui version gets
// the GUI text, so a missing version counts as a mismatch. The Cmd/Motion text appears once the
// gui version is 1 and the sdk version is 4.
QString contractMessage(const char *reply)
{
    try {
        validateControllerContract(jsonObject(reply));
    } catch (const ControllerContractException &error) {
        return error.message();
    }
    // An accepted reply has no message of its own, so this marker makes a row fail visibly if a
    // version that should be refused gets through.
    return QStringLiteral("<accepted>");
}

// The unnamed namespace keeps this helper local to its source file, so another test file can
// define a function with the same name and parameters without a clash at link time.
ArmSessionStatus operational(const QString &reason, bool motionReady, std::optional<qint64> faultFlags = std::nullopt)
{
    return ArmSessionStatus(ArmConnectionPhase::operational, reason,
                            {.faultFlags = faultFlags, .motionReady = motionReady});
}

// Takes the fields by value so that a row can name just the ones it changes. summary({}) therefore
// describes a default configuration: MK6, left arm, upright, no end effector and automatic camera
// detection.
QString summary(DeviceConfig::Fields fields)
{
    return describeDeviceConfig(DeviceConfig(std::move(fields)));
}

// The table is a static inside the function, so it is built once, on the first call, and the
// returned reference stays valid afterwards. None of the lambdas captures anything, so a row can
// be called at any time without depending on a variable that is gone.
const std::vector<GoldenText> &goldenTexts()
{
    // Codes that share a text still get a row each, because each code could lose its mapping on
    // its own. For instance, five different activity codes lead to the same request to stop the
    // running tasks. The limit profiles are looked up by the numbers 0.25, 0.5 and 1.0, which a
    // double holds exactly, so finding them by equality is reliable. The plain connected label
    // appears twice, once computed and once as kArmConnectedLabel, which ties the constant to the
    // function.
    static const std::vector<GoldenText> rows{
        // Enum labels.
        {"slot left", [] { return label(ArmSlot::left); }, "左臂"},
        {"slot right", [] { return label(ArmSlot::right); }, "右臂"},
        {"mount upright", [] { return label(MountMode::upright); }, "正装"},
        {"mount side", [] { return label(MountMode::side); }, "侧装"},
        {"model mk5", [] { return label(ArmModel::mk5); }, "MK5"},
        {"model mk6", [] { return label(ArmModel::mk6); }, "MK6"},
        {"end effector none", [] { return label(EndEffectorType::none); }, "无末端执行器"},
        {"end effector gripper", [] { return label(EndEffectorType::gripper); }, "夹爪"},
        {"end effector screwdriver", [] { return label(EndEffectorType::screwdriver); }, "螺丝刀执行器"},
        {"end effector custom4310", [] { return label(EndEffectorType::custom4310); }, "自定义末端（4310）"},
        {"end effector custom4340", [] { return label(EndEffectorType::custom4340); }, "自定义末端（4340）"},
        {"camera auto", [] { return label(CameraConnectionMode::autoDetect); }, "相机自动检测"},
        {"camera connected", [] { return label(CameraConnectionMode::connected); }, "相机已连接"},
        {"camera none", [] { return label(CameraConnectionMode::disconnected); }, "无相机"},
        {"gripper standard", [] { return label(GripperModel::standardParallel); }, "N4"},
        {"gripper compact", [] { return label(GripperModel::compactParallel); }, "N4P"},
        {"control dynamic", [] { return label(ArmControlMode::dynamic); }, "动态模式"},
        {"control precise", [] { return label(ArmControlMode::precise); }, "精准模式"},
        {"developer mode required", [] { return DeviceConfig::kDeveloperModeRequiredMessage; },
         "请先为当前 SN 开启开发者模式"},

        // Controller end-effector refusals.
        {"unsupported gripper model",
         [] {
             // The object names a gripper but gives no model, and that alone must be refused. The
             // returned configuration is dropped, since the row is about the exception.
             return formatMessage([] { DeviceConfig().withObservedEndEffector(jsonObject(R"({"type": "gripper"})")); });
         },
         "控制器夹爪型号不受支持。"},
        {"unsupported custom model",
         [] {
             // The type "custom" is known, so the refusal comes from the model "X". The row after
             // this one gives the number 1 as the type, which gets the text about the type
             // instead.
             return formatMessage(
                 [] { DeviceConfig().withObservedEndEffector(jsonObject(R"({"type": "custom", "model": "X"})")); });
         },
         "控制器末端型号不受支持。"},
        {"unsupported end effector type",
         [] { return formatMessage([] { DeviceConfig().withObservedEndEffector(jsonObject(R"({"type": 1})")); }); },
         "控制器末端类型不受支持。"},

        // Connection-page summaries.
        {"summary default", [] { return summary({}); }, "MK6 · 左臂 · 正装 · 末端：无 · 相机自动检测"},
        {"summary screwdriver", [] { return summary({.endEffectorType = EndEffectorType::screwdriver}); },
         "MK6 · 左臂 · 正装 · 螺丝刀：2.0 rad/s · 相机自动检测"},
        {"summary gripper",
         [] {
             // Sets each part of the summary to something other than its default, so a part that
             // ignored its field would show. The parts come in a fixed order: model, slot, mount,
             // end effector, camera and, last, the developer mode, which the summaries without it
             // leave out entirely. The force of 3 is the value of gripperFeedforwardKp.
             return summary({.endEffectorType = EndEffectorType::gripper,
                             .gripperModel = GripperModel::compactParallel,
                             .cameraConnectionMode = CameraConnectionMode::connected,
                             .armSlot = ArmSlot::right,
                             .mountMode = MountMode::side,
                             .armModel = ArmModel::mk5,
                             .gripperFeedforwardKp = 3,
                             .developerMode = true});
         },
         "MK5 · 右臂 · 侧装 · 夹爪：N4P · 力度：3 · 相机已连接 · 开发者模式"},
        {"summary gripper without model",
         [] {
             // With no gripper model chosen the summary says so instead of leaving the part out.
             // The force reads 4 because gripperFeedforwardKp isn't given here and falls back to
             // its default.
             return summary({.endEffectorType = EndEffectorType::gripper,
                             .cameraConnectionMode = CameraConnectionMode::disconnected});
         },
         "MK6 · 左臂 · 正装 · 夹爪：未选择型号 · 力度：4 · 无相机"},
        {"summary custom",
         [] {
             // Of the three numbers just the first reaches the summary, printed as 2 without
             // decimals, while the screwdriver row prints its speed as 2.0. The force also stands
             // in a part of its own without a colon here, unlike in the gripper summary.
             return summary({.endEffectorType = EndEffectorType::custom4340,
                             .customEndEffector = CustomEndEffectorConfig(2, 0.1, 1.0)});
         },
         "MK6 · 左臂 · 正装 · 自定义末端（4340） · 力度 2 · 相机自动检测"},

        // Session status labels.
        {"status fault flags", [] { return armSessionStatusLabel(operational("operational", true, 4)); },
         "已连接 · 故障未清除"},
        {"status feedback", [] { return armSessionStatusLabel(operational("feedback_unavailable", false)); },
         "已连接 · 等待电机反馈"},
        {"status device not ready", [] { return armSessionStatusLabel(operational("device_not_ready", false)); },
         "设备未就绪：device_not_ready"},
        {"status fault reason", [] { return armSessionStatusLabel(operational("feedback_unavailable", true)); },
         "故障：feedback_unavailable"},
        {"status awaiting", [] { return armSessionStatusLabel(operational("operational", false)); },
         "设备未就绪：等待状态确认"},
        {"status connected", [] { return armSessionStatusLabel(operational("operational", true)); }, "已连接"},
        {"status connected constant", [] { return kArmConnectedLabel; }, "已连接"},
        {"status stale", [] { return armSessionStatusLabel(ArmSessionStatus(ArmConnectionPhase::stale, "")); },
         "状态超时"},
        {"status quiescing", [] { return armSessionStatusLabel(ArmSessionStatus(ArmConnectionPhase::quiescing, "")); },
         "正在断开"},
        {"status connecting",
         [] { return armSessionStatusLabel(ArmSessionStatus(ArmConnectionPhase::connecting, "")); }, "连接中"},
        {"status disconnected",
         [] { return armSessionStatusLabel(ArmSessionStatus(ArmConnectionPhase::disconnected, "")); }, "未连接"},
        {"status syncing", [] { return armSessionStatusLabel(ArmSessionStatus(ArmConnectionPhase::stateSyncing, "")); },
         "状态同步中"},
        {"status none", [] { return armSessionStatusLabel(std::nullopt); }, "状态同步中"},

        // Controller contract.
        {"gui protocol mismatch", [] { return contractMessage(R"({"sdk_protocol_version": 3})"); },
         "控制器 GUI 协议版本不匹配，请升级控制器和 GUI。"},
        {"sdk protocol mismatch",
         [] { return contractMessage(R"({"gui_protocol_version": 1, "sdk_protocol_version": 4})"); },
         "控制器 Cmd/Motion 协议版本不匹配，当前 GUI 需要 protocol-v3。"},

        // Cartesian limit profiles.
        {"profile 25", [] { return kCartesianLimitProfiles.value(0.25); }, "配置上限的 25%"},
        {"profile 50", [] { return kCartesianLimitProfiles.value(0.5); }, "配置上限的 50%"},
        {"profile 100", [] { return kCartesianLimitProfiles.value(1.0); }, "配置上限的 100%"},

        // Arm replacement refusals.
        {"replacement_arm_detection_mismatch",
         [] { return describeArmReplacementError("replacement_arm_detection_mismatch"); },
         "请断开原机械臂，并且只连接要替换的这一台机械臂后重试。"},
        {"replacement_arm_detection_changed",
         [] { return describeArmReplacementError("replacement_arm_detection_changed"); },
         "请断开原机械臂，并且只连接要替换的这一台机械臂后重试。"},
        {"ota_in_progress", [] { return describeArmReplacementError("ota_in_progress"); },
         "控制器正在升级，请等待升级完成后再更换机械臂。"},
        {"waist_control_active", [] { return describeArmReplacementError("waist_control_active"); },
         "请先停止机械臂控制、相机、标定和采集任务，再重新更换。"},
        {"arm_group_running", [] { return describeArmReplacementError("arm_group_running"); },
         "请先停止机械臂控制、相机、标定和采集任务，再重新更换。"},
        {"camera_runtime_active", [] { return describeArmReplacementError("camera_runtime_active"); },
         "请先停止机械臂控制、相机、标定和采集任务，再重新更换。"},
        {"calibration_runtime_active", [] { return describeArmReplacementError("calibration_runtime_active"); },
         "请先停止机械臂控制、相机、标定和采集任务，再重新更换。"},
        {"capture_runtime_active", [] { return describeArmReplacementError("capture_runtime_active"); },
         "请先停止机械臂控制、相机、标定和采集任务，再重新更换。"},
        {"runtime_status_unavailable", [] { return describeArmReplacementError("runtime_status_unavailable"); },
         "暂时无法确认控制器是否空闲，请稍后重试。"},
        {"stale_product_profile", [] { return describeArmReplacementError("stale_product_profile"); },
         "产品档案已经发生变化，请刷新设备列表后重试。"},
        {"self_service_replacement_not_supported",
         [] { return describeArmReplacementError("self_service_replacement_not_supported"); },
         "当前产品档案不支持用户自助换臂。"},
        {"controller_identity_mismatch", [] { return describeArmReplacementError("controller_identity_mismatch"); },
         "控制器身份与产品档案不一致，已拒绝更换。"},
        {"urdf_upload_required", [] { return describeArmReplacementError("urdf_upload_required"); },
         "控制器需要这台机械臂的 URDF，尚未迁移绑定。请使用 GUI 下载并上传模型后重试。"},
        {"urdf_not_found", [] { return describeArmReplacementError("urdf_not_found"); },
         "控制器需要这台机械臂的 URDF，尚未迁移绑定。请使用 GUI 下载并上传模型后重试。"},
        {"urdf_not_published", [] { return describeArmReplacementError("urdf_not_published"); },
         "云端尚未发布这台机械臂的 URDF，尚未迁移绑定。请联系技术支持确认该序列号的模型已发布后重试。"},
        {"urdf_download_failed", [] { return describeArmReplacementError("urdf_download_failed"); },
         "GUI 从公网下载 URDF 失败，尚未迁移绑定。请查看错误详情，检查本机网络、系统时间及证书。"},
        {"urdf_metadata_invalid", [] { return describeArmReplacementError("urdf_metadata_invalid"); },
         "这台机械臂的公网 URDF 元数据无效或序列号不匹配，尚未迁移绑定。请联系技术支持检查模型文件。"},
        {"urdf_cache_write_failed", [] { return describeArmReplacementError("urdf_cache_write_failed"); },
         "控制器保存或备份 URDF 缓存失败，尚未迁移绑定。请检查存储空间与文件权限。"},
        {"urdf_verify_failed", [] { return describeArmReplacementError("urdf_verify_failed"); },
         "从公网下载的 URDF 文件校验失败，尚未迁移绑定。请重试；若仍失败，请联系技术支持。"},
        {"arm_replacement_commit_failed", [] { return describeArmReplacementError("arm_replacement_commit_failed"); },
         "产品档案写入失败，控制器已恢复原配置，请重试。"},
        {"arm_replacement_rollback_failed",
         [] { return describeArmReplacementError("arm_replacement_rollback_failed"); },
         "产品档案恢复失败，请停止使用并联系技术支持。"},
        {"unknown replacement code", [] { return describeArmReplacementError("arm_setup_failed"); },
         "更换机械臂失败（arm_setup_failed），请检查连接后重试。"},
        {"codes are case-sensitive", [] { return describeArmReplacementError("OTA_IN_PROGRESS"); },
         "更换机械臂失败（OTA_IN_PROGRESS），请检查连接后重试。"},
        {"empty replacement code", [] { return describeArmReplacementError(""); },
         "更换机械臂失败（），请检查连接后重试。"},
    };
    // The last three rows cover the fallback for codes without a text of their own. It puts the
    // code into the message unchanged, so arm_setup_failed can be read there. Codes must match in
    // case, so OTA_IN_PROGRESS falls back too, and an empty code leaves an empty pair of brackets.
    return rows;
}

} // namespace

TEST(ArmLinkGoldenTexts, EveryTextIsVerbatim)
{
    for (const GoldenText &row : goldenTexts()) {
        // The expected texts are plain char literals and are decoded as UTF-8 here. The comparison
        // is exact, so a full-width colon replaced by an ASCII one fails. EXPECT lets the loop go
        // on, so one run lists all the texts that differ, each with its row name.
        EXPECT_EQ(row.actual(), QString::fromUtf8(row.expected)) << row.what;
    }
}
