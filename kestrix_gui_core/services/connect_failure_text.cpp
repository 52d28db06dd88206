/*
 * Turns a refusal's reason code and details into one sentence for the operator. Reasons in the
 * fixed table win whatever the details say, "not_ready" is refined by phrases found in the
 * details, and any other reason is quoted in a general text, so an unknown code still gives a
 * message.
 */
#include "kestrix_gui_core/services/connect_failure_text.h"

#include <QHash>

namespace kestrix {

namespace {

QString describeNotReady(const QString &details)
{
    // The tests are case-sensitive and the first match wins: details with both "partially active"
    // and "not running" get the text for the incomplete process state.
    if (details.contains(QLatin1String("partially active"))) {
        return QStringLiteral("设备控制进程状态不完整，为保护机械臂已取消本次连接，请重启设备后再试。");
    }
    if (details.contains(QLatin1String("config is missing"))) {
        return QStringLiteral("设备运行配置缺失，请联系售后处理。");
    }
    if (details.contains(QLatin1String("not running"))) {
        return QStringLiteral("设备驱动未在运行，请稍后重试；若多次失败请重启设备。");
    }
    return QStringLiteral("机械臂尚未就绪（") + details + QStringLiteral("），请确认机械臂供电与线缆连接后重试。");
}

} // namespace

QString describeConnectFailure(const QString &reason, const std::optional<QString> &details)
{
    static const QHash<QString, QString> fixed{
        {QStringLiteral("invalid_sn"), QStringLiteral("没有找到这台机械臂，请刷新列表后重试。")},
        {QStringLiteral("ota_in_progress"), QStringLiteral("设备正在升级固件，请等待升级完成后再连接。")},
        {QStringLiteral("config_timeout"), QStringLiteral("设备准备超时了，请确认机械臂已开机后再重试。")},
        {QStringLiteral("startup_failed_or_timeout"),
         QStringLiteral("机械臂驱动没有顺利启动，请检查供电、急停和关节线缆后再试。")},
        {QStringLiteral("start_command_failed"),
         QStringLiteral("设备驱动启动失败，请重启设备后重试；若反复失败请联系售后。")},
        {QStringLiteral("timeout"), QStringLiteral("连接超时了，请确认机械臂已开机，并和当前电脑在同一网络后重试。")},
    };
    const QString detailText = details.value_or(QString());
    if (const auto found = fixed.constFind(reason); found != fixed.constEnd()) {
        return *found;
    }
    if (reason == QLatin1String("not_ready")) {
        return describeNotReady(detailText);
    }
    // Reason "busy" with details "in use" puts "busy：in use" in the parentheses; without details
    // the colon goes too.
    if (!detailText.isEmpty()) {
        return QStringLiteral("连接没有成功（") + reason + QStringLiteral("：") + detailText +
               QStringLiteral("），请稍后再试。");
    }
    return QStringLiteral("连接没有成功（") + reason + QStringLiteral("），请稍后再试。");
}

} // namespace kestrix
