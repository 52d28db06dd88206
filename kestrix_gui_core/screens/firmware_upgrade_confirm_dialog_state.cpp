/*
 * Builds the texts of the upgrade question from the values given at construction and carries the
 * operator's answer to the coroutines waiting for it. Button, dismissal and destructor all end in
 * one function that stores the first answer, announces it to the view and then wakes the waiters.
 * The answer lives in a shared object that each waiter also holds, so a waiter can still read it
 * after the dialog state is destroyed.
 */
#include "kestrix_gui_core/screens/firmware_upgrade_confirm_dialog_state.h"

#include "kestrix_gui_core/utils/byte_size_formatter.h"

#include <QCoroSignal>

#include <chrono>

namespace kestrix {

namespace {

// The answer is the operator's; a waiting coroutine only looks again now and then in case a signal was
// missed, so this interval bounds nothing the operator sees.
constexpr std::chrono::milliseconds kAnswerCheckInterval{1000};

// Takes the shared pointer by value so that the coroutine frame keeps the answer alive. The value
// is tested before the first wait, so an answer given earlier is returned at once, and a timeout
// merely leads to another test.
QCoro::Task<bool> waitForAnswer(std::shared_ptr<detail::FirmwareUpgradeAnswer> answer)
{
    while (!answer->value) {
        co_await qCoro(answer.get(), &detail::FirmwareUpgradeAnswer::settled, kAnswerCheckInterval);
    }
    co_return *answer->value;
}

} // namespace

FirmwareUpgradeConfirmDialogState::FirmwareUpgradeConfirmDialogState(QString currentVersion, QString targetVersion,
                                                                     bool migrationRequired, qint64 packageSizeBytes,
                                                                     QStringList releaseNotes, QObject *parent)
    : QObject(parent), _currentVersion(std::move(currentVersion)), _targetVersion(std::move(targetVersion)),
      _migrationRequired(migrationRequired), _packageSizeBytes(packageSizeBytes), _releaseNotes(std::move(releaseNotes))
{
}

// A waiter left without an answer would wait forever, so destruction answers false; after an
// earlier answer this does nothing.
FirmwareUpgradeConfirmDialogState::~FirmwareUpgradeConfirmDialogState()
{
    dismiss();
}

QString FirmwareUpgradeConfirmDialogState::title() const
{
    return _migrationRequired ? QStringLiteral("一键迁移并升级") : QStringLiteral("固件升级");
}

QString FirmwareUpgradeConfirmDialogState::migrationNotice() const
{
    if (!_migrationRequired) {
        return {};
    }
    return QStringLiteral("设备使用旧升级程序。将自动停止控制服务、备份配置与标定、迁移升级程序并安装新版本，"
                          "无需填写账号、密码或型号。升级期间请保持设备通电和网络连接。");
}

QString FirmwareUpgradeConfirmDialogState::currentVersionText() const
{
    return QStringLiteral("当前版本：") + _currentVersion;
}

QString FirmwareUpgradeConfirmDialogState::targetVersionLabel() const
{
    return QStringLiteral("目标版本：");
}

QString FirmwareUpgradeConfirmDialogState::packageSizeText() const
{
    return QStringLiteral("更新包大小：") + formatByteSize(_packageSizeBytes);
}

QString FirmwareUpgradeConfirmDialogState::releaseNotesHeading() const
{
    return showsReleaseNotes() ? QStringLiteral("更新说明") : QString();
}

QStringList FirmwareUpgradeConfirmDialogState::releaseNoteLines() const
{
    QStringList lines;
    for (const QString &note : _releaseNotes) {
        lines.append(QStringLiteral("• ") + note);
    }
    return lines;
}

QString FirmwareUpgradeConfirmDialogState::cancelText() const
{
    return QStringLiteral("取消");
}

QString FirmwareUpgradeConfirmDialogState::confirmText() const
{
    return _migrationRequired ? QStringLiteral("一键迁移并升级") : QStringLiteral("开始升级");
}

QCoro::Task<bool> FirmwareUpgradeConfirmDialogState::result()
{
    return waitForAnswer(_shared);
}

void FirmwareUpgradeConfirmDialogState::_answer(bool confirmed)
{
    // Later answers are dropped: confirm followed by the destructor's dismissal stays true.
    if (_shared->value) {
        return;
    }
    // Stored before both signals, because a woken waiter reads the value and would go back to
    // waiting if it were still empty.
    _shared->value = confirmed;
    // The view closes first: a waiter resumed by the answer may destroy this state before the emit returns.
    emit closed(confirmed);
    emit _shared->settled();
}

QCoro::Task<bool> showFirmwareUpgradeConfirmDialog(QString currentVersion, QString targetVersion,
                                                   bool migrationRequired, qint64 packageSizeBytes,
                                                   QStringList releaseNotes,
                                                   std::function<void(FirmwareUpgradeConfirmDialogState &)> present)
{
    // The dialog state lives in this coroutine's frame, so the reference handed to the callback is
    // valid only until the answer has been received.
    FirmwareUpgradeConfirmDialogState dialog(std::move(currentVersion), std::move(targetVersion), migrationRequired,
                                             packageSizeBytes, std::move(releaseNotes));
    QCoro::Task<bool> answer = dialog.result();
    present(dialog);
    co_return co_await std::move(answer);
}

} // namespace kestrix
