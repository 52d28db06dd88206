/*
 * Turns workstation targets into arm commands and waits for each to finish. A move checks the
 * matrix, derives a time-out from the distance still to travel, builds the command and reads the
 * goal back out of it, so the pose awaited is the pose sent. The closed flag is tested before a
 * step starts and again after its wait, together with a guarded pointer, because the page may
 * disappear while a coroutine is suspended. The static helpers hold the arithmetic for widths,
 * rotations and time-outs and need no arm.
 */
#include "kestrix_gui_core/services/workstation/task_motion_steps.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/blocks/block_pose_command.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/models/speed_params.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

constexpr double kMinimumQuaternionNorm = 1e-9;
constexpr double kSoftHoldMotionShare = 0.35;
constexpr double kSoftHoldJerkShare = 0.2;
// The approach opens wider and the grasp closes narrower than the part.
constexpr double kPregraspExtraWidthMm = 10.0;
constexpr double kGraspSqueezeMm = 4.0;
// One hour: longer than any arm needs for any reachable target.
constexpr double kLongestArrivalMs = 3'600'000.0;

double squared(double value)
{
    return value * value;
}

} // namespace

TaskMotionPage TaskMotionPage::assembly()
{
    return {ArmCommandOwners::assembly(), QStringLiteral("_AssemblyArrivalProfile")};
}

TaskMotionPage TaskMotionPage::printBedPickup()
{
    return {ArmCommandOwners::printBedPickup(), QStringLiteral("_PickupArrivalProfile")};
}

// The container is kept by reference, so it must outlive this object and any step still running.
TaskMotionSteps::TaskMotionSteps(ProviderContainer &container, TaskMotionArm arm, TaskMotionPage page,
                                 BusyLabelSink setBusyLabel, Timings timings, QObject *parent)
    : QObject(parent), _container(container), _arm(std::move(arm)), _page(std::move(page)),
      _busyLabelSink(std::move(setBusyLabel)), _timings(timings)
{
}

TaskMotionSteps::~TaskMotionSteps() = default;

QString TaskMotionSteps::profileText(TaskArrivalProfile profile) const
{
    return _page.arrivalProfileEnumName + QLatin1Char('.') + taskArrivalProfileName(profile);
}

// Sets a flag and aborts nothing: a step already waiting throws once its wait returns, so a move
// closed midway skips its trailing soft hold.
void TaskMotionSteps::close()
{
    _closed = true;
}

// Static, so that a resumed coroutine can still throw it after the object itself has been
// destroyed.
void TaskMotionSteps::_throwClosed()
{
    throw ArmCommandException(QStringLiteral("motion_command_cancelled"));
}

void TaskMotionSteps::_throwIfClosed() const
{
    if (_closed) {
        _throwClosed();
    }
}

void TaskMotionSteps::_setBusyLabel(const QString &label) const
{
    // The sink may refer to the page, so it is not called once the page has closed. An empty sink
    // is accepted.
    if (!_closed && _busyLabelSink) {
        _busyLabelSink(label);
    }
}

ArmCommandCoordinator &TaskMotionSteps::_coordinatorOrThrow() const
{
    // The QPointer covers a destroyed coordinator, isDisposed one that still exists but has been
    // shut down. The check runs anew for each command, since either can happen between two steps.
    if (!_arm.coordinator || _arm.coordinator->isDisposed()) {
        throw ArmCommandException(QStringLiteral("arm_not_operational"));
    }
    return *_arm.coordinator;
}

SpeedParams TaskMotionSteps::_holdLimits() const
{
    const QString mode = _container.read(speedModeProvider);
    const QMap<QString, SpeedParams> table = _container.read(speedParamsProvider);
    // QMap::value would return default-constructed limits for an unknown mode, so the missing row
    // is turned into an error before a hold is sent.
    if (!table.contains(mode)) {
        throw FormatException(QStringLiteral("不支持的速度模式: ") + mode);
    }
    return table.value(mode);
}

QCoro::Task<> TaskMotionSteps::_sendHold(double velocity, double acceleration, double jerk)
{
    // The coroutine frame does not keep this object alive; the guarded pointer is how the resumed
    // code finds out whether it still exists.
    const QPointer<TaskMotionSteps> self(this);
    const QJsonObject command{{QStringLiteral("type"), QStringLiteral("enable_hold")},
                              {QStringLiteral("max_vel"), velocity},
                              {QStringLiteral("max_acc"), acceleration},
                              {QStringLiteral("max_jerk"), jerk}};
    QCoro::Task<ArmCommandResult> sending = _coordinatorOrThrow().send(command, _page.owner);
    co_await sending;
    // The null test must come first, because _closed is a member and cannot be read from a
    // destroyed object. The hold has already been sent by now; throwing stops only the caller's
    // sequence.
    if (!self || self->_closed) {
        _throwClosed();
    }
}

QCoro::Task<> TaskMotionSteps::enterNormalMode()
{
    _throwIfClosed();
    _setBusyLabel(kNormalModeLabel);
    const SpeedParams limits = _holdLimits();
    QCoro::Task<> holding = _sendHold(limits.vel, limits.acc, limits.jerk);
    co_await holding;
}

QCoro::Task<> TaskMotionSteps::softHoldCurrentPose(QString label)
{
    _throwIfClosed();
    _setBusyLabel(label + kSoftHoldSuffix);
    const SpeedParams limits = _holdLimits();
    // With a velocity limit of 2.0 and a jerk limit of 10, the hold carries 0.7 and 2.
    QCoro::Task<> holding = _sendHold(kSoftHoldMotionShare * limits.vel, kSoftHoldMotionShare * limits.acc,
                                      kSoftHoldJerkShare * limits.jerk);
    co_await holding;
}

QCoro::Task<> TaskMotionSteps::moveToPose(bool softHold, TaskArrivalProfile profile, QString label,
                                          AssemblyPoseInfo target)
{
    _throwIfClosed();
    _setBusyLabel(label);
    const PoseMatrixRows &matrix = target.matrix;
    _requireTargetMatrix(matrix);
    // Taken before the command goes out, while the arm still stands at its starting point;
    // measured later, the distance would shrink and the time-out with it.
    const std::chrono::milliseconds timeout = arrivalTimeoutFor(profile, matrix);
    const QJsonObject command = buildMoveOncePoseCommandFromMatrix(matrix);
    // The goal is what the command carries: the position as given, the orientation normalised.
    const Pose goal = Pose::fromTargetJson(command.value(QStringLiteral("target")).toObject());
    // The gripper value is left out, so its opening plays no part in deciding that the move has
    // arrived.
    const ArmStateCompletionTarget completion(
        {}, ArmStateCompletionPose{goal.qw(), goal.qx(), goal.qy(), goal.qz(), goal.x(), goal.y(), goal.z()},
        std::nullopt, moveTolerances(profile));
    const QPointer<TaskMotionSteps> self(this);
    QCoro::Task<ArmCommandResult> moving =
        _coordinatorOrThrow().sendSequenceAndWait({command}, _page.owner, completion, timeout);
    co_await moving;
    if (!self || self->_closed) {
        _throwClosed();
    }
    // Reached only when the move ended without an exception and the page is still open. The hold
    // reads the speed mode again, so its limits can differ from the mode the move was built with.
    if (softHold) {
        QCoro::Task<> holding = softHoldCurrentPose(label);
        co_await holding;
    }
}

QCoro::Task<> TaskMotionSteps::sendGripperPercent(QString label, double fraction)
{
    _throwIfClosed();
    _setBusyLabel(label);
    // The fraction is converted to the position unit of this arm's settings once, and the same
    // number is both commanded and awaited.
    const double position = _arm.deviceConfig.gripperPercentToPosition(fraction);
    const QJsonObject command{{QStringLiteral("type"), QStringLiteral("set_gripper")},
                              {QStringLiteral("target_pos"), position}};
    const ArmStateCompletionTarget completion({}, std::nullopt, position,
                                              ArmStateCompletionTarget::kGripperMoveTolerances);
    const QPointer<TaskMotionSteps> self(this);
    QCoro::Task<ArmCommandResult> moving =
        _coordinatorOrThrow().sendSequenceAndWait({command}, _page.owner, completion, _timings.gripper);
    co_await moving;
    if (!self || self->_closed) {
        _throwClosed();
    }
}

// The order of the checks decides which error is seen when several apply: a malformed matrix is
// reported before an unknown speed mode, and that before a missing coordinator or tool id.
QJsonObject TaskMotionSteps::buildMoveOncePoseCommandFromMatrix(const PoseMatrixRows &matrix) const
{
    _requireTargetMatrix(matrix);
    const QuaternionRecord q = quaternionFromRotationMatrix(matrix);
    const double speedScale = requireSpeedScaleForMode(_container.read(speedModeProvider));
    // Called only for its exception; the returned reference is not needed to build the command.
    _coordinatorOrThrow();
    if (_arm.toolId.isEmpty()) {
        throw ArmCommandException(QStringLiteral("cartesian_tool_id_unadvertised"));
    }
    OrderedVariantMap params;
    params.insert(QStringLiteral("x"), matrix[0][3]);
    params.insert(QStringLiteral("y"), matrix[1][3]);
    params.insert(QStringLiteral("z"), matrix[2][3]);
    params.insert(QStringLiteral("qw"), q.qw);
    params.insert(QStringLiteral("qx"), q.qx);
    params.insert(QStringLiteral("qy"), q.qy);
    params.insert(QStringLiteral("qz"), q.qz);
    params.insert(QStringLiteral("planMode"), QStringLiteral("joint"));
    return BlockPoseCommand::fromDocumentParams(params).toMoveOnceCommand(_arm.toolId, speedScale);
}

std::chrono::milliseconds TaskMotionSteps::arrivalTimeoutFor(TaskArrivalProfile profile,
                                                             const PoseMatrixRows &matrix) const
{
    _requireTargetMatrix(matrix);
    double distance = 0.0;
    if (const std::optional<Pose> current = _container.read(endEffectorPoseBySlotProvider).get(_arm.slot)) {
        // Only the last column enters the distance, so an identity rotation stands in for the
        // arm's real orientation.
        const PoseMatrixRows here{{1, 0, 0, current->x()}, {0, 1, 0, current->y()}, {0, 0, 1, current->z()}};
        distance = translationDistance(here, matrix);
    }
    return arrivalTimeoutForProfile(profile, distance, _timings);
}

double TaskMotionSteps::pregraspOpenPercent(const DeviceConfig &config, double partWidthMm)
{
    return gripperOpenPercentForWidthMm(config, partWidthMm + kPregraspExtraWidthMm, 1.0);
}

double TaskMotionSteps::graspClosePercent(const DeviceConfig &config, double partWidthMm)
{
    // A 30 mm part gives (30 - 4) / 80 = 0.325 here and (30 + 10) / 80 = 0.5 for the approach. A 3
    // mm part would go negative and is held at 0, fully closed.
    return gripperOpenPercentForWidthMm(config, std::max(0.0, partWidthMm - kGraspSqueezeMm), 0.0);
}

double TaskMotionSteps::gripperOpenPercentForWidthMm(const DeviceConfig &config, double widthMm, double fallback)
{
    if (!gripperVisualSpecForDeviceConfig(config)) {
        return fallback;
    }
    // The result is a fraction, not 0 to 100. A width of 90 mm gives 1.125 and is limited to 1.
    return std::clamp(widthMm / kGripperFullOpeningMm, 0.0, 1.0);
}

// In each branch s is four times the component that branch selects, so s / 4 yields it and the
// others follow from sums or differences of off-diagonal entries. A half turn about z has the
// diagonal -1, -1, 1: the trace is -1, the last branch runs with s = 4, and the result is qz = 1
// with the rest 0.
QuaternionRecord TaskMotionSteps::quaternionFromRotationMatrix(const PoseMatrixRows &m)
{
    _requireTargetMatrix(m);
    const double r00 = m[0][0], r01 = m[0][1], r02 = m[0][2];
    const double r10 = m[1][0], r11 = m[1][1], r12 = m[1][2];
    const double r20 = m[2][0], r21 = m[2][1], r22 = m[2][2];
    const double trace = r00 + r11 + r22;
    QuaternionRecord q;
    // The branch divides by the largest of the four candidates, so s stays well away from zero.
    if (trace > 0.0) {
        const double s = 2.0 * std::sqrt(trace + 1.0);
        q = {s / 4.0, (r21 - r12) / s, (r02 - r20) / s, (r10 - r01) / s};
    } else if (r00 > r11 && r00 > r22) {
        const double s = 2.0 * std::sqrt(1.0 + r00 - r11 - r22);
        q = {(r21 - r12) / s, s / 4.0, (r01 + r10) / s, (r02 + r20) / s};
    } else if (r11 > r22) {
        const double s = 2.0 * std::sqrt(1.0 + r11 - r00 - r22);
        q = {(r02 - r20) / s, (r01 + r10) / s, s / 4.0, (r12 + r21) / s};
    } else {
        const double s = 2.0 * std::sqrt(1.0 + r22 - r00 - r11);
        q = {(r10 - r01) / s, (r02 + r20) / s, (r12 + r21) / s, s / 4.0};
    }
    double norm = std::sqrt(squared(q.qw) + squared(q.qx) + squared(q.qy) + squared(q.qz));
    // Written as a negation so that a NaN norm also lands here. The components are then returned
    // undivided, and NaN values stay visible to later checks.
    if (!(norm > kMinimumQuaternionNorm)) {
        norm = 1.0;
    }
    return {q.qw / norm, q.qx / norm, q.qy / norm, q.qz / norm};
}

double TaskMotionSteps::translationDistance(const PoseMatrixRows &a, const PoseMatrixRows &b)
{
    _requireTargetMatrix(a);
    _requireTargetMatrix(b);
    return std::sqrt(squared(a[0][3] - b[0][3]) + squared(a[1][3] - b[1][3]) + squared(a[2][3] - b[2][3]));
}

std::chrono::milliseconds TaskMotionSteps::arrivalTimeoutForProfile(TaskArrivalProfile profile, double distanceMetres,
                                                                    const Timings &timings)
{
    // With the default timings, a critical move of 0.5 m gets 9000 + 7000 = 16000 ms, while a
    // transit move of 0.1 m gets 1200 + 5000 = 6200 ms and is raised to the 7000 ms floor.
    // Distance starts to count beyond about 0.17 m in both profiles.
    const TaskArrivalTimeoutRule &rule = profile == TaskArrivalProfile::critical ? timings.critical : timings.transit;
    // std::round rounds halves away from zero. A distance far beyond any arm's reach is capped so that the
    // conversion to whole milliseconds stays defined; the controller refuses such a target anyway.
    const double scaled = std::round(rule.millisecondsPerMetre * distanceMetres);
    // Finiteness is tested first because std::clamp passes NaN through and casting that to an
    // integer is undefined. The cap applies before the base is added, so the longest wait is one
    // hour plus the base.
    const double bounded = std::isfinite(scaled) ? std::clamp(scaled, 0.0, kLongestArrivalMs) : kLongestArrivalMs;
    return std::max(rule.floor, std::chrono::milliseconds(static_cast<qint64>(bounded)) + rule.base);
}

ArmStateCompletionTarget::Tolerances TaskMotionSteps::moveTolerances(TaskArrivalProfile profile)
{
    // The profiles differ only in the third and fourth values, where critical allows half of what
    // transit does.
    if (profile == TaskArrivalProfile::critical) {
        return {0.03, 0.08, 0.02, 0.45, 0.02, 0.05};
    }
    return {0.03, 0.08, 0.04, 0.9, 0.02, 0.05};
}

// The public helpers call this themselves because each can be used on its own, and indexing a
// short list would be out of bounds. Further rows or columns are accepted and ignored.
void TaskMotionSteps::_requireTargetMatrix(const PoseMatrixRows &matrix)
{
    constexpr qsizetype kRows = 3;
    constexpr qsizetype kColumns = 4;
    const bool complete =
        matrix.size() >= kRows && std::all_of(matrix.cbegin(), matrix.cbegin() + kRows,
                                              [](const QList<double> &row) { return row.size() >= kColumns; });
    if (!complete) {
        throw FormatException(QStringLiteral("目标位姿缺少有效的 4×4 矩阵"));
    }
}

} // namespace kestrix
