/*
 * Edits a working copy of one arm's settings and, on save, stores it and hands a changed end
 * effector to the connected arm. The setters change the copy and emit one shared signal; nothing
 * reaches the store until saveAndApply has passed its checks. That coroutine compares the copy
 * with the settings found at opening to set the pending mark, stores the result and continues in
 * _apply, which sends the end-effector part, clears the mark, closes the dialog and asks for a
 * reconnect. Both coroutines can outlive the dialog, so they check a guarded pointer after
 * waiting.
 */
#include "kestrix_gui_core/screens/device_config_dialog_state.h"

#include "kestrix_gui_core/models/arm_session_status.h"
#include "kestrix_gui_core/models/error_text.h"
#include "kestrix_gui_core/models/initial_pose_positions.h"
#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

const QString kSaveFailedPrefix = QStringLiteral("本地设备配置读取或保存失败：");
const QString kNotAppliedPrefix = QStringLiteral("末端配置未应用：");
// Said when no service can reconfigure the controller now; the stored pending mark makes the connect
// flow apply the settings at the arm's next connection.
const QString kAppliedAtNextConnection = QStringLiteral("当前无法立即下发，将在机械臂下次连接时应用");

// The section of the payload that decides whether the arm needs reconfiguring: saveAndApply
// compares it between two configs and _apply sends it.
QJsonValue endEffectorPart(const DeviceConfig &config)
{
    return config.buildPayload().value(QStringLiteral("end_effector"));
}

// Keeps the order of the array. The setters cast a row index straight back to the enum, so an
// array must list its enumerators in numeric order from 0, or a row would select a different value
// than its label says.
template <class E, std::size_t N> QStringList labelsOf(const E (&values)[N])
{
    QStringList labels;
    for (E value : values) {
        labels.append(label(value));
    }
    return labels;
}

} // namespace

DeviceConfigDialogState::DeviceConfigDialogState(ProviderContainer &container, QString displayName,
                                                 std::optional<QString> address, QString serial,
                                                 DiscoveryPageServices services, SnackBarMessenger *messenger,
                                                 QObject *parent)
    : QObject(parent), _container(container), _displayName(std::move(displayName)), _address(std::move(address)),
      _serial(std::move(serial)), _services(std::move(services)), _messenger(messenger)
{
    // The opening state stays untouched as the reference for the pending mark; the controls edit
    // the second copy.
    _atOpening = _container.notifier(robotDeviceConfigsProvider).configForSerial(_serial);
    _working = _atOpening.fields();
    _loadError = _container.read(robotDeviceConfigLoadErrorProvider).has_value();
    _loadErrorSubscription =
        _container.listen(robotDeviceConfigLoadErrorProvider, [this](const std::optional<QString> &error) {
            _loadError = error.has_value();
            emit changed();
        });
}

DeviceConfigDialogState::~DeviceConfigDialogState() = default;

// Counts the 0.1 steps between 0.1 and the maximum: a maximum of 2.0 gives (2.0 - 0.1) * 10 = 19.
// The product can fall just below a whole number, so it is rounded; truncating could lose the last
// step.
int DeviceConfigDialogState::screwdriverSteps() const
{
    return int(std::lround((screwdriverMaxVelocity() - 0.1) * 10));
}

QString DeviceConfigDialogState::screwdriverText() const
{
    return QStringLiteral("默认转速 ") + QString::number(screwdriverDefaultVelocity(), 'f', 1) +
           QStringLiteral(" rad/s");
}

// The selected robot's address wins when it is this arm and has one; otherwise the address given
// at opening is used. With neither, the result is empty and adminEnabled turns false.
QString DeviceConfigDialogState::adminAddress() const
{
    const std::optional<OrderedTextMap> selected = _container.read(selectedRobotProvider);
    if (selected && selected->value(QStringLiteral("serial")) == _serial &&
        !selected->value(QStringLiteral("ip")).isEmpty()) {
        return selected->value(QStringLiteral("ip"));
    }
    return _address.value_or(QString());
}

MotorTuningAdminTarget DeviceConfigDialogState::adminTarget() const
{
    const std::optional<OrderedTextMap> selected = _container.read(selectedRobotProvider);
    const bool selectedArm = selected && selected->value(QStringLiteral("serial")) == _serial;
    // A key present in the selected robot's record wins even if its value is empty. Otherwise the
    // working copy is used, including edits not yet saved.
    const auto fromRecord = [&](const QString &key, const QString &working) {
        return selectedArm && selected->contains(key) ? selected->value(key) : working;
    };
    MotorTuningAdminTarget target;
    target.ip = adminAddress();
    target.slot = fromRecord(QStringLiteral("arm_slot"), enumName(_working.armSlot));
    target.mountMode = fromRecord(QStringLiteral("mount_mode"), enumName(_working.mountMode));
    target.armModel = fromRecord(QStringLiteral("arm_model"), enumName(_working.armModel));
    // Live positions only of the one arm this window drives.
    if (selectedArm && _container.read(connectionStatusProvider) == kArmConnectedLabel &&
        _container.read(communicatorProvider)) {
        target.positions = currentInitialPosePositions(_container.read(activeJointStatesProvider));
    }
    target.serial = _serial;
    return target;
}

void DeviceConfigDialogState::openAdminTuning()
{
    // The view can invoke this directly, so the address is checked again here and not just through
    // the adminEnabled binding.
    if (!adminEnabled()) {
        return;
    }
    auto present = presentMotorTuningThrough(this, &DeviceConfigDialogState::motorTuningDialogRequested);
    startGuarded(showMotorTuningAdminDialog(_container, adminTarget(), _messenger, std::move(present), _tuningSender));
}

QStringList DeviceConfigDialogState::armModelLabels() const
{
    static const ArmModel values[] = {ArmModel::mk5, ArmModel::mk6};
    return labelsOf(values);
}

QStringList DeviceConfigDialogState::armSlotLabels() const
{
    static const ArmSlot values[] = {ArmSlot::left, ArmSlot::right};
    return labelsOf(values);
}

QStringList DeviceConfigDialogState::mountModeLabels() const
{
    static const MountMode values[] = {MountMode::upright, MountMode::side};
    return labelsOf(values);
}

QStringList DeviceConfigDialogState::endEffectorLabels() const
{
    static const EndEffectorType values[] = {EndEffectorType::none, EndEffectorType::gripper,
                                             EndEffectorType::screwdriver, EndEffectorType::custom4310,
                                             EndEffectorType::custom4340};
    return labelsOf(values);
}

QStringList DeviceConfigDialogState::gripperModelLabels() const
{
    static const GripperModel values[] = {GripperModel::standardParallel, GripperModel::compactParallel};
    return labelsOf(values);
}

QStringList DeviceConfigDialogState::cameraModeLabels() const
{
    // The dialog names the choices themselves; the one-line summary names the resulting state.
    return {QStringLiteral("自动检测"), QStringLiteral("已连接相机"), QStringLiteral("未连接相机")};
}

// Accepts rows 0 to count - 1, so a count of 3 allows 0, 1 and 2. The bound keeps the cast from
// producing a value that has no enumerator, and count must grow with the matching label list.
template <class E> void DeviceConfigDialogState::_setEnum(E &field, int value, int count)
{
    // An empty selection of a dropdown arrives as -1 and is ignored.
    if (value < 0 || value >= count) {
        return;
    }
    field = static_cast<E>(value);
    _edit();
}

void DeviceConfigDialogState::_edit()
{
    // The editable properties share this signal, so one edit makes the view read dependent values
    // again too, such as the validity of the custom end effector.
    emit changed();
}

void DeviceConfigDialogState::setArmModel(int value)
{
    _setEnum(_working.armModel, value, 2);
}

void DeviceConfigDialogState::setArmSlot(int value)
{
    _setEnum(_working.armSlot, value, 2);
}

void DeviceConfigDialogState::setMountMode(int value)
{
    _setEnum(_working.mountMode, value, 2);
}

void DeviceConfigDialogState::setCameraMode(int value)
{
    _setEnum(_working.cameraConnectionMode, value, 3);
}

void DeviceConfigDialogState::setEndEffectorType(int value)
{
    // The bound names the last type offered by endEffectorLabels; a type added after it needs this
    // bound moved as well.
    if (value < 0 || value > int(EndEffectorType::custom4340)) {
        return;
    }
    _working.endEffectorType = static_cast<EndEffectorType>(value);
    // Leaving the gripper type forgets its model, so returning to it requires a new choice before
    // saveAndApply will store anything.
    if (_working.endEffectorType != EndEffectorType::gripper) {
        _working.gripperModel.reset();
    }
    _edit();
}

void DeviceConfigDialogState::setGripperModel(int value)
{
    if (value < 0 || value > int(GripperModel::compactParallel)) {
        return;
    }
    _working.gripperModel = static_cast<GripperModel>(value);
    _edit();
}

void DeviceConfigDialogState::setGripperGain(int value)
{
    // Out-of-range input is pulled to the nearest end: 0 becomes 1 and 9 becomes 5.
    _working.gripperFeedforwardKp = std::clamp(value, 1, 5);
    _edit();
}

void DeviceConfigDialogState::setScrewdriverDefaultVelocity(double value)
{
    const double max = _working.screwdriverConfig.maxVelocity();
    // Limits the value first, then rounds to one decimal: with a maximum of 2.0, 1.26 becomes
    // 12.6, then 13, then 1.3. std::clamp requires the maximum to be at least 0.1.
    const double stepped = std::round(std::clamp(value, 0.1, max) * 10) / 10;
    _working.screwdriverConfig = ScrewdriverConfig(stepped, max);
    _edit();
}

void DeviceConfigDialogState::setCustomEndEffector(int strength, double strokeMin, double strokeMax)
{
    // Taken without a check here: customValid reports the result to the view, and saveAndApply
    // stops on an invalid one while a custom type is selected.
    _working.customEndEffector = CustomEndEffectorConfig(strength, strokeMin, strokeMax);
    _edit();
}

void DeviceConfigDialogState::setDeveloperMode(bool on)
{
    _working.developerMode = on;
    _edit();
}

void DeviceConfigDialogState::save()
{
    startGuarded(saveAndApply());
}

void DeviceConfigDialogState::cancel()
{
    _close();
}

void DeviceConfigDialogState::_close()
{
    // Emits closed at most once, for example when the user cancels during a save that later
    // finishes and closes too.
    if (!_closed) {
        _closed = true;
        emit closed();
    }
}

void DeviceConfigDialogState::_notice(const QString &family, const QString &message, const QString &tone)
{
    // Nothing is shown once the dialog has closed, so callers must give their notice before
    // calling _close.
    if (_messenger && !_closed) {
        showDiagnosticNotice(*_messenger, family, message, std::chrono::milliseconds(4000), tone);
    }
}

QCoro::Task<bool> DeviceConfigDialogState::saveAndApply()
{
    // A gripper without a model is refused before anything is stored, and the dialog stays open
    // for the choice.
    if (_working.endEffectorType == EndEffectorType::gripper && !_working.gripperModel) {
        _notice(QStringLiteral("settings.gripper-notice"), QStringLiteral("请选择夹爪型号"), QStringLiteral("warning"));
        co_return false;
    }
    const bool custom = _working.endEffectorType == EndEffectorType::custom4310 ||
                        _working.endEffectorType == EndEffectorType::custom4340;
    if (custom && !_working.customEndEffector.valid()) {
        co_return false;
    }
    DeviceConfig::Fields fields = _working;
    // An earlier pending mark survives edits elsewhere: if it was set at opening and only the
    // camera mode changed, it stays set, because the end effector is still waiting to be applied.
    // If it was clear, changing the end effector from none to gripper sets it.
    fields.endEffectorConfigPending =
        _atOpening.endEffectorConfigPending() || endEffectorPart(_atOpening) != endEffectorPart(DeviceConfig(_working));
    const DeviceConfig next(fields);

    // The view may release the dialog while the save is awaited; after that, touching a member
    // would be use after free.
    QPointer<DeviceConfigDialogState> self(this);
    _saving = true;
    emit changed();
    std::exception_ptr failure;
    try {
        QCoro::Task<void> saving = _container.notifier(robotDeviceConfigsProvider).saveConfigForSerial(next, _serial);
        co_await std::move(saving);
    } catch (...) {
        // Kept for later so that success and failure both pass the check for a deleted dialog
        // before any member is used.
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    _saving = false;
    emit changed();
    if (failure) {
        _notice(QStringLiteral("settings.save-notice"), kSaveFailedPrefix + errorText(failure),
                QStringLiteral("error"));
        co_return false;
    }
    const DeviceConfig stored = _container.notifier(robotDeviceConfigsProvider).configForSerial(_serial);
    QCoro::Task<bool> applying = _apply(stored);
    co_return co_await std::move(applying);
}

// The config is taken by value so that the coroutine holds its own copy across the waits.
QCoro::Task<bool> DeviceConfigDialogState::_apply(DeviceConfig stored)
{
    std::optional<ArmConnection> connection;
    // The instances are keyed by arm id, so the arm is searched for by serial; no match leaves the
    // connection empty.
    for (const auto &[armId, candidate] : _container.read(connectedArmInstancesProvider)) {
        if (candidate.serial() == _serial) {
            connection = candidate;
            break;
        }
    }
    // With nothing pending or the arm not connected, saving was enough. A pending mark stays in
    // the store.
    if (!stored.endEffectorConfigPending() || !connection) {
        _close();
        co_return true;
    }
    if (!_services.applyEndEffector) {
        _notice(QStringLiteral("settings.apply-notice"), kNotAppliedPrefix + kAppliedAtNextConnection,
                QStringLiteral("warning"));
        _close();
        co_return true;
    }
    const QJsonValue part = endEffectorPart(stored);
    EndEffectorApplyRequest request{connection->ip(),
                                    _serial,
                                    connection->armId(),
                                    connection->displayName(),
                                    part.isObject() ? part.toObject()
                                                    : QJsonObject{{QStringLiteral("type"), QStringLiteral("none")}},
                                    stored};
    QPointer<DeviceConfigDialogState> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> applying = _services.applyEndEffector(_container, request);
        co_await std::move(applying);
        // The mark is cleared only after the hand-over has finished without throwing, so a failed
        // one stays pending in the store. The container is reached through this object, hence the
        // check first.
        if (self) {
            QCoro::Task<void> saving =
                _container.notifier(robotDeviceConfigsProvider)
                    .saveConfigForSerial(stored.copyWith({.endEffectorConfigPending = false}), _serial);
            co_await std::move(saving);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return false;
    }
    // The dialog stays open on failure, so the user can read the reason and save again.
    if (failure) {
        _notice(QStringLiteral("settings.apply-notice"), kNotAppliedPrefix + errorText(failure),
                QStringLiteral("error"));
        co_return false;
    }
    // release() defers deletion to the event loop, so the members used below outlive a view that
    // calls it in response to closed.
    _close();
    if (_reconnect) {
        const std::optional<ProductProfile> profile = _container.read(connectedProductProfileProvider);
        _reconnect(DiscoveryConnectRequest{{connection->ip()},
                                           _serial,
                                           profile ? profile->controllerId() : QString(),
                                           connection->displayName(),
                                           std::nullopt,
                                           std::nullopt});
    }
    co_return true;
}

} // namespace kestrix
