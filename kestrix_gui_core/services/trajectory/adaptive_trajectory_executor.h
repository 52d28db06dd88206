#pragma once

#include "kestrix_gui_core/services/trajectory/trajectory_executor_state.h"
#include "kestrix_gui_core/services/trajectory/trajectory_playback.h"
#include "kestrix_gui_core/trajectory/trajectory.h"
#include "kestrix_gui_core/trajectory/trajectory_playhead.h"
#include "kestrix_gui_core/utils/clock.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class ArmCommandCoordinator;
class ArmTargetSession;

// Plays a time-parameterised Cartesian trajectory on one arm in real time. Every 20 ms it credits the
// clock's time at the current speed scale and streams the newest point that has come due as a "POSE"
// target through one ArmTargetSession per run on the arm's coordinator, under the owner
// "kestrix_gui:trajectory_pose". Points that fell due while the stream was behind are skipped, never
// queued: the arm gets at most one target per tick.
//
// Owned by the pose page, one per active coordinator (not owned); disposed, then deleted, when the
// page closes or the coordinator changes. The playback bar observes it and drives it.
//
// Public API (event loop only):
// - execute(trajectory, initialSpeedScale): starts a run from any state but `running`; completes once
//   the first point is written to the arm and the timer runs. Raises StateException "Executor is
//   already running", ArgumentException ("Trajectory is empty", `initialSpeedScale` "must be finite and
//   in the range 0.1 to 1.0", "Trajectory point <i> contains non-finite data", "Trajectory point
//   timestamps must be non-negative and ordered"), ArmCommandException "cartesian_tool_id_unadvertised"
//   (the trajectory is then loaded, the state unchanged) and the first send's failure.
// - pause(): true when the arm confirmed the stop and the run is `paused`; false when not running or
//   not confirmed (then `error` and onError).
// - resume(): continues a paused run from where it stood; the time while paused does not count.
// - seek(progress): moves to the point nearest `progress` (0..1) of the way through the loaded
//   trajectory and to its time; nothing is sent until the next tick. ArgumentException `progress`
//   "must be finite". Nothing without a trajectory.
// - setSpeedScale(scale): 0.1..1.0 in every state (ArgumentException `scale` otherwise); while running,
//   the time so far counts at the old scale. Sent as "speed_scale" with every later point.
// - stop(): true when the executor ended `idle` (trajectory unloaded) with the stop confirmed; false
//   with `error` and onError otherwise.
// - dispose(): ends everything without waiting, calling nothing back; the executor must not be used
//   afterwards (it may be deleted at once).
// - state(), trajectory(), speedScale(), currentIndex() (the next point not yet sent, 0..count),
//   elapsedTime() are readable at any time; `changed` fires on every state change, every processed tick
//   of a run, every seek and every speed change.
// - setOnComplete / setOnError: the host's callbacks, called once when a run completes, and with the
//   operator's message whenever the executor enters `error` during a run, pause or stop.
class AdaptiveTrajectoryExecutor : public TrajectoryPlayback {
    Q_OBJECT
public:
    static constexpr double kUpdateRate = 50.0;
    static constexpr double kMinSpeedScale = 0.1;
    static constexpr double kMaxSpeedScale = 1.0;

    explicit AdaptiveTrajectoryExecutor(ArmCommandCoordinator *coordinator, QObject *parent = nullptr);
    AdaptiveTrajectoryExecutor(ArmCommandCoordinator *coordinator, Clock &clock, QObject *parent = nullptr);
    ~AdaptiveTrajectoryExecutor() override;

    QCoro::Task<> execute(Trajectory trajectory, double initialSpeedScale);
    QCoro::Task<bool> pause() override;
    void resume() override;
    void seek(double progress) override;
    void setSpeedScale(double scale) override;
    QCoro::Task<bool> stop() override;
    void dispose();

    TrajectoryExecutorState state() const override { return _state; }
    const std::optional<Trajectory> &trajectory() const override { return _trajectory; }
    double speedScale() const override { return _speedScale; }
    int currentIndex() const override { return _playhead.currentIndex(); }
    // Trajectory time reached so far, in seconds of the trajectory's own clock.
    double elapsedTime() const { return _playhead.elapsedTime(); }
    const QString &owner() const { return _owner; }

    void setOnComplete(std::function<void()> onComplete) { _onCompleteCallback = std::move(onComplete); }
    void setOnError(std::function<void(const QString &)> onError) { _onErrorCallback = std::move(onError); }

private:
    using SessionPtr = std::shared_ptr<ArmTargetSession>;

    // The tick period: max(1, round(1000 / update rate)) ms.
    static std::chrono::milliseconds _timerInterval();
    void _setState(TrajectoryExecutorState state);
    void _notifyProgress() { emit changed(); }
    qint64 _nowMs() const;
    void _startTimer();
    void _cancelTimer() { _timer.reset(); }
    QCoro::Task<> _sendPoint(int index);
    QJsonObject _pointTarget(const TrajectoryPoint &point) const;
    static void _validateTrajectory(const Trajectory &trajectory);
    void _onTimerTick();
    QCoro::Task<> _runTick(qint64 generation);
    QCoro::Task<> _processTimerTick(qint64 generation);
    QCoro::Task<> _onComplete(qint64 generation);
    QCoro::Task<> _onError(QString message, bool retainTarget = false);
    // Cancels the run's target session and forgets it once done, if it is still the current one.
    QCoro::Task<> _cancelTargets();
    // Cancels the targets and the owner's active operation; the code of an ArmCommandException that
    // either raised, or none.
    QCoro::Task<std::optional<QString>> _stopArm();
    void _resetStoppedState();
    void _reportError(const QString &message);

    QPointer<ArmCommandCoordinator> _coordinator;
    Clock &_clock;
    const QString _owner;
    TrajectoryExecutorState _state = TrajectoryExecutorState::idle;
    std::optional<Trajectory> _trajectory;
    double _speedScale = 1.0;
    TrajectoryPlayhead _playhead;
    std::unique_ptr<ClockTimer> _timer;
    bool _tickInFlight = false;
    bool _disposed = false;
    qint64 _generation = 0;
    // Counts seeks, so that a tick whose send was in flight during one leaves the operator's choice alone.
    qint64 _seekCount = 0;
    SessionPtr _targetSession;
    SessionPtr _completedSession;
    std::function<void()> _onCompleteCallback;
    std::function<void(const QString &)> _onErrorCallback;
};

} // namespace kestrix
