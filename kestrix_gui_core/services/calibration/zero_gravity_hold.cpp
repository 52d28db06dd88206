/*
 * Switches the arm in and out of zero gravity through callbacks, and turns failed arm commands and
 * cancels into exceptions with a displayable text. Entering stores the operation id from the arm's
 * reply in `_operationId`, and stopping passes that id to the cancel callback. Entry and stop each
 * publish their run as a shared future, so a stop can wait for an entry still in flight and
 * overlapping stops share one cancel.
 */
#include "kestrix_gui_core/services/calibration/zero_gravity_hold.h"

#include "kestrix_gui_core/models/calibration/hand_eye_calibration_exception.h"

namespace kestrix {

namespace {

const QString kClosedText = QStringLiteral("标定控制器已关闭");
const QString kEnterFailedText = QStringLiteral("切换零重力模式失败，请确认设备连接正常");
const QString kNoOperationIdText = QStringLiteral("无法确认零重力操作编号");
const QString kHoldFailedText = QStringLiteral("恢复普通保持模式失败，请手动切回普通模式");
const QString kCancelMissingText = QStringLiteral("停止零重力操作未配置");
const QString kCancelFailedText = QStringLiteral("停止零重力操作失败，普通保持模式未切换");

[[noreturn]] void fail(const QString &message)
{
    throw HandEyeCalibrationException(message);
}

QJsonObject holdCommand()
{
    return QJsonObject{{QStringLiteral("type"), QStringLiteral("enable_hold")}};
}

} // namespace

QCoro::Task<void> ZeroGravityHold::enterZeroGravityMode()
{
    if (_closed) {
        fail(kClosedText);
    }
    const SharedFuture<void> entry = share(_enter());
    _pendingEntry = entry;
    // The failure is kept rather than handled in the catch block, because C++ forbids co_await
    // there and the clean-up below must run first.
    std::exception_ptr failure;
    try {
        co_await entry;
    } catch (...) {
        failure = std::current_exception();
    }
    if (_pendingEntry.sameAs(entry)) {
        _pendingEntry = {};
    }
    if (_closed && !failure) {
        // Closed while the arm was being switched: it must not stay hand-movable with nobody to end it.
        co_await stopZeroGravityMode();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> ZeroGravityHold::_enter()
{
    const QJsonObject start{{QStringLiteral("type"), QStringLiteral("start_gravity_compensation")}};
    const ArmCommandResult result = co_await _sendActuatorCommand(kEnterFailedText, start);
    if (const std::optional<QJsonObject> operationId = result.validOperationId()) {
        _operationId = *operationId;
        co_return;
    }
    // The arm accepted the command but nothing could cancel an operation without its id: hold it again before
    // reporting, so that it does not stay hand-movable.
    co_await _sendActuatorCommand(kHoldFailedText, holdCommand());
    fail(kNoOperationIdText);
}

QCoro::Task<void> ZeroGravityHold::stopZeroGravityMode()
{
    if (!_pendingStop.isValid()) {
        _pendingStop = share(_stopOnce());
    }
    const SharedFuture<void> stop = _pendingStop;
    std::exception_ptr failure;
    try {
        co_await stop;
    } catch (...) {
        failure = std::current_exception();
    }
    // Several callers can resume from the same stop; the comparison keeps a late one from clearing
    // a newer stop.
    if (_pendingStop.sameAs(stop)) {
        _pendingStop = {};
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> ZeroGravityHold::_stopOnce()
{
    // With no id yet, an entry may still be about to store one, so its outcome comes first; if
    // that entry fails, the stop fails with the same exception.
    if (!_operationId && _pendingEntry.isValid()) {
        const SharedFuture<void> entry = _pendingEntry;
        co_await entry;
    }
    if (!_operationId) {
        co_return;
    }
    if (!_actions.actuatorCancel) {
        fail(kCancelMissingText);
    }
    const QJsonObject operationId = *_operationId;
    try {
        co_await _actions.actuatorCancel(operationId);
    } catch (...) {
        // The id stays remembered, so that a later stop tries again.
        fail(kCancelFailedText);
    }
    // Forgets only the id just cancelled, since an entry finishing during the wait may have stored
    // another.
    if (_operationId == operationId) {
        _operationId.reset();
    }
}

// The order matters: a failed stop throws, so neither the hold command nor the release is sent.
QCoro::Task<void> ZeroGravityHold::enableHoldCurrent()
{
    co_await stopZeroGravityMode();
    co_await _sendActuatorCommand(kHoldFailedText, holdCommand());
    if (_actions.actuatorRelease) {
        co_await _actions.actuatorRelease();
    }
}

QCoro::Task<void> ZeroGravityHold::close()
{
    // Set before the wait, so that entries attempted while the stop is running are already
    // refused.
    _closed = true;
    co_await stopZeroGravityMode();
}

QCoro::Task<ArmCommandResult> ZeroGravityHold::_sendActuatorCommand(QString failureText, QJsonObject command)
{
    if (!_actions.actuatorCommand) {
        fail(failureText);
    }
    try {
        co_return co_await _actions.actuatorCommand(std::move(command));
    } catch (...) {
        fail(failureText);
    }
}

} // namespace kestrix
