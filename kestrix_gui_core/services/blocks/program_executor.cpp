/*
 * Steps through the blocks of a program on the event loop. `run` enters `_executeNextBlock`, which
 * starts a coroutine for the current block; when that succeeds, the index advances and a
 * zero-interval timer leads back for the next one. `_running` is the shared switch: it is cleared
 * at the end, on a failure or by a stop, and coroutines look at it again after suspensions. Past
 * the last block the owner is released, unless a gravity session is still held. A failing block
 * goes through `_fail`, which ends the run and reports the error.
 */
#include "kestrix_gui_core/services/blocks/program_executor.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/blocks/block_param_values.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/blocks/block_execution_params.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/unsupported_operation_exception.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

// The refusal text of the wait block spells this limit out as 3600 and has to change with it.
constexpr double kMaxWaitSeconds = 3600.0;
constexpr double kPlaybackBasePeriodMs = 50.0;

// Slot 0 of the array is joint 1, so the keys run from 1 to 6 as in the other joint maps.
QMap<int, double> allSix(const std::array<double, 6> &values)
{
    QMap<int, double> goals;
    for (int joint = 1; joint <= 6; ++joint) {
        goals.insert(joint, values.at(static_cast<std::size_t>(joint - 1)));
    }
    return goals;
}

// Handlers are tried in order, so the project's own exceptions, which carry texts for the
// operator, stand before the general `std::exception`.
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ArmCommandException &failure) {
        return describeArmCommandException(failure);
    } catch (const KestrixException &failure) {
        return failure.message();
    } catch (const std::exception &failure) {
        return displayErrorText(failure);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace

ProgramExecutor::ProgramExecutor(ProgramExecutorSetup setup, ProgramExecutorCallbacks callbacks, Clock &clock,
                                 QObject *parent)
    : QObject(parent), _blocks(std::move(setup.blocks)), _coordinator(setup.coordinator),
      _speedMode(std::move(setup.speedMode)), _jointControlMode(setup.jointControlMode),
      _deviceConfig(std::move(setup.deviceConfig)), _savedTrajectories(std::move(setup.savedTrajectories)),
      _callbacks(std::move(callbacks)), _clock(clock)
{
    _nextBlockTimer.setSingleShot(true);
    // The zero interval starts the next block from the event loop rather than inside the coroutine
    // of the finished one. Stopping the timer is then enough to keep a block that is due from
    // starting.
    _nextBlockTimer.setInterval(0);
    connect(&_nextBlockTimer, &QTimer::timeout, this, [this] { runGuarded([this] { _executeNextBlock(); }); });
}

ProgramExecutor::~ProgramExecutor() = default;

QString ProgramExecutor::owner()
{
    return ArmCommandOwners::blockProgram();
}

int ProgramExecutor::playbackPeriodMs(double speedScale)
{
    // A scale of 1.0 gives 50 ms; 0.25 gives 200 ms, cut to 120; 2.5 gives 20 ms, raised to 25.
    // The scale must be above zero, or the quotient has no usable rounded value.
    const auto period = static_cast<int>(std::lround(kPlaybackBasePeriodMs / speedScale));
    return std::clamp(period, kMinPlaybackPeriodMs, kMaxPlaybackPeriodMs);
}

ArmStateCompletionTarget ProgramExecutor::completionTarget(QMap<int, double> joints,
                                                           std::optional<ArmStateCompletionPose> pose,
                                                           std::optional<double> value)
{
    return ArmStateCompletionTarget(std::move(joints), pose, value, ArmStateCompletionTarget::kJointMoveTolerances);
}

void ProgramExecutor::run()
{
    // Set before `onStart`, so a callback that stops the run at once is respected by
    // `_executeNextBlock`.
    _running = true;
    _index = 0;
    if (_callbacks.onStart) {
        _callbacks.onStart();
    }
    _executeNextBlock();
}

void ProgramExecutor::_executeNextBlock()
{
    if (!_running) {
        return;
    }
    // An empty program arrives here directly. `_running` is cleared before finishing, so the
    // callbacks already see a run that has ended.
    if (_index >= _blocks.size()) {
        _running = false;
        startGuarded(_finishRun());
        return;
    }
    if (_callbacks.onBlockStart) {
        _callbacks.onBlockStart(static_cast<int>(_index));
    }
    startGuarded(_runBlock(_index));
}

QCoro::Task<> ProgramExecutor::_finishRun()
{
    // A run ending in gravity compensation keeps the owner: the page takes the session over.
    if (_gravitySession) {
        if (_callbacks.onComplete) {
            _callbacks.onComplete();
        }
        co_return;
    }
    const QPointer<ProgramExecutor> self(this);
    // A release that is refused by exception and one that answers false end in the same error
    // report.
    bool released = false;
    try {
        QCoro::Task<bool> releasing = _coordinatorOrThrow().releaseOwner(owner());
        released = co_await releasing;
    } catch (const ArmCommandException &) {
        released = false;
    }
    // The executor may have been destroyed during the await; its callbacks are members and must
    // not be touched then.
    if (!self) {
        co_return;
    }
    if (released) {
        if (_callbacks.onComplete) {
            _callbacks.onComplete();
        }
    } else if (_callbacks.onError) {
        _callbacks.onError(QStringLiteral("程序结束后的保持状态未确认"));
    }
}

QCoro::Task<> ProgramExecutor::_runBlock(qsizetype index)
{
    const QPointer<ProgramExecutor> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> block = _executeBlock(_blocks.at(index));
        co_await block;
    } catch (const Cancelled &) {
        // Nothing of the executor is used here, because the cancellation may mean that it no
        // longer exists.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    if (failure) {
        _fail(failure);
        co_return;
    }
    // A block can still finish normally after a stop, a wait block for instance; the program then
    // does not advance.
    if (!_running) {
        co_return;
    }
    ++_index;
    _nextBlockTimer.start();
}

void ProgramExecutor::_fail(std::exception_ptr error)
{
    // After a stop the arm's refusals are the stop's own doing, not the program's.
    if (!_running) {
        // Errors other than the arm's refusals fall through and are reported even after a stop.
        try {
            std::rethrow_exception(error);
        } catch (const ArmCommandException &) {
            return;
        } catch (...) {
        }
    }
    // The run is marked as ended before the callback, so `onError` may ask for the state or stop
    // the executor.
    _running = false;
    _nextBlockTimer.stop();
    if (_callbacks.onError) {
        _callbacks.onError(errorText(error));
    }
}

QCoro::Task<> ProgramExecutor::_executeBlock(Block block)
{
    const QPointer<ProgramExecutor> self(this);
    const double speedScale = requireSpeedScaleForMode(_speedMode);
    static const QList<BlockType> endingGravity{BlockType::moveJoint,    BlockType::moveToPose,
                                                BlockType::gripper,      BlockType::backToZero,
                                                BlockType::backToInitial, BlockType::playTrajectory};
    // Blocks that command the arm first end a held gravity compensation. Wait and speed blocks
    // leave it on, and a zero-gravity block replaces the session itself.
    if (_gravitySession && endingGravity.contains(block.type())) {
        QCoro::Task<> ending = _cancelGravityCompensation();
        co_await ending;
        if (!self) {
            throw Cancelled{};
        }
        _throwIfStopped();
    }
    const OrderedVariantMap &params = block.params();
    switch (block.type()) {
    case BlockType::wait: {
        const double seconds = BlockExecutionParams::number(params, QStringLiteral("seconds"), 1.0,
                                                            QStringLiteral("等待时长"));
        // Both ends are allowed. The conversion below drops fractions of a millisecond: 1.5
        // becomes 1500 ms, 0.0004 becomes 0 and does not wait.
        if (seconds < 0.0 || seconds > kMaxWaitSeconds) {
            throw FormatException(QStringLiteral("等待时长必须在 0 到 3600 秒之间"));
        }
        // Not cut short by a stop: the run ends after it.
        QCoro::Task<> sleeping = _sleep(std::chrono::milliseconds(static_cast<qint64>(seconds * 1000.0)));
        co_await sleeping;
        break;
    }
    case BlockType::zeroGravity: {
        // This block ends with the acknowledgement, not with the operation, so a following wait
        // block runs while the arm is still in compensation.
        QCoro::Task<> starting = _startGravityCompensation();
        co_await starting;
        break;
    }
    case BlockType::gripper: {
        QCoro::Task<> gripping = _setGripper(block);
        co_await gripping;
        break;
    }
    case BlockType::moveJoint: {
        const QMap<int, double> all = BlockExecutionParams::allJointTargets(params);
        // A non-empty "allJoints" takes precedence, and the single-joint params are then not read.
        if (!all.isEmpty()) {
            QCoro::Task<> moving = _moveJoints(all, all, speedScale);
            co_await moving;
            break;
        }
        const QVariant jointValue = params.value(QStringLiteral("jointId"));
        // Missing params have defaults: with neither joint nor position given, joint 1 is sent to
        // 0.0.
        const int joint = BlockParamValues::isAbsent(jointValue) ? 1 : BlockExecutionParams::jointId(jointValue);
        const double angle =
            BlockExecutionParams::number(params, QStringLiteral("position"), 0.0, QStringLiteral("关节目标"));
        // The goal names just this joint, while the command carries all six, the others at their
        // last reported angles.
        const QMap<int, double> single{{joint, angle}};
        QCoro::Task<> moving = _moveJoints(single, single, speedScale);
        co_await moving;
        break;
    }
    case BlockType::moveToPose: {
        QCoro::Task<> moving = _moveToPose(block, speedScale);
        co_await moving;
        break;
    }
    case BlockType::backToZero: {
        const std::array<double, 6> zero{};
        QCoro::Task<> moving = _sendSequenceAndWait({_jointMove(zero, speedScale)}, completionTarget(allSix(zero)));
        co_await moving;
        break;
    }
    case BlockType::backToInitial: {
        const std::optional<QList<double>> initial = _coordinatorOrThrow().connection().initialJointPositionsRad();
        // The size test also protects the copy below, which writes into an array of exactly six.
        if (!initial || initial->size() != 6) {
            throw UnsupportedOperationException(QStringLiteral("设备未发布初始姿态，请重新连接后重试"));
        }
        std::array<double, 6> angles{};
        std::copy(initial->cbegin(), initial->cend(), angles.begin());
        QCoro::Task<> moving = _sendSequenceAndWait({_jointMove(angles, speedScale)}, completionTarget(allSix(angles)));
        co_await moving;
        break;
    }
    case BlockType::setSpeed: {
        const QVariant mode = params.value(QStringLiteral("mode"), QStringLiteral("normal"));
        const QString name = mode.typeId() == QMetaType::QString ? mode.toString() : QString();
        if (!speedScaleForMode(name)) {
            throw FormatException(QStringLiteral("不支持的速度模式: ") + mode.toString());
        }
        // Stored after the name was found to have a scale. The scale of the current block was read
        // earlier, so the change counts from the next block.
        _speedMode = name;
        break;
    }
    case BlockType::playTrajectory: {
        QCoro::Task<> playing = _playTrajectory(block, speedScale);
        co_await playing;
        break;
    }
    }
}

} // namespace kestrix
