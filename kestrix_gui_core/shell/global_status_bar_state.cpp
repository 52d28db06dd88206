/*
 * Gathers robot, link, latency, speed and camera readings into lists of plain maps that the status
 * bar draws, and turns taps on them into dialogs or a change of arm. Provider changes, the shell's
 * tab selection, a new window width and a periodic camera check all end in the same rebuild, which
 * replaces the stored lists and signals only when the result differs. The live arm connection
 * takes precedence over the selected-robot record wherever serial, address or details are looked
 * up. The container has to be set before the providers are followed, and dialogs need a shell.
 */
#include "kestrix_gui_core/shell/global_status_bar_state.h"

#include "kestrix_gui_core/models/initial_pose_positions.h"
#include "kestrix_gui_core/models/robot_display_name.h"
#include "kestrix_gui_core/providers/camera_preview_providers.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_latency_provider.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/robot_name_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/widgets/motor_tuning_admin_dialog_state.h"
#include "kestrix_gui_core/shell/shell_dialog_presenter.h"

namespace kestrix {

namespace {

QString nonEmpty(const QString &value, const QString &fallback)
{
    return value.isEmpty() ? fallback : value;
}

} // namespace

GlobalStatusBarState::GlobalStatusBarState(QObject *parent) : QObject(parent)
{
    // Without a current scope the container stays null and no provider is followed, which is why
    // the shell setter and the arm count test it.
    if (auto *scope = ProviderScope::current()) {
        _container = &scope->container();
        _follow();
    }
}

GlobalStatusBarState::GlobalStatusBarState(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(&container)
{
    _follow();
}

// The clock is stored before _follow() runs, because the first rebuild already asks it for the
// time and may start the freeze timer. Container and clock are kept as plain pointers, so both
// must outlive this object.
GlobalStatusBarState::GlobalStatusBarState(ProviderContainer &container, Clock &clock, QObject *parent)
    : QObject(parent), _container(&container), _clock(&clock)
{
    _follow();
}

GlobalStatusBarState::~GlobalStatusBarState() = default;

void GlobalStatusBarState::setShell(ControlAppShellState *shell)
{
    // Setting the same shell again ends here, so its selection signal is not handled twice and no
    // needless signal goes out.
    if (shell == _shell) {
        return;
    }
    // The former shell may live on; without this its tab changes would still rebuild the bar. On
    // the first call the handle is empty and the disconnect does nothing.
    disconnect(_shellSelection);
    _shell = shell;
    if (shell) {
        // The camera chip tells whether the picture is on the camera page.
        _shellSelection = connect(shell, &ControlAppShellState::selectionChanged, this, [this] {
            if (_container) {
                _rebuild();
            }
        });
    }
    // The chips are renewed before shellChanged goes out, so a handler of that signal already
    // reads the camera chip for the new shell's tab.
    if (_container) {
        _rebuild();
    }
    emit shellChanged();
}

void GlobalStatusBarState::setWindowWidth(double width)
{
    if (width == _windowWidth) {
        return;
    }
    _windowWidth = width;
    // The width enters the chips only as the device chip's maxWidth. When that limit moves, the
    // rebuild emits `changed` itself; when it stays the same, the signal is still owed here
    // because windowWidth notifies through it too. Either way one width change gives one signal.
    if (!_rebuild()) {
        emit changed();
    }
}

// Each provider whose value _rebuild() reads, directly or through its helpers, has to be listened
// to here, or its part of the bar would stay stale until something else changes. Call it once,
// from a constructor: a second call would add a second set of subscriptions.
void GlobalStatusBarState::_follow()
{
    auto rebuild = [this](const auto &) { _rebuild(); };
    _subscriptions.push_back(_container->listen(activeArmConnectionProvider, rebuild));
    _subscriptions.push_back(_container->listen(selectedRobotProvider, rebuild));
    _subscriptions.push_back(_container->listen(connectedArmsProvider, rebuild));
    _subscriptions.push_back(_container->listen(connectedArmInstancesProvider, rebuild));
    _subscriptions.push_back(_container->listen(activeArmIdProvider, rebuild));
    _subscriptions.push_back(_container->listen(activeArmSlotProvider, rebuild));
    _subscriptions.push_back(_container->listen(activeArmConnectionStatusProvider, rebuild));
    _subscriptions.push_back(_container->listen(activeStateHzProvider, rebuild));
    _subscriptions.push_back(_container->listen(speedModeProvider, rebuild));
    _subscriptions.push_back(_container->listen(robotLatencyEntriesProvider, rebuild));
    _subscriptions.push_back(_container->listen(activeCommunicatorProvider, rebuild));
    _subscriptions.push_back(_container->listen(acknowledgedRobotNamesProvider, rebuild));
    _subscriptions.push_back(_container->listen(robotAliasesProvider, rebuild));
    _subscriptions.push_back(_container->listen(robotDeviceConfigsProvider, rebuild));
    _subscriptions.push_back(_container->listen(cameraPreviewControllerProvider, rebuild));
    _subscriptions.push_back(_container->listen(cameraPreviewOverlayProvider, rebuild));
    // Listening alone is not relied on for a first value; this call fills the chips before any
    // provider changes.
    _rebuild();
}

// Gives one record to read several fields from: the live connection converted to the record's
// form, else the selected robot, else nothing when neither exists.
std::optional<OrderedTextMap> GlobalStatusBarState::_record() const
{
    if (const std::optional<ArmConnection> connection = _container->read(activeArmConnectionProvider)) {
        return connection->toSelectedRobotMap();
    }
    return _container->read(selectedRobotProvider);
}

// An empty text means that no serial is known. The device chip, developer mode and the
// administrator tools all take it as having no arm to act on.
QString GlobalStatusBarState::serial() const
{
    if (const std::optional<ArmConnection> connection = _container->read(activeArmConnectionProvider)) {
        return connection->serial();
    }
    const std::optional<OrderedTextMap> selected = _container->read(selectedRobotProvider);
    return selected ? selected->value(QStringLiteral("serial")) : QString();
}

std::optional<QString> GlobalStatusBarState::controllerAddress() const
{
    // The record is asked only when there is no connection at all: a connection with an empty ip
    // does not fall back to it. An empty address becomes nullopt, so callers need only test for
    // presence.
    QString address;
    if (const std::optional<ArmConnection> connection = _container->read(activeArmConnectionProvider)) {
        address = connection->ip();
    } else if (const std::optional<OrderedTextMap> selected = _container->read(selectedRobotProvider)) {
        address = selected->value(QStringLiteral("ip"));
    }
    return address.isEmpty() ? std::nullopt : std::optional<QString>(address);
}

// Tries the connection's own name first, then a fixed placeholder if there is no serial, and only
// then resolves a name from acknowledged names, aliases and the record.
QString GlobalStatusBarState::displayName() const
{
    const std::optional<ArmConnection> connection = _container->read(activeArmConnectionProvider);
    if (connection && !connection->displayName().isEmpty()) {
        return connection->displayName();
    }
    const QString number = serial();
    if (number.isEmpty()) {
        return QStringLiteral("当前设备");
    }
    const std::optional<OrderedTextMap> selected = _container->read(selectedRobotProvider);
    // Stays nullopt when the record lacks the key, which keeps a missing remote name apart from
    // one that is present but empty.
    std::optional<QString> remote;
    if (selected && selected->contains(QStringLiteral("remote_display_name"))) {
        remote = selected->value(QStringLiteral("remote_display_name"));
    }
    return resolveRobotDisplayName(_container->read(acknowledgedRobotNamesProvider),
                                   _container->read(robotAliasesProvider), remote, number);
}

bool GlobalStatusBarState::developerMode() const
{
    const QString number = serial();
    if (number.isEmpty()) {
        return false;
    }
    const auto configs = _container->read(robotDeviceConfigsProvider);
    // The contains test makes a serial without stored settings count as off, whatever a
    // default-made DeviceConfig would answer.
    return configs.contains(number) && configs.value(number).developerMode();
}

int GlobalStatusBarState::connectedArmCount() const
{
    if (!_container) {
        return 0;
    }
    // Filled slots decide first: two slots give 2, and the disconnect button then speaks of all
    // arms. With no slot filled, a selected robot still counts as one arm, so the result is 1, or
    // 0 when there is none.
    const qsizetype bySlot = _container->read(connectedArmsProvider).size();
    if (bySlot > 0) {
        return int(bySlot);
    }
    return _container->read(selectedRobotProvider) ? 1 : 0;
}

// The key names either the tap area or the value text, never both. With keyOnTapArea set and the
// chip not tappable, as for the network chip without an address, both key entries are empty. A
// maxWidth of 0 is given to each chip other than the device chip.
QVariantMap GlobalStatusBarState::_chip(const QString &id, const QString &label, const ShellSummary &summary,
                                        const QString &icon, bool tappable, const QString &key, bool keyOnTapArea) const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("label"), label},
            {QStringLiteral("value"), summary.level},
            {QStringLiteral("color"), summary.color},
            {QStringLiteral("icon"), icon},
            {QStringLiteral("tappable"), tappable},
            {QStringLiteral("tapKey"), tappable && keyOnTapArea ? key : QString()},
            {QStringLiteral("valueKey"), keyOnTapArea ? QString() : key},
            {QStringLiteral("maxWidth"), id == u"device" ? deviceValueMaxWidth(_windowWidth) : 0.0}};
}

bool GlobalStatusBarState::_cameraAvailable() const
{
    // All conditions must hold: an arm counted as connected, a selected record, a mode other than
    // "disconnected" and a camera id. The id alone is not enough, since a record can name a camera
    // that is switched to disconnected.
    const std::optional<OrderedTextMap> selected = _container->read(selectedRobotProvider);
    return connectedArmCount() > 0 && selected &&
           selected->value(QStringLiteral("camera_connection_mode")) != u"disconnected" &&
           !selected->value(QStringLiteral("camera_id")).isEmpty();
}

CameraPreviewInputs GlobalStatusBarState::cameraInputs() const
{
    CameraPreviewInputs inputs;
    inputs.cameraAvailable = _cameraAvailable();
    inputs.now = _clock->now();
    if (!inputs.cameraAvailable) {
        return inputs;
    }
    // The preview states are read only while the camera is available.
    const CameraPreviewViewState preview = _container->read(cameraPreviewControllerProvider);
    const CameraPreviewOverlayState floating = _container->read(cameraPreviewOverlayProvider);
    inputs.paused = preview.paused;
    inputs.starting = preview.starting;
    inputs.hasPicture = preview.hasFrame();
    inputs.pictureArrivedAt = preview.lastFrameReceivedAt;
    inputs.statusText = preview.statusMessage;
    inputs.requestInFlight = preview.requestInFlight;
    inputs.floatingEnabled = floating.enabled;
    inputs.floatingHasCamera = floating.cameraAvailable;
    // Without a shell, or after it was destroyed and the QPointer became null, the camera page
    // counts as not selected.
    inputs.cameraTabSelected = _shell && _shell->currentTab() == u"camera";
    return inputs;
}

// Runs the periodic check only while a picture can grow old: one has arrived, and the preview is
// neither paused nor starting. A timer that already runs is left alone, because restarting it on
// each rebuild would push the next check back, and frequent provider changes could keep it from
// firing.
void GlobalStatusBarState::_watchForFreeze(const CameraPreviewInputs &camera)
{
    const bool live =
        camera.cameraAvailable && camera.hasPicture && camera.pictureArrivedAt && !camera.paused && !camera.starting;
    if (!live) {
        _freezeWatch.reset();
    } else if (!_freezeWatch) {
        _freezeWatch = _clock->startPeriodic(kFreezeCheckInterval, [this] { _onFreezeCheck(); });
    }
}

// Time passing changes no provider, so the camera summary is worked out again with the current
// time and its text compared with the one on the chip. An equal text ends the check without
// building the other chips. When no camera chip is stored yet, the shown text is empty.
void GlobalStatusBarState::_onFreezeCheck()
{
    QString shown;
    for (const QVariant &chip : std::as_const(_chips)) {
        if (chip.toMap().value(QStringLiteral("id")).toString() == u"camera") {
            shown = chip.toMap().value(QStringLiteral("value")).toString();
        }
    }
    if (cameraSummary(cameraInputs()).level != shown) {
        _rebuild();
    }
}

// Builds both lists in locals and stores them only once they are complete and known to differ, so
// a reader of chips() or selectorItems() does not see a half-filled list.
bool GlobalStatusBarState::_rebuild()
{
    const std::optional<QString> address = controllerAddress();
    const std::optional<OrderedTextMap> selected = _container->read(selectedRobotProvider);
    const QString cameraMode = selected ? selected->value(QStringLiteral("camera_connection_mode")) : QString();
    QVariantList chips;
    // The chip can be tapped only with a known serial, the same condition under which its dialog
    // has something to show.
    chips << _chip(QStringLiteral("device"), QStringLiteral("设备"), {displayName(), ShellColors::kCyanAccent},
                   QStringLiteral("precision_manufacturing"), !serial().isEmpty(),
                   QStringLiteral("shell.status.device"), true);
    chips << _chip(
        QStringLiteral("connection"), QStringLiteral("连接"),
        connectionSummary(_container->read(activeArmConnectionStatusProvider), _container->read(activeStateHzProvider)),
        QStringLiteral("link"), false, QStringLiteral("shell.status.connection"), false);
    // The only chip that comes and goes: the bar has six chips in developer mode and five
    // otherwise, so chips are to be found by id and not by position.
    if (developerMode()) {
        chips << _chip(QStringLiteral("developer"), QStringLiteral("开发者"),
                       {QStringLiteral("管理员工具"), ShellColors::kOrangeAccent},
                       QStringLiteral("admin_panel_settings"), true, QStringLiteral("shell.status.developer"), true);
    }
    // Read from the entries themselves: this runs inside their change notification, before the
    // per-address family has been recomputed. A round trip measured over a link that has since gone
    // says nothing about now: without a live link the chip reads as if no record existed.
    const bool linkLive = _container->read(activeCommunicatorProvider) != nullptr;
    // There are three outcomes: a live link with an entry shows that entry, a live link to an
    // address without one reads as measuring, and a missing address or link gives the default
    // RobotLatency.
    const RobotLatency latency =
        address && linkLive ? _container->read(robotLatencyEntriesProvider).value(*address, RobotLatency::measuring())
                            : RobotLatency{};
    chips << _chip(QStringLiteral("network"), QStringLiteral("网络"), latencySummary(address, latency),
                   QStringLiteral("network_check"), address.has_value(), QStringLiteral("shell.status.network"), true);
    chips << _chip(QStringLiteral("speed"), QStringLiteral("速度"), speedSummary(_container->read(speedModeProvider)),
                   QStringLiteral("speed"), false, QStringLiteral("shell.status.speed"), false);
    // One set of inputs serves both the timer and the chip, so they agree on the same moment.
    const CameraPreviewInputs camera = cameraInputs();
    // Has to come before the early return below: the picture can become live or stop being live
    // while the chips read the same, and the timer must follow that too.
    _watchForFreeze(camera);
    chips << _chip(QStringLiteral("camera"), QStringLiteral("画面"), cameraSummary(camera),
                   cameraMode == u"disconnected" ? QStringLiteral("videocam_off") : QStringLiteral("videocam"), false,
                   QStringLiteral("shell.status.camera"), false);

    QVariantList items;
    const auto instances = _container->read(connectedArmInstancesProvider);
    const auto arms = _container->read(connectedArmsProvider);
    // Arms are told apart by id as soon as two instances exist, so three instances give three
    // entries. The slot form serves exactly two filled slots with fewer than two instances. In
    // other cases the list stays empty, as there is nothing to choose between.
    if (instances.size() >= 2) {
        const std::optional<QString> activeId = _container->read(activeArmIdProvider);
        for (const auto &[armId, connection] : instances) {
            items << QVariantMap{{QStringLiteral("kind"), QStringLiteral("armId")},
                                 {QStringLiteral("value"), armId},
                                 {QStringLiteral("label"), nonEmpty(connection.displayName(), connection.serial())},
                                 {QStringLiteral("active"), activeId == armId}};
        }
    } else if (arms.size() == 2) {
        const ArmSlot active = _container->read(activeArmSlotProvider);
        for (ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
            items << QVariantMap{
                {QStringLiteral("kind"), QStringLiteral("slot")},
                {QStringLiteral("value"), enumName(slot)},
                {QStringLiteral("label"), slot == ArmSlot::left ? QStringLiteral("左臂") : QStringLiteral("右臂")},
                {QStringLiteral("active"), active == slot}};
        }
    }
    // Providers change far more often than what the bar shows (the state rate, latency samples): an
    // unchanged reading must not rebuild the chips, which would draw the window again.
    const int armCount = connectedArmCount();
    // The arm count is compared separately because connectedArmCount and disconnectLabel notify
    // through the same signal, and the count can change while both lists stay equal.
    // _shownArmCount starts at -1, which no real count equals, so the first rebuild always stores
    // its result and signals.
    if (chips == _chips && items == _selectorItems && armCount == _shownArmCount) {
        return false;
    }
    _chips = chips;
    _selectorItems = items;
    _shownArmCount = armCount;
    // Comes after all three members are stored, so a handler that reads them back gets the new
    // state.
    emit changed();
    return true;
}

// Takes the kind and value of a selector entry. Any kind other than "armId" is handled as a slot
// name. Without a shell the choice is dropped.
void GlobalStatusBarState::selectArm(const QString &kind, const QString &value)
{
    if (!_shell) {
        return;
    }
    if (kind == u"armId") {
        _shell->setActiveArmId(value);
    } else {
        _shell->setActiveArmSlot(value);
    }
}

// Ids without an action, such as "speed" or "camera", fall through and do nothing.
void GlobalStatusBarState::tapChip(const QString &chipId)
{
    if (chipId == u"device") {
        _openDeviceInfo();
    } else if (chipId == u"network") {
        _openConnectionQuality();
    } else if (chipId == u"developer") {
        _openAdminTools();
    }
}

void GlobalStatusBarState::_openDeviceInfo()
{
    ShellDialogPresenter *dialogs = _shell ? _shell->dialogs() : nullptr;
    // The dialog's fields all come from this one record, so details of the live arm and of another
    // selected robot are not mixed. Without a serial no dialog opens.
    const std::optional<OrderedTextMap> record = _record();
    if (!dialogs || !record || record->value(QStringLiteral("serial")).isEmpty()) {
        return;
    }
    const QString number = record->value(QStringLiteral("serial"));
    std::optional<QString> remote;
    if (record->contains(QStringLiteral("remote_display_name"))) {
        remote = record->value(QStringLiteral("remote_display_name"));
    }
    const QString name = resolveRobotDisplayName(_container->read(acknowledgedRobotNamesProvider),
                                                 _container->read(robotAliasesProvider), remote, number);
    ShellDialog dialog;
    dialog.key = QStringLiteral("shell.device-info");
    dialog.title = QStringLiteral("设备信息");
    dialog.dismissible = true;
    dialog.captions.append({QStringLiteral("当前名称"), name});
    // When the resolved name is the serial itself, a second line would show the same text again.
    if (number != name) {
        dialog.captions.append({QStringLiteral("序列号"), number});
    }
    // The host line is left out when unknown, whereas IP and firmware keep their lines and show a
    // placeholder.
    const QString host = record->value(QStringLiteral("host_display_name"));
    if (!host.isEmpty()) {
        dialog.captions.append({QStringLiteral("设备"), host});
    }
    dialog.captions.append(
        {QStringLiteral("IP"), nonEmpty(record->value(QStringLiteral("ip")), QStringLiteral("未知"))});
    dialog.captions.append(
        {QStringLiteral("固件版本"), nonEmpty(record->value(QStringLiteral("sw_version")), QStringLiteral("未知"))});
    dialog.note = QStringLiteral("如需修改名称，请回到连接页操作。");
    dialog.buttons.append({QStringLiteral("关闭"), QStringLiteral("shell.device-info.close"), QString(), QString()});
    dialogs->open(dialog);
}

void GlobalStatusBarState::_openConnectionQuality()
{
    ShellDialogPresenter *dialogs = _shell ? _shell->dialogs() : nullptr;
    // The text is fixed and does not show the address; an address is required only so that the
    // dialog matches the chip, which is tappable under the same condition.
    if (!dialogs || !controllerAddress()) {
        return;
    }
    ShellDialog dialog;
    dialog.key = QStringLiteral("shell.connection-quality");
    dialog.title = QStringLiteral("连接质量说明");
    dialog.text = QStringLiteral("这里显示的是当前电脑和机械臂之间的通信响应速度，不是 Wi‑Fi 信号强度。\n\n"
                                 "数值越小，操作反馈通常越顺畅。");
    dialog.dismissible = true;
    dialog.buttons.append(
        {QStringLiteral("知道了"), QStringLiteral("shell.connection-quality.close"), QString(), QString()});
    dialogs->open(dialog);
}

// Checks from the outside in: with no attached dialog presenter it ends silently, while a missing
// arm or developer mode is told to the user by a notice. Only then is the target put together and
// the dialog started.
void GlobalStatusBarState::_openAdminTools()
{
    if (!_shell || !_shell->dialogs() || !_shell->dialogs()->attached()) {
        return;
    }
    const QString number = serial();
    const std::optional<QString> address = controllerAddress();
    if (number.isEmpty() || !address) {
        _notice(QStringLiteral("当前没有可用的已连接机械臂"));
        return;
    }
    const DeviceConfig config = _container->notifier(robotDeviceConfigsProvider).configForSerial(number);
    // Developer mode is checked again although the chip is shown only in that mode, because
    // tapChip() can be invoked with this id at any time and the setting may have changed since the
    // chip was drawn.
    if (!config.developerMode()) {
        _notice(QStringLiteral("请先为当前 SN 开启开发者模式"));
        return;
    }
    const std::optional<ArmConnection> connection = _container->read(activeArmConnectionProvider);
    const std::optional<OrderedTextMap> record = _record();
    // Slot, mount and model come from the live connection, else from the arm's record, else from its settings.
    auto pick = [&](const QString &key, const QString &fromConnection, const QString &fromConfig) {
        if (connection) {
            return fromConnection;
        }
        return record && record->contains(key) ? record->value(key) : fromConfig;
    };
    MotorTuningAdminTarget target;
    // Arguments are evaluated before pick() runs, so the connection has to be tested here as well;
    // reading the empty optional would be undefined.
    target.armModel = pick(QStringLiteral("arm_model"), connection ? enumName(connection->armModel()) : QString(),
                           enumName(config.armModel()));
    target.positions = currentInitialPosePositions(_container->read(activeJointStatesProvider));
    target.ip = *address;
    target.mountMode = pick(QStringLiteral("mount_mode"), connection ? enumName(connection->mountMode()) : QString(),
                            enumName(config.mountMode()));
    target.serial = number;
    target.slot = pick(QStringLiteral("arm_slot"), connection ? enumName(connection->slot()) : QString(),
                       enumName(config.armSlot()));
    // The dialog state reaches the view through this object's signal instead of the shell's
    // presenter.
    auto present = presentMotorTuningThrough(this, &GlobalStatusBarState::motorTuningDialogRequested);
    startGuarded(showMotorTuningAdminDialog(*_container, std::move(target), _shell->messenger(), std::move(present),
                                            _tuningSender));
}

// Needs the shell's messenger; without one the text is dropped. Both notices share one key and the
// same duration of 4000 ms.
void GlobalStatusBarState::_notice(const QString &text)
{
    if (_shell && _shell->messenger()) {
        showDiagnosticNotice(*_shell->messenger(), QStringLiteral("shell.admin-notice"), text,
                             std::chrono::milliseconds(4000), QStringLiteral("warning"));
    }
}

} // namespace kestrix
