/*
 * Runs a rename as a chain of coroutines: an address is chosen, a name is asked for, the
 * controller is told, and the local alias is written with a flag saying whether the controller
 * accepted the name. Control returns here after dialogs and network waits, and by then the object
 * may be deleted or disposed. A QPointer to this and mounted() are therefore checked before
 * members are used again or a notice is shown. Progress is recorded as "naming_action" events
 * whose phase tells how far the rename got.
 */
#include "kestrix_gui_core/screens/robot_rename_flow.h"

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/services/robot_display_name_sync_exception.h"
#include "kestrix_gui_core/services/robot_name_providers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <chrono>

namespace kestrix {

namespace {

constexpr std::chrono::milliseconds kNoticeDuration{4000};
const QString kSuccessTone = QStringLiteral("success");
const QString kWarningTone = QStringLiteral("warning");
const QString kErrorTone = QStringLiteral("error");

void recordThroughDiagnostics(const QString &kind, const QVariantMap &data)
{
    // The lambda borrows data by reference, so it is valid only until this function returns.
    GuiDiagnostics::recordIfActive(kind, [&data] { return QVariant(data); });
}

// Serial "A1" gives "discovery.rename.A1", one id per arm.
QString controlIdFor(const QString &serial)
{
    return QStringLiteral("discovery.rename.") + serial;
}

} // namespace

RobotRenameFlow::RobotRenameFlow(Dependencies dependencies, QObject *parent)
    : QObject(parent), _dependencies(std::move(dependencies))
{
    // Calling an empty std::function throws, so the default is filled in here and _recordNaming
    // can call it unchecked.
    if (!_dependencies.record) {
        _dependencies.record = recordThroughDiagnostics;
    }
}

void RobotRenameFlow::_recordNaming(const QString &serial, const QString &phase, const QVariantMap &extra) const
{
    QVariantMap data{{QStringLiteral("control_id"), controlIdFor(serial)},
                     {QStringLiteral("serial"), serial},
                     {QStringLiteral("phase"), phase}};
    // Merging comes last, so a key in extra replaces the same key set above.
    data.insert(extra);
    _dependencies.record(QStringLiteral("naming_action"), data);
}

void RobotRenameFlow::_notify(const QString &message, const QString &tone, std::chrono::milliseconds duration) const
{
    // The QPointer turns null when the notice area is deleted, and the message is then dropped.
    if (_dependencies.messenger) {
        showDiagnosticNotice(*_dependencies.messenger, kNoticeFamily, message, duration, tone);
    }
}

QCoro::Task<void> RobotRenameFlow::renameRobotFromIps(QString displayName, QString hostName, QStringList addresses,
                                                      QString serial)
{
    // The parameters are taken by value because the coroutine outlives the caller's arguments;
    // self tells after a wait whether this object still exists.
    QPointer<RobotRenameFlow> self(this);
    _recordNaming(serial, QStringLiteral("callback"), {{QStringLiteral("address_count"), addresses.size()}});
    // An empty list ends the rename before a dialog opens, with the "callback" event already
    // recorded with a count of 0.
    if (addresses.isEmpty()) {
        _notify(kNoAddressText, QString(), kNoticeDuration);
        co_return;
    }
    QCoro::Task<std::optional<QString>> selecting = selectIpForRename(hostName, addresses, serial);
    const std::optional<QString> address = co_await std::move(selecting);
    // This check precedes _recordNaming, which reads _dependencies. A disposed object that still
    // exists records its phase but goes no further.
    if (!self) {
        co_return;
    }
    _recordNaming(serial, address ? QStringLiteral("dialog_requested") : QStringLiteral("address_cancelled"));
    if (address && mounted()) {
        QCoro::Task<void> renaming = renameRobot(displayName, *address, serial);
        co_await std::move(renaming);
    }
}

QCoro::Task<std::optional<QString>> RobotRenameFlow::selectIpForRename(QString hostName, QStringList addresses,
                                                                       QString serial)
{
    // The question names the controller by host name, or by the arm's serial when the host name is
    // empty.
    const QString subject =
        hostName.isEmpty() ? QStringLiteral("机械臂 ") + serial : QStringLiteral("设备 ") + hostName;
    const QString message =
        QStringLiteral("检测到") + subject + QStringLiteral("对外广播了多个地址，请选择要用于同步名称的 IP。");
    QCoro::Task<std::optional<QString>> choice = selectIpForAction(
        std::move(addresses), message, QStringLiteral("选择命名 IP"), _dependencies.presentAddressDialog);
    co_return co_await std::move(choice);
}

QCoro::Task<void> RobotRenameFlow::renameRobot(QString displayName, QString address, QString serial)
{
    QPointer<RobotRenameFlow> self(this);
    // A display name equal to the serial is not offered as a starting name: "A1" for serial "A1"
    // becomes empty, while "Left" stays "Left".
    const QString initialName = displayName == serial ? QString() : displayName;
    QCoro::Task<std::optional<QString>> asking =
        showRobotAliasDialog(initialName, displayName, serial, _dependencies.presentNameDialog);
    const std::optional<QString> name = co_await std::move(asking);
    if (!self) {
        co_return;
    }
    // The phase is recorded before the mounted() test, so a name submitted after disposal is
    // logged but not sent.
    _recordNaming(serial, name ? QStringLiteral("submitted") : QStringLiteral("dialog_cancelled"));
    if (!name || !mounted()) {
        co_return;
    }
    // The notice area of the page as it is now; a rename outliving the page shows nothing.
    const QPointer<SnackBarMessenger> messenger = _dependencies.messenger;
    // The service is held by value in the coroutine frame, so it stays usable if this object is
    // deleted during the call.
    const RobotDisplayNameSyncService sync = _dependencies.container->read(robotDisplayNameSyncServiceProvider);
    std::optional<RobotDisplayNameSyncResult> acknowledged;
    std::optional<RobotDisplayNameSyncException> refusal;
    // The refusal is copied out because co_await is not allowed inside a catch handler and one
    // refusal still has to await a local save. Past this block exactly one of the two optionals is
    // set, since other exceptions leave the coroutine.
    try {
        QCoro::Task<RobotDisplayNameSyncResult> storing = sync.setDisplayName(*name, address, serial);
        acknowledged = co_await std::move(storing);
    } catch (const RobotDisplayNameSyncException &failure) {
        refusal = failure;
    }
    // Deletion during the call ends the rename without a local save; disposal alone does not, as
    // mounted() is tested after saving.
    if (!self) {
        co_return;
    }
    if (acknowledged) {
        // The name returned by the controller is saved, not the one typed, so the alias follows
        // what was accepted.
        QCoro::Task<bool> persisting = persistRobotAlias(acknowledged->displayName, serial, true);
        const bool stored = co_await std::move(persisting);
        // A failed save has already been reported by persistRobotAlias, so it ends here without a
        // second notice.
        if (!self || !stored || !mounted() || !messenger) {
            co_return;
        }
        showDiagnosticNotice(*messenger, kNoticeFamily,
                             acknowledged->isCleared() ? QStringLiteral("已恢复默认名称")
                                                       : QStringLiteral("已保存机械臂名称"),
                             kNoticeDuration, kSuccessTone);
        co_return;
    }
    // For this reason the typed name is kept locally, with remoteAcknowledged left false.
    if (refusal->reason() == QStringLiteral("unsupported_feature")) {
        QCoro::Task<bool> persisting = persistRobotAlias(*name, serial);
        const bool stored = co_await std::move(persisting);
        if (!self || !stored || !mounted() || !messenger) {
            co_return;
        }
        // The typed name is trimmed for this test, so "  " counts as going back to the default
        // name.
        showDiagnosticNotice(*messenger, kNoticeFamily,
                             name->trimmed().isEmpty() ? QStringLiteral("已恢复默认名称；当前设备升级后可跨平台同步")
                                                       : QStringLiteral("当前设备暂未升级同步命名，已保存在当前电脑"),
                             kNoticeDuration, kWarningTone);
        co_return;
    }
    // Other refusals leave the local alias untouched and show the exception's own message.
    if (mounted() && messenger) {
        showDiagnosticNotice(*messenger, kNoticeFamily, refusal->message(), kNoticeDuration, kErrorTone);
    }
}

QCoro::Task<bool> RobotRenameFlow::persistRobotAlias(QString name, QString serial, bool remoteAcknowledged)
{
    QPointer<RobotRenameFlow> self(this);
    RobotAliasesNotifier &aliases = _dependencies.container->notifier(robotAliasesProvider);
    std::optional<QString> failureText;
    // Failures derived from std::exception become a false result; only their text is kept for the
    // notice.
    try {
        QCoro::Task<void> renaming = aliases.renameRobot(name, remoteAcknowledged, serial);
        co_await std::move(renaming);
    } catch (const std::exception &failure) {
        failureText = displayErrorText(failure);
    }
    // Success is returned without looking at self, so callers check for deletion themselves.
    if (!failureText) {
        co_return true;
    }
    if (self && mounted()) {
        // The prefix tells the operator whether the controller already has the new name although
        // the local save failed.
        const QString prefix = remoteAcknowledged ? QStringLiteral("设备名称已更新，本地名称记录保存失败：")
                                                  : QStringLiteral("本地名称记录读取或保存失败：");
        _notify(prefix + *failureText, kErrorTone, kNoticeDuration);
    }
    co_return false;
}

} // namespace kestrix
