/*
 * Turns button presses into commands for one end-effector motor and derives the card's texts from
 * feedback, the operation record and the last command result. Applying builds, sends and remembers
 * a command; stopping first waits for a send in flight; zeroing runs a stop and goes on only if
 * that was confirmed. The pending, stopping and zeroing flags are raised before the first wait and
 * together close the inputs. Since the card may be destroyed during a wait, the coroutines copy
 * the action they call and check a QPointer before touching members again.
 */
#include "kestrix_gui_core/widgets/custom_end_effector_card_state.h"

#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonValue>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

// Limits are magnitudes in rad/s and N·m, the units targetLabel shows; _buildCommand applies them
// to both signs.
constexpr double kDm4340VelocityLimit = 3.769911;
constexpr double kDm4340TorqueLimit = 28.0;
constexpr double kOtherVelocityLimit = 12.56637;
constexpr double kOtherTorqueLimit = 10.0;

const QString kDm4340 = QStringLiteral("DM4340");

// Fixed decimals with halves rounded away from zero (the default formatting rounds halves to even).
QString roundedText(double value, int decimals)
{
    // For 0.0625 and 3 decimals, the scaled 62.5 rounds to 63 and prints as 0.063, where
    // half-to-even would give 0.062.
    const double scale = std::pow(10.0, decimals);
    return QString::number(std::round(value * scale) / scale, 'f', decimals);
}

QString failureText(const std::exception &error)
{
    return displayErrorText(error);
}

// A missing or non-string reason comes back empty, so abortText needs only one test before trying
// its next source.
QString reasonOf(const QJsonObject &object)
{
    const QJsonValue reason = object.value(QStringLiteral("reason"));
    return reason.isString() ? reason.toString() : QString();
}

} // namespace

CustomEndEffectorCardState::CustomEndEffectorCardState(CustomEndEffectorConfig config, QString motorModel,
                                                       CustomEndEffectorCardActions actions, QObject *parent)
    : QObject(parent), _config(config), _motorModel(std::move(motorModel)), _actions(std::move(actions))
{
}

CustomEndEffectorCardState::~CustomEndEffectorCardState()
{
    dispose();
}

void CustomEndEffectorCardState::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the stop starts, so that the stop's own _notify calls emit nothing, which matters
    // when the destructor is the caller. A stop already under way is left to finish instead of
    // being started twice.
    _disposed = true;
    if (_active && !_stopping) {
        // The stop action outlives the card: it is copied into the task before its first wait.
        startGuarded(stopAndDisable());
    }
}

// --- inputs

void CustomEndEffectorCardState::setFeedback(const std::optional<MotorState> &feedback)
{
    // Equal values are dropped, so a host that refreshes on a timer or in bulk does not cause
    // needless redraws.
    if (feedback == _feedback) {
        return;
    }
    _feedback = feedback;
    _notify();
}

void CustomEndEffectorCardState::setEnabled(bool enabled)
{
    if (enabled == _enabled) {
        return;
    }
    _enabled = enabled;
    _notify();
}

void CustomEndEffectorCardState::setOperation(const std::optional<QJsonObject> &operation)
{
    if (operation == _operation) {
        return;
    }
    _operation = operation;
    _notify();
}

void CustomEndEffectorCardState::_notify()
{
    if (!_disposed) {
        emit changed();
    }
}

// --- what the card shows

QString CustomEndEffectorCardState::title() const
{
    return QStringLiteral("自定义末端 · ") + _motorModel + QStringLiteral(" · MIT · 0x07");
}

double CustomEndEffectorCardState::velocityLimit() const
{
    // Any model name other than DM4340 falls back to the other pair of limits, here and in
    // torqueLimit.
    return _motorModel == kDm4340 ? kDm4340VelocityLimit : kOtherVelocityLimit;
}

double CustomEndEffectorCardState::torqueLimit() const
{
    return _motorModel == kDm4340 ? kDm4340TorqueLimit : kOtherTorqueLimit;
}

bool CustomEndEffectorCardState::isSameOperation() const
{
    if (!_operation || !_lastResult) {
        return false;
    }
    // Both ids must be objects agreeing on runtime and sequence, and the request ids must match
    // too. This keeps an operation record left from an earlier command from being read as the
    // outcome of the latest one.
    const QJsonValue operationId = _operation->value(QStringLiteral("operation_id"));
    const QJsonValue resultId = _lastResult->value(QStringLiteral("operation_id"));
    if (!operationId.isObject() || !resultId.isObject()) {
        return false;
    }
    const QJsonObject a = operationId.toObject();
    const QJsonObject b = resultId.toObject();
    for (const QString &key : {QStringLiteral("runtime_id"), QStringLiteral("sequence")}) {
        if (a.value(key) != b.value(key)) {
            return false;
        }
    }
    return _operation->value(QStringLiteral("request_id")) == _lastResult->value(QStringLiteral("request_id"));
}

bool CustomEndEffectorCardState::isHolding() const
{
    // Depends on the mode last sent, not the one selected, so browsing modes does not change it.
    // Velocity and torque commands never count as holding. The isSameOperation test must come
    // before _operation is dereferenced.
    return _activeMode == kPosition && isSameOperation() &&
           _operation->value(QStringLiteral("state")).toString() == QLatin1String("SUCCEEDED") && _feedback &&
           _feedback->enable();
}

bool CustomEndEffectorCardState::hasAborted() const
{
    if (!isSameOperation()) {
        return false;
    }
    const QString state = _operation->value(QStringLiteral("state")).toString();
    return state == QLatin1String("FAILED") || state == QLatin1String("INTERRUPTED");
}

QString CustomEndEffectorCardState::stateText() const
{
    // Zeroing is tested first because calibrateZero also raises _stopping while its stop runs, and
    // the text should name the larger action.
    if (_zeroing) {
        return QStringLiteral("零位校准中");
    }
    if (_stopping) {
        return QStringLiteral("停止中");
    }
    if (!_feedback) {
        return QStringLiteral("反馈不可用");
    }
    if (_feedback->enable()) {
        return isHolding() ? QStringLiteral("位置到位，保持中") : QStringLiteral("执行中");
    }
    return QStringLiteral("已失能");
}

QString CustomEndEffectorCardState::abortText() const
{
    if (!hasAborted()) {
        return {};
    }
    // The reason is sought in the operation, then in its nested result, and finally the state name
    // stands in: a FAILED operation with no reason ends in "FAILED".
    QString reason = reasonOf(*_operation);
    const QJsonValue result = _operation->value(QStringLiteral("result"));
    if (reason.isEmpty() && result.isObject()) {
        reason = reasonOf(result.toObject());
    }
    if (reason == kLimitReason) {
        return QStringLiteral("执行中止：达到行程或速度限制，请调整目标后重试");
    }
    return QStringLiteral("执行中止：") +
           (reason.isEmpty() ? _operation->value(QStringLiteral("state")).toString() : reason);
}

int CustomEndEffectorCardState::selectedModeIndex() const
{
    return _selectedMode == kVelocity ? 1 : (_selectedMode == kTorque ? 2 : 0);
}

QString CustomEndEffectorCardState::targetFractionText() const
{
    return QStringLiteral("目标行程 ") + QString::number(std::lround(_targetFraction * 100.0)) + QStringLiteral("%");
}

QString CustomEndEffectorCardState::targetLabel() const
{
    return _selectedMode == kTorque ? QStringLiteral("目标力矩（N·m）") : QStringLiteral("目标速度（rad/s）");
}

QString CustomEndEffectorCardState::applyText() const
{
    // _activeMode is set by a successful send and cleared by a confirmed stop, so a first send
    // that fails leaves the enable wording in place.
    return _activeMode ? QStringLiteral("更新目标") : QStringLiteral("使能并执行");
}

QString CustomEndEffectorCardState::positionText() const
{
    return _feedback ? QStringLiteral("实际位置 ") + roundedText(_feedback->position(), 3) + QStringLiteral(" rad")
                     : QString();
}

QString CustomEndEffectorCardState::velocityText() const
{
    return _feedback ? QStringLiteral("实际速度 ") + roundedText(_feedback->velocity(), 3) + QStringLiteral(" rad/s")
                     : QString();
}

QString CustomEndEffectorCardState::torqueText() const
{
    return _feedback ? QStringLiteral("实际力矩 ") + roundedText(_feedback->torque(), 3) + QStringLiteral(" N·m")
                     : QString();
}

// --- controls

void CustomEndEffectorCardState::chooseMode(const QString &mode)
{
    if (!inputsEnabled() || (mode != kPosition && mode != kVelocity && mode != kTorque)) {
        return;
    }
    _selectedMode = mode;
    // Velocity and torque share this text, so it is reset to keep a number typed as rad/s from
    // being carried over as N·m. The position fraction is separate and is kept.
    _target = QStringLiteral("0");
    _errorText.clear();
    _notify();
}

void CustomEndEffectorCardState::chooseModeIndex(int index)
{
    // The order must match selectedModeIndex: 0 is position, 1 velocity and 2 torque.
    static const QStringList modes{kPosition, kVelocity, kTorque};
    if (index >= 0 && index < modes.size()) {
        chooseMode(modes.at(index));
    }
}

void CustomEndEffectorCardState::setTargetFraction(double fraction)
{
    // NaN has to be refused here because std::clamp would pass it through; finite values are
    // clamped, so 1.2 becomes 1.0.
    if (!inputsEnabled() || !std::isfinite(fraction)) {
        return;
    }
    _targetFraction = std::clamp(fraction, 0.0, 1.0);
    _notify();
}

void CustomEndEffectorCardState::setTargetText(const QString &text)
{
    if (text == _target) {
        return;
    }
    // Stored as typed, so a half-finished entry such as "-" is accepted; _buildCommand checks it
    // when it is applied.
    _target = text;
    _notify();
}

void CustomEndEffectorCardState::pressApply()
{
    startGuarded(apply());
}

void CustomEndEffectorCardState::pressStop()
{
    startGuarded(stopAndDisable());
}

void CustomEndEffectorCardState::pressZero()
{
    startGuarded(calibrateZero());
}

// --- actions

std::optional<QJsonObject> CustomEndEffectorCardState::_buildCommand()
{
    // Position uses only the fraction, mapped by the configuration; the text target and the motor
    // limits are not consulted.
    if (_selectedMode == kPosition) {
        return QJsonObject{{"type", "set_gripper"}, {"target_pos", _config.positionForPercent(_targetFraction)}};
    }
    const bool velocity = _selectedMode == kVelocity;
    const double limit = velocity ? velocityLimit() : torqueLimit();
    bool ok = false;
    // The C locale makes the decimal point a dot whatever the system language.
    const double target = QLocale::c().toDouble(_target.trimmed(), &ok);
    // The finite test is needed because NaN compares false against the limit. With a DM4340 torque
    // limit of 28, "28" passes and "-28.5" is refused with the range ±28.0.
    if (!ok || !std::isfinite(target) || std::abs(target) > limit) {
        _errorText = QStringLiteral("请输入有效目标，范围 ±") + QString::number(limit, 'f', velocity ? 2 : 1);
        return std::nullopt;
    }
    if (velocity) {
        return QJsonObject{{"type", "set_screwdriver"}, {"target_vel", target}, {"enable", true}};
    }
    return QJsonObject{{"type", "set_gripper_torque"}, {"target_tau", target}, {"enable", true}};
}

QCoro::Task<> CustomEndEffectorCardState::apply()
{
    if (!canApply()) {
        co_return;
    }
    _zeroConfirmed = false;
    const std::optional<QJsonObject> command = _buildCommand();
    // _buildCommand has already set the error text; nothing is sent and _active keeps its value.
    if (!command) {
        _notify();
        co_return;
    }
    // Set before the send and kept if it fails, since an unconfirmed command may still have
    // reached the motor; dispose relies on this to send a stop.
    _active = true;
    _errorText.clear();
    const QString mode = _selectedMode;
    const SharedPromise<> ended;
    _pending = true;
    _pendingEnded = ended.future();
    _notify();

    const QPointer<CustomEndEffectorCardState> self(this);
    const auto send = _actions.send;
    std::optional<QJsonObject> result;
    QString failure;
    try {
        QCoro::Task<QJsonObject> sending = send(*command);
        result = co_await sending;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // Completed on success and failure alike, and before the check on the card: a stop started by
    // the destructor waits on this future and would never go out otherwise.
    ended.complete();
    if (!self) {
        co_return;
    }
    // A failed send leaves the previous result and active mode in place, so the state texts go on
    // describing the last accepted command.
    if (result) {
        _lastResult = result;
        _activeMode = mode;
    } else {
        _errorText = QStringLiteral("执行未确认：") + failure;
    }
    _pending = false;
    _notify();
}

QCoro::Task<bool> CustomEndEffectorCardState::stopAndDisable()
{
    // A second caller gets false at once, which means "not confirmed by this call", not that the
    // running stop failed.
    if (_stopping) {
        co_return false;
    }
    _stopping = true;
    _errorText.clear();
    _notify();

    const QPointer<CustomEndEffectorCardState> self(this);
    const auto stop = _actions.stop;
    // A command in flight is let finish first, so that the stop is the last word the motor hears.
    const SharedFuture<> pending = _pendingEnded;
    co_await pending;

    QString failure;
    bool confirmed = false;
    try {
        QCoro::Task<> stopping = stop();
        co_await stopping;
        confirmed = true;
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    // The stop has been carried out even if the card is gone, so the outcome is still returned to
    // the awaiting caller.
    if (!self) {
        co_return confirmed;
    }
    // Dropping the last result also ends any holding or abort text, as both need a matching
    // operation. After a failure _active stays as it was, so the stop can be tried again and
    // dispose will still attempt one.
    if (confirmed) {
        _active = false;
        _activeMode.reset();
        _lastResult.reset();
    } else {
        _errorText = QStringLiteral("停止尚未确认：") + failure;
    }
    _stopping = false;
    _notify();
    co_return confirmed;
}

QCoro::Task<> CustomEndEffectorCardState::calibrateZero()
{
    if (!canApply()) {
        co_return;
    }
    // Raised before the stop so that the inputs stay closed in the gap between the stop ending and
    // the zeroing starting.
    _zeroing = true;
    _zeroConfirmed = false;
    _errorText.clear();
    _notify();

    const QPointer<CustomEndEffectorCardState> self(this);
    const auto zero = _actions.zero;
    QCoro::Task<bool> stopping = stopAndDisable();
    const bool stopped = co_await stopping;
    if (!self) {
        co_return;
    }
    // With an unconfirmed stop the motor may still be driven, so zeroing is skipped and the stop's
    // error text remains.
    if (stopped && !_disposed) {
        try {
            QCoro::Task<> zeroing = zero();
            co_await zeroing;
            // Checked again because the card can go away during the zeroing itself; a disposed
            // card must not report a confirmation.
            if (self && !_disposed) {
                _target = QStringLiteral("0");
                _zeroConfirmed = true;
            }
        } catch (const std::exception &error) {
            if (self) {
                _errorText = QStringLiteral("零位校准未确认：") + failureText(error);
            }
        }
    }
    // Reached after success, failure and a skipped zeroing alike; a flag left raised would keep
    // the inputs closed for good.
    if (self) {
        _zeroing = false;
        _notify();
    }
}

} // namespace kestrix
