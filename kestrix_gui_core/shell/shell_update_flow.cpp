/*
 * Runs an update check, tells the user or the developer console the outcome, and can lead on to
 * the dialog and the download link. Both entry points await the service and pass an available
 * update to showUpdateDialog, which awaits the user's answer and then calls _openLink. These are
 * coroutines on a QObject, so the object, the presenter or the messenger may be gone when one
 * resumes. That is why each takes a QPointer to itself before suspending and tests it before
 * reading a member again. Three flags, set before the suspension they guard, hold back overlapping
 * calls.
 */
#include "kestrix_gui_core/shell/shell_update_flow.h"

#include "kestrix_gui_core/utils/byte_size_formatter.h"
#include "kestrix_gui_core/utils/developer_console.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/shell/shell_dialog_presenter.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <chrono>

namespace kestrix {

namespace {

using namespace std::chrono_literals;

// Shared by the dialog's button and the comparison in showUpdateDialog, so that the two cannot
// drift apart.
const QString kOpenAnswer = QStringLiteral("open");

// Publication time, package size and release notes are optional and add their part only when
// present. With none of them the dialog shows just the two version rows and its buttons.
ShellDialog updateDialog(const AppUpdateCheckResult &result, const PlatformUpdateInfo &package)
{
    ShellDialog dialog;
    dialog.key = QString::fromUtf8(ShellUpdateFlow::kDialogKey);
    dialog.title = QStringLiteral("发现新版本");
    dialog.dismissible = true;
    dialog.captions.append({QStringLiteral("当前版本："), result.currentDisplayVersion()});
    dialog.captions.append({QStringLiteral("最新版本："), result.latestDisplayVersion()});
    if (result.manifest && result.manifest->publishedAt) {
        dialog.captions.append({QStringLiteral("发布时间："),
                                result.manifest->publishedAt->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    }
    if (package.sizeBytes) {
        dialog.captions.append({QStringLiteral("更新包大小："), formatByteSize(*package.sizeBytes)});
    }
    if (result.manifest && !result.manifest->releaseNotes.isEmpty()) {
        QStringList lines{QStringLiteral("更新说明")};
        for (const QString &note : result.manifest->releaseNotes) {
            lines << QStringLiteral("• ") + note;
        }
        dialog.note = lines.join(QLatin1Char('\n'));
    }
    dialog.buttons = {
        {QStringLiteral("稍后"), QStringLiteral("update.gui.later"), QStringLiteral("later"), QString()},
        {QStringLiteral("前往更新"), QStringLiteral("update.gui.open"), kOpenAnswer, QStringLiteral("accent")},
    };
    return dialog;
}

} // namespace

ShellUpdateFlow::ShellUpdateFlow(AppUpdateService *service, ShellDialogPresenter &dialogs,
                                 SnackBarMessenger *messenger, QObject *parent)
    : QObject(parent), _service(service), _dialogs(&dialogs), _messenger(messenger)
{
}

// False once the presenter is destroyed or no longer attached. Callers ask again after an await,
// because the shell can go away while the service or the user is still busy.
bool ShellUpdateFlow::_shown() const
{
    return _dialogs && _dialogs->attached();
}

void ShellUpdateFlow::_setManualCheckRunning(bool running)
{
    if (_manualCheckRunning != running) {
        _manualCheckRunning = running;
        emit manualCheckRunningChanged();
    }
}

QCoro::Task<> ShellUpdateFlow::checkOnStartup()
{
    if (_startupCheckDone || !_shown() || !_service) {
        co_return;
    }
    // Set before the first suspension, so a second call made during the check returns at once. It
    // comes after the guard, so a call made before the presenter is attached does not use up the
    // one check; a failed fetch does.
    _startupCheckDone = true;
    QPointer<ShellUpdateFlow> self(this);
    auto check = _service->checkForUpdate();
    const AppUpdateCheckResult result = co_await check;
    // The order matters: _shown() reads members, so it may run only once self is known to be
    // alive.
    if (!self || !_shown()) {
        co_return;
    }
    if (result.status == AppUpdateCheckStatus::updateAvailable) {
        auto dialog = showUpdateDialog(result);
        co_await dialog;
    } else if (result.status == AppUpdateCheckStatus::fetchFailed && result.message && !result.message->isEmpty()) {
        writeDeveloperConsoleLine(QStringLiteral("【GUI 更新】检查失败: ") + *result.message);
    }
}

QCoro::Task<> ShellUpdateFlow::checkManually()
{
    // The flag also covers the time the dialog is open, since the dialog is awaited below before
    // the flag is cleared.
    if (_manualCheckRunning || !_shown() || !_service) {
        co_return;
    }
    QPointer<ShellUpdateFlow> self(this);
    _setManualCheckRunning(true);
    if (_messenger) {
        showDiagnosticNotice(*_messenger, QStringLiteral("update.checking-notice"),
                             QStringLiteral("正在检查 GUI 更新..."), 1s);
    }
    try {
        auto check = _service->checkForUpdate();
        const AppUpdateCheckResult result = co_await check;
        if (!self || !_shown()) {
            co_return;
        }
        if (result.status == AppUpdateCheckStatus::updateAvailable) {
            // Takes down the current notice, so the message about checking does not linger beside
            // the dialog.
            if (_messenger) {
                _messenger->hideCurrentSnackBar();
            }
            auto dialog = showUpdateDialog(result);
            // Waits for the answer and, if chosen, the opening of the link. If a dialog from the
            // start-up check is already up, showUpdateDialog returns at once and this check ends
            // without a second one.
            co_await dialog;
        } else if (_messenger) {
            // Only upToDate counts as success; a failed fetch and the remaining outcomes are shown
            // as warnings.
            const bool good = result.status == AppUpdateCheckStatus::upToDate;
            showDiagnosticNotice(*_messenger, QStringLiteral("update.result-notice"),
                                 describeAppUpdateCheckResultForUser(result), 4000ms,
                                 good ? QStringLiteral("success") : QStringLiteral("warning"));
        }
    } catch (...) {
        // An exception must not leave the update button blocked, so the flag is cleared before the
        // exception goes on to the caller.
        if (self) {
            self->_setManualCheckRunning(false);
        }
        throw;
    }
    if (self) {
        self->_setManualCheckRunning(false);
    }
}

// Takes the result by value because the coroutine's frame has to own it while suspended; a
// reference could outlive the caller's object.
QCoro::Task<> ShellUpdateFlow::showUpdateDialog(AppUpdateCheckResult result)
{
    const std::optional<PlatformUpdateInfo> package = result.platformInfo();
    // Without a package for this platform there is no address to offer, so nothing is shown.
    if (_dialogShown || !_shown() || !package) {
        co_return;
    }
    QPointer<ShellUpdateFlow> self(this);
    _dialogShown = true;
    std::optional<QString> answer;
    try {
        auto ask = _dialogs->ask(updateDialog(result, *package));
        answer = co_await ask;
    } catch (...) {
        // Without this reset an exception from the presenter would keep later update dialogs from
        // appearing.
        if (self) {
            self->_dialogShown = false;
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    // Cleared before the link is opened, so a slow open does not hold back the next dialog.
    _dialogShown = false;
    // An empty optional compares unequal to the text, so closing without an answer opens nothing.
    if (answer == kOpenAnswer) {
        auto open = _openLink(package->url.toString());
        co_await open;
    }
}

QCoro::Task<> ShellUpdateFlow::_openLink(QString url)
{
    QPointer<ShellUpdateFlow> self(this);
    QString failure;
    try {
        if (!_service) {
            throw AppUpdateServiceException(QStringLiteral("无法打开更新链接"));
        }
        auto open = _service->openUpdateUrl(url);
        // Only a KestrixException becomes a notice; other exceptions pass through to whoever
        // awaits the dialog.
        co_await open;
    } catch (const KestrixException &error) {
        failure = error.message();
    }
    if (!failure.isEmpty() && self && _messenger && _shown()) {
        showDiagnosticNotice(*_messenger, QStringLiteral("update.open-notice"),
                             QStringLiteral("打开更新链接失败：") + failure, 4000ms, QStringLiteral("error"));
    }
}

} // namespace kestrix
