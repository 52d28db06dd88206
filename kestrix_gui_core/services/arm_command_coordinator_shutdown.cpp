// Stopping with ArmCommandCoordinator: the tests a state frame must pass before it may confirm a
// stop or a disable, the bounded wait for such a frame, and the late release of an arm whose
// disable was confirmed only afterwards.

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/services/gui_diagnostics.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>
#include <QTimer>
#include <QVariantMap>

#include <set>

namespace kestrix {

using ArmCommandWire::failure;

namespace {

const QJsonValue kTrue(true);

bool isTrue(const QJsonValue &value)
{
    return value == kTrue;
}

} // namespace

bool ArmCommandCoordinator::_shutdownFeedbackValid(const QJsonObject &state, qint64 after) const
{
    // A coordinator that lacks one of its identities cannot tell its own session's frames from any
    // other's, so it can prove nothing.
    const auto matches = [&state](const char *key, const QString &expected) {
        const QJsonValue value = state.value(QLatin1String(key));
        return !expected.isEmpty() && value.isString() && value.toString() == expected;
    };
    if (!matches("runtime_id", _effectiveRuntimeId()) || !matches("state_epoch", _stateEpoch) ||
        !matches("bridge_connection_id", _connection.bridgeConnectionId())) {
        return false;
    }
    const auto sequence = ArmCommandWire::integer(state.value(QLatin1String("state_seq")));
    if (!sequence || *sequence <= after) {
        return false;
    }
    const QJsonValue detail = state.value(QLatin1String("operational_detail"));
    if (!detail.isObject() || !isTrue(detail.toObject().value(QLatin1String("feedback_fresh"))) ||
        !isTrue(detail.toObject().value(QLatin1String("all_feedback_valid")))) {
        return false;
    }
    const auto feedbackAge = jsonFiniteNumber(state.value(QLatin1String("feedback_age_ms")));
    if (!feedbackAge || *feedbackAge < 0) {
        return false;
    }
    const QJsonValue joints = state.value(QLatin1String("joints"));
    if (!joints.isArray() || joints.toArray().size() != kArmJointCount) {
        return false;
    }
    std::set<qint64> canIds;
    for (const QJsonValue &joint : joints.toArray()) {
        const QJsonObject object = joint.toObject();
        const auto canId = ArmCommandWire::integer(object.value(QLatin1String("can_id")));
        if (!joint.isObject() || !isTrue(object.value(QLatin1String("valid"))) ||
            !object.value(QLatin1String("enable")).isBool() || !canId || *canId < 1 || *canId > kArmJointCount) {
            return false;
        }
        canIds.insert(*canId);
    }
    return canIds.size() == kArmJointCount;
}

bool ArmCommandCoordinator::_shutdownStopConfirmed(const QJsonObject &state)
{
    const QJsonValue execution = state.value(QLatin1String("execution"));
    if (!execution.isObject() ||
        execution.toObject().value(QLatin1String("stop_state")).toString() != QLatin1String("CONFIRMED")) {
        return false;
    }
    const QJsonValue operation = state.value(QLatin1String("operation"));
    if (!operation.isObject()) {
        return true;
    }
    const QJsonObject running = operation.toObject();
    if (isTrue(running.value(QLatin1String("active"))) || isTrue(running.value(QLatin1String("active_operation")))) {
        return false;
    }
    const QJsonValue activity = running.value(QLatin1String("activity"));
    if (!activity.isObject()) {
        return true;
    }
    for (const char *channel : {"arm", "end_effector"}) {
        const QJsonValue entry = activity.toObject().value(QLatin1String(channel));
        if (entry.isObject() && isTrue(entry.toObject().value(QLatin1String("active")))) {
            return false;
        }
    }
    return true;
}

bool ArmCommandCoordinator::_shutdownEndEffectorDisabled(const QJsonObject &state)
{
    const QJsonValue endEffector = state.value(QLatin1String("end_effector"));
    if (!endEffector.isObject()) {
        return true;
    }
    const QJsonObject tool = endEffector.toObject();
    if (ArmCommandWire::integer(tool.value(QLatin1String("can_id"))) == 0 ||
        tool.value(QLatin1String("type")).toString() == QLatin1String("none")) {
        return true;
    }
    return isTrue(tool.value(QLatin1String("valid"))) && tool.value(QLatin1String("enable")) == QJsonValue(false);
}

bool ArmCommandCoordinator::_allJointsDisabled(const QJsonObject &state)
{
    for (const QJsonValue &joint : state.value(QLatin1String("joints")).toArray()) {
        if (joint.toObject().value(QLatin1String("enable")) != QJsonValue(false)) {
            return false;
        }
    }
    return true;
}

bool ArmCommandCoordinator::_shutdownDisabled(const QJsonObject &state)
{
    return _shutdownStopConfirmed(state) && _allJointsDisabled(state) && _shutdownEndEffectorDisabled(state) &&
           state.value(QLatin1String("execution")).toObject().value(QLatin1String("enabled_state")).toString() ==
               QLatin1String("DISABLED");
}

bool ArmCommandCoordinator::_maintenanceIdle(const QJsonObject &state)
{
    const QJsonValue driver = state.value(QLatin1String("driver"));
    const auto activeFaults = ArmCommandWire::integer(driver.toObject().value(QLatin1String("active_fault_flags")));
    if (!driver.isObject() || activeFaults != 0) {
        throw failure(QStringLiteral("maintenance_fault_or_unknown"));
    }
    const QJsonValue operation = state.value(QLatin1String("operation"));
    if (!operation.isObject() || operation.toObject().value(QLatin1String("active")) != QJsonValue(false) ||
        !_shutdownStopConfirmed(state)) {
        throw failure(QStringLiteral("maintenance_runtime_not_idle"));
    }
    return true;
}

void ArmCommandCoordinator::_applyLateRelease(const QJsonObject &state)
{
    if (!_shutdownStateSeq || _disposed || _transportLost || _maintenanceSession || _keepQuiesced ||
        _shutdownInFlight.isValid()) {
        return;
    }
    if (!_shutdownFeedbackValid(state, *_shutdownStateSeq) || !_shutdownDisabled(state)) {
        return;
    }
    _shutdownStateSeq.reset();
    _quiescing = false;
    _disableConfirmed = true;
    _forgetOperationsAfterStop();
    _recordShutdown(QStringLiteral("late_release_confirmed"), state);
}

void ArmCommandCoordinator::_forgetOperationsAfterStop()
{
    _activeOperations.clear();
    _terminalOperation.reset();
    _motionTargetActive = false;
    _lastMotionOperationId.reset();
}

qint64 ArmCommandCoordinator::_latestStateSeq() const
{
    if (!_latestState) {
        return -1;
    }
    return ArmCommandWire::integer(_latestState->value(QLatin1String("state_seq"))).value_or(-1);
}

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
    const QPointer<ArmCommandCoordinator> self(this);
    const SharedPromise<QJsonObject> outcome;
    _shutdownWaits.append(outcome);
    // Both the listener and the limit belong to this frame: they end with the wait, whatever ends it.
    QObject listener;
    connect(this, &ArmCommandCoordinator::stateFrameAccepted, &listener,
            [this, outcome, predicate, after, epoch](const QJsonObject &frame) {
                if (outcome.isCompleted()) {
                    return;
                }
                try {
                    _checkShutdownContinuity(epoch);
                    if (_shutdownFeedbackValid(frame, after) && predicate(frame)) {
                        outcome.complete(frame);
                    }
                } catch (...) {
                    outcome.completeError(std::current_exception());
                }
            });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout,
                     [outcome] { outcome.completeError(failure(QStringLiteral("shutdown_feedback_unconfirmed"))); });
    timer.start(limit);
    std::exception_ptr error;
    QJsonObject frame;
    try {
        const SharedFuture<QJsonObject> proof = outcome.future();
        frame = co_await proof;
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        _shutdownWaits.removeIf([&outcome](const SharedPromise<QJsonObject> &wait) { return wait.sameAs(outcome); });
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return frame;
}

void ArmCommandCoordinator::_failShutdownWaits(const QString &code)
{
    const auto waits = std::exchange(_shutdownWaits, {});
    for (const auto &wait : waits) {
        wait.completeError(failure(code));
    }
}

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
