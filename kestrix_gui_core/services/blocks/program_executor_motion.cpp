// What the blocks of a program send to the arm, the trajectory stream, gravity compensation and stopping
// (ProgramExecutor).

#include "kestrix_gui_core/services/blocks/program_executor.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/blocks/block_param_values.h"
#include "kestrix_gui_core/models/blocks/block_pose_command.h"
#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/services/blocks/block_execution_params.h"
#include "kestrix_gui_core/services/arm_command_wire.h"
#include "kestrix_gui_core/utils/unsupported_operation_exception.h"

#include <QJsonArray>

#include <algorithm>

namespace kestrix {

namespace {

QJsonArray jsonArray(const std::array<double, 6> &values)
{
    QJsonArray array;
    for (const double value : values) {
        array.append(value);
    }
    return array;
}

QMap<int, double> goalsOfAll(const JointPositions &point)
{
    QMap<int, double> goals;
    for (int joint = 1; joint <= 6; ++joint) {
        goals.insert(joint, point.at(static_cast<std::size_t>(joint - 1)));
    }
    return goals;
}

// A failed publish after which the session takes no more targets: every later one would fail as well,
// and its completion would report an arm that never got to the end.
bool closesSession(const ArmCommandException &error, const ArmTargetSession &session)
{
    // These codes count as closing even when the session does not report itself closed.
    static const QStringList closing{QStringLiteral("target_input_closed"), QStringLiteral("runtime_restarted"),
                                     QStringLiteral("coordinator_disposed")};
    return session.isClosed() || closing.contains(error.code());
}

} // namespace

// Called anew at each use instead of keeping the reference, because the coordinator can disappear
// while a coroutine is suspended.
ArmCommandCoordinator &ProgramExecutor::_coordinatorOrThrow() const
{
    if (!_coordinator) {
        throw ArmCommandException(QStringLiteral("coordinator_disposed"));
    }
    return *_coordinator;
}

// Turns a stop into the exception that `_runBlock` swallows. It reads a member, so after an await
// the executor's existence has to be checked first.
void ProgramExecutor::_throwIfStopped() const
{
    if (!_running) {
        throw Cancelled{};
    }
}

QJsonObject ProgramExecutor::_requirements(double speedScale) const
{
    return QJsonObject{{"path", "JOINT"}, {"mode", _jointControlMode}, {"speed_scale", speedScale}};
}

// Expects all six angles in radians, joint 1 first; partial targets have to be completed before
// they come here.
QJsonObject ProgramExecutor::_jointMove(const std::array<double, 6> &angles, double speedScale) const
{
    return ArmCommandWire::moveOnce(QJsonObject{{"type", "JOINT"}, {"q_rad", jsonArray(angles)}},
                                    _requirements(speedScale));
}

QCoro::Task<> ProgramExecutor::_sleep(std::chrono::milliseconds duration)
{
    // A zero duration returns without starting a timer.
    if (duration.count() <= 0) {
        co_return;
    }
    const SharedPromise<> elapsed;
    // The periodic timer serves as a single delay: it lives in this coroutine and is destroyed
    // when the coroutine ends. No member is used after the await, so the callers do the check for
    // a destroyed executor.
    const std::unique_ptr<ClockTimer> timer = _clock.startPeriodic(duration, [elapsed] { elapsed.complete(); });
    co_await elapsed.future();
}

// Joint, pose and gripper moves and the approach to a trajectory all pass through here. It returns
// normally only if the operation completed and the run is still going; a stop or destruction in
// between becomes `Cancelled`.
QCoro::Task<> ProgramExecutor::_sendSequenceAndWait(QList<QJsonObject> commands, ArmStateCompletionTarget target)
{
    _throwIfStopped();
    const QPointer<ProgramExecutor> self(this);
    try {
        QCoro::Task<ArmCommandResult> sending =
            _coordinatorOrThrow().sendSequenceAndWait(std::move(commands), owner(), std::move(target), kBlockTimeout);
        co_await sending;
    } catch (const ArmCommandException &) {
        // The pointer is tested first because `_running` cannot be read from a destroyed executor.
        // A refusal during a live run passes on unchanged and fails the block.
        if (!self || !_running) {
            throw Cancelled{};
        }
        throw;
    }
    if (!self) {
        throw Cancelled{};
    }
    _throwIfStopped();
}

QCoro::Task<> ProgramExecutor::_moveJoints(QMap<int, double> targets, QMap<int, double> goals, double speedScale)
{
    // The command needs six angles even for one joint: with targets {2: 0.5}, joint 2 becomes 0.5
    // and the others keep the last reported positions. Without a usable state the move fails
    // before anything is sent.
    const std::array<double, 6> angles =
        BlockExecutionParams::completeJointVector(_coordinatorOrThrow().latestArmState(), targets);
    QCoro::Task<> moving = _sendSequenceAndWait({_jointMove(angles, speedScale)}, completionTarget(std::move(goals)));
    co_await moving;
}

QCoro::Task<> ProgramExecutor::_moveToPose(const Block &block, double speedScale)
{
    const BlockPoseCommand pose = BlockPoseCommand::fromDocumentParams(block.params());
    // The plan mode decides: a pose planned in joint space still follows the program's speed mode.
    const double scale = pose.planMode() == BlockPlanMode::cartesian ? kCartesianSpeedScale : speedScale;
    const QJsonObject command =
        pose.toMoveOnceCommand(_coordinatorOrThrow().connection().toolId(), scale, _jointControlMode);
    const QuaternionRecord &q = pose.orientation();
    // The values are positional: the quaternion with its w first, then the position. No joint
    // goals are given, so completion rests on the pose.
    const ArmStateCompletionPose goal{q.qw, q.qx, q.qy, q.qz, pose.x(), pose.y(), pose.z()};
    QCoro::Task<> moving = _sendSequenceAndWait({command}, completionTarget({}, goal));
    co_await moving;
}

QCoro::Task<> ProgramExecutor::_setGripper(const Block &block)
{
    // Tested before the params, so a device without a gripper gets this message even when the
    // block's value is wrong too.
    if (_deviceConfig.endEffectorType() != EndEffectorType::gripper) {
        throw UnsupportedOperationException(QStringLiteral("当前设备未配置夹爪，不能执行夹爪积木"));
    }
    const double fraction =
        BlockExecutionParams::number(block.params(), QStringLiteral("position"), 0.5, QStringLiteral("夹爪开合比例"));
    if (fraction < 0.0 || fraction > 1.0) {
        throw FormatException(QStringLiteral("夹爪开合比例必须在 0 到 1 之间"));
    }
    // The fraction is passed as 0 to 1, not as 0 to 100. The resulting position is both the
    // command's target and the value that completion is measured against.
    const double target = _deviceConfig.gripperPercentToPosition(fraction);
    QCoro::Task<> moving = _sendSequenceAndWait({QJsonObject{{"type", "set_gripper"}, {"target_pos", target}}},
                                                completionTarget({}, std::nullopt, target));
    co_await moving;
}

// A valid index wins even when the name differs; a missing or out-of-range one falls back to the
// first document of that name. The reference points into the executor's own list.
const JointTrajectoryDocument &ProgramExecutor::_resolveTrajectory(const Block &block) const
{
    const std::optional<qint64> index =
        BlockParamValues::integer(block.params().value(QStringLiteral("trajectoryIndex")));
    if (index && *index >= 0 && *index < _savedTrajectories.size()) {
        return _savedTrajectories.at(*index);
    }
    const QVariant name = block.params().value(QStringLiteral("trajectoryName"));
    if (name.typeId() == QMetaType::QString && !name.toString().isEmpty()) {
        for (const JointTrajectoryDocument &document : _savedTrajectories) {
            if (document.name == name.toString()) {
                return document;
            }
        }
    }
    throw UnsupportedOperationException(QStringLiteral("未找到所选轨迹，请重新选择或重新录制"));
}

QCoro::Task<> ProgramExecutor::_playTrajectory(const Block &block, double speedScale)
{
    const JointTrajectoryDocument &document = _resolveTrajectory(block);
    if (document.points.isEmpty()) {
        throw UnsupportedOperationException(QStringLiteral("所选轨迹为空，无法播放"));
    }
    // The store holds checked documents; they are checked again because they move the arm.
    const JointTrajectoryPoints points = parseJointTrajectoryPoints(document.points);
    const QPointer<ProgramExecutor> self(this);
    // An ordinary move brings the arm to point 0 and is awaited before the stream opens, which is
    // why streaming begins at point 1.
    QCoro::Task<> reaching =
        _sendSequenceAndWait({_jointMove(points.first(), speedScale)}, completionTarget(goalsOfAll(points.first())));
    co_await reaching;
    if (points.size() < 2) {
        co_return;
    }
    auto session = std::make_shared<ArmTargetSession>(&_coordinatorOrThrow(), owner(), _requirements(speedScale));
    // Stored before streaming so that `stop` can cancel the session. If streaming or completion
    // throws, it stays stored and `hasPendingStop` keeps reporting it.
    _targetSession = session;
    QCoro::Task<> streaming = _streamPoints(session, points, speedScale);
    co_await streaming;
    // After a stop the session is left to `stop`, which cancels and clears it. A plain return is
    // enough, as `_runBlock` looks at `_running` itself.
    if (!self || !_running) {
        co_return;
    }
    QCoro::Task<> completing = session->waitUntilComplete();
    co_await completing;
    // Cleared only if it is still this session, so a different one stored meanwhile would survive.
    if (self && _running && _targetSession == session) {
        _targetSession.reset();
    }
}

QCoro::Task<> ProgramExecutor::_streamPoints(std::shared_ptr<ArmTargetSession> session, JointTrajectoryPoints points,
                                             double speedScale)
{
    const QPointer<ProgramExecutor> self(this);
    const qint64 period = playbackPeriodMs(speedScale);
    // All send times are measured from this one start, so delays of single publishes do not add up
    // over the trajectory.
    const qint64 startedAt = _clock.monotonicMicros();
    const auto elapsedMs = [this, startedAt] { return (_clock.monotonicMicros() - startedAt) / 1000; };
    const qsizetype last = points.size() - 1;
    qsizetype next = 1;
    // With a 50 ms period, point 1 goes out at 0 ms and point 2 at 50 ms. If publishing point 1
    // takes 130 ms, 130 / 50 + 1 gives 3 and point 2 is skipped. The lower bound `next` keeps a
    // sleep that ends slightly early from sending a point twice: 49 / 50 + 1 is 1, raised to 2.
    while (next <= last) {
        if (!self || !_running) {
            co_return;
        }
        // Points that fell behind the clock are skipped; the last one is always sent.
        const qsizetype due = std::clamp<qsizetype>(elapsedMs() / period + 1, next, last);
        const QJsonObject target{{"type", "JOINT"}, {"q_rad", jsonArray(points.at(due))}};
        try {
            QCoro::Task<> publishing = session->publish(target, {}, _requirements(speedScale));
            co_await publishing;
        } catch (const ArmCommandException &error) {
            // A refused point in the middle is passed over while the stream stays open.
            if (due == last || closesSession(error, *session)) {
                // A refused last point fails the block, because passing over it would leave the
                // end of the trajectory unsent.
                throw;
            }
        }
        // `elapsedMs` reads the clock through `this`, so this check has to come before the next
        // use of it.
        if (!self) {
            co_return;
        }
        next = due + 1;
        // Point `due` holds until `period * due`: point 1 published within 10 ms leaves 40 ms to
        // sleep. A negative value means the stream is late and goes on at once.
        const qint64 ahead = period * due - elapsedMs();
        if (next <= last && ahead > 0) {
            QCoro::Task<> sleeping = _sleep(std::chrono::milliseconds(ahead));
            co_await sleeping;
        }
    }
}

QCoro::Task<> ProgramExecutor::_startGravityCompensation()
{
    const QPointer<ProgramExecutor> self(this);
    // An earlier compensation is ended and confirmed first, so the executor does not hold two
    // sessions at once.
    if (_gravitySession) {
        QCoro::Task<> ending = _cancelGravityCompensation();
        co_await ending;
        if (!self) {
            throw Cancelled{};
        }
        _throwIfStopped();
    }
    const std::shared_ptr<GravityCompensationSession> session =
        GravityCompensationSession::start(&_coordinatorOrThrow(), owner());
    // Stored before the acknowledgement is awaited, so a stop during the wait, or after a failed
    // start, still finds it. Its id is unknown then, and ending it stops and holds the arm.
    _gravitySession = session;
    QCoro::Task<QJsonObject> acknowledging = session->waitForAcknowledgement();
    co_await acknowledging;
    if (!self) {
        throw Cancelled{};
    }
    _throwIfStopped();
}

QCoro::Task<> ProgramExecutor::_cancelGravityCompensation()
{
    // The local copy keeps the handle alive across the await, even if the member is taken or the
    // executor is destroyed meanwhile.
    const std::shared_ptr<GravityCompensationSession> session = _gravitySession;
    if (!session) {
        co_return;
    }
    const QPointer<ProgramExecutor> self(this);
    QCoro::Task<> cancelling = session->cancelAndConfirm();
    // If this throws, the session stays held, so a later stop tries again.
    co_await cancelling;
    // The page may have taken the session during the await; the member is then empty or holds
    // something else and is left alone.
    if (self && _gravitySession == session) {
        _gravitySession.reset();
    }
}

std::shared_ptr<GravityCompensationSession> ProgramExecutor::takeGravitySession()
{
    // After this the executor no longer counts the session as pending, and its `stop` does not end
    // it; that passes to the caller.
    return std::exchange(_gravitySession, nullptr);
}

bool ProgramExecutor::hasPendingStop() const
{
    // Held sessions count even when the coordinator is gone.
    if (_targetSession || _gravitySession) {
        return true;
    }
    return _coordinator && _coordinator->hasActiveOperation(owner());
}

// Stream, accepted operation and gravity compensation are ended in this order. A refusal in one
// step is remembered but does not keep the next from being tried, and the owner is released only
// when none was refused. Calling it again retries what is still held.
QCoro::Task<bool> ProgramExecutor::stop(bool cancelAcceptedOperation, bool releaseOwner)
{
    const QPointer<ProgramExecutor> self(this);
    // Copied because the executor may be destroyed during an await, while the coordinator is still
    // needed for the release.
    const QPointer<ArmCommandCoordinator> coordinator = _coordinator;
    // Cleared before the first await, so blocks that wake up from the cancellations below end as
    // `Cancelled` instead of reporting an error.
    _running = false;
    _nextBlockTimer.stop();
    bool confirmed = true;
    if (const std::shared_ptr<ArmTargetSession> session = _targetSession) {
        try {
            QCoro::Task<> cancelling = session->cancel();
            co_await cancelling;
            if (self && _targetSession == session) {
                _targetSession.reset();
            }
        } catch (const ArmCommandException &) {
            // The session stays stored after a refusal, so it is still pending for another
            // attempt.
            confirmed = false;
        }
    }
    if (cancelAcceptedOperation && coordinator) {
        try {
            const SharedFuture<bool> cancelling = coordinator->cancelActiveOperation(owner());
            co_await cancelling;
        } catch (const ArmCommandException &) {
            confirmed = false;
        }
    }
    if (self) {
        try {
            QCoro::Task<> ending = _cancelGravityCompensation();
            co_await ending;
        } catch (const ArmCommandException &) {
            confirmed = false;
        }
    }
    // Without a coordinator nothing can be confirmed, so the answer is false even if no step was
    // refused.
    if (!confirmed || !coordinator) {
        co_return false;
    }
    if (!releaseOwner) {
        co_return true;
    }
    // The owner goes last, since the cancellations above are made in its name. The answer of the
    // release becomes the result.
    QCoro::Task<bool> releasing = coordinator->releaseOwner(owner());
    co_return co_await releasing;
}

} // namespace kestrix
