#pragma once

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_operation_stop_result.h"
#include "kestrix_gui_core/models/arm_state_completion_target.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/services/arm_operation_tracker.h"
#include "kestrix_gui_core/services/arm_request_channel.h"
#include "kestrix_gui_core/services/arm_session_preparation.h"
#include "kestrix_gui_core/services/arm_state_proof_waits.h"
#include "kestrix_gui_core/services/arm_target_channels.h"
#include "kestrix_gui_core/services/arm_target_sink.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

// Waits and periods of an arm's command coordinator; tests shorten them.
struct ArmCommandCoordinatorTimings {
    // Reply to one request, counted from the end of its write.
    std::chrono::milliseconds replyTimeout{2000};
    // One-shot retry after a failed session preparation.
    std::chrono::milliseconds sessionRetryDelay{1000};
    // Between two snapshots of a running operation.
    std::chrono::milliseconds operationPollInterval{50};
    // Completion and stop waits that have a fixed limit.
    std::chrono::milliseconds operationWaitLimit{10000};
    // Each wait for state frames that prove a stop or a disable, and the whole budget of a
    // maintenance reservation.
    std::chrono::milliseconds shutdownFeedbackLimit{10000};
};

// How one time-limited target is published (see `ArmCommandCoordinator::publishTarget`).
struct ArmTargetPublishOptions {
    // Asked just before the frame is written; false ends the target with "motion_command_cancelled".
    std::function<bool()> isCurrentInput;
    // Also deliver outcomes of a publication that is no longer current.
    bool observeAllResults = false;
    // Called once the target's frame has been written.
    std::function<void()> onWritten;
};

// The one path by which commands reach one connected arm's controller: it holds the control
// session on the arm's operational link, dispatches commands in order and matches their results,
// tracks the device time anchor, and waits for and cancels the operations the controller runs.
// One per connected arm; the coordinator providers create it, rebind it when the link or the arm's
// record changes, and dispose it with their cache. Runs on the UI event loop only.
//
// The implementation is split by concern. Collaborators it owns: the request channel (writes and
// reply waits, ArmRequestChannel), the session's preparation and retry (ArmSessionPreparation), the
// operation bookkeeping (ArmOperationTracker), the targets' channels (ArmTargetChannels), the waits for
// state frames that prove a stop (ArmStateProofWaits); stateless helpers: every frame it sends
// (ArmCommandWire), what the session answers must hold (ArmSessionHandshake) and what a state frame
// proves about stopping (ArmStopEvidence). Its own files: the link and its inbound
// traffic (arm_command_coordinator.cpp), the control session (_session.cpp), command dispatch and
// results (_dispatch.cpp), operation completion and cancellation (_operations.cpp), time-limited
// targets and what target sessions ask of it (_targets.cpp), command sequences (_sequence.cpp), the
// waits of stopping (_shutdown.cpp), and stopping, parking, disabling and the maintenance
// reservation (_stop.cpp).
class ArmCommandCoordinator : public QObject, public ArmTargetSink {
    Q_OBJECT
public:
    using ArmReadyCallback = std::function<bool()>;
    using AcceptedCallback = std::function<void(const ArmCommandResult &)>;
    using FailureCallback = std::function<void(const ArmCommandException &)>;

    using Timings = ArmCommandCoordinatorTimings;

    static constexpr int kProtocolVersion = ArmCommandWire::kProtocolVersion;
    static constexpr qsizetype kObservedResultLimit = 256;
    static constexpr qsizetype kCompletionBindingLimit = ArmOperationTracker::kCompletionBindingLimit;
    static constexpr qsizetype kTerminalOperationKeyLimit = ArmOperationTracker::kFinishedOperationLimit;
    // How recent the last state frame must be to judge a mode hand-off rejection from it.
    static constexpr std::chrono::milliseconds kModeHandoffStateFreshness{300};
    // What a command sequence may take per step unless its caller says otherwise.
    static constexpr std::chrono::milliseconds kSequenceTimeout{10000};

    // How a published target's outcome reaches its publisher.
    using TargetErrorCallback = std::function<void(std::exception_ptr)>;
    using TargetResultCallback = std::function<void(const ArmCommandResult &)>;
    using PublishOptions = ArmTargetPublishOptions;

    ArmCommandCoordinator(RobotCommunicator *communicator, ArmConnection connection, ArmReadyCallback isArmReady,
                          AcceptedCallback onAccepted = {}, FailureCallback onFailure = {}, Timings timings = {},
                          QObject *parent = nullptr);
    ~ArmCommandCoordinator() override;

    const ArmConnection &connection() const { return _connection; }
    const QString &resource() const { return _connection.resource(); }
    bool supportsTfLimits() const;
    bool isDisposed() const { return _disposed; }
    // The newest accepted state frame of this arm, if any.
    std::optional<QJsonObject> latestArmState() const { return _latestState; }

    // Control session.
    SharedFuture<> prepareSession();
    void rebindConnection(ArmConnection connection);
    void rebindCallbacks(AcceptedCallback onAccepted, FailureCallback onFailure, ArmReadyCallback isArmReady);
    QCoro::Task<> rebindCommunicator(RobotCommunicator *communicator);
    void invalidateForRuntimeChange(const QString &runtimeId, const QString &stateEpoch);
    QCoro::Task<> dispose();
    QCoro::Task<bool> releaseOwner(QString owner);

    // Commands. `send` completes with the controller's answer for a read-only query and with a
    // `submitted` result, as soon as the frame is written, for every other command.
    QCoro::Task<ArmCommandResult> send(QJsonObject command, QString owner);
    void submit(QJsonObject command);
    SharedFuture<ArmCommandResult> observeCommand(const ArmCommandResult &result) const;
    QJsonObject freezeTargetAnchor() const;
    bool isCurrentMotionTarget(const QJsonObject &operationId) const;

    // Operations.
    QCoro::Task<ArmOperationStopResult> waitForOperationStopped(QJsonObject operationId, QString owner);
    QCoro::Task<> waitForOperationSucceeded(QJsonObject operationId);
    // Waits at most `limit` for the operation to succeed while `owner` keeps it; for a tool stop that
    // is sent beside a running arm motion, where a sequence would be refused as busy.
    QCoro::Task<> waitForOperationEnd(QJsonObject operationId, QString owner, std::chrono::milliseconds limit);
    QCoro::Task<ArmCommandResult> cancelOperation(QJsonObject operationId, QString owner);
    SharedFuture<bool> cancelActiveOperation(QString owner);
    bool hasActiveOperation(const QString &owner) const;

    // Time-limited targets. `publishTarget` completes once the frame is written (or fails with what
    // stopped it before); the controller's answer goes to the callbacks.
    QCoro::Task<> publishTarget(QJsonObject command, TargetErrorCallback onError, TargetResultCallback onResult,
                                QString owner, PublishOptions options = {});
    QCoro::Task<ArmCommandResult> sendTarget(QJsonObject command, std::function<void()> onWritten, QString owner);
    void reportInputRejection(const ArmCommandException &error);

    // Sends the commands one after another, each after the previous one has finished, and completes
    // when the last operation has succeeded. Nothing is sent when a command or the target is invalid.
    QCoro::Task<ArmCommandResult> sendSequenceAndWait(QList<QJsonObject> commands, QString owner,
                                                      ArmStateCompletionTarget target,
                                                      std::chrono::milliseconds timeout = kSequenceTimeout);

    // Stopping. Each completes only when fresh state frames of this session prove the outcome; on any
    // failure the input fence stays up.
    QCoro::Task<bool> stopForParking();
    QCoro::Task<> stopAndHold();
    QCoro::Task<> stopAndDisable(bool keepQuiesced = true);
    QCoro::Task<ArmCommandResult> parkAndQuiesce(QJsonObject command, std::chrono::milliseconds limit);
    QCoro::Task<> reserveForMaintenance();
    QCoro::Task<> confirmMaintenanceDisabled();
    // The input fence is up: only stop-type commands pass.
    bool isQuiescing() const { return _quiescing; }

signals:
    // Every accepted state frame of this arm, for waits that need fresh feedback.
    void stateFrameAccepted(const QJsonObject &frame);

private:
    friend class ArmCommandCoordinatorTestPeer;

    // What target sessions ask of this coordinator (ArmTargetSink).
    ArmTargetInputEpoch targetInputEpoch() const override;
    ArmTargetAnchor freezeDiscreteAnchor() const override;
    QCoro::Task<ArmCommandResult> writeTarget(ArmWireCommand command, QString owner, const QObject *writer,
                                              std::function<void()> onWritten) override;
    bool isLastTargetWriter(const QObject *writer) const override;
    QCoro::Task<> waitForTargetStopped(QJsonObject operationId, std::chrono::milliseconds limit) override;

    using ActiveSession = ArmControlSession;
    using SessionPtr = std::shared_ptr<ActiveSession>;

    using BindingPtr = ArmOperationTracker::BindingPtr;

    // The one "move_once" or "enable_hold" whose end this coordinator is waiting for.
    struct TerminalOperation {
        QString owner;
        qint64 runtimeEpoch = 0;
        SharedFuture<ArmCommandResult> acknowledgement;
        std::optional<QJsonObject> operationId;
        bool cancelRequested = false;
        SharedFuture<bool> cancelAttempt;
        SharedFuture<ArmCommandResult> cancelRequest;
        SharedFuture<ArmOperationStopResult> completion;
        bool finished = false;
        bool completionFailed = false;
    };
    using TerminalOperationPtr = std::shared_ptr<TerminalOperation>;

    struct DispatchOptions {
        // The caller has already passed the command through `validateArmCommand`.
        bool validated = false;
        std::function<void()> onWritten;
        std::function<bool()> acceptsObservation;
        std::function<bool()> isCurrentInput;
        std::function<void(const ArmCommandResult &)> onSubmitted;
    };

    struct OperationWait {
        std::optional<std::chrono::milliseconds> limit;
        bool acceptCanceled = false;
        bool acceptTerminalFailure = false;
        bool requireStopConfirmed = false;
        TerminalOperationPtr terminalOperation;
        std::function<void()> validateOwner;
    };

    using FrameWriter = ArmRequestChannel::FrameWriter;

    // One place in the serial chain: `previous` finishes when the command before may no longer be
    // overtaken; the turn is over (and the next one may go) when this object ends.
    struct SerialTurn {
        explicit SerialTurn(SharedFuture<> &tail) : previous(tail) { tail = done.future(); }
        SerialTurn(const SerialTurn &) = delete;
        SerialTurn &operator=(const SerialTurn &) = delete;
        ~SerialTurn() { done.complete(); }

        SharedFuture<> previous;
        SharedPromise<> done;
    };

    // An "api_request" ready to be written, and what its reply is checked against.
    struct CommandFrame {
        QString type;
        QString requestId;
        SessionPtr session;
        QString text;
        ArmCommandResult submitted;
        QVariantMap diagnostics;
    };

    // Link and inbound traffic (arm_command_coordinator.cpp).
    void _bindCommunicator(RobotCommunicator *communicator);
    void _unbindCommunicator();
    void _handleMessage(const QJsonObject &message);
    void _handleStateFrame(const QJsonObject &frame);
    void _takeAnchor(const QJsonObject &anchor);
    void _noteOperationEvent(const QJsonObject &message);
    void _markTransportLost();
    // A request outside the session's command order, on the request channel.
    QCoro::Task<QJsonObject> _request(QString requestId, FrameWriter writer);
    QString _effectiveRuntimeId() const;
    qint64 _ownerGeneration(const QString &owner);
    void _throwIfOwnerCancelled(const QString &owner, qint64 generation) const;

    // Control session (arm_command_coordinator_session.cpp).
    QCoro::Task<> _prepareSessionOnce();
    QCoro::Task<SessionPtr> _ensureSession(QString owner);
    QCoro::Task<SessionPtr> _openSession(QString owner);
    QCoro::Task<SessionPtr> _resumeSession(SessionPtr session);
    void _clearSession();

    // Dispatch and results (arm_command_coordinator_dispatch.cpp).
    // Validates a command from `send` and freezes its anchor; a refusal is reported and thrown.
    void _admitCommand(ArmWireCommand &wire);
    QCoro::Task<ArmCommandResult> _sendImpl(bool allowWhileQuiescing, ArmWireCommand command, qint64 feedbackRevision,
                                            QString owner, qint64 ownerGeneration, qint64 runtimeEpoch,
                                            bool submissionOnly = false, bool validated = false);
    void _reportLateFailure(const SharedFuture<ArmCommandResult> &finalResult, qint64 feedbackRevision);
    QCoro::Task<> _serialized(std::function<QCoro::Task<>()> step);
    // Starts the command; the future finishes with its checked result (or its failure).
    SharedFuture<ArmCommandResult> _dispatchCommand(bool allowWhileQuiescing, ArmWireCommand command,
                                                    qint64 feedbackRevision, QString owner, qint64 ownerGeneration,
                                                    qint64 runtimeEpoch, DispatchOptions options,
                                                    SharedPromise<ArmCommandResult> outcome = {});
    QCoro::Task<> _runDispatch(SharedPromise<ArmCommandResult> outcome, bool allowWhileQuiescing,
                               ArmWireCommand command, qint64 feedbackRevision, QString owner, qint64 ownerGeneration,
                               qint64 runtimeEpoch, DispatchOptions options);
    void _checkDispatchAdmission(bool allowWhileQuiescing, const QJsonObject &command, const QString &type,
                                 qint64 runtimeEpoch, bool validated) const;
    CommandFrame _buildCommandFrame(bool allowWhileQuiescing, const ArmWireCommand &command, const QString &type,
                                    const QString &owner, qint64 ownerGeneration, const DispatchOptions &options);
    // The anchor and lifetime a physical target is sent with.
    ArmTargetAnchor _targetAnchor(const ArmWireCommand &command, const QString &type) const;
    // The link's write of the frame; fails at once when there is no link.
    QCoro::Task<> _writeCommandFrame(const CommandFrame &frame);
    static void _noteCommandWritten(const QPointer<ArmCommandCoordinator> &self, const CommandFrame &frame,
                                    const DispatchOptions &options);
    static void _endReplyWait(const QPointer<ArmCommandCoordinator> &self, const QString &requestId,
                              const SharedPromise<QJsonObject> &reply);
    ArmCommandResult _checkCommandReply(const QJsonObject &command, const QString &requestId, const SessionPtr &session,
                                        const QJsonObject &reply, qint64 feedbackRevision, const QString &owner,
                                        qint64 ownerGeneration, qint64 runtimeEpoch, const DispatchOptions &options);
    void _throwRejectedResult(const QString &type, const ArmCommandResult &result, bool ownerReleased) const;
    void _bindAcceptedOperation(const QString &type, const ArmCommandResult &result, const SessionPtr &session,
                                const QString &owner, qint64 ownerGeneration, qint64 runtimeEpoch);
    QCoro::Task<ArmCommandResult> _dispatchReadOnlyQuery(QJsonObject command, QString owner, qint64 ownerGeneration);
    ArmCommandResult _parseCommandResult(const QJsonObject &reply) const;
    [[noreturn]] void _rethrowCommandError(std::exception_ptr error,
                                           std::optional<qint64> feedbackRevision = std::nullopt);
    // The anchor a discrete target is made against now.
    ArmTargetAnchor _freezeAnchor() const;
    // Freezes the anchor of a discrete target that has none yet.
    void _freezeDiscreteTarget(ArmWireCommand &command) const;
    void _rememberObservedResult(const QString &requestId, const SharedFuture<ArmCommandResult> &finalResult);
    bool _retainsActiveTargetDuringModeHandoff(const QString &code) const;
    bool _modeHandoffStateHoldsTarget(const QString &code) const;

    // Operation completion and cancellation (arm_command_coordinator_operations.cpp).
    QCoro::Task<ArmOperationStopResult> _waitForOperation(QJsonObject operationId, OperationWait wait);
    QCoro::Task<ArmCommandResult> _sendTerminalCommand(bool allowWhileQuiescing, ArmWireCommand command,
                                                       std::chrono::milliseconds limit, qint64 feedbackRevision,
                                                       QString owner, qint64 ownerGeneration, qint64 runtimeEpoch);
    QCoro::Task<ArmCommandResult> _awaitTerminalCommand(TerminalOperationPtr operation, QString type,
                                                        std::chrono::milliseconds limit, qint64 feedbackRevision,
                                                        qint64 ownerGeneration);
    void _releaseTerminalOperation(const TerminalOperationPtr &operation, qint64 ownerGeneration);
    SharedFuture<ArmOperationStopResult> _waitForTerminalOperation(const TerminalOperationPtr &operation,
                                                                   std::optional<std::chrono::milliseconds> limit);
    QCoro::Task<ArmOperationStopResult> _runTerminalCompletion(TerminalOperationPtr operation,
                                                               std::optional<std::chrono::milliseconds> limit);
    QCoro::Task<bool> _cancelTerminalOperation(TerminalOperationPtr operation);
    QCoro::Task<> _waitForOwnedOperation(QJsonObject operationId);
    void _checkCompletionBinding(const QString &key, const BindingPtr &binding) const;

    // Time-limited targets (arm_command_coordinator_targets.cpp).
    QCoro::Task<> _publishTarget(ArmWireCommand command, TargetErrorCallback onError, TargetResultCallback onResult,
                                 QString owner, PublishOptions options);
    QCoro::Task<ArmCommandResult> _sendTarget(ArmWireCommand command, std::function<void()> onWritten, QString owner);
    QCoro::Task<> _publishStep(ArmWireCommand frozen, qint64 submission, QString owner, qint64 ownerGeneration,
                               qint64 runtimeEpoch, QString channelKey, TargetErrorCallback onError,
                               TargetResultCallback onResult, PublishOptions options);
    bool _acceptsTargetObservation(const QString &channelKey, qint64 submission, const QString &owner,
                                   qint64 ownerGeneration, qint64 runtimeEpoch);
    bool _isCurrentPublication(const QString &owner, qint64 ownerGeneration, qint64 runtimeEpoch) const;

    // Command sequences (arm_command_coordinator_sequence.cpp).
    QCoro::Task<ArmCommandResult> _runSequence(QList<ArmWireCommand> frozen, QString owner,
                                               std::chrono::milliseconds timeout, qint64 revision);
    static void _validateCommandSequence(const QList<ArmWireCommand> &commands);
    static void _validateCompletionTarget(const ArmStateCompletionTarget &target);
    static void _validateCompletionTimeout(std::chrono::milliseconds timeout);

    // State tests and waits of stopping (arm_command_coordinator_shutdown.cpp).
    using StatePredicate = std::function<bool(const QJsonObject &)>;
    // A frame of this session's fresh feedback, newer than `after` (see ArmStopEvidence).
    bool _shutdownFeedbackValid(const QJsonObject &state, qint64 after) const;
    void _applyLateRelease(const QJsonObject &state);
    QCoro::Task<QJsonObject> _waitForShutdownState(StatePredicate predicate, qint64 after, qint64 epoch,
                                                   std::chrono::milliseconds limit);
    qint64 _latestStateSeq() const;
    void _checkShutdownContinuity(qint64 epoch) const;
    void _recordShutdown(const QString &phase, const std::optional<QJsonObject> &state = std::nullopt,
                         const std::optional<QString> &error = std::nullopt) const;

    // Stopping, parking, disabling and maintenance (arm_command_coordinator_stop.cpp).
    void _fenceShutdownInputs();
    QCoro::Task<QJsonObject> _stopAndConfirm();
    QList<QJsonObject> _operationsToStop(const QJsonObject &state) const;
    // Cancels every operation that is not yet over and waits for each cancelled one's confirmed stop.
    QCoro::Task<> _cancelOperationsForStop(QList<QJsonObject> operations, qint64 epoch);
    QCoro::Task<QJsonObject> _shutdownOperationSnapshot(QJsonObject operationId);
    QCoro::Task<bool> _awaitSerialTail(std::chrono::milliseconds limit);
    QCoro::Task<> _runStopAndDisable(qint64 fence);
    QCoro::Task<> _stopAndDisable();
    void _forgetOperationsAfterStop();

    Timings _timings;
    ArmRequestChannel _requests;
    ArmConnection _connection;
    ArmReadyCallback _isArmReady;
    AcceptedCallback _onAccepted;
    FailureCallback _onFailure;
    QList<std::pair<QString, SharedFuture<ArmCommandResult>>> _observedResults;
    QList<QMetaObject::Connection> _linkConnections;
    QHash<QString, qint64> _ownerGenerations;
    std::optional<QJsonObject> _latestState;
    std::optional<std::chrono::steady_clock::time_point> _latestStateAt;
    qint64 _stateFrameCount = 0;
    SharedFuture<> _serialTail = SharedFuture<>::ready();
    ArmSessionPreparation _sessionPreparation;
    SessionPtr _activeSession;
    SessionPtr _maintenanceSession;
    bool _disposed = false;
    bool _stateFramesClosed = false;
    bool _transportLost = false;
    bool _quiescing = false;
    qint64 _inputFenceGeneration = 0;
    SharedFuture<> _shutdownInFlight;
    bool _keepQuiesced = true;
    bool _disableConfirmed = false;
    std::optional<qint64> _shutdownStateSeq;
    ArmStateProofWaits _stateProofs;
    ArmOperationTracker _operations;
    TerminalOperationPtr _terminalOperation;
    bool _motionTargetActive = false;
    ArmTargetChannels _targets;
    std::optional<QString> _runtimeId;
    std::optional<QString> _anchorId;
    qint64 _deviceTAnchor = 0;
    qint64 _anchorValidForNs = 0;
    bool _connectionAnchorUsable = true;
    qint64 _runtimeEpoch = 0;
    QString _stateEpoch;
    qint64 _feedbackRevision = 0;
    std::optional<qint64> _reportedFailureRevision;
};

} // namespace kestrix
