/*
 * Turns slider movement into arm targets and generated paths into runs. A slider change is
 * resolved against a reference pose, given motion requirements and published through a target
 * session; ending a drag drains that session before relative offsets return to zero. Paths from
 * the editor take a separate route through an executor that is tied to one coordinator and
 * replaced when the coordinator changes. Coroutines hold sessions by shared pointer and page and
 * coordinator by weak pointer, and check after a wait that the page still exists before touching
 * its members.
 */
#include "kestrix_gui_core/screens/pose/pose_control_screen.h"

#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_control_mode.h"
#include "kestrix_gui_core/models/tf_motion_limits.h"
#include "kestrix_gui_core/providers/arm_command_error_providers.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/services/trajectory/adaptive_trajectory_executor.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/widgets/snack_bar.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

constexpr std::chrono::milliseconds kNoticeDuration{4000};
// Axes 0 to 2 are positions in metres, 3 to 5 are angles in radians; ranges and unit texts split
// at this index.
constexpr int kPositionAxes = 3;

// Refusals that close a session for input for good: the next move of the operator opens a new one.
bool closesSessionForInput(const ArmCommandException &error)
{
    return error.code() == QLatin1String("target_input_closed") || error.code() == QLatin1String("runtime_restarted");
}

// Describes what a target was derived from and travels beside it. The quaternion is written x, y,
// z, w here, whereas QuaternionRecord is filled with w first.
QJsonObject referenceContext(const Pose &reference, bool relative)
{
    return {{"source", "manual_pose"},
            {"relative", relative},
            {"reference_position_m", QJsonArray{reference.x(), reference.y(), reference.z()}},
            {"reference_orientation_xyzw", QJsonArray{reference.qx(), reference.qy(), reference.qz(), reference.qw()}}};
}

} // namespace

// The order matches the indices of _values, so a name's position is the axis number that the
// slider calls take.
const QStringList &PoseControlScreenState::axisNames()
{
    static const QStringList names{"x", "y", "z", "rx", "ry", "rz"};
    return names;
}

PoseControlScreenState::PoseControlScreenState(QObject *parent)
    : PoseControlScreenState(ProviderScope::requireContainer(), Clock::system(), parent)
{
}

PoseControlScreenState::PoseControlScreenState(ProviderContainer &container, Clock &executorClock, QObject *parent)
    : QObject(parent), _container(container), _executorClock(executorClock)
{
    // An error that already stood when the page opened counts as seen, so it isn't announced
    // again.
    if (const std::optional<ArmCommandException> error = container.read(activeArmCommandErrorProvider)) {
        _lastErrorCode = error->code();
    }
    _editor = new TrajectoryEditorState(
        TrajectoryEditorMode::circle,
        [this](const Trajectory &trajectory) { startGuarded(_onTrajectoryGenerated(trajectory)); },
        [this](const Trajectory &trajectory) { _onTrajectoryPreview(trajectory); }, _messenger, this);
    // Only the first pose fills the sliders. Later ones are ignored, or the arm's own motion would
    // move a slider under the operator's hand.
    _subscriptions.push_back(container.listen(activeEndEffectorPoseProvider, [this](const std::optional<Pose> &pose) {
        if (pose && !_slidersInitialized) {
            _initializePoseSlidersFromCurrentPose();
        }
    }));
    _subscriptions.push_back(container.listen(
        activeArmCommandErrorProvider, [this](const std::optional<ArmCommandException> &e) { _onCommandError(e); }));
    // Another arm may lack a tool id too, so the notice is allowed once more for each new
    // coordinator.
    _subscriptions.push_back(container.listen(activeArmCommandCoordinatorProvider, [this](ArmCommandCoordinator *) {
        _toolIdNoticeShown = false;
        emit coordinatorChanged();
    }));
    _subscriptions.push_back(container.listen(speedModeProvider, [this](const QString &) { emit speedModeChanged(); }));
}

// Subscriptions go first, so no provider callback reaches the page while it is being taken apart.
PoseControlScreenState::~PoseControlScreenState()
{
    _subscriptions.clear();
    _disposeExecutor();
    _closeAllSessions();
}

void PoseControlScreenState::_closeAllSessions()
{
    // Without a session there is nothing to cancel, and the owner isn't released either.
    if (!_targetSession && !_retiringSession) {
        return;
    }
    QList<std::shared_ptr<ArmTargetSession>> sessions;
    // Each stops the arm only if its target is still the one the arm holds.
    for (std::shared_ptr<ArmTargetSession> *session : {&_retiringSession, &_targetSession}) {
        if (*session) {
            sessions.append(std::move(*session));
        }
        session->reset();
    }
    // The list shares ownership, which keeps the sessions alive until they are cancelled even when
    // the destructor made this call.
    startGuarded(_closeSessions(_sessionCoordinator, std::move(sessions)));
}

// --- what the page shows

ArmCommandCoordinator *PoseControlScreenState::_coordinatorNow() const
{
    // Read afresh on each call, so a change of arm is seen at once; callers that wait keep the
    // result in a QPointer.
    return _container.read(activeArmCommandCoordinatorProvider);
}

std::optional<Pose> PoseControlScreenState::_currentPose() const
{
    return _container.read(activeEndEffectorPoseProvider);
}

// The lower end of each slider. With a bound of -3.142 for an angle, a value of -3.5 moves the end
// to -3.5, while -1.0 leaves it at the bound. A value that isn't finite is ignored.
QList<double> PoseControlScreenState::sliderMinimums() const
{
    QList<double> minimums;
    for (int axis = 0; axis < kAxisCount; ++axis) {
        const double bound = axis < kPositionAxes ? -kPositionBound : -M_PI;
        // A value beyond the bound widens the range, so a pose outside it stays visible.
        minimums.append(std::isfinite(_values[axis]) ? std::min(bound, _values[axis]) : bound);
    }
    return minimums;
}

QList<double> PoseControlScreenState::sliderMaximums() const
{
    QList<double> maximums;
    // The mirror of the minimums: here a value above the bound raises the upper end.
    for (int axis = 0; axis < kAxisCount; ++axis) {
        const double bound = axis < kPositionAxes ? kPositionBound : M_PI;
        maximums.append(std::isfinite(_values[axis]) ? std::max(bound, _values[axis]) : bound);
    }
    return maximums;
}

QStringList PoseControlScreenState::valueTexts() const
{
    QStringList texts;
    for (int axis = 0; axis < kAxisCount; ++axis) {
        // Three fixed decimals, so 0.25 reads "0.250 m" on a position axis and "0.250 rad" on an
        // angle.
        texts.append(QString::number(_values[axis], 'f', 3) +
                     (axis < kPositionAxes ? QStringLiteral(" m") : QStringLiteral(" rad")));
    }
    return texts;
}

QString PoseControlScreenState::speedMode() const
{
    return _container.read(speedModeProvider);
}

// --- sliders and modes

std::array<double, 3> PoseControlScreenState::_poseEulerRadians(const Pose &pose)
{
    const EulerAnglesZYX angles = pose.eulerZYX();
    return {angles.rx, angles.ry, angles.rz};
}

void PoseControlScreenState::_setAbsoluteSlidersFromCurrentPose(const Pose &pose)
{
    const std::array<double, 3> angles = _poseEulerRadians(pose);
    // All six values change before the one signal, so the view doesn't see a mix of old and new
    // axes.
    _values = {pose.x(), pose.y(), pose.z(), angles[0], angles[1], angles[2]};
    _slidersInitialized = true;
    emit slidersChanged();
}

void PoseControlScreenState::_initializePoseSlidersFromCurrentPose()
{
    if (_slidersInitialized) {
        return;
    }
    if (const std::optional<Pose> pose = _currentPose()) {
        _setAbsoluteSlidersFromCurrentPose(*pose);
    }
}

void PoseControlScreenState::_setRelativeSlidersToZero()
{
    _values.fill(0.0);
    emit slidersChanged();
}

void PoseControlScreenState::_handlePoseModeChanged(const QString &mode)
{
    // Unknown names and the mode already active are ignored, so choosing the same mode again
    // doesn't discard slider values.
    if (mode == _poseMode || (mode != kAbsolute && mode != kRelative)) {
        return;
    }
    const std::optional<Pose> pose = _currentPose();
    _poseMode = mode;
    // A reference taken for relative offsets has no meaning in the other mode.
    _dragReference.reset();
    emit modesChanged();
    if (mode == kRelative) {
        _setRelativeSlidersToZero();
    } else if (pose) {
        _setAbsoluteSlidersFromCurrentPose(*pose);
    }
}

void PoseControlScreenState::choosePlanMode(const QString &mode)
{
    // Sends nothing by itself; the choice is read when the next target is built.
    if (mode != _planMode && (mode == kJointPlan || mode == kCartesianPlan)) {
        _planMode = mode;
        emit modesChanged();
    }
}

void PoseControlScreenState::setTrajectoryMode(bool on)
{
    if (on != _trajectoryMode) {
        _trajectoryMode = on;
        emit modesChanged();
    }
}

void PoseControlScreenState::beginDrag(int axis)
{
    if (axis < 0 || axis >= kAxisCount) {
        return;
    }
    _dragging = true;
    // Lets a finishDrag that is still waiting for an earlier drag notice that a newer one has
    // begun.
    ++_dragGeneration;
    _dragReference.reset();
    if (_poseMode == kRelative) {
        // Offsets of a drag whose session has not drained yet are in its last target already.
        _setRelativeSlidersToZero();
        // The reference stays fixed for the whole drag. Offsets of 0.01 and then 0.02 are both
        // measured from it, so the drag ends 0.02 away and not 0.03, although the arm moves
        // meanwhile.
        _dragReference = _currentPose();
    }
}

void PoseControlScreenState::changeAxis(int axis, double value)
{
    // A value that isn't finite must not reach the target computation or the slider ranges.
    if (axis < 0 || axis >= kAxisCount || !std::isfinite(value)) {
        return;
    }
    _values[axis] = value;
    emit slidersChanged();
    if (_dragging && _poseMode == kRelative && !_dragReference) {
        // The hand took the slider before the arm's pose was known.
        _dragReference = _currentPose();
    }
    // Each change sends, in a drag or not; a drag thus produces a stream of targets through one
    // session.
    _sendPoseCommand();
}

void PoseControlScreenState::endDrag(int)
{
    // Cleared before finishDrag, which takes a set flag after its wait as the sign of a new drag.
    _dragging = false;
    startGuarded(finishDrag());
}

QCoro::Task<> PoseControlScreenState::finishDrag()
{
    // What the wait may outlive is captured first: the drag's number, the page, and the session
    // and coordinator this drag used.
    const qint64 generation = _dragGeneration;
    const QPointer<PoseControlScreenState> self(this);
    const std::shared_ptr<ArmTargetSession> session = _targetSession;
    const QPointer<ArmCommandCoordinator> coordinator = _poseCoordinator;
    if (session) {
        try {
            QCoro::Task<> drained = session->flush();
            co_await drained;
        } catch (const ArmCommandException &error) {
            if (coordinator) {
                coordinator->reportInputRejection(error);
            }
        }
    }
    // The page is tested first because the other two are its members. The number is needed besides
    // the flag: if drag 5 begins and ends while drag 4 drains, the flag is clear again, yet the
    // sliders belong to drag 5.
    if (!self || _dragging || generation != _dragGeneration) {
        co_return;
    }
    // Reset only once the last target has drained; before that, the arm's pose wouldn't yet
    // include the whole offset.
    _dragReference.reset();
    if (_poseMode == kRelative) {
        _setRelativeSlidersToZero();
    }
}

// --- sending a pose

void PoseControlScreenState::_sendPoseCommand()
{
    ArmCommandCoordinator *coordinator = _coordinatorNow();
    if (!coordinator) {
        return;
    }
    // Remembered so that finishDrag reports a refusal to the coordinator that got the targets,
    // even if another has become active.
    _poseCoordinator = coordinator;
    const bool relative = _poseMode == kRelative;
    const bool inDrag = _dragging && relative;
    // A relative drag uses its fixed reference; a single step or an absolute target uses the pose
    // of this moment. Without a pose nothing is sent.
    const std::optional<Pose> reference = inDrag ? _dragReference : _currentPose();
    if (!reference) {
        return;
    }
    std::optional<ResolvedManualPoseTarget> resolved;
    try {
        // The angles become a quaternion first. An absolute input carries the reference as well,
        // and it also goes into the context published with the target.
        resolved = resolveManualPoseTarget(ManualPoseInput{
            relative, _values[0], _values[1], _values[2], _eulerRadiansToQuaternion(_values[3], _values[4], _values[5]),
            reference->x(), reference->y(), reference->z(),
            QuaternionRecord{reference->qw(), reference->qx(), reference->qy(), reference->qz()}});
    } catch (const FormatException &error) {
        _showRed(error.message());
        return;
    }
    const QString mode = speedMode();
    const SpeedParams speed = _container.read(speedParamsProvider).value(mode);
    const int planMode = _planMode == kCartesianPlan ? kLinearCartesianPlan : kJointSpacePlan;
    QJsonObject requirements;
    try {
        // The pose page's targets move at the full scale of the limits they carry.
        requirements = buildPoseMotionRequirements(coordinator->connection(), speed, planMode,
                                                   _container.read(armControlModeProvider), 1.0);
    } catch (const ArmCommandException &error) {
        coordinator->reportInputRejection(error);
        return;
    }
    const QString toolId = coordinator->connection().toolId();
    // A target names the tool it is meant for, so without an id none can be built.
    if (toolId.isEmpty()) {
        _refuseMissingToolId(coordinator);
        return;
    }
    const QJsonObject target = resolved->toPoseTarget(toolId);
    // Has to come before the publish call, because it may move the current session to
    // _retiringSession, which is passed on there to be drained.
    const std::shared_ptr<ArmTargetSession> session = _sessionFor(coordinator, requirements);
    startGuarded(
        _publish(session, _retiringSession, coordinator, target, referenceContext(*reference, relative), requirements));
    if (relative && !inDrag) {
        // A single step: the next one is again an offset from where the arm then stands.
        _setRelativeSlidersToZero();
    }
}

void PoseControlScreenState::_refuseMissingToolId(ArmCommandCoordinator *coordinator)
{
    // Not a candidate rejection, so the coordinator shows nothing: the page says it, once.
    coordinator->reportInputRejection(ArmCommandException(QStringLiteral("cartesian_tool_id_unadvertised")));
    if (!_toolIdNoticeShown) {
        _toolIdNoticeShown = true;
        _showCommandNotice(kToolIdMissingText);
    }
}

// Returns the session for the next target: the current one while coordinator and requirement keys
// still fit, otherwise a new one.
std::shared_ptr<ArmTargetSession> PoseControlScreenState::_sessionFor(ArmCommandCoordinator *coordinator,
                                                                      const QJsonObject &requirements)
{
    // Sessions are bound to their coordinator, so a change of arm ends both the current and the
    // retiring one.
    if (_targetSession && _sessionCoordinator != coordinator) {
        _closeAllSessions();
    }
    if (_targetSession) {
        const QStringList keys = requirements.keys();
        // A session may gain keys but not lose them. After keys {a, b}, a target with {a, b, c}
        // stays in the session, while one with only {a} retires it.
        const bool keepsEveryKey = std::all_of(_sessionRequirementKeys.cbegin(), _sessionRequirementKeys.cend(),
                                               [&keys](const QString &key) { return keys.contains(key); });
        if (!keepsEveryKey) {
            // A precise joint plan after a dynamic one must not carry the old acceleration limits, nor a
            // joint plan the Cartesian ones.
            _retiringSession = std::move(_targetSession);
            _targetSession.reset();
        }
    }
    if (!_targetSession) {
        _targetSession = std::make_shared<ArmTargetSession>(coordinator, ArmCommandOwners::manualPose(), requirements);
        _sessionCoordinator = coordinator;
    }
    // Updated for each target, so a key added by this one is also required of the next.
    _sessionRequirementKeys = requirements.keys();
    return _targetSession;
}

// Parameters are taken by value because the coroutine outlasts the call; the shared pointers keep
// both sessions alive until it ends.
QCoro::Task<> PoseControlScreenState::_publish(std::shared_ptr<ArmTargetSession> session,
                                               std::shared_ptr<ArmTargetSession> retiring,
                                               QPointer<ArmCommandCoordinator> coordinator, QJsonObject target,
                                               QJsonObject context, QJsonObject requirements)
{
    const QPointer<PoseControlScreenState> self(this);
    try {
        if (retiring) {
            // The older target must not land after the newer one; how it ended was reported with it.
            try {
                QCoro::Task<> drained = retiring->flush();
                co_await drained;
            } catch (const ArmCommandException &) {
            }
        }
        QCoro::Task<> published = session->publish(std::move(target), std::move(context), std::move(requirements));
        co_await published;
    } catch (const ArmCommandException &error) {
        // The page may have moved on to a newer session during the wait, and that one must not be
        // dropped for an older one's refusal.
        if (closesSessionForInput(error) && self && _targetSession == session) {
            // The refused target stays refused; the operator's next move opens a new session.
            _targetSession.reset();
        }
        if (coordinator) {
            coordinator->reportInputRejection(error);
        }
    }
}

// Cancels the sessions one after another in list order, the retiring one ahead of the current, and
// releases the owner last. A failed cancel doesn't keep the rest from running.
QCoro::Task<> PoseControlScreenState::_closeSessions(QPointer<ArmCommandCoordinator> coordinator,
                                                     QList<std::shared_ptr<ArmTargetSession>> sessions)
{
    for (const std::shared_ptr<ArmTargetSession> &session : sessions) {
        try {
            QCoro::Task<> cancelled = session->cancel();
            co_await cancelled;
        } catch (const ArmCommandException &) {
            // The owner is released below either way; the coordinator reports a failed stop itself.
        }
    }
    // With the coordinator gone there is no owner left to release.
    if (!coordinator) {
        co_return;
    }
    try {
        QCoro::Task<bool> released = coordinator->releaseOwner(ArmCommandOwners::manualPose());
        co_await released;
    } catch (const ArmCommandException &) {
    }
}

// --- notices

void PoseControlScreenState::_onCommandError(const std::optional<ArmCommandException> &error)
{
    // Forgetting the code when the error clears lets the same error be announced when it returns.
    if (!error) {
        _lastErrorCode.reset();
        return;
    }
    // Repeats of the standing error stay silent: the sequence A, A, none, A shows two notices.
    if (_lastErrorCode == error->code()) {
        return;
    }
    _lastErrorCode = error->code();
    _showCommandNotice(describeArmCommandException(*error));
}

void PoseControlScreenState::_showCommandNotice(const QString &message)
{
    showDiagnosticNotice(_messenger, kCommandNoticeFamily, message, kNoticeDuration, QStringLiteral("error"));
}

void PoseControlScreenState::_showRed(const QString &message)
{
    SnackBar bar;
    bar.content.lines = {message};
    bar.tone = QStringLiteral("error");
    bar.duration = kNoticeDuration;
    _messenger.showSnackBar(std::move(bar));
}

// --- paths

void PoseControlScreenState::_onTrajectoryPreview(const Trajectory &trajectory)
{
    // The duration is rounded to one decimal, so 12.34 seconds reads 12.3s.
    showDiagnosticNotice(_messenger, kPreviewNoticeFamily,
                         QStringLiteral("轨迹已生成: %1 点, 时长 %2s")
                             .arg(trajectory.points().size())
                             .arg(trajectory.totalDuration(), 0, 'f', 1));
}

// Runs a path on the active arm: stops the previous run, makes sure the executor fits the
// coordinator, then executes. _starting covers the whole sequence, and each exit that leaves the
// page alive has to clear it, or no further path could start.
QCoro::Task<> PoseControlScreenState::_onTrajectoryGenerated(Trajectory trajectory)
{
    // A second request during the waits below would otherwise work on the same executor.
    if (_starting) {
        co_return;
    }
    const QPointer<ArmCommandCoordinator> coordinator = _coordinatorNow();
    if (!coordinator) {
        _showRed(kNotConnectedText);
        co_return;
    }
    _starting = true;
    // Rebuilt with _starting set, which takes the start action off the bar.
    _rebuildControls();
    // Read before the executor may be replaced, so the speed the operator chose carries over to
    // the new one.
    const double speedFactor = _executor ? _executor->speedScale() : 1.0;
    const QPointer<PoseControlScreenState> self(this);
    if (_executor) {
        QCoro::Task<bool> stopping = _executor->stop();
        const bool stopped = co_await stopping;
        if (!self) {
            co_return;
        }
        if (!stopped) {
            // The executor has said why; a run on an arm that may still move would not be ours to start.
            _starting = false;
            _rebuildControls();
            co_return;
        }
    }
    // The weak pointer was filled before the wait and turns null if the coordinator was destroyed
    // meanwhile.
    if (!coordinator) {
        // The arm went away while its previous run stopped.
        _starting = false;
        _rebuildControls();
        _showRed(kNotConnectedText);
        co_return;
    }
    // An executor works on the coordinator it was built with, so it is reused only while that is
    // still the one in use.
    if (!_executor || _executorCoordinator != coordinator) {
        _disposeExecutor();
        _executorCoordinator = coordinator;
        _executor = std::make_unique<AdaptiveTrajectoryExecutor>(coordinator.data(), _executorClock);
    }
    // Kept as a copy because the original is moved into the executor; the bar's start action runs
    // it again.
    _lastTrajectory = trajectory;
    // Both callbacks are set before execute, so an early result isn't missed. They hold the page
    // weakly because it may be gone when they are called.
    _executor->setOnComplete([self] {
        if (self) {
            self->_onRunComplete();
        }
    });
    _executor->setOnError([self](const QString &message) {
        if (self) {
            self->_onRunError(message);
        }
    });
    _rebuildControls();
    try {
        QCoro::Task<> started = _executor->execute(std::move(trajectory), speedFactor);
        co_await started;
    } catch (const std::exception &error) {
        // A failure thrown by the start itself takes the same path as one reported through the
        // error callback.
        if (self) {
            _onRunError(displayErrorText(error));
        }
    }
    // Also reached after a failure, so the start action comes back and the path can be tried
    // again.
    if (self) {
        _starting = false;
        _rebuildControls();
    }
}

void PoseControlScreenState::_onRunComplete()
{
    showDiagnosticNotice(_messenger, kCompleteNoticeFamily, kCompleteText, kNoticeDuration, QStringLiteral("success"));
}

void PoseControlScreenState::_onRunError(const QString &message)
{
    _showRed(QStringLiteral("执行错误: ") + message);
}

// Replaces the control bar's state instead of changing it, because the start action is fixed at
// construction. Call it whenever _starting, the executor or the last path has changed.
void PoseControlScreenState::_rebuildControls()
{
    if (!_executor) {
        return;
    }
    // The bar's start action exists only when it may run: a path was run before and no start is under way.
    std::function<void()> onStart;
    if (_lastTrajectory && !_starting) {
        onStart = [this] { startGuarded(_onTrajectoryGenerated(*_lastTrajectory)); };
    }
    // The old object is remembered until the view has been told of the new one, and is deleted
    // only after that.
    TrajectoryControlsState *previous = _controls;
    _controls = new TrajectoryControlsState(
        *_executor, [] {}, std::move(onStart), this);
    emit controlsChanged();
    if (previous) {
        // The view may still hold it until it has taken the new one.
        previous->deleteLater();
    }
}

void PoseControlScreenState::_disposeExecutor()
{
    if (!_executor) {
        return;
    }
    // The bar's state was built on the executor, so the view is told to let go of it before the
    // executor is disposed.
    if (_controls) {
        _controls->deleteLater();
        _controls = nullptr;
        emit controlsChanged();
    }
    _executor->dispose();
    _executor.reset();
}

} // namespace kestrix
