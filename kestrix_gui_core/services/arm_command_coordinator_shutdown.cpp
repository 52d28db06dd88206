// Stopping with ArmCommandCoordinator: the bounded wait for a state frame that proves a stop or a
// disable (the tests themselves are ArmStopEvidence's), and the late release of an arm whose disable
// was confirmed only afterwards.

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/services/arm_stop_evidence.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"

#include <QVariantMap>

namespace kestrix {

using ArmCommandWire::failure;

// The expected runtime, state epoch and bridge connection are read on each call, so after a rebind
// a frame is measured against the new identity and not the one in force when the wait began.
bool ArmCommandCoordinator::_shutdownFeedbackValid(const QJsonObject &state, qint64 after) const
{
    return ArmStopEvidence::isValidFeedback(state, after,
                                            {_effectiveRuntimeId(), _stateEpoch, _connection.bridgeConnectionId()});
}

// Lowers the fence after a disable that timed out but is shown by a later frame.
// _runStopAndDisable arms it by storing a sequence number in _shutdownStateSeq; without that
// number frames pass through here with no effect.
void ArmCommandCoordinator::_applyLateRelease(const QJsonObject &state)
{
    // Maintenance, a request to keep the fence, or another disable still running each have their
    // own claim on the fence, so a late frame may not lower it for them.
    if (!_shutdownStateSeq || _disposed || _transportLost || _maintenanceSession || _keepQuiesced ||
        _shutdownInFlight.isValid()) {
        return;
    }
    if (!_shutdownFeedbackValid(state, *_shutdownStateSeq) || !ArmStopEvidence::disabled(state)) {
        return;
    }
    // Clearing the number makes the release happen once: the next disabled frame leaves at the
    // first test.
    _shutdownStateSeq.reset();
    _quiescing = false;
    _disableConfirmed = true;
    _forgetOperationsAfterStop();
    _recordShutdown(QStringLiteral("late_release_confirmed"), state);
}

void ArmCommandCoordinator::_forgetOperationsAfterStop()
{
    _operations.clearRunning();
    _terminalOperation.reset();
    _motionTargetActive = false;
    _operations.forgetLastMotion();
}

// Gives -1 both when no frame has arrived and when the frame's state_seq is not an integer, so
// waits can start without a special case.
qint64 ArmCommandCoordinator::_latestStateSeq() const
{
    if (!_latestState) {
        return -1;
    }
    return ArmCommandWire::integer(_latestState->value(QLatin1String("state_seq"))).value_or(-1);
}

// The order decides which code the caller sees: disposal first, then lost maintenance ownership,
// then a restart. A lost link alone is an error here only during maintenance.
void ArmCommandCoordinator::_checkShutdownContinuity(qint64 epoch) const
{
    if (_disposed) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    if (_maintenanceSession && (_transportLost || _maintenanceSession != _activeSession)) {
        throw failure(QStringLiteral("maintenance_ownership_lost"));
    }
    if (_runtimeEpoch != epoch) {
        throw failure(QStringLiteral("runtime_restarted"));
    }
}

QCoro::Task<QJsonObject> ArmCommandCoordinator::_waitForShutdownState(StatePredicate predicate, qint64 after,
                                                                      qint64 epoch, std::chrono::milliseconds limit)
{
    if (_disposed) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    // Only called from offers of this coordinator's own frames: `this` is alive whenever it runs.
    auto proves = [this, predicate = std::move(predicate), after, epoch](const QJsonObject &frame) {
        // Runs before the frame is judged, so a frame arriving after a restart raises the restart
        // code instead of being weighed as proof.
        _checkShutdownContinuity(epoch);
        return _shutdownFeedbackValid(frame, after) && predicate(frame);
    };
    QCoro::Task<QJsonObject> proving = _stateProofs.wait(std::move(proves), limit);
    co_return co_await proving;
}

// State and error are optional, and their keys are left out of the entry when they are not given.
void ArmCommandCoordinator::_recordShutdown(const QString &phase, const std::optional<QJsonObject> &state,
                                            const std::optional<QString> &error) const
{
    GuiDiagnostics::recordIfActive(QStringLiteral("shutdown"), [&] {
        QVariantMap data{{QStringLiteral("phase"), phase},
                         {QStringLiteral("serial"), _connection.serial()},
                         {QStringLiteral("resource"), resource()},
                         {QStringLiteral("runtime_id"), _effectiveRuntimeId()}};
        if (state) {
            data.insert(QStringLiteral("state_seq"), state->value(QLatin1String("state_seq")).toVariant());
            data.insert(QStringLiteral("execution"), state->value(QLatin1String("execution")).toVariant());
        }
        if (error) {
            data.insert(QStringLiteral("error"), *error);
        }
        return data;
    });
}

} // namespace kestrix
