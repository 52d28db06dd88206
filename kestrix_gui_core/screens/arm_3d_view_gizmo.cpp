// The 3D view's gizmo: the target box the operator drags, kept on the measured end-effector pose while no
// stream of targets runs, and its moves turned into the arm's pose targets.
#include "kestrix_gui_core/screens/arm_3d_view.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/arm_scene_setup.h"
#include "kestrix_gui_core/scene/arm_transform_controls.h"
#include "kestrix_gui_core/scene/gizmo_diagnostics.h"
#include "kestrix_gui_core/scene/gizmo_target_input.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/screens/interactive/gizmo_pose_targets.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <chrono>

namespace kestrix {

namespace {

// Equal to π / 18, ten degrees in radians. Installing the gizmo and switching to rotate set it;
// switching to another mode clears it.
constexpr double kRotationSnap = 0.17453292519943295;
// The base frame turned into the scene frame: -90° about the scene's X axis.
const QQuaternion kBaseToScene = QQuaternion::fromAxisAndAngle(1, 0, 0, -90);
const QString kCommandNoticeFamily = QStringLiteral("motion.command-notice");
constexpr std::chrono::milliseconds kNoticeDuration{4000};

// Filter for _recordGizmoEvent: an event missing from this list is dropped before any data is
// gathered.
const TransformGizmo::Event kRecordedEvents[] = {
    TransformGizmo::Event::axisChanged,     TransformGizmo::Event::mouseDown,    TransformGizmo::Event::mouseUp,
    TransformGizmo::Event::draggingChanged, TransformGizmo::Event::objectChange, TransformGizmo::Event::modeChanged};

} // namespace

// Called by _installModel for each new scene. The scene owns both nodes and the members only point
// into it, so _resetModelBindings has to clear them when the renderer goes. _gizmoMode and
// _gizmoEnabled outlive the scene and carry the current choice into the next one.
void Arm3DViewState::_installGizmo(SceneView &renderer)
{
    Scene &scene = *renderer.scene();
    _gizmoTarget = scene.add(ArmSceneSetup::makeGizmoTarget());
    _gizmoControls = scene.add(std::make_unique<ArmTransformControls>(renderer.camera()));
    _gizmoControls->attach(_gizmoTarget);
    _gizmoControls->setMode(_gizmoMode);
    _gizmoControls->setRotationSnap(kRotationSnap);
    _gizmoControls->setEnabled(_gizmoEnabled);
    _gizmoControls->setVisible(_gizmoEnabled);
    // Unless a target stream is running, this puts the target on the measured pose, or hides it
    // and the handles when there is no pose, before the listeners below are attached.
    _syncGizmoEnabled();
    // The renderer hands the pointer to the gizmo first, so the orbit controls rest while it drags.
    renderer.setTransformGizmo(_gizmoControls);
    listenForGizmoTargetChanges(*_gizmoControls, [this](TransformGizmo::Event) { _onGizmoTargetChanged(); });
    // Looked at once: diagnostics that start later get no events from this gizmo until a scene is
    // installed again.
    if (GuiDiagnostics::current()) {
        _gizmoControls->addListener([this](TransformGizmo::Event event) { _recordGizmoEvent(event); });
    }
    renderer.addFrameCallback([this] { _updateGizmoFrame(); });
}

void Arm3DViewState::_recordGizmoEvent(TransformGizmo::Event event)
{
    if (std::find(std::begin(kRecordedEvents), std::end(kRecordedEvents), event) == std::end(kRecordedEvents) ||
        !_gizmoControls || !_gizmoTarget) {
        return;
    }
    GuiDiagnostics::recordIfActive(QStringLiteral("gizmo_event"), [&] {
        OrderedVariantMap data{{"event", TransformGizmo::eventName(event)},
                               {"axis", _gizmoControls->axis().isEmpty() ? QVariant() : _gizmoControls->axis()},
                               {"mode", TransformGizmo::modeName(_gizmoControls->mode())},
                               {"dragging", _gizmoControls->isDragging()},
                               {"enabled", _gizmoControls->isEnabled()},
                               {"space", TransformGizmo::spaceName(_gizmoControls->space())}};
        data.merge(describeGizmoTarget(*_gizmoTarget));
        return QVariant::fromValue(data);
    });
}

void Arm3DViewState::_updateGizmoFrame()
{
    if (!_gizmoControls || _disposed) {
        return;
    }
    // Handles keep their size on screen and follow the target: placed anew from this frame's camera.
    _renderer->camera()->updateMatrixWorld();
    _gizmoTarget->updateMatrixWorld();
    // Last, since the handles are laid out from the two matrices refreshed above.
    _gizmoControls->updateMatrixWorld();
}

// Brings the target's pose and the handles' usability in line with the current state. It runs at
// install and when GizmoPoseTargets calls back.
void Arm3DViewState::_syncGizmoEnabled()
{
    if (_disposed || !_gizmoControls || !_gizmoTarget) {
        return;
    }
    // While this is set, _onGizmoTargetChanged returns at once, so placing the target on the
    // measured pose cannot come back as a motion command.
    _syncingGizmo = true;
    try {
        const bool streaming = _gizmoTargets && _gizmoTargets->hasSession();
        // A visible target stays put during a drag or a running session, otherwise it would jump
        // back under the operator's hand to the lagging measured pose. A hidden one has nothing to
        // lose and is placed whenever a pose exists.
        if (!_gizmoTarget->isVisible() || (!streaming && !_gizmoControls->isDragging())) {
            const std::optional<Pose> pose = _container->read(activeEndEffectorPoseProvider);
            _gizmoTarget->setVisible(pose.has_value());
            if (pose) {
                // The same turn as kBaseToScene, written out per axis: base (x, y, z) becomes
                // scene (x, z, -y), so (0.1, 0.2, 0.3) lands at (0.1, 0.3, -0.2).
                _gizmoTarget->setPosition(QVector3D(float(pose->x()), float(pose->z()), float(-pose->y())));
                const QQuaternion measured(float(pose->qw()), float(pose->qx()), float(pose->qy()), float(pose->qz()));
                // The right-hand factor applies first: the measured orientation, then the turn
                // into the scene frame. Swapping them would turn about the tool's own axis.
                _gizmoTarget->setQuaternion(kBaseToScene * measured);
            }
        }
        const bool usable = _gizmoEnabled && _gizmoTarget->isVisible();
        _gizmoControls->setEnabled(usable);
        _gizmoControls->setVisible(usable);
        _gizmoTarget->updateMatrixWorld();
        _gizmoControls->updateMatrixWorld();
    } catch (...) {
        // Left set after an exception, the flag would make every later drag go unnoticed.
        _syncingGizmo = false;
        throw;
    }
    _syncingGizmo = false;
    if (_renderer) {
        _renderer->requestTick();
    }
}

// Entry point of an operator's move. The pose is handed on in scene coordinates, so any conversion
// to the arm's base frame happens behind targetChanged.
void Arm3DViewState::_onGizmoTargetChanged()
{
    if (!_gizmoEnabled || _syncingGizmo || !_gizmoTarget || _disposed) {
        return;
    }
    // Created on the first real move and reused afterwards; until then the stop methods have
    // nothing to do and hasGizmoSession is false.
    if (!_gizmoTargets) {
        _gizmoTargets = std::make_unique<GizmoPoseTargets>(
            *_container,
            [this](const QString &message) {
                if (_messenger) {
                    showDiagnosticNotice(*_messenger, kCommandNoticeFamily, message, kNoticeDuration,
                                         QStringLiteral("error"));
                }
            },
            [this] {
                // The callback may come after the view has been unmounted, when there is no gizmo
                // left to place.
                if (_isMounted()) {
                    _syncGizmoEnabled();
                }
            });
    }
    _gizmoTargets->targetChanged(_gizmoTarget->position(), _gizmoTarget->quaternion());
}

void Arm3DViewState::switchMode(const QString &mode)
{
    if (!_showGizmo || !_gizmoControls) {
        return;
    }
    // Any text other than "translate" and "rotate" selects scale, including a misspelled one.
    _gizmoMode = mode == QLatin1String("translate") ? TransformGizmo::Mode::translate
                 : mode == QLatin1String("rotate")  ? TransformGizmo::Mode::rotate
                                                    : TransformGizmo::Mode::scale;
    _gizmoControls->setMode(_gizmoMode);
    if (_gizmoMode == TransformGizmo::Mode::rotate) {
        // Rotation handles follow the target's own axes; the other modes use the fixed scene axes
        // and have no angle to snap.
        _gizmoControls->setSpace(TransformGizmo::Space::local);
        _gizmoControls->setRotationSnap(kRotationSnap);
    } else {
        _gizmoControls->setSpace(TransformGizmo::Space::world);
        _gizmoControls->setRotationSnap(std::nullopt);
    }
    if (_renderer) {
        _renderer->requestTick();
    }
}

SharedFuture<> Arm3DViewState::stopGizmoMotion()
{
    // Without targets no motion was ever started here, so a caller that waits gets a finished
    // future.
    return _gizmoTargets ? _gizmoTargets->stopGizmoMotion() : SharedFuture<>::ready();
}

bool Arm3DViewState::hasGizmoSession() const
{
    return _gizmoTargets && _gizmoTargets->hasSession();
}

void Arm3DViewState::_stopGizmoTargets()
{
    if (_gizmoTargets) {
        // Started without waiting; a caller that must know when the motion has ended uses
        // stopGizmoMotion.
        startGuarded(_gizmoTargets->stopGizmoTargets());
    }
}

} // namespace kestrix
