/*
 * Takes a listed controller through a complete firmware update as one coroutine per run. The start
 * function does its checks synchronously, copies what the run needs into a shared Run and marks
 * the controller's key as running; the run then works through its stages in order, and a thrown
 * exception at any stage skips the rest. One wrapper around the stages shows the failure, deletes
 * the downloaded package and clears the running mark. After disposal a run continues, but its page
 * updates become no-ops and an open confirmation is answered with no.
 */
#include "kestrix_gui_core/screens/firmware_upgrade_flow.h"

#include "kestrix_gui_core/models/device_updater_migration_required.h"
#include "kestrix_gui_core/models/firmware_ota_exception.h"
#include "kestrix_gui_core/models/operation_preflight_blocker.h"
#include "kestrix_gui_core/models/ota_version.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/discovery_list_builder.h"
#include "kestrix_gui_core/screens/firmware_result_dialog_state.h"
#include "kestrix_gui_core/screens/firmware_upgrade_confirm_dialog_state.h"
#include "kestrix_gui_core/screens/firmware_upgrade_progress_dialog_state.h"
#include "kestrix_gui_core/screens/mdns_service_readers.h"
#include "kestrix_gui_core/services/firmware_ota_service.h"
#include "kestrix_gui_core/services/legacy_firmware_maintenance_service.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/widgets/operation_preflight_dialog_state.h"

#include <QFile>

#include <QCoroTimer>

namespace kestrix {

using namespace mdns_service_readers;

namespace {

const QString kIdentityMismatchText = QStringLiteral("设备身份或板型校验失败，请检查配置");
const QString kMinimumMigratedBootstrap = QStringLiteral("2.0.0");

[[noreturn]] void fail(const QString &message)
{
    throw FirmwareOtaException(message);
}

QString stateLabel(const QString &state)
{
    return DiscoveryListBuilder::formatOtaStateLabel(state, true);
}

// The version a migration must have left behind on the device: the release itself, on the same controller, with
// an updater of protocol 2 at least "2.0.0".
bool migrationVerified(const DeviceOtaInfo &info, const FirmwareOtaManifest &manifest, const QString &controllerId)
{
    // The second argument of isRemoteNewer is the candidate, so the negation means "2.0.0" is not
    // newer than the device's updater: 2.0.0 and 2.1.0 pass, 1.9.0 does not.
    return info.swVersion() == manifest.targetVersion() && info.controllerId() == controllerId &&
           !FirmwareOtaService::isRemoteNewer(info.bootstrapVersion(), kMinimumMigratedBootstrap);
}

} // namespace

// One update run. It keeps what it needs of the page by value, so that it can finish after the page is gone, and
// reaches the page only through `flow` while the page is still shown.
struct FirmwareUpgradeFlow::Run {
    // Becomes null by itself when the flow is destroyed, which lets a run that is still suspended
    // notice it.
    QPointer<FirmwareUpgradeFlow> flow;
    int id = 0;
    std::shared_ptr<FirmwareOtaService> service;
    Maintenance maintenance;
    LegacyMaintenance legacyMaintenance;
    Timings timings;
    Clock *clock = nullptr;

    MdnsService record;
    QString key;
    QString host;
    int port = kDefaultOtaHttpPort;
    QString recordControllerId;
    FirmwareUpgradeProgress progress;
    bool progressShown = false;
    // Set once the download has finished and kept here rather than in upgrade(), so that execute()
    // can delete the file however the run ends.
    std::optional<QString> packagePath;

    // Ask again after every co_await instead of keeping the pointer, because the page can be
    // disposed or destroyed while the run is suspended.
    FirmwareUpgradeFlow *page() const { return flow && !flow->_disposed ? flow.data() : nullptr; }

    void showProgress(FirmwareUpgradeProgress value)
    {
        // The value is stored even without a page, since later stages and the fraction reporter
        // build on it.
        progress = std::move(value);
        if (FirmwareUpgradeFlow *shown = page()) {
            // The first call opens the dialog under this run's id and later ones update it, so a
            // run that ends before its first stage never opens one.
            if (!progressShown) {
                progressShown = true;
                shown->_dependencies.progressDialog->show(id, progress);
            } else {
                shown->_dependencies.progressDialog->update(id, progress);
            }
        }
    }
    void stage(const QString &message, std::optional<double> fraction = std::nullopt, bool clear = false)
    {
        showProgress(progress.copyWith(message, fraction, clear));
    }
    // Redraws when the fraction moved by a tenth of a percent or reached the end: a package arrives in many
    // thousands of chunks, far more than a bar can show.
    FirmwareOtaService::ProgressCallback fractionReporter(const QString &message)
    {
        // The callback holds a plain pointer to the Run, so it must not be called after the run
        // has ended; execute() keeps the Run alive while a transfer is awaited.
        return [this, message](double fraction) {
            // A missing fraction counts as -1, so the first report is drawn even at 0.0. With
            // 0.500 shown, 0.5004 is skipped and 0.502 is drawn.
            const double shown = progress.progress.value_or(-1.0);
            if (progress.message != message || fraction >= 1.0 || fraction - shown >= 0.001) {
                stage(message, fraction);
            }
        };
    }
    void closeProgress()
    {
        if (FirmwareUpgradeFlow *shown = page(); shown && progressShown) {
            shown->_dependencies.progressDialog->close(id);
        }
    }
    void notice(const QString &message, const QString &tone)
    {
        if (FirmwareUpgradeFlow *shown = page()) {
            showDiagnosticNotice(*shown->_dependencies.messenger, kNoticeFamily, message,
                                 std::chrono::milliseconds(4000), tone);
        }
    }
    void refreshDiscovery()
    {
        if (FirmwareUpgradeFlow *shown = page(); shown && shown->_dependencies.refreshDiscovery) {
            shown->_dependencies.refreshDiscovery();
        }
    }

    void _showFirmwareResultDialog(const DeviceOtaStatus &status)
    {
        if (FirmwareUpgradeFlow *shown = page()) {
            shown->_dependencies.resultDialog->showResult(status);
        }
    }

    QCoro::Task<bool> confirm(const FirmwareOtaManifest &manifest, const QString &installed, bool migration);
    QCoro::Task<DeviceOtaStatus> pollUntilFinal();
    QCoro::Task<> upgrade();
    static QCoro::Task<> execute(std::shared_ptr<Run> run);
};

QCoro::Task<bool> FirmwareUpgradeFlow::Run::confirm(const FirmwareOtaManifest &manifest, const QString &installed,
                                                    bool migration)
{
    FirmwareUpgradeFlow *shown = page();
    // Without a page or a way to ask there is no consent, so the run ends here as if the operator
    // had cancelled.
    if (!shown || !shown->_dependencies.presentConfirmation) {
        co_return false;
    }
    // The page owns the question: it dies with the page, which answers it with "no".
    auto *dialog = new FirmwareUpgradeConfirmDialogState(installed, manifest.targetVersion(), migration,
                                                         manifest.size(), manifest.releaseNotes(), shown);
    // Waiting begins before the dialog is presented, and the task holds the shared answer, so the
    // view may release the dialog without disturbing the wait.
    QCoro::Task<bool> answer = dialog->result();
    shown->_dependencies.presentConfirmation(dialog);
    co_return co_await std::move(answer);
}

QCoro::Task<DeviceOtaStatus> FirmwareUpgradeFlow::Run::pollUntilFinal()
{
    // Monotonic time keeps the limit independent of changes to the wall clock. It counts from the
    // start of polling, not from the start of the run.
    const qint64 started = clock->monotonicMicros();
    const auto waited = [this, started] { return std::chrono::microseconds(clock->monotonicMicros() - started); };
    int failedQueries = 0;
    std::optional<QString> lastState;
    for (;;) {
        // Sleeping comes first, so the device gets one poll interval after apply before it is
        // first asked.
        co_await QCoro::sleepFor(timings.pollInterval);
        // Tested before each query and regardless of its outcome, so a device that keeps answering
        // with a state that is not final cannot hold the run forever. A query already under way is
        // not cut short by it.
        if (waited() > timings.applyWaitLimit) {
            refreshDiscovery();
            fail(QStringLiteral("等待设备完成升级超时，最后上报的状态：") +
                 (lastState ? stateLabel(*lastState) : QStringLiteral("未知")));
        }
        std::optional<DeviceOtaStatus> status;
        try {
            QCoro::Task<DeviceOtaStatus> querying = service->fetchStatus(host, port);
            status = co_await std::move(querying);
        } catch (...) {
            // A rebooting device refuses, times out or answers garbage for a while.
        }
        if (!status) {
            stage(QStringLiteral("等待设备重启并重新上线..."));
            // Only failures in a row count. With the default limit of 20 the 21st fails the run,
            // which at a two second interval is at least 42 seconds of silence plus the time the
            // queries take.
            if (++failedQueries > timings.maxFailedPolls) {
                fail(QStringLiteral("等待设备重启超时"));
            }
            continue;
        }
        // One readable answer starts the count anew, so scattered failures during a reboot do not
        // add up.
        failedQueries = 0;
        lastState = status->state();
        stage(QStringLiteral("设备状态：") + stateLabel(status->state()));
        if (status->isFinal()) {
            co_return *status;
        }
    }
}

QCoro::Task<> FirmwareUpgradeFlow::Run::upgrade()
{
    bool migration = false;
    std::optional<DeviceOtaInfo> info;
    std::optional<LegacyDeviceOtaInfo> legacy;
    // The exception for an old updater selects the migration path and brings the device data with
    // it. After this block exactly one of info and legacy is set, the one that matches the
    // migration flag; any other exception ends the run.
    try {
        QCoro::Task<DeviceOtaInfo> reading = service->fetchDeviceInfo(host, port);
        info = co_await std::move(reading);
    } catch (const DeviceUpdaterMigrationRequired &required) {
        migration = true;
        legacy = required.info();
    }
    // The chosen controller must be the one that answers on this address, before anything on it changes.
    const std::optional<QString> deviceControllerId = migration ? legacy->controllerId() : info->controllerId();
    // Compared only when both sides name a controller. If the device reports no id or the record
    // carries none, the run goes on without this check.
    if (deviceControllerId && !recordControllerId.isEmpty() && *deviceControllerId != recordControllerId) {
        fail(kIdentityMismatchText);
    }
    const QString platform = migration ? legacy->targetPlatform() : info->targetPlatform();
    const QString installed = migration ? legacy->swVersion() : info->swVersion();

    QCoro::Task<FirmwareOtaManifest> fetching = service->fetchManifest(migration, platform);
    const FirmwareOtaManifest manifest = co_await std::move(fetching);
    // An equal or older release ends the run here, before maintenance has touched the device:
    // installed 1.4.0 against a target of 1.4.0 only shows the notice.
    if (!FirmwareOtaService::isRemoteNewer(installed, manifest.targetVersion())) {
        notice(QStringLiteral("当前已是最新版本：") + installed, QStringLiteral("success"));
        co_return;
    }
    QCoro::Task<bool> asking = confirm(manifest, installed, migration);
    if (!co_await std::move(asking)) {
        co_return;
    }

    showProgress({FirmwareUpgradeProgress::kTitle, QStringLiteral("正在校验设备状态..."), std::nullopt});
    stage(QStringLiteral("正在停止控制服务..."));
    // The identity the device must still have after a migration. The legacy handshake returns it
    // and replaces this initial value, because the record may carry no id.
    QString confirmedControllerId = recordControllerId;
    if (migration) {
        // The id reported by the device takes precedence, then the one from the record; with
        // neither, the handshake receives no id at all.
        const std::optional<QString> legacyId =
            legacy->controllerId()
                ? legacy->controllerId()
                : (recordControllerId.isEmpty() ? std::nullopt : std::optional<QString>(recordControllerId));
        QCoro::Task<QString> preparing = legacyMaintenance(legacyId, host);
        confirmedControllerId = co_await std::move(preparing);
    } else {
        QCoro::Task<> preparing = maintenance(recordControllerId, host);
        co_await std::move(preparing);
    }

    stage(QStringLiteral("正在执行升级前检查..."));
    // Runs before the download, so a device that fails it costs no transfer.
    QCoro::Task<> checking = service->preflight(host, manifest, port);
    co_await std::move(checking);

    stage(QStringLiteral("正在下载升级包..."), 0.0);
    QCoro::Task<QString> downloading =
        service->downloadPackage(manifest, fractionReporter(QStringLiteral("正在下载升级包...")));
    packagePath = co_await std::move(downloading);

    stage(QStringLiteral("正在校验升级包..."));
    // The package is checked before the upload, so a file that fails the check never reaches the
    // device.
    QCoro::Task<> verifying = service->verifyPackage(manifest, *packagePath);
    co_await std::move(verifying);

    stage(QStringLiteral("正在上传到终端设备..."), 0.0);
    QCoro::Task<> uploading = service->uploadPackage(
        host, manifest, fractionReporter(QStringLiteral("正在上传到终端设备...")), *packagePath, port);
    co_await std::move(uploading);

    stage(migration ? QStringLiteral("设备正在备份配置、迁移升级程序并安装新版本...")
                    : QStringLiteral("正在应用新版本并等待设备重启..."),
          std::nullopt, true);
    QCoro::Task<> applying = service->apply(host, manifest, port);
    co_await std::move(applying);
    // The end of the apply call does not settle the outcome; that comes from the final state the
    // device reports while it is polled.
    QCoro::Task<DeviceOtaStatus> polling = pollUntilFinal();
    const DeviceOtaStatus finalStatus = co_await std::move(polling);

    // Only a migration reported as successful needs this second look. Other final states, such as
    // a rollback, go straight to the result dialog.
    if (migration && finalStatus.state() == QLatin1String("success")) {
        stage(QStringLiteral("正在验证迁移后的设备身份和升级程序..."));
        std::optional<DeviceOtaInfo> migrated;
        // A device that still asks for migration leaves the value empty and fails the test below,
        // while other exceptions go on to execute() with their own message.
        try {
            QCoro::Task<DeviceOtaInfo> rereading = service->fetchDeviceInfo(host, port);
            migrated = co_await std::move(rereading);
        } catch (const DeviceUpdaterMigrationRequired &) {
        }
        if (!migrated || !migrationVerified(*migrated, manifest, confirmedControllerId)) {
            fail(QStringLiteral("迁移后的设备身份或升级程序校验未通过"));
        }
    }

    // The progress dialog is closed before the result opens, so that the two do not overlap.
    closeProgress();
    refreshDiscovery();
    _showFirmwareResultDialog(finalStatus);
}

// The shared pointer parameter lives in the coroutine frame and keeps the Run, and through it the
// update client, alive until the cleanup below is done.
QCoro::Task<> FirmwareUpgradeFlow::Run::execute(std::shared_ptr<Run> run)
{
    try {
        QCoro::Task<> upgrading = run->upgrade();
        co_await std::move(upgrading);
    } catch (const std::exception &error) {
        run->closeProgress();
        if (FirmwareUpgradeFlow *shown = run->page()) {
            shown->_dependencies.resultDialog->showFailure(displayErrorText(error));
        }
    }
    // Reached after success, a declined question and a reported failure alike, and it needs no
    // page. The path is empty if the run ended before the download finished.
    if (run->packagePath && QFile::exists(*run->packagePath)) {
        QFile::remove(*run->packagePath);
    }
    if (FirmwareUpgradeFlow *shown = run->page()) {
        // Clearing the key comes last, so the same controller can be started again only after the
        // old package has been dealt with.
        shown->_setRunning(run->key, false);
    }
}

FirmwareUpgradeFlow::FirmwareUpgradeFlow(Dependencies dependencies, QObject *parent)
    : QObject(parent), _dependencies(std::move(dependencies))
{
    // Only empty dependencies are filled in, so a caller can replace either handshake or the clock
    // separately.
    if (!_dependencies.maintenance) {
        _dependencies.maintenance = [](QString controllerId, QString host) {
            return prepareFirmwareMaintenance(std::move(controllerId), std::move(host));
        };
    }
    if (!_dependencies.legacyMaintenance) {
        _dependencies.legacyMaintenance = prepareLegacyFirmwareMaintenance;
    }
    if (!_dependencies.clock) {
        _dependencies.clock = &Clock::system();
    }
}

FirmwareUpgradeFlow::~FirmwareUpgradeFlow()
{
    dispose();
}

void FirmwareUpgradeFlow::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the questions are dismissed, so that a run woken by the answer already finds no
    // page and does not touch its dialogs.
    _disposed = true;
    for (FirmwareUpgradeConfirmDialogState *question : findChildren<FirmwareUpgradeConfirmDialogState *>()) {
        question->dismiss();
    }
    // Runs still going hold their own reference; the client closes with the last of them.
    _dependencies.service.reset();
}

bool FirmwareUpgradeFlow::_hasActiveRobotConnection(ProviderContainer &container)
{
    // Any one of these signs is enough: a single entry among the connected arms blocks the update
    // even if no robot is selected.
    return container.read(connectionStatusProvider) == QStringLiteral("已连接") ||
           container.read(selectedRobotProvider).has_value() || container.read(communicatorProvider) != nullptr ||
           !container.read(connectedArmsProvider).isEmpty() || !container.read(communicatorBySlotProvider).isEmpty();
}

int FirmwareUpgradeFlow::_getOtaHttpPort(const MdnsService &record)
{
    return getServiceOtaHttpPort(record);
}

// Returns true once it has told the operator why the update cannot start. Only the first obstacle
// is reported, in the order connection, update support, address.
bool FirmwareUpgradeFlow::_blockedByNotices(const MdnsService &record)
{
    std::optional<OperationPreflightBlocker> blocker;
    if (_hasActiveRobotConnection(*_dependencies.container)) {
        blocker = OperationPreflightBlocker{
            QStringLiteral("暂时不能开始固件升级"), QStringLiteral("当前 GUI 仍与机械臂保持连接。"),
            QStringLiteral("建议先安全断开连接，再执行固件升级。"), OperationPreflightAction::disconnectRobot};
    } else if (!isServiceOtaCapable(record)) {
        blocker = OperationPreflightBlocker{
            QStringLiteral("当前设备不支持固件升级"), QStringLiteral("检测到该终端尚未启用 OTA 基座。"),
            QStringLiteral("请先手动安装支持 OTA 的控制栈版本，再重试升级。"), std::nullopt};
    }
    if (blocker) {
        _dependencies.preflight->show(*_dependencies.container, *blocker);
        return true;
    }
    // The caller dereferences the primary address without a test of its own, so a false result
    // must guarantee that there is one.
    if (!getPrimaryIpFromService(record)) {
        showDiagnosticNotice(*_dependencies.messenger, kNoticeFamily,
                             QStringLiteral("设备没有可用 IP，请等待网络就绪或手动输入 IP"),
                             std::chrono::milliseconds(4000), QStringLiteral("warning"));
        return true;
    }
    return false;
}

void FirmwareUpgradeFlow::_setRunning(const QString &key, bool running)
{
    // Compared with the set before it changes, so the signal is emitted only when the key was
    // really added or removed.
    const bool changed = running ? !_running.contains(key) : _running.contains(key);
    if (running) {
        _running.insert(key);
    } else {
        _running.remove(key);
    }
    if (changed) {
        emit runningChanged();
    }
}

void FirmwareUpgradeFlow::start(const MdnsService &record)
{
    startGuarded(_startFirmwareUpgrade(record));
}

// Not a coroutine itself: the checks and the running mark are done before it returns, and only the
// task from execute() is asynchronous.
QCoro::Task<> FirmwareUpgradeFlow::_startFirmwareUpgrade(MdnsService record)
{
    // The notice check stands last because it can open dialogs; a disposed flow or a second start
    // for a running controller is ignored silently. Controllers with different keys may run side
    // by side.
    if (_disposed || !_dependencies.service || _running.contains(getServiceKey(record)) || _blockedByNotices(record)) {
        return []() -> QCoro::Task<> { co_return; }();
    }
    auto run = std::make_shared<Run>();
    run->flow = this;
    run->id = _nextRunId++;
    run->service = _dependencies.service;
    run->maintenance = _dependencies.maintenance;
    run->legacyMaintenance = _dependencies.legacyMaintenance;
    run->timings = _dependencies.timings;
    run->clock = _dependencies.clock;
    run->key = getServiceKey(record);
    run->host = *getPrimaryIpFromService(record);
    run->port = _getOtaHttpPort(record);
    run->recordControllerId = controllerIdOf(record).value_or(QString());
    // Moved only after the key, address, port and id have been read from it.
    run->record = std::move(record);
    // Marked before the run begins, so that another start for this controller is refused from its
    // first step on.
    _setRunning(run->key, true);
    return Run::execute(std::move(run));
}

} // namespace kestrix
