#pragma once

#include "kestrix_gui_core/models/calibration/calibration_target.h"
#include "kestrix_gui_core/models/calibration/hand_eye_calibration_view_state.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_service.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

class QWebSocket;

namespace kestrix {

class AppLogService;
class ArmCommandCoordinator;

// Runs the hand-eye calibration of one arm for its page: prepares the calibration runtime and makes the arm
// hand-movable (zero gravity), loads what the runtime offers, runs a sampling session while following the
// runtime's events, solves, applies or rolls back the result, keeps the runtime alive with a heartbeat, and on
// the way out closes the session, holds the arm again and stops the runtime. Publishes everything the page shows
// as one HandEyeCalibrationViewState. No operation fails to its caller: each failure becomes the state.
//
// The arm is never left hand-movable by a way out: shutdown, dispose, a failed preparation, a lost heartbeat and
// a lost arm each end zero gravity and send "enable_hold", and the command owner is released only after that
// hold was answered or failed. Always held by a shared pointer (its asynchronous steps keep it alive); event loop
// only. Made per arm by handEyeCalibrationControllerProvider.
class HandEyeCalibrationController : public QObject, public std::enable_shared_from_this<HandEyeCalibrationController> {
    Q_OBJECT

public:
    struct Timings {
        std::chrono::milliseconds heartbeatInterval{20000};
    };

    // Where the controller's own service reaches the runtime, and the time it runs on.
    struct Environment {
        HandEyeCalibrationService::Options service;
        // None: the system clock.
        Clock *clock = nullptr;
        Timings timings;
        // Where the failures of the ways out are logged; none: not logged.
        std::shared_ptr<AppLogService> log;
        // How the provider turns the active arm's coordinator into arm actions; none: armActionsFor.
        std::function<HandEyeCalibrationService::ArmActions(ArmCommandCoordinator *)> armActions;
    };

    using ArmActions = HandEyeCalibrationService::ArmActions;

    HandEyeCalibrationController(CalibrationTarget target, ArmActions arm, std::function<void()> onResultChanged,
                                 Environment environment);
    ~HandEyeCalibrationController() override;

    // The owner string of the calibration's arm commands.
    static QString owner();
    // The arm actions through this coordinator under the calibration's owner; without a coordinator (or once it
    // is gone) commands and cancels fail with "机械臂控制会话未就绪" and the release does nothing.
    static ArmActions armActionsFor(ArmCommandCoordinator *coordinator);

    const CalibrationTarget &target() const { return _target; }
    const HandEyeCalibrationViewState &state() const { return _state; }
    bool isDisposed() const { return _disposed; }

    QCoro::Task<void> initialize();
    QCoro::Task<void> refresh();
    void selectCamera(const QString &cameraId);
    void selectProfile(const QString &profileId);
    void selectBoard(const QString &boardId);
    QCoro::Task<void> startSession();
    QCoro::Task<void> solve();
    QCoro::Task<void> applyResult();
    QCoro::Task<void> rollbackResult();
    QCoro::Task<void> restartCalibration();
    // The arm is gone: the workflow stops and the hold is asked for at once.
    void handlePrimaryConnectionLost();
    // Closes the session, holds the arm (which releases the owner) and stops the runtime; each failure is logged
    // and passed over. Calls while one runs share it; a later call runs the steps again.
    QCoro::Task<void> shutdown();
    // Stops publishing and, in the background, runs the shutdown steps unless a finished shutdown already did,
    // disposes the service and releases the owner. Calls after the first do nothing.
    void dispose();

    // Whether an apply or roll back is running; the result buttons and refreshes wait for it.
    bool resultActionRunning() const;

signals:
    void stateChanged();
    // dispose() has begun: the controller publishes nothing more.
    void disposed();

private:
    struct Loaded;
    using Self = std::shared_ptr<HandEyeCalibrationController>;

    void _setState(HandEyeCalibrationViewState next);
    bool _gone(quint64 closeEpoch) const { return _disposed || closeEpoch != _closeEpoch; }
    bool _closing() const { return _disposed || _pendingShutdown.isValid(); }
    QCoro::Task<Loaded> _load();
    void _applyLoaded(const Loaded &loaded, HandEyeCalibrationViewState &next) const;
    QCoro::Task<void> _requireShownResult(std::optional<QString> shownResultId);
    // What tells "应用结果" from "恢复上一次": the phase while it runs, its texts and its request.
    struct ResultAction {
        CalibrationUiPhase running;
        QString progressText;
        QString doneText;
        QString failedText;
        QCoro::Task<CalibrationResult> (HandEyeCalibrationService::*request)(QString host);
    };
    QCoro::Task<void> _runResultAction(std::optional<QString> shownResultId, ResultAction action);
    void _failInitialize(const QString &errorText);
    QCoro::Task<void> _runShutdownSteps(Self self);
    QCoro::Task<void> _releaseAfterDispose(Self self);
    QCoro::Task<void> _restoreHold(Self self, QString reason);
    QCoro::Task<void> _enableHoldInOrder(Self self);
    void _logFailure(const QString &step, std::exception_ptr failure) const;

    void _startHeartbeat();
    QCoro::Task<void> _beat(Self self, quint64 run);
    void _connectEventStream();
    void _closeEventStream();
    void _onEventText(const QString &text);
    QCoro::Task<void> _onResultReady(Self self);
    void _disposeLocalResources();

    CalibrationTarget _target;
    ArmActions _arm;
    std::function<void()> _onResultChanged;
    Clock &_clock;
    Timings _timings;
    std::shared_ptr<AppLogService> _log;
    std::unique_ptr<HandEyeCalibrationService> _service;
    HandEyeCalibrationViewState _state;

    bool _initializing = false;
    bool _disposed = false;
    // Zero gravity is off and the hold was asked for (a way out or a failure ran); the next refresh prepares the
    // arm again instead of only reloading.
    bool _holdRestored = false;
    // A shutdown ran to its end since the last preparation: disposal has no steps left to run.
    bool _shutDown = false;
    // Raised by every shutdown and by disposal: steps that started before stop after their current wait.
    quint64 _closeEpoch = 0;
    // Raised by a restart: a load that started before it is dropped.
    quint64 _loadGeneration = 0;
    quint64 _heartbeatRun = 0;
    int _heartbeatFailures = 0;
    std::unique_ptr<ClockTimer> _heartbeatTimer;
    QPointer<QWebSocket> _eventChannel;
    SharedFuture<void> _pendingShutdown;
    SharedFuture<void> _pendingDisposal;
    SharedFuture<void> _lastHold;
};

} // namespace kestrix
