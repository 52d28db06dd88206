/*
 * Converts scene poses into base-frame targets and streams them to the active arm through a
 * session that is opened on the first move and reused until it is stopped, refused or the arm
 * changes. A move is checked synchronously for arm, tool and limits, then published without
 * waiting. Stopping cancels the session first and releases the owner second. The coroutines hold
 * the session by shared pointer and this object and the coordinator by QPointer, so each can
 * finish after either has gone.
 */
#include "kestrix_gui_core/screens/interactive/gizmo_pose_targets.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/manual_pose_target.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/models/tf_motion_limits.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <exception>

namespace kestrix {

namespace {

// The scene's Y axis is the base's Z axis: the base frame is the scene frame turned +90° about X.
const QQuaternion kSceneToBase = QQuaternion::fromAxisAndAngle(1, 0, 0, 90);

// Refusals that close a session for input for good: the next move opens a new one.
bool closesSessionForInput(const ArmCommandException &error)
{
    // Other refusals concern a single target and leave the session in use.
    return error.code() == QLatin1String("target_input_closed") || error.code() == QLatin1String("runtime_restarted");
}

} // namespace

QJsonObject GizmoPoseTargets::sessionRequirements()
{
    // Full scale is only the base value: targetChanged() sends each target with the scale of the
    // operator's speed mode.
    return {{"path", "CARTESIAN"}, {"speed_scale", 1.0}};
}

GizmoPoseTargets::GizmoPoseTargets(ProviderContainer &container, std::function<void(const QString &)> showNotice,
                                   std::function<void()> afterStop, QObject *parent)
    : QObject(parent), _container(container), _showNotice(std::move(showNotice)), _afterStop(std::move(afterStop))
{
}

GizmoPoseTargets::~GizmoPoseTargets() = default;

QJsonObject GizmoPoseTargets::poseTarget(const QVector3D &position, const QQuaternion &orientation,
                                         const QString &toolId)
{
    // Scene turn on the left: the gizmo's own rotation applies first, then the change of frame.
    // Swapped, the quarter turn would be made about the gizmo's own X axis.
    const QQuaternion base = kSceneToBase * orientation;
    // The position gets the same +90° turn about X, written out: scene (0.1, 0.2, 0.3) becomes
    // base (0.1, -0.3, 0.2), so scene height Y ends up as base Z.
    const ResolvedManualPoseTarget resolved = resolveManualPoseTarget(ManualPoseInput{
        false, position.x(), -position.z(), position.y(),
        QuaternionRecord{base.scalar(), base.x(), base.y(), base.z()}, 0.0, 0.0, 0.0, QuaternionRecord{1, 0, 0, 0}});
    return resolved.toPoseTarget(toolId);
}

void GizmoPoseTargets::targetChanged(const QVector3D &position, const QQuaternion &orientation)
{
    if (_disposed) {
        return;
    }
    ArmCommandCoordinator *coordinator = _container.read(activeArmCommandCoordinatorProvider);
    if (!coordinator) {
        return;
    }
    const QString toolId = coordinator->connection().toolId();
    if (toolId.isEmpty()) {
        coordinator->reportInputRejection(ArmCommandException(QStringLiteral("cartesian_tool_id_unadvertised")));
        // The rejection above is reported for every move, the notice once in this object's life; a
        // drag would otherwise repeat it with each mouse step.
        if (!_toolIdNoticeShown && _showNotice) {
            _toolIdNoticeShown = true;
            _showNotice(kToolIdMissingText);
        }
        return;
    }
    const QString speedMode = _container.read(speedModeProvider);
    QJsonObject requirements;
    try {
        // Built anew for each move, so a change of speed or control mode takes effect in the
        // middle of a drag. A speed mode without a scale of its own counts as 0.5.
        requirements = buildPoseMotionRequirements(coordinator->connection(),
                                                   _container.read(speedParamsProvider).value(speedMode),
                                                   kLinearCartesianPlan, _container.read(armControlModeProvider),
                                                   speedScaleForMode(speedMode).value_or(0.5));
    } catch (const ArmCommandException &error) {
        // The command-error notice shows it; nothing goes out.
        coordinator->reportInputRejection(error);
        return;
    }
    QJsonObject target;
    try {
        target = poseTarget(position, orientation, toolId);
    } catch (const FormatException &) {
        // A pose that is not a number cannot be sent; the next real move of the target can.
        return;
    }
    // The comparison also holds when the old coordinator was destroyed, since the QPointer is null
    // by then.
    if (_session && _sessionCoordinator != coordinator) {
        // Another arm became active: its stream ends before this arm gets one.
        startGuarded(_closeSession(std::move(_session), _sessionCoordinator));
        _session.reset();
    }
    // One session serves all moves of a drag; a new one is needed only after a stop, a closing
    // refusal or a change of arm.
    if (!_session) {
        _session = std::make_shared<ArmTargetSession>(coordinator, ArmCommandOwners::manual3dGizmo(),
                                                      sessionRequirements());
        _sessionCoordinator = coordinator;
    }
    // Not awaited, so the caller's move handling returns at once. The coroutine gets its own share
    // of the session, which a later reset of _session cannot take away.
    startGuarded(_publish(_session, coordinator, std::move(target), std::move(requirements)));
}

QCoro::Task<> GizmoPoseTargets::_publish(std::shared_ptr<ArmTargetSession> session,
                                         QPointer<ArmCommandCoordinator> coordinator, QJsonObject target,
                                         QJsonObject requirements)
{
    const QPointer<GizmoPoseTargets> self(this);
    try {
        QCoro::Task<> published =
            session->publish(std::move(target), QJsonObject{{"source", "manual_3d_gizmo"}}, std::move(requirements));
        co_await published;
    } catch (const ArmCommandException &error) {
        // The refusal can arrive after a newer session has taken the place; only the session it
        // belongs to may be dropped.
        if (closesSessionForInput(error) && self && _session == session) {
            _session.reset();
        }
        if (coordinator) {
            coordinator->reportInputRejection(error);
        }
    }
}

SharedFuture<> GizmoPoseTargets::stopGizmoMotion()
{
    // A second caller joins the stop under way instead of cancelling the session twice.
    if (_stopping.isValid() && !_stopping.isFinished()) {
        return _stopping;
    }
    // With nothing streaming, no owner is released and `afterStop` does not run.
    if (!_session) {
        return SharedFuture<>::ready();
    }
    _stopping = share(_runStop(QPointer<GizmoPoseTargets>(this), _session, _sessionCoordinator));
    return _stopping;
}

QCoro::Task<> GizmoPoseTargets::_runStop(QPointer<GizmoPoseTargets> self, std::shared_ptr<ArmTargetSession> session,
                                         QPointer<ArmCommandCoordinator> coordinator)
{
    // Kept for later because a catch block cannot contain co_await, and the owner still has to be
    // released after a failed cancel.
    std::exception_ptr failure;
    try {
        QCoro::Task<> cancelled = session->cancel();
        co_await cancelled;
    } catch (...) {
        // The session is dropped and the owner released all the same: a refused stop must not leave the
        // gizmo's owner holding the arm.
        failure = std::current_exception();
    }
    // A move made while the cancel was pending may have opened another session, which must stay.
    if (self && self->_session == session) {
        self->_session.reset();
    }
    if (coordinator) {
        try {
            QCoro::Task<bool> released = coordinator->releaseOwner(ArmCommandOwners::manual3dGizmo());
            co_await released;
        } catch (...) {
            // The first failure wins: if cancel and release both fail, the caller learns of the
            // cancel.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    // Runs before the rethrow, so a failed stop is followed by it too.
    if (self && !self->_disposed && self->_afterStop) {
        self->_afterStop();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<> GizmoPoseTargets::stopGizmoTargets()
{
    // Swallows refusals by the arm only; any other exception still reaches the caller.
    try {
        co_await stopGizmoMotion();
    } catch (const ArmCommandException &) {
    }
}

QCoro::Task<> GizmoPoseTargets::_closeSession(std::shared_ptr<ArmTargetSession> session,
                                              QPointer<ArmCommandCoordinator> coordinator)
{
    // Works on its arguments alone: by now _session may already belong to the newly active arm.
    // Unlike a stop by the operator, this does not run `afterStop`.
    try {
        QCoro::Task<> cancelled = session->cancel();
        co_await cancelled;
    } catch (const ArmCommandException &) {
        // The coordinator reports a failed stop itself; the owner is released either way.
    }
    if (!coordinator) {
        co_return;
    }
    try {
        QCoro::Task<bool> released = coordinator->releaseOwner(ArmCommandOwners::manual3dGizmo());
        co_await released;
    } catch (const ArmCommandException &) {
    }
}

} // namespace kestrix
