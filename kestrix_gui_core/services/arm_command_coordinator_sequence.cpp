// Command sequences of ArmCommandCoordinator: a short list of commands run as one action, checked
// whole (commands, completion target, time limit) before the first is sent, then sent one after
// another, each after the previous one has finished.

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "kestrix_gui_core/models/arm_command_validation.h"
#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/models/arm_joint_limits.h"
#include "kestrix_gui_core/services/arm_command_wire.h"

#include <cmath>

namespace kestrix {

using ArmCommandWire::failure;

namespace {

constexpr double kMinQuaternionNorm = 1e-9;
// Norms from 0.95 to 1.05 pass. A quaternion of (0.98, 0, 0, 0) is off by 0.02 and accepted, while
// (0.9, 0, 0, 0) is off by 0.1 and refused.
constexpr double kQuaternionNormTolerance = 0.05;

// Axes count from 1. The axis is checked before the limits are looked up, so armJointLimitRadians
// is not asked about a joint outside the range. Both limits themselves are allowed values.
bool jointWithinLimits(int axis, double radians)
{
    if (axis < 1 || axis > kArmJointCount || !std::isfinite(radians)) {
        return false;
    }
    const auto [low, high] = armJointLimitRadians(axis);
    return radians >= low && radians <= high;
}

} // namespace

// Throws the code of the first command that fails, in list order. An empty list passes here;
// sendSequenceAndWait refuses it beforehand.
void ArmCommandCoordinator::_validateCommandSequence(const QList<ArmWireCommand> &commands)
{
    for (const ArmWireCommand &command : commands) {
        if (const auto code = validateArmCommand(command.command)) {
            throw failure(*code);
        }
    }
}

// Every kind of defect gives the same code, invalid_completion_target. Pose and value are optional
// and are checked just when present; a tolerance of zero is refused like a negative one.
void ArmCommandCoordinator::_validateCompletionTarget(const ArmStateCompletionTarget &target)
{
    const auto invalid = [] { return failure(QStringLiteral("invalid_completion_target")); };
    for (const double tolerance : target.tolerances()) {
        if (!std::isfinite(tolerance) || tolerance <= 0.0) {
            throw invalid();
        }
    }
    for (auto joint = target.joints().cbegin(); joint != target.joints().cend(); ++joint) {
        if (!jointWithinLimits(joint.key(), joint.value())) {
            throw invalid();
        }
    }
    if (const auto &pose = target.pose()) {
        if (!std::isfinite(pose->x) || !std::isfinite(pose->y) || !std::isfinite(pose->z)) {
            throw invalid();
        }
        const double norm =
            std::sqrt(pose->qw * pose->qw + pose->qx * pose->qx + pose->qy * pose->qy + pose->qz * pose->qz);
        // The finiteness test is needed by itself: comparisons with NaN are false, so a NaN norm
        // would pass the other two. It also catches components so large that their squares
        // overflow to infinity.
        if (!std::isfinite(norm) || norm <= kMinQuaternionNorm || std::abs(norm - 1.0) > kQuaternionNormTolerance) {
            throw invalid();
        }
    }
    if (target.value() && !std::isfinite(*target.value())) {
        throw invalid();
    }
}

// Zero is refused as well as negative limits. waitForOperationEnd uses the same check.
void ArmCommandCoordinator::_validateCompletionTimeout(std::chrono::milliseconds timeout)
{
    if (timeout.count() <= 0) {
        throw failure(QStringLiteral("invalid_completion_timeout"));
    }
}

QCoro::Task<ArmCommandResult> ArmCommandCoordinator::sendSequenceAndWait(QList<QJsonObject> commands, QString owner,
                                                                         ArmStateCompletionTarget target,
                                                                         std::chrono::milliseconds timeout)
{
    // Raised before the checks, so even a refused sequence makes the feedback of earlier commands
    // stale.
    const qint64 revision = ++_feedbackRevision;
    if (_terminalOperation) {
        throw failure(QStringLiteral("motion_busy"));
    }
    if (commands.isEmpty()) {
        throw failure(QStringLiteral("empty_command_sequence"));
    }
    QList<ArmWireCommand> frozen;
    frozen.reserve(commands.size());
    for (QJsonObject &command : commands) {
        frozen.append(ArmCommandWire::fromCallerCommand(std::move(command)));
    }
    // All commands are checked before the first discrete target is frozen, so an invalid command
    // at the end of the list stops the sequence while nothing has been changed or sent.
    _validateCommandSequence(frozen);
    for (ArmWireCommand &command : frozen) {
        _freezeDiscreteTarget(command);
    }
    _validateCompletionTarget(target);
    _validateCompletionTimeout(timeout);
    QCoro::Task<ArmCommandResult> running = _runSequence(std::move(frozen), std::move(owner), timeout, revision);
    co_return co_await running;
}

// Needs a list with at least one command, since the last result is dereferenced after the loop.
// Generation and epoch are taken once and passed to every step. The time limit applies to a step,
// not to the sum: with 10 seconds, three terminal moves may take up to 10 seconds each for their
// completion waits.
QCoro::Task<ArmCommandResult> ArmCommandCoordinator::_runSequence(QList<ArmWireCommand> frozen, QString owner,
                                                                  std::chrono::milliseconds timeout, qint64 revision)
{
    const QPointer<ArmCommandCoordinator> self(this);
    const qint64 generation = _ownerGeneration(owner);
    const qint64 epoch = _runtimeEpoch;
    std::exception_ptr error;
    try {
        std::optional<ArmCommandResult> last;
        QString lastType;
        for (const ArmWireCommand &command : std::as_const(frozen)) {
            // Tested before each step, so an owner that let go between two commands prevents the
            // rest from being sent.
            if (_ownerGenerations.value(owner, 0) != generation) {
                throw failure(QStringLiteral("motion_command_cancelled"));
            }
            lastType = command.type();
            // Terminal commands are followed to the end of their operation before the loop goes
            // on; for the others it continues with the result of _sendImpl.
            if (ArmCommandWire::requiresTerminalCompletion(lastType)) {
                QCoro::Task<ArmCommandResult> step =
                    _sendTerminalCommand(false, command, timeout, revision, owner, generation, epoch);
                last = co_await step;
                // Only an accepted answer comes back when the owner was let go before the move
                // ended; the move is then unfinished and the sequence did not do its job.
                if (self && last->type() != ArmCommandResultType::completed) {
                    throw failure(QStringLiteral("motion_command_cancelled"));
                }
            } else {
                QCoro::Task<ArmCommandResult> step =
                    _sendImpl(false, command, revision, owner, generation, epoch, false);
                last = co_await step;
            }
            if (!self) {
                throw failure(QStringLiteral("coordinator_disposed"));
            }
        }
        // The result must name an operation even when its end has already been awaited, so a
        // sequence without one fails.
        if (!last->operationId().isObject()) {
            throw failure(QStringLiteral("operation_id_unknown"));
        }
        // A terminal last command was already waited for in the loop. Another kind still has its
        // operation running, so its end is awaited here with the same limit.
        if (!ArmCommandWire::requiresTerminalCompletion(lastType)) {
            OperationWait wait;
            wait.limit = timeout;
            QCoro::Task<ArmOperationStopResult> finishing =
                _waitForOperation(last->operationId().toObject(), std::move(wait));
            co_await finishing;
        }
        co_return *last;
    } catch (...) {
        error = std::current_exception();
    }
    // _rethrowCommandError is a member and needs the coordinator; if that is gone, the error goes
    // out as caught.
    if (!self) {
        std::rethrow_exception(error);
    }
    _rethrowCommandError(error, revision);
}

} // namespace kestrix
