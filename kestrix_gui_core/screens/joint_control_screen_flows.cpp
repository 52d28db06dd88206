/*
 * Runs the joint page's arm commands as coroutines that share _operationGeneration, _enabling and
 * _disabling. Enabling the hold and starting gravity compensation both go through
 * _runEnablingStep, which stops the page's running work and then calls the step it was given. A
 * release sends stopAndDisable, gives up the manual-joint owner and then resets the page's fields.
 * _releasePageOperations does a similar stop from its arguments alone. The hold has to be enabled
 * before gravity compensation can start.
 */
#include "kestrix_gui_core/screens/joint_control_screen.h"

#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"

// The joint page's enable, zero-gravity and release flows and the stop of its own operations.
// Every flow takes a new operation generation and, after each wait, goes on only while the page
// still exists, its generation is current and no release has started.

namespace kestrix {

// Tells a resumed flow whether it may still change the page. If an enable holds generation 5 and a
// release raises the counter to 6, the enable stays stale even after _disabling is cleared again.
// self is tested first so that the fields are not read once the page is gone.
bool JointControlScreenState::_current(const QPointer<JointControlScreenState> &self, qint64 generation) const
{
    return self && generation == _operationGeneration && !_disabling;
}

QCoro::Task<> JointControlScreenState::enableArmHoldCurrent()
{
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    if (!_sendingEnabled || _enabling || _disabling || !coordinator) {
        co_return;
    }
    if (_jointStates.isEmpty()) {
        co_return;
    }
    _copyMeasuredIntoTargets();
    QCoro::Task<> enabling = _runEnablingStep(coordinator, &JointControlScreenState::_enableHoldStep);
    co_await enabling;
}

QCoro::Task<> JointControlScreenState::startGravityCompensation()
{
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    // _holdEnabled is set by _enableHoldStep and cleared by a completed release, so gravity
    // compensation starts only from an enabled hold.
    if (!coordinator || !_holdEnabled || !_sendingEnabled || _enabling || _disabling) {
        co_return;
    }
    QCoro::Task<> starting = _runEnablingStep(coordinator, &JointControlScreenState::_startGravityStep);
    co_await starting;
}

QCoro::Task<> JointControlScreenState::_runEnablingStep(QPointer<ArmCommandCoordinator> coordinator, EnablingStep step)
{
    // Set before the first wait, so a second enable or gravity start is turned away by its guard
    // while this one is suspended.
    _enabling = true;
    const qint64 generation = ++_operationGeneration;
    emit changed();
    const QPointer<JointControlScreenState> self(this);
    std::exception_ptr unexpected;
    try {
        QCoro::Task<> stopped = _stopPageOperations();
        co_await stopped;
        // Stopping can take several waits. If a release began during them, the step is skipped and
        // its command is never sent.
        if (_current(self, generation) && coordinator) {
            QCoro::Task<> stepping = (this->*step)(coordinator, generation);
            co_await stepping;
        }
    } catch (const ArmCommandException &) {
        // The coordinator has already reported it to the command-error display.
    } catch (...) {
        // Kept rather than rethrown here, so that _enabling is cleared first; otherwise the page
        // would refuse further enables.
        unexpected = std::current_exception();
    }
    // Checks only that the page exists, not the generation: a flow overtaken by a release must
    // still clear its own flag.
    if (self) {
        _enabling = false;
        emit changed();
    }
    if (unexpected) {
        std::rethrow_exception(unexpected);
    }
}

// A failed send leaves by exception to _runEnablingStep, so the hold fields keep their old values.
QCoro::Task<> JointControlScreenState::_enableHoldStep(QPointer<ArmCommandCoordinator> coordinator, qint64 generation)
{
    const QPointer<JointControlScreenState> self(this);
    QCoro::Task<ArmCommandResult> sent =
        coordinator->send(QJsonObject{{"type", "enable_hold"}}, ArmCommandOwners::manualJoint());
    co_await sent;
    if (_current(self, generation)) {
        _holdEnabled = true;
        _controlMode = kNormal;
    }
}

QCoro::Task<> JointControlScreenState::_startGravityStep(QPointer<ArmCommandCoordinator> coordinator,
                                                          qint64 generation)
{
    const QPointer<JointControlScreenState> self(this);
    try {
        // Set before sending because the arm may start before its operation id is known. Until
        // then _stopGravityOperation can stop it only through stopAndHold. The flag stays set
        // after success and after a failure.
        _pendingGravityStart = true;
        QCoro::Task<ArmCommandResult> sent =
            coordinator->send(QJsonObject{{"type", "start_gravity_compensation"}}, ArmCommandOwners::manualJoint());
        const ArmCommandResult submitted = co_await sent;
        if (!coordinator) {
            co_return;
        }
        // The send gives back the submission; the operation id is read from the observed answer,
        // hence two waits.
        const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
        const ArmCommandResult accepted = co_await answer;
        if (!_current(self, generation)) {
            co_return;
        }
        const std::optional<QJsonObject> operationId = accepted.validOperationId();
        if (!operationId) {
            throw ArmCommandException(QStringLiteral("operation_id_unknown"));
        }
        _gravityOperationId = *operationId;
        _controlMode = kZeroGravity;
    } catch (const ArmCommandException &error) {
        // A start the page cannot cancel is the one failure only the page knows of.
        if (self && error.code() == QLatin1String("operation_id_unknown")) {
            _showError(error);
        }
        // Passed on so that _controlMode stays unchanged and _runEnablingStep ends the flow.
        throw;
    }
}

QCoro::Task<> JointControlScreenState::disableArmControls()
{
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    if (!coordinator || _disabling) {
        co_return;
    }
    // A release does not wait for _enabling to clear. Raising the generation makes an enable in
    // progress stale at its next check.
    const qint64 generation = ++_operationGeneration;
    _disabling = true;
    emit changed();
    const QPointer<JointControlScreenState> self(this);
    const auto finish = [&] {
        if (self) {
            _disabling = false;
            emit changed();
        }
    };
    try {
        QCoro::Task<> disabled = coordinator->stopAndDisable(false);
        co_await disabled;
        // Compares the generation directly because _current would be false here: this flow has set
        // _disabling itself.
        if (self && generation == _operationGeneration && coordinator) {
            QCoro::Task<bool> release = coordinator->releaseOwner(ArmCommandOwners::manualJoint());
            const bool released = co_await release;
            // The fields are reset only once the owner is really released. If releaseOwner returns
            // false or a command fails, the page keeps its hold state and the operation id needed
            // for a later cancel.
            if (released && self) {
                _jointTargetSession.reset();
                _jointInputRejected = false;
                _gravityOperationId.reset();
                _pendingGravityStart = false;
                _holdEnabled = false;
                _sendingEnabled = true;
                _controlMode = kNormal;
            }
        }
        finish();
    } catch (const ArmCommandException &) {
        finish();
    } catch (...) {
        finish();
        throw;
    }
}

QCoro::Task<> JointControlScreenState::_stopPageOperations()
{
    const QPointer<JointControlScreenState> self(this);
    // The local shared pointer keeps the session alive during the cancel, even if the member is
    // reset meanwhile.
    if (const std::shared_ptr<ArmTargetSession> session = _jointTargetSession) {
        QCoro::Task<> cancelled = session->cancel();
        co_await cancelled;
        if (!self) {
            co_return;
        }
        // A different session stored during the wait is left in place.
        if (_jointTargetSession == session) {
            _jointTargetSession.reset();
            _jointInputRejected = false;
        }
    }
    QCoro::Task<> gravity = _stopGravityOperation();
    co_await gravity;
    if (!self) {
        co_return;
    }
    if (ArmCommandCoordinator *coordinator = _coordinatorNow()) {
        const SharedFuture<bool> cancelled = coordinator->cancelActiveOperation(ArmCommandOwners::manualJoint());
        co_await cancelled;
    }
}

QCoro::Task<> JointControlScreenState::_stopGravityOperation()
{
    const QPointer<JointControlScreenState> self(this);
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    if (!coordinator) {
        co_return;
    }
    // The id is tested first because _pendingGravityStart is still set after a successful start;
    // with both present, the operation is cancelled by its id. If a command throws, both fields
    // remain and the next stop tries again.
    if (_gravityOperationId) {
        // Copied because a release can reset the member while this coroutine waits.
        const QJsonObject operationId = *_gravityOperationId;
        QCoro::Task<ArmCommandResult> sent = coordinator->send(
            QJsonObject{{"type", "cancel_operation"}, {"operation_id", operationId}}, ArmCommandOwners::manualJoint());
        co_await sent;
        if (!coordinator) {
            co_return;
        }
        QCoro::Task<ArmOperationStopResult> stopped =
            coordinator->waitForOperationStopped(operationId, ArmCommandOwners::manualJoint());
        co_await stopped;
        if (self) {
            _gravityOperationId.reset();
            _pendingGravityStart = false;
        }
    } else if (_pendingGravityStart) {
        QCoro::Task<> held = coordinator->stopAndHold();
        co_await held;
        if (self) {
            _pendingGravityStart = false;
        }
    }
}

// Takes the session, id and pending flag by value, so the clean-up does not depend on the page's
// fields still being there after a wait.
QCoro::Task<> JointControlScreenState::_releasePageOperations(QPointer<ArmCommandCoordinator> coordinator,
                                                              std::shared_ptr<ArmTargetSession> session,
                                                              std::optional<QJsonObject> gravityOperationId,
                                                              bool pendingGravity)
{
    const QString owner = ArmCommandOwners::manualJoint();
    try {
        if (session) {
            QCoro::Task<> cancelled = session->cancel();
            co_await cancelled;
        }
        if (gravityOperationId && coordinator) {
            QCoro::Task<ArmCommandResult> sent = coordinator->send(
                QJsonObject{{"type", "cancel_operation"}, {"operation_id", *gravityOperationId}}, owner);
            co_await sent;
            if (coordinator) {
                QCoro::Task<ArmOperationStopResult> stopped =
                    coordinator->waitForOperationStopped(*gravityOperationId, owner);
                co_await stopped;
            }
        } else if (pendingGravity && coordinator) {
            QCoro::Task<> held = coordinator->stopAndHold();
            co_await held;
        }
    } catch (const std::exception &) {
        // Closing goes on: the owner is released below in every case.
    }
    if (coordinator) {
        QCoro::Task<bool> released = coordinator->releaseOwner(owner);
        co_await released;
    }
}

} // namespace kestrix
