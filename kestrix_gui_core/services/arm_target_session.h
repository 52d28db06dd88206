#pragma once

#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/services/arm_target_sink.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace kestrix {

class ArmCommandCoordinator;

// Waits of a target session; tests shorten them.
struct ArmTargetSessionTimings {
    // How long `waitUntilComplete` waits for the newest target's operation to end with its stop
    // confirmed: long enough for the slowest ordinary move across the whole workspace.
    std::chrono::milliseconds completionLimit{120000};
};

// One owner's latest-target-wins stream of arm targets into an arm's coordinator: while one target
// is being written, newer targets replace each other and only the newest is written next. Created
// and owned by the page or executor that streams targets (joint sliders, gizmo, executors, VR); it
// does not own the coordinator. Closed for good by `cancel`, and closed for input when the
// coordinator raises its input fence or the controller runtime changes; a page then creates a new
// one. Event loop only.
class ArmTargetSession : public QObject {
    Q_OBJECT
public:
    using Timings = ArmTargetSessionTimings;

    ArmTargetSession(ArmCommandCoordinator *coordinator, QString owner, QJsonObject requirements = {},
                     Timings timings = {}, QObject *parent = nullptr);
    ~ArmTargetSession() override;

    const QString &owner() const { return _owner; }

    // Publishes a target; completes with the running drain, or with the update's outcome.
    QCoro::Task<> publish(QJsonObject target, QJsonObject diagnosticContext = {}, QJsonObject requirements = {});
    // The result of the last target written by the drain this target joined.
    SharedFuture<ArmCommandResult> update(QJsonObject target, QJsonObject diagnosticContext = {},
                                          QJsonObject requirements = {});
    // Completes when no drain runs; fails when the running drain fails.
    QCoro::Task<> flush();
    // The final target of a gesture: published unless it is the one published last.
    QCoro::Task<> finishInput(QJsonObject target);
    // Closes the session and stops the arm where this session was driving it.
    QCoro::Task<> cancel();
    // Completes when the newest target's operation has finished with the stop confirmed; bounded by
    // the completion limit ("target_completion_timeout").
    QCoro::Task<> waitUntilComplete();
    // The newest target of this session is the motion the arm is currently holding.
    bool isCurrentEndpoint() const;
    bool isClosed() const { return _closed; }

private:
    // The coordinator's side of target streaming; only while `_coordinator` lives.
    ArmTargetSink &_sink() const;
    // Neither the runtime nor the input fence has changed since the session was made.
    bool _inputEpochCurrent() const;
    // Throws what closed the session for input, if anything did.
    void _checkOpenForInput() const;
    bool _closedForInput() const;
    bool _drainRunning() const;
    QCoro::Task<SharedFuture<ArmCommandResult>> _runDrain();
    QCoro::Task<ArmCommandResult> _awaitDrainOutcome(SharedFuture<SharedFuture<ArmCommandResult>> drain);
    QCoro::Task<> _runStop();
    QCoro::Task<> _awaitCompletion();
    // Records the target as diagnostics' input and gives its number, when diagnostics run.
    std::optional<qint64> _recordTargetInput(const ArmTargetAnchor &anchor, const QJsonObject &target,
                                             const QJsonObject &diagnosticContext) const;

    QPointer<ArmCommandCoordinator> _coordinator;
    QString _owner;
    Timings _timings;
    ArmTargetInputEpoch _inputEpoch;
    QJsonObject _requirements;
    std::optional<QJsonObject> _lastOperationId;
    std::optional<ArmWireCommand> _pending;
    SharedFuture<SharedFuture<ArmCommandResult>> _drain;
    SharedFuture<ArmCommandResult> _lastSend;
    SharedFuture<ArmCommandResult> _lastUpdate;
    std::optional<QString> _lastTargetJson;
    SharedFuture<> _stopping;
    bool _closed = false;
    bool _inFlight = false;
};

} // namespace kestrix
