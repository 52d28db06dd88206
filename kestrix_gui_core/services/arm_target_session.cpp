/*
 * Streams targets to an arm's coordinator through a single pending slot that one drain coroutine
 * empties. An update fills the slot and starts a drain if none runs; the drain waits for each
 * command to be written, not for its answer, before it takes the next. The answer later supplies
 * the operation id, which cancelling and waiting for completion rely on. The input epoch read at
 * construction is the yardstick for later input. Since the session or the coordinator may be
 * destroyed during a wait, the coroutines check guarded pointers after resuming.
 */
#include "kestrix_gui_core/services/arm_target_session.h"

#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"

#include <QJsonDocument>
#include <QVariantMap>

namespace kestrix {

using ArmCommandWire::failure;

namespace {

// QJsonObject keeps its keys sorted, so equal targets give equal text whatever order their fields
// were set in.
QString compactJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Input numbers are shared by every session of the process, so that one diagnostics run can follow
// any target from the page to the request that carried it.
qint64 nextDiagnosticInputId()
{
    static qint64 lastInputId = 0;
    return ++lastInputId;
}

} // namespace

ArmTargetSession::ArmTargetSession(ArmCommandCoordinator *coordinator, QString owner, QJsonObject requirements,
                                   Timings timings, QObject *parent)
    : QObject(parent), _coordinator(coordinator), _owner(std::move(owner)), _timings(timings),
      _requirements(std::move(requirements))
{
    if (coordinator) {
        // Read once and not refreshed, which is why a session stays closed for input after the
        // fence or the runtime has moved on.
        _inputEpoch = _sink().targetInputEpoch();
    }
}

ArmTargetSession::~ArmTargetSession() = default;

// Dereferences the coordinator without a test, so callers check `_coordinator` first.
ArmTargetSink &ArmTargetSession::_sink() const
{
    return *_coordinator;
}

bool ArmTargetSession::_inputEpochCurrent() const
{
    const ArmTargetInputEpoch now = _sink().targetInputEpoch();
    return now.fenceGeneration == _inputEpoch.fenceGeneration && now.runtimeEpoch == _inputEpoch.runtimeEpoch;
}

bool ArmTargetSession::_closedForInput() const
{
    return _closed || !_coordinator || !_inputEpochCurrent();
}

void ArmTargetSession::_checkOpenForInput() const
{
    // Has to come first, because reading the current epoch goes through the coordinator. When both
    // fence and runtime have changed, the fence decides the code that is thrown.
    if (!_coordinator) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    const ArmTargetInputEpoch now = _sink().targetInputEpoch();
    if (_closed || now.fenceGeneration != _inputEpoch.fenceGeneration) {
        throw failure(QStringLiteral("target_input_closed"));
    }
    if (now.runtimeEpoch != _inputEpoch.runtimeEpoch) {
        throw failure(QStringLiteral("runtime_restarted"));
    }
}

bool ArmTargetSession::_drainRunning() const
{
    return _drain.isValid() && !_drain.isFinished();
}

// Does not throw to its caller: a refusal, from a closed session or a failed anchor, comes back as
// an already failed future. Publish relies on this to tell a refused target from one that joined a
// drain.
SharedFuture<ArmCommandResult> ArmTargetSession::update(QJsonObject target, QJsonObject diagnosticContext,
                                                        QJsonObject requirements)
{
    try {
        _checkOpenForInput();
        // Merged before the anchor is frozen, and kept even when freezing fails.
        for (auto entry = requirements.constBegin(); entry != requirements.constEnd(); ++entry) {
            // Requirements add up over the session: a key given with one target also applies to
            // later ones until it is overwritten.
            _requirements.insert(entry.key(), entry.value());
        }
        const ArmTargetAnchor anchor = _sink().freezeDiscreteAnchor();
        ArmWireCommand command{ArmCommandWire::moveOnce(target, _requirements), {}};
        command.client.frozenAnchorId = anchor.anchorId;
        command.client.frozenValidForNs = anchor.validForNs;
        command.client.diagnosticInputId = _recordTargetInput(anchor, target, diagnosticContext);
        // Replaces a target that has not been taken yet. If A is being written when B and then C
        // arrive, B is dropped and C goes out next.
        _pending = std::move(command);
        _lastTargetJson = compactJson(target);
        // A running drain finds the new target in the slot on its next round; a second one would
        // write alongside it. The slot must be filled before a drain starts, since an empty slot
        // ends its loop.
        if (!_drainRunning()) {
            _drain = share(_runDrain());
        }
        const SharedFuture<ArmCommandResult> outcome = share(_awaitDrainOutcome(_drain));
        _lastUpdate = outcome;
        return outcome;
    } catch (...) {
        return SharedFuture<ArmCommandResult>::failed(std::current_exception());
    }
}

std::optional<qint64> ArmTargetSession::_recordTargetInput(const ArmTargetAnchor &anchor, const QJsonObject &target,
                                                           const QJsonObject &diagnosticContext) const
{
    GuiDiagnostics *diagnostics = GuiDiagnostics::current();
    // Without diagnostics no input number is drawn, and the command carries none.
    if (!diagnostics) {
        return std::nullopt;
    }
    const qint64 inputId = nextDiagnosticInputId();
    diagnostics->record(
        QStringLiteral("target_input"),
        QVariantMap{{QStringLiteral("input_id"), inputId},
                    {QStringLiteral("runtime_id"), _coordinator->connection().runtimeId()},
                    {QStringLiteral("owner"), _owner},
                    {QStringLiteral("anchor_id"), anchor.anchorId},
                    {QStringLiteral("valid_for_ns"), anchor.validForNs},
                    {QStringLiteral("target"), target.toVariantMap()},
                    {QStringLiteral("context"), diagnosticContext.toVariantMap()}});
    return inputId;
}

QCoro::Task<SharedFuture<ArmCommandResult>> ArmTargetSession::_runDrain()
{
    const QPointer<ArmTargetSession> self(this);
    SharedFuture<ArmCommandResult> lastOfDrain;
    try {
        while (_pending && !_closed) {
            if (!_coordinator) {
                throw failure(QStringLiteral("coordinator_disposed"));
            }
            // Checked again on each round, because the fence or the runtime may have changed while
            // the previous write was awaited.
            const ArmTargetInputEpoch now = _sink().targetInputEpoch();
            if (now.fenceGeneration != _inputEpoch.fenceGeneration) {
                throw failure(QStringLiteral("target_input_closed"));
            }
            if (now.runtimeEpoch != _inputEpoch.runtimeEpoch) {
                throw failure(QStringLiteral("runtime_restarted"));
            }
            // Empties the slot before the write begins, so that a target arriving during the write
            // is kept as the next one.
            ArmWireCommand command = *std::exchange(_pending, std::nullopt);
            const SharedPromise<> written;
            const SharedFuture<ArmCommandResult> send = share(
                _sink().writeTarget(std::move(command), _owner, this, [written] { written.complete(); }));
            _lastSend = send;
            lastOfDrain = send;
            _inFlight = true;
            send.onFinished([self, send, written] {
                // A send that fails before its command is written would otherwise leave the drain
                // waiting for good; its error ends that wait.
                if (!written.isCompleted()) {
                    written.completeError(send.error());
                }
                // Answers can arrive after a newer send has started. Only the latest send may
                // change the in-flight flag and the operation id, or an old answer would describe
                // the wrong target.
                if (!self || !self->_lastSend.sameAs(send)) {
                    return;
                }
                self->_inFlight = false;
                if (!send.hasError()) {
                    const QJsonValue operationId = send.result().operationId();
                    // An answer without an operation id clears the previous one, so that cancel
                    // does not aim at an operation of an earlier target.
                    self->_lastOperationId =
                        operationId.isObject() ? std::optional<QJsonObject>(operationId.toObject()) : std::nullopt;
                }
            });
            const SharedFuture<> writing = written.future();
            co_await writing;
            // The loop condition reads members, so the session must be known to exist before the
            // next round.
            if (!self) {
                throw failure(QStringLiteral("target_input_closed"));
            }
        }
    } catch (...) {
        if (self) {
            _pending.reset();
            // The newest target may have been dropped with the drain: finishing the gesture with it
            // must send it again rather than take it as written.
            _lastTargetJson.reset();
        }
        throw;
    }
    // Returned as a new value: QCoro's task would move a named member out.
    co_return SharedFuture<ArmCommandResult>(lastOfDrain.isValid() ? lastOfDrain : _lastSend);
}

// Waits twice: first for the drain, which yields the last send, then for the answer to that send.
// All targets that joined one drain therefore share the result of the last one written. The send
// is invalid when the session closed before it wrote anything.
QCoro::Task<ArmCommandResult> ArmTargetSession::_awaitDrainOutcome(SharedFuture<SharedFuture<ArmCommandResult>> drain)
{
    const SharedFuture<ArmCommandResult> last = co_await drain;
    if (!last.isValid()) {
        throw failure(QStringLiteral("target_input_closed"));
    }
    co_return co_await last;
}

QCoro::Task<> ArmTargetSession::publish(QJsonObject target, QJsonObject diagnosticContext, QJsonObject requirements)
{
    const SharedFuture<ArmCommandResult> updated =
        update(std::move(target), std::move(diagnosticContext), std::move(requirements));
    if (updated.isFinished() && updated.hasError()) {
        // This target was refused before it joined any drain; the running drain says nothing about it.
        std::rethrow_exception(updated.error());
    }
    // With a drain still running, publish ends once the targets are written, without waiting for
    // the arm's answer. If the drain has already ended, it waits for the answer itself.
    if (_drainRunning()) {
        const SharedFuture<SharedFuture<ArmCommandResult>> drain = _drain;
        co_await drain;
        co_return;
    }
    co_await updated;
}

QCoro::Task<> ArmTargetSession::flush()
{
    if (_drainRunning()) {
        // A local copy keeps the awaited drain in place even if a later update stores a new one in
        // `_drain`.
        const SharedFuture<SharedFuture<ArmCommandResult>> drain = _drain;
        co_await drain;
    }
}

QCoro::Task<> ArmTargetSession::finishInput(QJsonObject target)
{
    if (_closedForInput()) {
        throw failure(QStringLiteral("target_input_closed"));
    }
    // The same target again needs no second command, only the end of its writing. A slider
    // released at the value it last published takes this path.
    if (_lastUpdate.isValid() && _lastTargetJson == compactJson(target)) {
        QCoro::Task<> flushing = flush();
        co_await flushing;
        co_return;
    }
    QCoro::Task<> publishing = publish(std::move(target));
    co_await publishing;
}

QCoro::Task<> ArmTargetSession::cancel()
{
    // Closing comes before any wait: new input is refused at once, and the drain stops after the
    // write it is busy with.
    _closed = true;
    _pending.reset();
    // A second cancel during a stop waits for that stop and shares its outcome instead of sending
    // another.
    if (_stopping.isValid()) {
        const SharedFuture<> running = _stopping;
        co_await running;
        co_return;
    }
    const SharedFuture<> stopping = share(_runStop());
    // Only a stop still under way is stored, and it is removed when it ends, so a cancel after a
    // failed stop tries afresh.
    if (!stopping.isFinished()) {
        _stopping = stopping;
        const QPointer<ArmTargetSession> self(this);
        stopping.onFinished([self, stopping] {
            if (self && self->_stopping.sameAs(stopping)) {
                self->_stopping = {};
            }
        });
    }
    co_await stopping;
}

QCoro::Task<> ArmTargetSession::_runStop()
{
    const QPointer<ArmTargetSession> self(this);
    // The drain must end first: until then a target may still be on its way out, and the last
    // writer and the operation id are not settled.
    if (_drainRunning()) {
        const SharedFuture<SharedFuture<ArmCommandResult>> drain = _drain;
        try {
            co_await drain;
        } catch (const ArmCommandException &) {
            // A refused or superseded target changes nothing about where the arm is being driven.
        }
    }
    if (!self) {
        // Gone before it could stop anything: the arm was not stopped on its account.
        throw failure(QStringLiteral("target_input_closed"));
    }
    const QPointer<ArmCommandCoordinator> coordinator = _coordinator;
    if (!coordinator) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    const ArmTargetSink &sink = *coordinator;
    // Only the runtime is compared here. A raised input fence closes the session for new targets
    // but does not keep cancel from stopping the arm.
    if (sink.targetInputEpoch().runtimeEpoch != _inputEpoch.runtimeEpoch) {
        throw failure(QStringLiteral("runtime_restarted"));
    }
    // Another frame of "move_once" written since ours means someone else drives the arm now.
    if (!sink.isLastTargetWriter(this)) {
        co_return;
    }
    // With an answer outstanding or no id known, there is no operation to name for a targeted
    // cancel, so the arm as a whole is told to stop and hold.
    if (_inFlight || !_lastOperationId) {
        QCoro::Task<> holding = coordinator->stopAndHold();
        co_await holding;
        co_return;
    }
    // The operation is no longer the arm's current motion target, so nothing is left to stop on
    // this session's behalf.
    if (!coordinator->isCurrentMotionTarget(*_lastOperationId)) {
        co_return;
    }
    // Copied because the session may be destroyed during the waits below; from here on only locals
    // are used, and the coordinator is checked after each wait that is followed by another call to
    // it.
    const QJsonObject operationId = *_lastOperationId;
    const QString owner = _owner;
    QCoro::Task<ArmCommandResult> cancelling = coordinator->cancelOperation(operationId, owner);
    const ArmCommandResult submitted = co_await cancelling;
    if (!coordinator) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(submitted);
    co_await answer;
    if (!coordinator) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    // The answer to the cancel command does not end the wait: it goes on until the original
    // operation, not the cancel, is reported stopped.
    QCoro::Task<ArmOperationStopResult> stopping = coordinator->waitForOperationStopped(operationId, owner);
    co_await stopping;
}

QCoro::Task<> ArmTargetSession::waitUntilComplete()
{
    QCoro::Task<> waiting = _awaitCompletion();
    try {
        co_await waiting;
    } catch (const ArmCommandException &error) {
        // Only the timeout gets a code of the session's own; other failures pass through
        // unchanged.
        if (error.code() != QLatin1String("motion_completion_timeout")) {
            throw;
        }
        throw failure(QStringLiteral("target_completion_timeout"));
    }
}

QCoro::Task<> ArmTargetSession::_awaitCompletion()
{
    const QPointer<ArmTargetSession> self(this);
    QCoro::Task<> draining = flush();
    co_await draining;
    if (!self) {
        throw failure(QStringLiteral("target_input_closed"));
    }
    // A drain that failed before handing over the newest target leaves an older send behind: the
    // newest update carries that failure.
    const SharedFuture<ArmCommandResult> newest = _lastUpdate;
    if (newest.isValid()) {
        co_await newest;
        if (!self) {
            throw failure(QStringLiteral("target_input_closed"));
        }
    }
    const SharedFuture<ArmCommandResult> send = _lastSend;
    if (send.isValid()) {
        const ArmCommandResult result = co_await send;
        if (!self) {
            throw failure(QStringLiteral("target_input_closed"));
        }
        // The id is taken over only if no newer send has replaced this one during the wait.
        if (_lastSend.sameAs(send) && result.operationId().isObject()) {
            _lastOperationId = result.operationId().toObject();
        }
    }
    // Without an id there is no operation whose end could be awaited, so this fails instead of
    // reporting completion.
    if (!_lastOperationId) {
        throw failure(QStringLiteral("operation_id_unknown"));
    }
    const QPointer<ArmCommandCoordinator> coordinator = _coordinator;
    if (!coordinator) {
        throw failure(QStringLiteral("coordinator_disposed"));
    }
    QCoro::Task<> polling = _sink().waitForTargetStopped(*_lastOperationId, _timings.completionLimit);
    co_await polling;
}

bool ArmTargetSession::isCurrentEndpoint() const
{
    // False until an answer has supplied an operation id, and false again once the fence or the
    // runtime has changed, even if the arm still holds that position.
    return _coordinator && _inputEpochCurrent() && _lastOperationId &&
           _coordinator->isCurrentMotionTarget(*_lastOperationId);
}

} // namespace kestrix
