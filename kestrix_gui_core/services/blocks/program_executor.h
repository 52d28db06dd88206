#pragma once

#include "kestrix_gui_core/models/arm_state_completion_target.h"
#include "kestrix_gui_core/models/blocks/block.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/trajectory/joint_trajectory_document.h"
#include "kestrix_gui_core/services/blocks/gravity_compensation_session.h"
#include "kestrix_gui_core/utils/clock.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class ArmCommandCoordinator;
class ArmTargetSession;

// What a run is started with, read from the shared state at the moment of the start; later changes do
// not reach a running executor.
struct ProgramExecutorSetup {
    QList<Block> blocks;
    ArmCommandCoordinator *coordinator = nullptr;
    // "safe", "normal" or "sport"; a speed block changes it for the blocks after it.
    QString speedMode;
    // The code of the arm control mode (1 or 4).
    int jointControlMode = 1;
    DeviceConfig deviceConfig;
    QList<JointTrajectoryDocument> savedTrajectories;
};

// How progress reaches the page that started the run.
struct ProgramExecutorCallbacks {
    std::function<void()> onStart;
    std::function<void()> onComplete;
    std::function<void(const QString &)> onError;
    // The position of the block that starts, from 0.
    std::function<void(int)> onBlockStart;
};

// Runs the blocks of one block program on the active arm, one after another, through that arm's command
// coordinator under the "block_program" owner: each block sends exactly what it says and ends only when the
// controller reports its operation done. A failed block ends the run with one error text and leaves the arm,
// the owner and any held session to the page; `stop` cancels what is held, holds the arm and releases the
// owner when all of it was confirmed. The block page creates one per run and keeps it after the run only to
// stop it; event loop only. Sleeps and the playback stopwatch come from the given clock.
class ProgramExecutor : public QObject {
    Q_OBJECT

public:
    // Every Cartesian pose move runs at this scale, whatever the speed mode.
    static constexpr double kCartesianSpeedScale = 0.25;
    // Each block's wait on the arm.
    static constexpr std::chrono::milliseconds kBlockTimeout{10000};
    static constexpr int kMinPlaybackPeriodMs = 25;
    static constexpr int kMaxPlaybackPeriodMs = 120;

    ProgramExecutor(ProgramExecutorSetup setup, ProgramExecutorCallbacks callbacks, Clock &clock = Clock::system(),
                    QObject *parent = nullptr);
    ~ProgramExecutor() override;

    static QString owner();
    // 50 ms divided by the speed scale, rounded, within 25 to 120 ms.
    static int playbackPeriodMs(double speedScale);
    // The tolerances of every completion target of a run.
    static ArmStateCompletionTarget completionTarget(QMap<int, double> joints,
                                                     std::optional<ArmStateCompletionPose> pose = std::nullopt,
                                                     std::optional<double> value = std::nullopt);

    // Starts the first block without waiting for it. Once per executor.
    void run();
    // Ends the run: cancels the trajectory stream, the owner's accepted operation (unless told not to) and
    // the held gravity compensation; true when all of that was confirmed and the owner was released (or,
    // with `releaseOwner` false, kept for an operation of the owner that someone else still has to end).
    QCoro::Task<bool> stop(bool cancelAcceptedOperation = true, bool releaseOwner = true);
    // A held trajectory or gravity session, or an operation of the owner still running on the arm.
    bool hasPendingStop() const;
    bool isRunning() const { return _running; }
    const QString &speedMode() const { return _speedMode; }
    // Hands the gravity session a run ended in over to the page, leaving none here.
    std::shared_ptr<GravityCompensationSession> takeGravitySession();

private:
    // Thrown inside a stopped run: ends it without a report.
    struct Cancelled {};

    void _executeNextBlock();
    QCoro::Task<> _runBlock(qsizetype index);
    QCoro::Task<> _finishRun();
    void _fail(std::exception_ptr error);
    QCoro::Task<> _executeBlock(Block block);
    QCoro::Task<> _sleep(std::chrono::milliseconds duration);
    QCoro::Task<> _sendSequenceAndWait(QList<QJsonObject> commands, ArmStateCompletionTarget target);
    QCoro::Task<> _moveJoints(QMap<int, double> targets, QMap<int, double> goals, double speedScale);
    QCoro::Task<> _moveToPose(const Block &block, double speedScale);
    QCoro::Task<> _setGripper(const Block &block);
    QCoro::Task<> _playTrajectory(const Block &block, double speedScale);
    QCoro::Task<> _streamPoints(std::shared_ptr<ArmTargetSession> session, JointTrajectoryPoints points,
                                double speedScale);
    QCoro::Task<> _startGravityCompensation();
    QCoro::Task<> _cancelGravityCompensation();
    QJsonObject _jointMove(const std::array<double, 6> &angles, double speedScale) const;
    QJsonObject _requirements(double speedScale) const;
    const JointTrajectoryDocument &_resolveTrajectory(const Block &block) const;
    ArmCommandCoordinator &_coordinatorOrThrow() const;
    void _throwIfStopped() const;

    QList<Block> _blocks;
    QPointer<ArmCommandCoordinator> _coordinator;
    QString _speedMode;
    int _jointControlMode;
    DeviceConfig _deviceConfig;
    QList<JointTrajectoryDocument> _savedTrajectories;
    ProgramExecutorCallbacks _callbacks;
    Clock &_clock;

    bool _running = false;
    qsizetype _index = 0;
    QTimer _nextBlockTimer;
    std::shared_ptr<ArmTargetSession> _targetSession;
    std::shared_ptr<GravityCompensationSession> _gravitySession;
};

} // namespace kestrix
