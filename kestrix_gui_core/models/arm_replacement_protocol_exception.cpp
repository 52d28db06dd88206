/*
 * Turns refusal codes of arm set-up into Chinese operator messages, and checks an arms list for
 * one expected serial. The messages are written as rows that group the codes sharing a text, then
 * flattened once into a hash that later lookups reuse. The serial check does not touch that table
 * and keeps no state.
 */
#include "kestrix_gui_core/models/arm_replacement_protocol_exception.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>

namespace kestrix {

namespace {

struct ReplacementText {
    QStringList codes;
    QString text;
};

// The lambda fills the hash on the first call only; C++ runs the initialiser of a function-local
// static once, even when several threads arrive together. The hash is const from then on, so the
// returned reference stays valid for later callers.
const QHash<QString, QString> &replacementTexts()
{
    static const QHash<QString, QString> texts = [] {
        const QList<ReplacementText> rows{
            {{QStringLiteral("replacement_arm_detection_mismatch"),
              QStringLiteral("replacement_arm_detection_changed")},
             QStringLiteral("请断开原机械臂，并且只连接要替换的这一台机械臂后重试。")},
            {{QStringLiteral("ota_in_progress")}, QStringLiteral("控制器正在升级，请等待升级完成后再更换机械臂。")},
            {{QStringLiteral("waist_control_active"), QStringLiteral("arm_group_running"),
              QStringLiteral("camera_runtime_active"), QStringLiteral("calibration_runtime_active"),
              QStringLiteral("capture_runtime_active")},
             QStringLiteral("请先停止机械臂控制、相机、标定和采集任务，再重新更换。")},
            {{QStringLiteral("runtime_status_unavailable")},
             QStringLiteral("暂时无法确认控制器是否空闲，请稍后重试。")},
            {{QStringLiteral("stale_product_profile")}, QStringLiteral("产品档案已经发生变化，请刷新设备列表后重试。")},
            {{QStringLiteral("self_service_replacement_not_supported")},
             QStringLiteral("当前产品档案不支持用户自助换臂。")},
            {{QStringLiteral("controller_identity_mismatch")},
             QStringLiteral("控制器身份与产品档案不一致，已拒绝更换。")},
            {{QStringLiteral("urdf_upload_required"), QStringLiteral("urdf_not_found")},
             QStringLiteral("控制器需要这台机械臂的 URDF，尚未迁移绑定。请使用 GUI 下载并上传模型后重试。")},
            {{QStringLiteral("urdf_not_published")},
             QStringLiteral(
                 "云端尚未发布这台机械臂的 URDF，尚未迁移绑定。请联系技术支持确认该序列号的模型已发布后重试。")},
            {{QStringLiteral("urdf_download_failed")},
             QStringLiteral("GUI 从公网下载 URDF 失败，尚未迁移绑定。请查看错误详情，检查本机网络、系统时间及证书。")},
            {{QStringLiteral("urdf_metadata_invalid")},
             QStringLiteral(
                 "这台机械臂的公网 URDF 元数据无效或序列号不匹配，尚未迁移绑定。请联系技术支持检查模型文件。")},
            {{QStringLiteral("urdf_cache_write_failed")},
             QStringLiteral("控制器保存或备份 URDF 缓存失败，尚未迁移绑定。请检查存储空间与文件权限。")},
            {{QStringLiteral("urdf_verify_failed")},
             QStringLiteral("从公网下载的 URDF 文件校验失败，尚未迁移绑定。请重试；若仍失败，请联系技术支持。")},
            {{QStringLiteral("arm_replacement_commit_failed")},
             QStringLiteral("产品档案写入失败，控制器已恢复原配置，请重试。")},
            {{QStringLiteral("arm_replacement_rollback_failed")},
             QStringLiteral("产品档案恢复失败，请停止使用并联系技术支持。")},
        };
        QHash<QString, QString> byCode;
        for (const ReplacementText &row : rows) {
            // Each code of a row becomes its own key, so "urdf_upload_required" and
            // "urdf_not_found" give the same text. A code must stay in one row only, because
            // insert lets a later row replace an earlier one.
            for (const QString &code : row.codes) {
                byCode.insert(code, row.text);
            }
        }
        return byCode;
    }();
    return texts;
}

} // namespace

QString describeArmReplacementError(const QString &code)
{
    const auto found = replacementTexts().constFind(code);
    if (found != replacementTexts().cend()) {
        return *found;
    }
    // An empty code is not in the table either, so it ends here with nothing between the brackets.
    return QStringLiteral("更换机械臂失败（") + code + QStringLiteral("），请检查连接后重试。");
}

bool hasExactlyOneReplacementArm(const QJsonObject &armsListReply, const QString &serial)
{
    const QJsonValue available = armsListReply.value(QStringLiteral("available_sns"));
    // A missing key yields an undefined value, which is not an array, so a reply without the list
    // counts as no match.
    if (!available.isArray()) {
        return false;
    }
    const QJsonArray serials = available.toArray();
    // The size test runs first, so first() is never reached on an empty array. The same serial
    // listed twice fails, and so does a number, since JSON values of different types are unequal.
    return serials.size() == 1 && serials.first() == QJsonValue(serial);
}

} // namespace kestrix
