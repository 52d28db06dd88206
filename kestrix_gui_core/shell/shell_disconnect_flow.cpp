/*
 * Runs the operator's disconnect and exit sequences as coroutines. A disconnect confirms, parks
 * and disables the arms behind a progress dialog, and loops on failure until the operator retries,
 * keeps the connection or forces the exit. Closing the window asks first, then takes either that
 * same flow in its exit variant or the forced path, and both end in performExitCleanupAndClose.
 * Two flags shared by these paths block overlapping runs. The flow can be destroyed while it is
 * suspended, so a QPointer to itself must be checked before members are used after an await.
 */
#include "kestrix_gui_core/shell/shell_disconnect_flow.h"

#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/platform/window_manager.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/services/arm_disconnect_service.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_providers.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/shell/shell_dialog_presenter.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QCoreApplication>

#include <QCoroTimer>

namespace kestrix {

namespace {

// Answers attached to the dialog buttons below and compared after an ask. Since ask yields an
// optional, a missing answer and the empty one from a dismissal match none of them, so neither
// starts an action.
const QString kForce = QStringLiteral("force");
const QString kKeep = QStringLiteral("keep");
const QString kRetry = QStringLiteral("retry");
const QString kNormal = QStringLiteral("normal");
const QString kCancel = QStringLiteral("cancel");
const QString kYes = QStringLiteral("true");
const QString kNo = QStringLiteral("false");

// Clears a flag of the flow on every way out of a step, unless the flow is gone.
class FlagReset {
public:
    FlagReset(QPointer<ShellDisconnectFlow> flow, bool &flag) : _flow(std::move(flow)), _flag(flag) {}
    ~FlagReset()
    {
        // The flag lives inside the flow, so writing it after the flow's destruction would touch
        // freed memory.
        if (_flow) {
            _flag = false;
        }
    }
    FlagReset(const FlagReset &) = delete;
    FlagReset &operator=(const FlagReset &) = delete;

private:
    QPointer<ShellDisconnectFlow> _flow;
    bool &_flag;
};

// Resumes after everything already queued on the event loop has run.
QCoro::Task<> nextEventLoopTurn()
{
    SharedPromise<> turn;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [turn] { turn.complete(); }, Qt::QueuedConnection);
    const SharedFuture<> reached = turn.future();
    co_await reached;
}

// It has no buttons and is not dismissible, so runDisconnectFlow must close it through the id that
// open returned.
ShellDialog progressDialog()
{
    ShellDialog dialog;
    dialog.key = QStringLiteral("shell.disconnect-progress");
    dialog.title = QStringLiteral("正在回初始位并断开");
    dialog.text = QStringLiteral("等待回初始位运动结束，然后失能并断开…");
    dialog.progress = true;
    return dialog;
}

// Both variants offer the forced exit: an arm that cannot be parked (a lost link, say) would
// otherwise stay listed as connected with no way out but killing the application.
ShellDialog disconnectFailureDialog(bool exitVariant, const QString &message)
{
    ShellDialog dialog;
    dialog.key = QStringLiteral("shell.disconnect-failure");
    dialog.title = exitVariant ? QStringLiteral("退出未完成") : QStringLiteral("断开未完成");
    dialog.text = message + QStringLiteral("\n\n控制输入已暂停，窗口和连接已保留。请检查设备状态后重试。");
    // The force button gives the same answer in both variants; just the title and the keep label
    // differ. With dismissible left false, a tap outside does not end the question.
    dialog.buttons = {{QStringLiteral("强制退出（不回位）"), QStringLiteral("shell.disconnect-force"), kForce,
                       QStringLiteral("danger")},
                      {exitVariant ? QStringLiteral("保留窗口") : QStringLiteral("保留连接"),
                       QStringLiteral("shell.disconnect-keep"), kKeep, QString()},
                      {QStringLiteral("重试"), QStringLiteral("shell.disconnect-retry"), kRetry, QString()}};
    return dialog;
}

ShellDialog disconnectConfirmation(int armCount)
{
    ShellDialog dialog;
    dialog.key = QStringLiteral("shell.disconnect-dialog");
    dialog.title = QStringLiteral("断开连接");
    // A count of 0 or 1 gets the single-arm text; 3 puts "3" into the text for several arms.
    dialog.text = armCount < 2
                      ? QStringLiteral("将让机械臂回初始位，运动结束后失能并关闭连接。\n确认断开？")
                      : QStringLiteral("将依次让全部 %1 台机械臂回初始位，运动结束后失能并关闭连接。\n确认全部断开？")
                            .arg(armCount);
    dialog.dismissible = true;
    dialog.buttons = {
        {QStringLiteral("取消"), QStringLiteral("shell.disconnect-cancel"), kNo, QString()},
        {QStringLiteral("确认"), QStringLiteral("shell.disconnect-confirm"), kYes, QStringLiteral("danger")}};
    return dialog;
}

ShellDialog exitConfirmation()
{
    ShellDialog dialog;
    dialog.key = QStringLiteral("shell.exit-dialog");
    dialog.title = QStringLiteral("确认退出");
    dialog.text = QStringLiteral("是否确定关闭应用？将先让机械臂回初始位，运动结束后停止、失能并断开连接。");
    dialog.dismissible = true;
    dialog.buttons = {
        {QStringLiteral("取消"), QStringLiteral("shell.exit-cancel"), kCancel, QString()},
        {QStringLiteral("强制退出（不回位）"), QStringLiteral("shell.exit-force"), kForce, QStringLiteral("danger")},
        {QStringLiteral("确定"), QStringLiteral("shell.exit-confirm"), kNormal, QStringLiteral("accent")}};
    return dialog;
}

ShellDialog forceExitWarning()
{
    ShellDialog dialog;
    dialog.key = QStringLiteral("shell.force-exit-warning");
    dialog.title = QStringLiteral("无法确认机械臂已停止失能");
    dialog.text =
        QStringLiteral("设备反馈不可用或停止失能失败。关闭软件不代表机械臂已停止或失能。请先在现场确认设备安全；"
                       "仅关闭软件不会恢复通信或清除设备故障。");
    // Not dismissible: closing the software without a confirmed stop takes an explicit press of
    // the danger button.
    dialog.buttons = {{QStringLiteral("保留窗口"), QStringLiteral("shell.force-exit-keep"), kNo, QString()},
                      {QStringLiteral("已确认现场安全，仅关闭软件"), QStringLiteral("shell.force-exit-local-only"),
                       kYes, QStringLiteral("danger")}};
    return dialog;
}

// Shares its dialog key and button keys with disconnectFailureDialog, but answers yes or no
// instead of retry or keep. Code that presses by key works on either; code that compares answers
// must know which was asked.
ShellDialog cleanupFailureDialog()
{
    ShellDialog dialog;
    dialog.key = QStringLiteral("shell.disconnect-failure");
    dialog.title = QStringLiteral("退出未完成");
    dialog.text = QStringLiteral("退出资源清理或记录保存未完成，窗口已保留。请检查错误记录后重试。");
    dialog.buttons = {{QStringLiteral("保留窗口"), QStringLiteral("shell.disconnect-keep"), kNo, QString()},
                      {QStringLiteral("重试"), QStringLiteral("shell.disconnect-retry"), kYes, QString()}};
    return dialog;
}

} // namespace

ShellDisconnectFlow::ShellDisconnectFlow(ProviderContainer &container, ArmDisconnectService &service,
                                         ShellDialogPresenter &dialogs, SnackBarMessenger *messenger,
                                         WindowManager *windowManager, QObject *parent)
    : QObject(parent), _container(container), _service(service), _dialogs(&dialogs), _messenger(messenger),
      _windowManager(windowManager)
{
}

// Rethrows the stored exception to pick a text by its type, so the pointer must not be null. The
// specific handlers stand before std::exception, which keeps timeouts and arm command codes from
// ending up with the general text.
QString ShellDisconnectFlow::disconnectFailureMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ArmCommandException &failure) {
        return describeArmCommandError(failure.code());
    } catch (const RobotLinkTimeoutException &) {
        return QStringLiteral("停止或失能确认超时，连接已保留。");
    } catch (const HttpTimeoutException &) {
        return QStringLiteral("停止或失能确认超时，连接已保留。");
    } catch (const std::exception &failure) {
        return QStringLiteral("停止或失能未完成：") + displayErrorText(failure);
    } catch (...) {
        return QStringLiteral("停止或失能未完成：") + QStringLiteral("未知错误");
    }
}

int ShellDisconnectFlow::_armCount() const
{
    const auto arms = _container.read(connectedArmsProvider);
    if (!arms.isEmpty()) {
        return int(arms.size());
    }
    return _container.read(selectedRobotProvider) ? 1 : 0;
}

// Nothing is disconnected unless the answer is yes; cancel, dismissal and a missing host all end
// here. If another flow is already busy, runDisconnectFlow returns without doing anything.
QCoro::Task<> ShellDisconnectFlow::confirmDisconnect()
{
    if (!_dialogs || !_dialogs->attached()) {
        co_return;
    }
    const QPointer<ShellDisconnectFlow> self(this);
    QCoro::Task<std::optional<QString>> asking = _dialogs->ask(disconnectConfirmation(_armCount()));
    const std::optional<QString> answer = co_await std::move(asking);
    if (!self || answer != kYes) {
        co_return;
    }
    QCoro::Task<> flow = runDisconnectFlow(false);
    co_await std::move(flow);
}

// Each pass of the loop is one attempt at parking and disconnecting. The busy flag is held across
// all of them, including the dialogs between attempts and the exit cleanup, and released by
// FlagReset on return or exception.
QCoro::Task<> ShellDisconnectFlow::runDisconnectFlow(bool exitVariant)
{
    if (_busy) {
        co_return;
    }
    const QPointer<ShellDisconnectFlow> self(this);
    _busy = true;
    const FlagReset busy(self, _busy);
    while (true) {
        // Read afresh on each pass, so a retry works on the arms connected at that moment.
        const QList<ConnectedRobotTarget> targets = _service.connectedRobotTargets();
        // With nothing connected the plain variant ends silently, without the disconnected signal,
        // while an exit goes straight to cleanup.
        if (targets.isEmpty()) {
            if (exitVariant) {
                QCoro::Task<> cleanup = performExitCleanupAndClose();
                co_await std::move(cleanup);
            }
            co_return;
        }
        const std::optional<int> progress = _dialogs ? _dialogs->open(progressDialog()) : std::nullopt;
        std::exception_ptr failure;
        try {
            const SharedFuture<> attempt = _service.disconnectRobotTargets(targets);
            co_await attempt;
        } catch (...) {
            // co_await is not allowed inside a catch handler, so the exception is kept and the
            // dialog is asked further down.
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        if (failure) {
            if (auto log = _log()) {
                log->error(QStringLiteral("system.disconnect"),
                           QStringLiteral("回初始位或停止失能未完成，已保留窗口与连接"), failure);
            }
        }
        if (progress && _dialogs) {
            _dialogs->close(*progress);
        }
        if (!failure) {
            // Done on success alone: after a failure the targets must stay registered for a retry
            // or forced exit.
            _service.clearRobotConnectionState(targets);
            if (exitVariant) {
                QCoro::Task<> cleanup = performExitCleanupAndClose();
                co_await std::move(cleanup);
                co_return;
            }
            emit disconnected();
            if (_messenger) {
                showDiagnosticNotice(*_messenger, QStringLiteral("shell.disconnect-notice"),
                                     QStringLiteral("回初始位运动已结束，机械臂已失能并断开连接"),
                                     std::chrono::milliseconds(4000), QStringLiteral("success"));
            }
            co_return;
        }
        // Without a host nobody can choose, so the flow ends without forgetting the connections;
        // the log entry is the record.
        if (!_dialogs || !_dialogs->attached()) {
            co_return;
        }
        QCoro::Task<std::optional<QString>> asking =
            _dialogs->ask(disconnectFailureDialog(exitVariant, disconnectFailureMessage(failure)));
        const std::optional<QString> answer = co_await std::move(asking);
        if (!self) {
            co_return;
        }
        if (answer == kForce) {
            QCoro::Task<> force = forceExitWithoutParking();
            co_await std::move(force);
            co_return;
        }
        if (answer != kRetry) {
            co_return;
        }
    }
}

QCoro::Task<> ShellDisconnectFlow::onWindowClose()
{
    const QPointer<ShellDisconnectFlow> self(this);
    _logExit(QStringLiteral("收到关闭窗口请求"));
    if ((_exitConfirmationShown || _busy) && _dialogs && _dialogs->answerInFlight()) {
        // The operator has just answered a dialog of a flow, which takes the answer from the event
        // loop; until it has, its flags still read as running. Judged after that, the request is not
        // lost when the answer ended the flow.
        QCoro::Task<> turn = nextEventLoopTurn();
        co_await std::move(turn);
        if (!self) {
            co_return;
        }
    }
    if (_exitConfirmationShown || _busy) {
        _logExit(_exitConfirmationShown ? QStringLiteral("关闭窗口请求已忽略：退出确认或退出流程进行中")
                                        : QStringLiteral("关闭窗口请求已忽略：断开流程进行中"));
        co_return;
    }
    // Held until the chosen exit has run to its end, since showExitConfirmation awaits it. Further
    // close requests during parking are therefore logged and ignored.
    _exitConfirmationShown = true;
    const FlagReset shown(self, _exitConfirmationShown);
    QCoro::Task<bool> confirming = showExitConfirmation();
    co_await std::move(confirming);
}

// The result tells whether the question was settled, not whether the window closed: it is true
// after a forced or normal exit that the operator then stopped, and also when no dialog can be
// shown. Cancel, dismissal and a destroyed flow give false.
QCoro::Task<bool> ShellDisconnectFlow::showExitConfirmation()
{
    if (!_dialogs || !_dialogs->attached()) {
        co_return true;
    }
    const QPointer<ShellDisconnectFlow> self(this);
    QCoro::Task<std::optional<QString>> asking = _dialogs->ask(exitConfirmation());
    const std::optional<QString> answer = co_await std::move(asking);
    if (!self) {
        co_return false;
    }
    if (answer == kForce) {
        QCoro::Task<> force = forceExitWithoutParking();
        co_await std::move(force);
        co_return true;
    }
    if (answer == kNormal) {
        QCoro::Task<> flow = runDisconnectFlow(true);
        co_await std::move(flow);
        co_return true;
    }
    co_return false;
}

// Skips the parking that the normal flow requests: it stops and disables, closes the links,
// forgets the connections and cleans up. One target list is used for these steps, so each covers
// the same arms.
QCoro::Task<> ShellDisconnectFlow::forceExitWithoutParking()
{
    const QPointer<ShellDisconnectFlow> self(this);
    const QList<ConnectedRobotTarget> targets = _service.connectedRobotTargets();
    QCoro::Task<ArmStopOutcome> stopping = _service.stopAndDisableAll(targets);
    const std::exception_ptr failure = (co_await std::move(stopping)).firstFailure;
    if (!self) {
        co_return;
    }
    if (failure) {
        if (auto log = _log()) {
            log->error(QStringLiteral("system.exit"), QStringLiteral("强制退出前无法确认停止失能"), failure);
        }
        if (!_dialogs || !_dialogs->attached()) {
            co_return;
        }
        QCoro::Task<std::optional<QString>> asking = _dialogs->ask(forceExitWarning());
        const std::optional<QString> answer = co_await std::move(asking);
        // Anything but yes leaves here, before the links are closed or the connection state is
        // cleared.
        if (!self || answer != kYes) {
            co_return;
        }
    }
    QCoro::Task<> closing = _service.closeLinks(targets);
    co_await std::move(closing);
    if (!self) {
        co_return;
    }
    // Follows the closing of the links, because clearing first would forget arms whose links are
    // still open.
    _service.clearRobotConnectionState(targets);
    QCoro::Task<> cleanup = performExitCleanupAndClose();
    co_await std::move(cleanup);
}

// Common last stage of the normal and forced exits, in a fixed order: arms, plug-ins, diagnostics,
// window. The window goes last so that a failure can still be shown and retried.
QCoro::Task<> ShellDisconnectFlow::performExitCleanupAndClose()
{
    const QPointer<ShellDisconnectFlow> self(this);
    const QList<ConnectedRobotTarget> targets = _service.connectedRobotTargets();
    // Targets are read and disconnected again, which covers an arm that appeared since the
    // caller's list. An exception from this await leaves the method before plug-ins, diagnostics
    // or window are touched.
    const SharedFuture<> safety = _service.disconnectRobotTargets(targets);
    co_await safety;
    if (!self) {
        co_return;
    }
    if (!targets.isEmpty()) {
        _service.clearRobotConnectionState(targets);
    }
    QCoro::Task<> stoppingPlugins = _stopWorkstationPlugins();
    co_await std::move(stoppingPlugins);
    if (!self) {
        co_return;
    }
    // Repeats only the closing of diagnostics; arms and plug-ins are already dealt with. The loop
    // is left when closing succeeds, or by returning with the window kept.
    while (true) {
        std::exception_ptr failure;
        try {
            QCoro::Task<> closing = GuiDiagnostics::closeCurrentForExit();
            co_await std::move(closing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) {
            co_return;
        }
        if (!failure) {
            break;
        }
        if (auto log = _log()) {
            log->error(QStringLiteral("system.exit"), QStringLiteral("退出资源清理或记录保存失败，已保留窗口"),
                       failure);
        }
        if (!_dialogs || !_dialogs->attached()) {
            co_return;
        }
        QCoro::Task<std::optional<QString>> asking = _dialogs->ask(cleanupFailureDialog());
        const std::optional<QString> answer = co_await std::move(asking);
        if (!self || answer != kYes) {
            co_return;
        }
    }
    // Reached only after the diagnostics closed without error. The close block is lifted before
    // destroy, and windowClosed is emitted even when there is no window manager.
    if (_windowManager) {
        _windowManager->setPreventClose(false);
        _windowManager->destroy();
    }
    emit windowClosed();
}

// No plug-in process may outlive the application: the ones it started stop once the arms are parked, while the
// window (and the log) are still there. The window closes whatever the outcome; a plug-in that survived is named
// in the log by the manager service.
QCoro::Task<> ShellDisconnectFlow::_stopWorkstationPlugins()
{
    // Plug-ins that were never brought up need no shutdown, so the provider is read only if it
    // already exists.
    if (!_container.exists(workstationPluginManagerServiceProvider)) {
        co_return;
    }
    const std::shared_ptr<WorkstationPluginManagerService> plugins =
        _container.read(workstationPluginManagerServiceProvider);
    if (plugins->isDisposed()) {
        co_return;
    }
    _logExit(QStringLiteral("正在结束能力包进程"));
    try {
        QCoro::Task<> disposing = plugins->dispose();
        co_await std::move(disposing);
    } catch (...) {
        if (auto log = _log()) {
            log->error(QStringLiteral("system.exit"), QStringLiteral("退出时未能结束全部能力包进程"),
                       std::current_exception());
        }
    }
}

// Callers test the result before use, so logging is skipped when it is null.
std::shared_ptr<AppLogService> ShellDisconnectFlow::_log() const
{
    return _container.read(appLogServiceProvider);
}

void ShellDisconnectFlow::_logExit(const QString &message) const
{
    if (auto log = _log()) {
        log->info(QStringLiteral("system.exit"), message);
    }
}

} // namespace kestrix
