/*
 * Turns the final state or failure text of an update run into a title and text, stores them and
 * tells the view through one change signal. A device status goes through describeResult first, a
 * failure text goes to show directly, and acknowledge hides the dialog again while keeping its
 * texts.
 */
#include "kestrix_gui_core/screens/firmware_result_dialog_state.h"

namespace kestrix {

std::pair<QString, QString> FirmwareResultDialogState::describeResult(const DeviceOtaStatus &status)
{
    const QString error = status.error().value_or(QString());
    if (status.state() == QLatin1String("success")) {
        return {QStringLiteral("固件升级完成"),
                QStringLiteral("设备已升级到 ") + status.currentVersion() + QStringLiteral("。")};
    }
    if (status.state() == QLatin1String("rollback_failed")) {
        return {QStringLiteral("设备恢复检查失败"), QStringLiteral("请联系维护人员检查设备。\n") + error};
    }
    if (status.state() == QLatin1String("rolled_back")) {
        return {kFailureTitle, QStringLiteral("设备已自动回滚到 ") + status.currentVersion() +
                                   QStringLiteral("。\n原因：") +
                                   (status.error() ? error : QStringLiteral("未知错误"))};
    }
    // Reached by any state not matched above, so an unfamiliar state reads as a failure.
    return {kFailureTitle, status.error() ? error : QStringLiteral("设备未返回明确的失败原因")};
}

void FirmwareResultDialogState::showResult(const DeviceOtaStatus &status)
{
    auto [title, text] = describeResult(status);
    show(std::move(title), std::move(text));
}

void FirmwareResultDialogState::showFailure(const QString &text)
{
    show(kFailureTitle, text);
}

void FirmwareResultDialogState::show(QString title, QString text)
{
    _title = std::move(title);
    _text = std::move(text);
    _open = true;
    emit changed();
}

void FirmwareResultDialogState::acknowledge()
{
    // Closing an already closed dialog emits nothing, so repeated calls are harmless.
    if (!_open) {
        return;
    }
    _open = false;
    emit changed();
}

} // namespace kestrix
