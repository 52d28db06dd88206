/*
 * Streams a timed list of poses to one arm. execute checks the trajectory and sends point 0; a
 * periodic timer then credits elapsed time to the playhead and sends the latest due point, until
 * the index passes the end and _onComplete waits for arrival and gives the owner back. Starting,
 * pausing, resuming, stopping and disposing raise _generation, and coroutines compare an earlier
 * copy after waiting, so that outdated work leaves the newer state alone. _targetSession carries
 * the targets of the run and becomes _completedSession once arrival is confirmed.
 */
#include "kestrix_gui_core/services/trajectory/adaptive_trajectory_executor.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/trajectory/trajectory_argument_checks.h"
#include "kestrix_gui_core/utils/argument_exception.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/shared_future.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrix {

namespace {

// The operator's text of a failure that is not the command path's own.
QString failureText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return displayErrorText(exception);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// Gives a copy of the typed exception, so that callers can ask for its code and
// preservesControl(); another failure gives no value and is reported by its text.
std::optional<ArmCommandException> asArmCommandException(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ArmCommandException &exception) {
        return exception;
    } catch (...) {
        return std::nullopt;
    }
}

// A NaN must be caught here, since in the later time comparisons it would be neither negative nor
// smaller than the previous time and would pass.
bool allFinite(const TrajectoryPoint &point)
{
    const double values[] = {point.x(),
                             point.y(),
                             point.z(),
                             point.qw(),
                             point.qx(),
                             point.qy(),
                             point.qz(),
                             point.timeFromStart(),
                             point.linearVelocity(),
                             point.angularVelocity()};
    return std::all_of(std::begin(values), std::end(values), [](double value) { return std::isfinite(value); });
}

// Holds only copies, so it can finish after the executor has gone. A destroyed coordinator gives
// false, which pause, stop and completion treat as an unconfirmed hold.
QCoro::Task<bool> releaseOwnerOn(QPointer<ArmCommandCoordinator> coordinator, QString owner)
{
    if (!coordinator) {
        co_return false;
    }
    QCoro::Task<bool> releasing = coordinator->releaseOwner(owner);
    co_return co_await releasing;
}

// What a disposed executor leaves to finish on its own: the arm stopped where this run drove it and
// the owner given back. Nobody is told; failures change nothing for a page that has gone.
QCoro::Task<> cleanUpAfterDispose(std::shared_ptr<ArmTargetSession> session,
                                  QPointer<ArmCommandCoordinator> coordinator, QString owner)
{
    // The arm is stopped before the owner is given back; a refused stop is swallowed so that the
    // release is still tried.
    if (session) {
        try {
            QCoro::Task<> cancelling = session->cancel();
            co_await cancelling;
        } catch (const ArmCommandException &) {
        }
    }
    try {
        QCoro::Task<bool> releasing = releaseOwnerOn(coordinator, owner);
        co_await releasing;
    } catch (const ArmCommandException &) {
    }
}

} // namespace

AdaptiveTrajectoryExecutor::AdaptiveTrajectoryExecutor(ArmCommandCoordinator *coordinator, QObject *parent)
    : AdaptiveTrajectoryExecutor(coordinator, Clock::system(), parent)
{
}

AdaptiveTrajectoryExecutor::AdaptiveTrajectoryExecutor(ArmCommandCoordinator *coordinator, Clock &clock,
                                                       QObject *parent)
    : TrajectoryPlayback(parent), _coordinator(coordinator), _clock(clock), _owner(ArmCommandOwners::trajectoryPose())
{
}

AdaptiveTrajectoryExecutor::~AdaptiveTrajectoryExecutor()
{
    // A host that drops the executor without disposing it still gives the arm back.
    if (!_disposed) {
        dispose();
    }
}

std::chrono::milliseconds AdaptiveTrajectoryExecutor::_timerInterval()
{
    // The lower bound keeps the period above zero: a rate of 3000 would give 0.33 ms, which rounds
    // to 0 and is raised to 1.
    return std::chrono::milliseconds(std::max<qint64>(1, std::llround(1000.0 / kUpdateRate)));
}

qint64 AdaptiveTrajectoryExecutor::_nowMs() const
{
    // Monotonic time, so that setting the system clock neither jumps nor stalls the playback.
    // Parts of a millisecond are dropped: 1999 µs reads as 1.
    return _clock.monotonicMicros() / 1000;
}

void AdaptiveTrajectoryExecutor::_setState(TrajectoryExecutorState state)
{
    if (_state == state) {
        return;
    }
    _state = state;
    emit changed();
}

void AdaptiveTrajectoryExecutor::_startTimer()
{
    _timer = _clock.startPeriodic(_timerInterval(), [this] { _onTimerTick(); });
}

void AdaptiveTrajectoryExecutor::_reportError(const QString &message)
{
    // Calls a copy, because the callback may dispose the executor, which clears the member while
    // the function is still running.
    if (const auto onError = _onErrorCallback) {
        onError(message);
    }
}

// --- starting a run

void AdaptiveTrajectoryExecutor::_validateTrajectory(const Trajectory &trajectory)
{
    const QList<TrajectoryPoint> &points = trajectory.points();
    double previousTime = 0.0;
    for (qsizetype index = 0; index < points.size(); ++index) {
        const TrajectoryPoint &point = points.at(index);
        if (!allFinite(point)) {
            throw ArgumentException(QStringLiteral("Trajectory point %1 contains non-finite data").arg(index));
        }
        // Equal times are allowed: 0, 0.5, 0.5 passes, while 0.5 followed by 0.4 is refused.
        if (point.timeFromStart() < 0.0 || point.timeFromStart() < previousTime) {
            throw ArgumentException(QStringLiteral("Trajectory point timestamps must be non-negative and ordered"));
        }
        previousTime = point.timeFromStart();
    }
}

// The argument checks come before any change, so a refused trajectory or speed leaves the previous
// one loaded. Failures up to and including the first send reach the caller as exceptions and not
// through the error callback.
QCoro::Task<> AdaptiveTrajectoryExecutor::execute(Trajectory trajectory, double initialSpeedScale)
{
    if (_state == TrajectoryExecutorState::running) {
        throw StateException(QStringLiteral("Executor is already running"));
    }
    if (trajectory.points().isEmpty()) {
        throw ArgumentException(QStringLiteral("Trajectory is empty"));
    }
    if (!std::isfinite(initialSpeedScale) || initialSpeedScale < kMinSpeedScale || initialSpeedScale > kMaxSpeedScale) {
        throw ArgumentException(QStringLiteral("initialSpeedScale"), argumentValueText(initialSpeedScale),
                                QStringLiteral("must be finite and in the range 0.1 to 1.0"));
    }
    _validateTrajectory(trajectory);

    // Makes coroutines left from an earlier run outdated before their state is replaced.
    const qint64 generation = ++_generation;
    _completedSession.reset();
    _trajectory = std::move(trajectory);
    _speedScale = initialSpeedScale;
    _playhead.reset();
    emit changed();

    if (!_coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    if (_coordinator->connection().toolId().isEmpty()) {
        throw ArmCommandException(QStringLiteral("cartesian_tool_id_unadvertised"));
    }
    _targetSession = std::make_shared<ArmTargetSession>(_coordinator.data(), _owner);
    const QPointer<AdaptiveTrajectoryExecutor> self(this);
    // Point 0 goes out before the timer exists, so a refused first target never enters the running
    // state. A stop or dispose during this wait raises the generation, and the run then does not
    // start.
    QCoro::Task<> sending = _sendPoint(0);
    co_await sending;
    if (!self || _generation != generation) {
        co_return;
    }
    // Point 0 has been sent, so point 1 is next. With a single point the index already equals the
    // size and the first tick goes on to completion.
    _playhead.setCurrentIndex(1);
    _setState(TrajectoryExecutorState::running);
    _startTimer();
}

// --- streaming

QJsonObject AdaptiveTrajectoryExecutor::_pointTarget(const TrajectoryPoint &point) const
{
    return {{QStringLiteral("type"), QStringLiteral("POSE")},
            {QStringLiteral("frame"), QStringLiteral("base")},
            {QStringLiteral("tool_id"), _coordinator ? _coordinator->connection().toolId() : QString()},
            {QStringLiteral("position_m"), QJsonArray{point.x(), point.y(), point.z()}},
            // The wire carries x, y, z, w; the point keeps w first.
            {QStringLiteral("orientation_xyzw"), QJsonArray{point.qx(), point.qy(), point.qz(), point.qw()}}};
}

QCoro::Task<> AdaptiveTrajectoryExecutor::_sendPoint(int index)
{
    if (!_coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    // Pausing drops the session after a confirmed cancel, so the first point sent after resume
    // opens a new one here.
    if (!_targetSession) {
        _targetSession = std::make_shared<ArmTargetSession>(_coordinator.data(), _owner);
    }
    // Held here so that the session outlives a run that drops it while this target is on its way.
    const SessionPtr session = _targetSession;
    // The speed goes out with each target as well as scaling the playhead, so a changed speed
    // reaches the arm with the next point.
    const QJsonObject requirements{{QStringLiteral("path"), QStringLiteral("CARTESIAN")},
                                   {QStringLiteral("speed_scale"), _speedScale}};
    QCoro::Task<> publishing = session->publish(_pointTarget(_trajectory->points().at(index)), {}, requirements);
    co_await publishing;
}

void AdaptiveTrajectoryExecutor::_onTimerTick()
{
    // Ticks are never queued: one that fires while the last is still sending or completing is skipped.
    if (_tickInFlight) {
        return;
    }
    _tickInFlight = true;
    startGuarded(_runTick(_generation));
}

QCoro::Task<> AdaptiveTrajectoryExecutor::_runTick(qint64 generation)
{
    const QPointer<AdaptiveTrajectoryExecutor> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> processing = _processTimerTick(generation);
        co_await processing;
    } catch (...) {
        // Held until the in-flight flag is cleared: if the exception left at once, the flag would
        // stay set and later ticks would be skipped.
        failure = std::current_exception();
    }
    if (self) {
        _tickInFlight = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> AdaptiveTrajectoryExecutor::_processTimerTick(qint64 generation)
{
    if (_state != TrajectoryExecutorState::running || !_trajectory) {
        co_return;
    }
    _playhead.creditUntil(_nowMs(), _speedScale);
    // Kept as a local list because a stop during the send resets _trajectory.
    const QList<TrajectoryPoint> points = _trajectory->points();
    // Overtaken points are skipped, not caught up: if this gives 5 while the index is 3, points 3
    // and 4 are not sent and the index becomes 6.
    if (const std::optional<int> due = _playhead.latestDuePoint(points)) {
        const QPointer<AdaptiveTrajectoryExecutor> self(this);
        const qint64 seeksBefore = _seekCount;
        std::exception_ptr failure;
        try {
            QCoro::Task<> sending = _sendPoint(*due);
            co_await sending;
        } catch (...) {
            failure = std::current_exception();
        }
        // Comes before the failure is looked at, so that a send broken off by a pause or stop is
        // not reported as an error of the run.
        if (!self || _generation != generation || _state != TrajectoryExecutorState::running) {
            co_return;
        }
        if (failure) {
            const std::optional<ArmCommandException> commandError = asArmCommandException(failure);
            const QString message = commandError ? describeArmCommandException(*commandError)
                                                 : QStringLiteral("轨迹点发送失败：") + failureText(failure);
            // When the exception preserves control, the owner is kept; otherwise _onError gives it
            // back before reporting.
            QCoro::Task<> failing = _onError(message, commandError && commandError->preservesControl());
            co_await failing;
            co_return;
        }
        // A seek made while this point was on its way is the operator's newer choice.
        if (_seekCount == seeksBefore) {
            _playhead.setCurrentIndex(*due + 1);
        }
    }
    // Sending the last point leads to completion in the same tick: with 10 points, sending index 9
    // makes the index 10.
    if (_playhead.currentIndex() < points.size()) {
        _notifyProgress();
        co_return;
    }
    QCoro::Task<> completing = _onComplete(generation);
    co_await completing;
}

// --- completion and failure

QCoro::Task<> AdaptiveTrajectoryExecutor::_onComplete(qint64 generation)
{
    // Nothing is left to send, but the state stays running until arrival is confirmed, so pause
    // and stop still work and make this coroutine outdated.
    _cancelTimer();
    const QPointer<AdaptiveTrajectoryExecutor> self(this);
    const SessionPtr session = _targetSession;
    const auto superseded = [&] { return !self || _generation != generation || _targetSession != session; };
    // Asked both before and after the release, because the arm's target can change during either
    // wait. Throwing sends a changed endpoint down the same failure path as a refused command.
    const auto requireEndpoint = [&session] {
        if (!session->isCurrentEndpoint()) {
            throw ArmCommandException(QStringLiteral("completed_endpoint_changed"));
        }
    };
    std::exception_ptr failure;
    try {
        if (!session) {
            throw ArmCommandException(QStringLiteral("operation_id_unknown"));
        }
        QCoro::Task<> arriving = session->waitUntilComplete();
        co_await arriving;
        if (superseded()) {
            co_return;
        }
        requireEndpoint();
        QCoro::Task<bool> releasing = releaseOwnerOn(_coordinator, _owner);
        const bool released = co_await releasing;
        if (!released) {
            throw ArmCommandException(QStringLiteral("hold_completion_unconfirmed"));
        }
        if (superseded()) {
            co_return;
        }
        requireEndpoint();
    } catch (...) {
        failure = std::current_exception();
    }
    // Also covers failures: when a newer call has taken over, the error of this wait is dropped.
    if (!self || _generation != generation) {
        co_return;
    }
    if (failure) {
        const std::optional<ArmCommandException> commandError = asArmCommandException(failure);
        if (commandError && commandError->preservesControl()) {
            QCoro::Task<> failing = _onError(describeArmCommandException(*commandError), true);
            co_await failing;
            co_return;
        }
        QCoro::Task<> failing =
            _onError(QStringLiteral("Trajectory completion was not confirmed: ") + failureText(failure));
        co_await failing;
        co_return;
    }
    // Moved to _completedSession so that a later stop can check the endpoint without cancelling a
    // motion that has already finished.
    _targetSession.reset();
    _completedSession = session;
    _setState(TrajectoryExecutorState::completed);
    // Runs last and from a copy: the callback may start another run or destroy the executor, and
    // no member is touched after it.
    if (const auto onComplete = _onCompleteCallback) {
        onComplete();
    }
}

QCoro::Task<> AdaptiveTrajectoryExecutor::_onError(QString message, bool retainTarget)
{
    _cancelTimer();
    // Set before the wait below, so that the run no longer counts as running while the owner is
    // being given back.
    _setState(TrajectoryExecutorState::error);
    if (!retainTarget) {
        const QPointer<AdaptiveTrajectoryExecutor> self(this);
        try {
            QCoro::Task<bool> releasing = releaseOwnerOn(_coordinator, _owner);
            co_await releasing;
        } catch (const ArmCommandException &) {
            // The run has failed either way; the operator is told below.
        }
        if (!self) {
            co_return;
        }
    }
    _reportError(message);
}

// --- pausing and stopping

QCoro::Task<> AdaptiveTrajectoryExecutor::_cancelTargets()
{
    const SessionPtr session = _targetSession;
    if (!session) {
        co_return;
    }
    const QPointer<AdaptiveTrajectoryExecutor> self(this);
    QCoro::Task<> cancelling = session->cancel();
    co_await cancelling;
    // Kept when the stop failed, so that the next stop tries the arm again instead of taking it as stopped.
    if (self && _targetSession == session) {
        _targetSession.reset();
    }
}

// Cancels both the run's targets and the owner's active operation. No value means that neither was
// refused; otherwise the code of the refusal met first is returned.
QCoro::Task<std::optional<QString>> AdaptiveTrajectoryExecutor::_stopArm()
{
    // Copies, because the executor may be destroyed during the waits below.
    const QPointer<ArmCommandCoordinator> coordinator = _coordinator;
    const QString owner = _owner;
    // A QCoro task starts when called, so cancelling the targets is already under way while the
    // active operation is being cancelled.
    const SharedFuture<> cancellingTargets = share(_cancelTargets());
    try {
        if (coordinator) {
            const SharedFuture<bool> cancellingOperation = coordinator->cancelActiveOperation(owner);
            co_await cancellingOperation;
        }
        co_await cancellingTargets;
    } catch (const ArmCommandException &error) {
        co_return error.code();
    }
    co_return std::nullopt;
}

// Stops the arm first, then fixes the playhead, then gives the owner back; the state becomes
// paused only when the release is confirmed. Returns false without effect when not running, and
// also when a newer call takes over during a wait.
QCoro::Task<bool> AdaptiveTrajectoryExecutor::pause()
{
    if (_state != TrajectoryExecutorState::running) {
        co_return false;
    }
    _cancelTimer();
    const qint64 generation = ++_generation;
    const QPointer<AdaptiveTrajectoryExecutor> self(this);
    QCoro::Task<std::optional<QString>> stopping = _stopArm();
    const std::optional<QString> refusal = co_await stopping;
    if (!self || _generation != generation) {
        co_return false;
    }
    if (refusal) {
        _setState(TrajectoryExecutorState::error);
        _reportError(QStringLiteral("暂停未得到设备确认: ") + *refusal);
        co_return false;
    }
    // The time spent stopping counts: the arm kept moving towards the last point meanwhile.
    if (_playhead.hasLastTick()) {
        _playhead.creditAndHold(_nowMs(), _speedScale);
    }
    QCoro::Task<bool> releasing = releaseOwnerOn(_coordinator, _owner);
    const bool released = co_await releasing;
    if (!self || _generation != generation) {
        co_return false;
    }
    if (!released) {
        _setState(TrajectoryExecutorState::error);
        _reportError(QStringLiteral("暂停保持未得到设备确认"));
        co_return false;
    }
    _setState(TrajectoryExecutorState::paused);
    co_return true;
}

void AdaptiveTrajectoryExecutor::resume()
{
    if (_state != TrajectoryExecutorState::paused || !_trajectory) {
        return;
    }
    _setState(TrajectoryExecutorState::running);
    ++_generation;
    // Restarts the time base, so that the length of the pause is not credited as playback and does
    // not make later points due at once.
    _playhead.restartClockAt(_nowMs());
    _startTimer();
}

// Returns true only once the arm's hold is confirmed and the trajectory is unloaded. A refusal
// leaves the trajectory loaded in the error state, so that stop can be called again.
QCoro::Task<bool> AdaptiveTrajectoryExecutor::stop()
{
    const qint64 generation = ++_generation;
    _cancelTimer();
    // A completed run has already given its owner back, so nothing is cancelled here. It is enough
    // that the endpoint is still current and that neither a target session nor an operation of
    // this owner exists.
    if (_state == TrajectoryExecutorState::completed && _completedSession) {
        const bool stillHolding = _completedSession->isCurrentEndpoint() && !_targetSession && _coordinator &&
                                  !_coordinator->hasActiveOperation(_owner);
        if (stillHolding) {
            _resetStoppedState();
            co_return true;
        }
        _setState(TrajectoryExecutorState::error);
        _reportError(QStringLiteral("停止未得到设备确认: completed_endpoint_changed"));
        co_return false;
    }
    const QPointer<AdaptiveTrajectoryExecutor> self(this);
    QCoro::Task<std::optional<QString>> stopping = _stopArm();
    const std::optional<QString> refusal = co_await stopping;
    if (!self || _generation != generation) {
        co_return false;
    }
    if (refusal) {
        _setState(TrajectoryExecutorState::error);
        _reportError(QStringLiteral("停止未得到设备确认: ") + *refusal);
        co_return false;
    }
    QCoro::Task<bool> releasing = releaseOwnerOn(_coordinator, _owner);
    const bool released = co_await releasing;
    if (!self || _generation != generation) {
        co_return false;
    }
    if (!released) {
        _setState(TrajectoryExecutorState::error);
        _reportError(QStringLiteral("停止保持未得到设备确认"));
        co_return false;
    }
    _resetStoppedState();
    co_return true;
}

void AdaptiveTrajectoryExecutor::_resetStoppedState()
{
    // Read before the reset below. An executor that is idle but still has a trajectory loaded, as
    // after a failed first send, must announce the unloading although its state does not change.
    const bool unloads = _trajectory.has_value() || _playhead.currentIndex() != 0;
    _completedSession.reset();
    _trajectory.reset();
    _playhead.reset();
    _targetSession.reset();
    if (_state != TrajectoryExecutorState::idle) {
        _setState(TrajectoryExecutorState::idle);
    } else if (unloads) {
        emit changed();
    }
}

// --- playback position and speed

void AdaptiveTrajectoryExecutor::seek(double progress)
{
    // Without a trajectory the call is ignored before the argument check, so even a non-finite
    // progress does not throw then.
    if (!_trajectory) {
        return;
    }
    requireFiniteArgument(QStringLiteral("progress"), progress);
    _playhead.seek(_trajectory->points(), progress);
    if (_state == TrajectoryExecutorState::running) {
        // The chosen point is due at once; the time before the seek belongs to the old position.
        _playhead.restartClockAt(_nowMs());
    }
    // Tells a tick that is still sending to leave the index alone: after a seek to point 2 while
    // point 7 is on its way, the index stays 2 and does not become 8.
    ++_seekCount;
    emit changed();
}

void AdaptiveTrajectoryExecutor::setSpeedScale(double scale)
{
    requireFiniteArgument(QStringLiteral("scale"), scale);
    if (scale < kMinSpeedScale || scale > kMaxSpeedScale) {
        throw ArgumentException(QStringLiteral("scale"), argumentValueText(scale),
                                QStringLiteral("must be in the range 0.1 to 1.0"));
    }
    // Time up to now is credited at the old speed first. If 1.0 becomes 0.5 60 ms after the last
    // tick, those 60 ms still count at 1.0.
    if (_state == TrajectoryExecutorState::running && _playhead.hasLastTick()) {
        _playhead.creditUntil(_nowMs(), _speedScale);
    }
    _speedScale = scale;
    emit changed();
}

// --- the end

void AdaptiveTrajectoryExecutor::dispose()
{
    if (_disposed) {
        return;
    }
    // Set first, so that a second call, or the destructor after an explicit dispose, does nothing.
    _disposed = true;
    ++_generation;
    _cancelTimer();
    _completedSession.reset();
    // The exchange empties the member and hands the session over. The clean-up holds only copies
    // and does not touch this object, so it may finish after the destructor.
    startGuarded(cleanUpAfterDispose(std::exchange(_targetSession, {}), _coordinator, _owner));
    _onCompleteCallback = {};
    _onErrorCallback = {};
    disconnect(this, &AdaptiveTrajectoryExecutor::changed, nullptr, nullptr);
}

} // namespace kestrix
