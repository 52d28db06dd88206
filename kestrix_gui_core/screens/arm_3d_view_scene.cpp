/*
 * Loads the arm model, builds the 3D scene around it and keeps that scene in step with the robot's
 * state. _setupScene waits for the load and _installModel fills the scene; after that _frameUpdate
 * reads the providers on each renderer frame, while the subscriptions of _followFrameInputs wake
 * the renderer. Reloading disposes the renderer together with its scene and asks for a new build.
 * The node pointers kept as members are therefore valid only between install and disposal, and the
 * methods test them before use.
 */
#include "kestrix_gui_core/screens/arm_3d_view.h"

#include "kestrix_gui_core/services/calibration/active_hand_eye_result_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_providers.h"
#include "kestrix_gui_core/scene/arm_mount_visual_pose.h"
#include "kestrix_gui_core/scene/arm_scene_frame_update.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/arm_scene_setup.h"
#include "kestrix_gui_core/scene/box3.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/orbit_controls.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/diagnostics/app_log_error.h"
#include "kestrix_gui_core/services/arm_scene_model_loader.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/rendering/scene_view.h"

#include <cmath>

namespace kestrix {

namespace {

constexpr double kSetupFov = 50.0;
constexpr double kOrbitDamping = 0.05;

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// Does nothing for a renderer that is no longer the current one. Loading suspends this coroutine,
// and meanwhile the view may be destroyed or a reload may replace the renderer, so what follows
// the wait goes through guarded pointers instead of this.
QCoro::Task<void> Arm3DViewState::_setupScene(SceneView *renderer)
{
    if (!_isCurrentScene(renderer)) {
        co_return;
    }
    // Copied because _reloadModelAsset can change _currentModelPath during the load, and
    // _installModel must be told which asset it really received.
    const QString path = _currentModelPath;
    _log3d(QStringLiteral("setupScene begin modelPath=") + path);
    QPointer<Arm3DViewState> self(this);
    QPointer<SceneView> target(renderer);
    std::exception_ptr failure;
    try {
        auto install = [self, target, path](std::unique_ptr<Group> model) {
            self->_installModel(*target, std::move(model), path);
        };
        // The guarded pointers are tested first, since _isCurrentScene can only be asked of a view
        // that still exists.
        auto isCurrent = [self, target] { return self && target && self->_isCurrentScene(target); };
        // The loader is copied into the lambda, so the load does not need the view to stay alive.
        ArmSceneModelLoad load = [loader = _loader, path] { return loader(path); };
        QCoro::Task<void> loading = loadArmSceneModel(install, isCurrent, load);
        co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    // Success ends here too. A failure of a superseded scene is dropped, or it would put an error
    // text over the newer model.
    if (!failure || !self || !target || !self->_isCurrentScene(target)) {
        co_return;
    }
    const QString text = AppLogError(failure).text;
    _log3d(QStringLiteral("setupScene failed: ") + text, failure);
    _setupErrorText = text;
}

// Takes over the loaded model and fills the scene in an order that matters: the mount pose is
// applied before the camera is framed, and the orbit target is measured after that, so both see
// the arm where it will stand. The selected trajectory and highlighted joint come last because
// they need the finished model.
void Arm3DViewState::_installModel(SceneView &renderer, std::unique_ptr<Group> loaded, const QString &loadedPath)
{
    const DeviceConfig config = _container->read(deviceConfigProvider);
    const std::optional<GripperVisualSpec> spec = gripperVisualSpecForDeviceConfig(config);
    _log3d(QStringLiteral("gltf loaded rootChildren=%1 sceneName=%2")
               .arg(QString::number(loaded->childCount()), loaded->name()));
    Scene &scene = *renderer.scene();
    PerspectiveCamera &camera = *renderer.camera();

    // Clears any scale or offset the asset brought along, so that only the mount pose applied
    // below places the arm.
    loaded->setScale(QVector3D(1, 1, 1));
    loaded->setPosition(QVector3D(0, 0, 0));
    SceneNode *root = scene.add(std::move(loaded));
    _model = std::make_unique<ArmSceneModel>(root);
    _applyArmMountVisualPose();
    // Added under the model's root rather than the scene, so the axes move with the mount pose.
    _armAxes = root->add(ArmSceneSetup::makeArmAxes());
    root->updateMatrixWorld();
    _log3d(ArmSceneSetup::framingLogText(ArmSceneSetup::frameCameraToModel(camera, *root)));
    // The spec comes from the device configuration as it is now, while the model was requested
    // earlier. If the two assets differ, the spec's node names need not fit this model and the
    // jaws stay unbound.
    if (spec && spec->assetPath == loadedPath) {
        const ArmSceneModel::GripperBinding binding = _model->bindGripperNodes(*spec);
        _log3d(QStringLiteral("gripper nodes left=%1 right=%2 asset=%3")
                   .arg(flag(binding.leftFound), flag(binding.rightFound), spec->assetPath));
        _updateGripperVisual();
    }
    _log3d(QStringLiteral("joint scan jointCount=%1 joint6Found=%2")
               .arg(QString::number(_model->jointNodes().size()), flag(_model->joint6Node())));
    _model->createHighlightShells();
    if (_showVrTarget) {
        _vrTargetMarker = scene.add(ArmSceneSetup::makeVrTargetMarker());
    }
    _cameraFrameGroup = scene.add(ArmSceneSetup::makeCameraFrameGroup());
    ArmSceneSetup::addLights(scene);
    camera.setFov(kSetupFov);
    camera.updateProjectionMatrix();

    auto orbit = std::make_unique<OrbitControls>(&camera);
    orbit->setDampingEnabled(true);
    orbit->setDampingFactor(kOrbitDamping);
    const Box3 bounds = Box3::fromObject(*root);
    // An empty box has no meaningful centre, so a model without geometry is orbited about the
    // scene's origin.
    const QVector3D target = bounds.isEmpty() ? QVector3D() : bounds.center();
    orbit->setTarget(target);
    orbit->setViewportSize(renderer.renderSize());
    renderer.setOrbitControls(std::move(orbit));
    _log3d(QStringLiteral("orbit target=") + ArmSceneSetup::formatVector(target));

    renderer.addFrameCallback([this] { _frameUpdate(); });
    if (_showGizmo) {
        _installGizmo(renderer);
    }
    _log3d(QStringLiteral("setupScene complete sceneChildren=%1 gizmo=%2")
               .arg(QString::number(scene.childCount()), flag(_gizmoControls != nullptr)));

    // A new scene has no line yet: the current selection is drawn into it again.
    if (_showTrajectory) {
        // Otherwise the rows drawn into the previous scene could still count as drawn,
        // shouldSkipTrajectoryRedraw could skip them, and the new scene would stay without its
        // line.
        _lastDrawnTrajectory.reset();
        _onSelectedTrajectory(_container->read(selectedTrajectoryProvider));
    }
    if (_highlightedJoint) {
        _highlightJoint(*_highlightedJoint);
    }
    // Sent last, so receivers find the model, the controls and the restored selection in place.
    emit modelInstalled();
}

void Arm3DViewState::_applyArmMountVisualPose()
{
    if (!_model) {
        return;
    }
    ArmSceneSetup::applyMountPose(*_model->root(),
                                  ArmMountVisualPose::forDeviceConfig(_container->read(deviceConfigProvider)));
}

// Pulls the current provider values on each renderer frame instead of storing what listeners
// deliver, so several changes between two frames cost one update.
void Arm3DViewState::_frameUpdate()
{
    if (!_model || _disposed) {
        return;
    }
    ArmSceneFrameUpdate::applyJointStates(*_model, _container->read(activeJointStatesProvider));
    if (_showVrTarget && _vrTargetMarker) {
        // Asked again on each frame: when the operator changes controllers, the marker moves to
        // the other side's last sent pose.
        const QString side = _container->read(vrActiveControllerProvider);
        ArmSceneFrameUpdate::placeVrTarget(*_vrTargetMarker, _container->read(vrLastSentPoseProvider(side)));
    }
    if (_cameraFrameGroup) {
        ArmSceneFrameUpdate::placeCameraFrame(*_cameraFrameGroup, _container->read(showCalibrationCameraFrameProvider),
                                              _container->read(activeHandEyeResultProvider),
                                              _container->read(activeEndEffectorPoseProvider));
    }
    _updateGripperVisual();
}

// The renderer ticks only while something may change: whatever the per-frame update reads wakes it, and the
// update itself decides (by changing the scene or not) whether a frame is drawn.
void Arm3DViewState::_followFrameInputs()
{
    // The new value is ignored, because _frameUpdate reads it itself. _renderer is looked up at
    // call time, so these subscriptions keep working after a reload has replaced the renderer.
    auto wake = [this](const auto &) {
        if (_renderer) {
            _renderer->requestTick();
        }
    };
    _subscriptions.push_back(_container->listen(activeJointStatesProvider, wake));
    _subscriptions.push_back(_container->listen(activeEndEffectorPoseProvider, wake));
    _subscriptions.push_back(_container->listen(deviceConfigProvider, wake));
    _subscriptions.push_back(_container->listen(showCalibrationCameraFrameProvider, wake));
    _subscriptions.push_back(_container->listen(activeHandEyeResultProvider, wake));
    if (_showVrTarget) {
        _subscriptions.push_back(_container->listen(vrActiveControllerProvider, wake));
        // Listens to the poses provider as a whole, so the subscription need not be renewed when
        // the active side changes.
        _subscriptions.push_back(_container->listen(vrLastSentPosesProvider, wake));
    }
}

void Arm3DViewState::_updateGripperVisual()
{
    // No active spec means no gripper was bound for this model, for instance because _installModel
    // found a different asset loaded.
    if (!_model || !_model->activeGripperSpec()) {
        return;
    }
    _model->applyJawTravel(ArmSceneFrameUpdate::jawTravel(_container->read(deviceConfigProvider),
                                                          _container->read(activeGripperStateProvider)));
}

// Keeps the drawn line equal to the selection. _lastDrawnTrajectory remembers the rows on screen,
// so a repeated notification does not rebuild the line.
void Arm3DViewState::_onSelectedTrajectory(const std::optional<TrajectoryJointRows> &rows)
{
    if (!rows || rows->isEmpty()) {
        _clearTrajectory();
        // Forgetting the rows matters: if A is shown, cleared and then selected again, A must be
        // drawn anew and not be taken for unchanged.
        _lastDrawnTrajectory.reset();
        return;
    }
    if (ArmSceneFrameUpdate::shouldSkipTrajectoryRedraw(_lastDrawnTrajectory, *rows)) {
        return;
    }
    _drawTrajectoryFromJoints(*rows);
    _lastDrawnTrajectory = *rows;
}

void Arm3DViewState::_drawTrajectoryFromJoints(const TrajectoryJointRows &rows)
{
    // Comes before the checks, so an old line disappears even when no new one can be drawn.
    _clearTrajectory();
    if (!_model || !_renderer || !_renderer->scene()) {
        return;
    }
    std::unique_ptr<Line> line = ArmSceneModel::makeTrajectoryLine(_model->toolPathForJointRows(rows));
    // There may be no line to draw for these rows; _trajectoryLine then stays null.
    if (line) {
        _trajectoryLine = _renderer->scene()->add(std::move(line));
    }
}

void Arm3DViewState::_clearTrajectory()
{
    if (_trajectoryLine) {
        _trajectoryLine->removeFromParent();
        _trajectoryLine = nullptr;
    }
}

void Arm3DViewState::clearTrajectory()
{
    _clearTrajectory();
    // Emptying the selection as well keeps the next _installModel from drawing the line again.
    _container->set(selectedTrajectoryProvider, std::optional<TrajectoryJointRows>());
}

void Arm3DViewState::zoomByPinch(double scaleStep)
{
    OrbitControls *controls = _renderer ? _renderer->orbitControls() : nullptr;
    // Written as a negated comparison so that NaN is refused along with zero and negative steps;
    // the last test refuses infinity, which would turn into a dolly factor of 0.
    if (!controls || !controls->isEnabled() || !(scaleStep > 0) || !std::isfinite(scaleStep)) {
        return;
    }
    // The factor is the inverse of the pinch step: fingers spread to a step of 2 give dolly(0.5),
    // a step of 0.5 gives dolly(2).
    controls->dolly(1 / scaleStep);
    controls->update();
}

void Arm3DViewState::_highlightJoint(int joint)
{
    // Before a model is installed this does nothing; _installModel applies _highlightedJoint once
    // the shells exist.
    if (_model) {
        _model->highlightJoint(joint);
    }
}

void Arm3DViewState::_unhighlightJoint(int joint)
{
    if (_model) {
        _model->unhighlightJoint(joint);
    }
}

void Arm3DViewState::_scheduleModelAssetReload(const QString &path)
{
    _reloads.schedule(path);
}

void Arm3DViewState::_reloadModelAsset(const QString &path)
{
    // With the same path and no renderer there is nothing to replace: _setupScene reads
    // _currentModelPath when it starts. The same path with a live renderer does reload.
    if (path == _currentModelPath && !_renderer) {
        return;
    }
    _log3d(QStringLiteral("reloading model asset: ") + path);
    _currentModelPath = path;
    _setupErrorText.reset();
    _disposeRendererForReload();
    if (_isMounted()) {
        // Raised before the build is requested, so that build already sees the new identity.
        ++_viewportIdentity;
        _requestBuild();
    }
}

void Arm3DViewState::_disposeRendererForReload()
{
    if (GuiDiagnostics *diagnostics = GuiDiagnostics::current()) {
        diagnostics->removeCustomControls(_guiDiagnosticSource());
    }
    // The line has to leave the scene while the scene still exists; afterwards the pointer would
    // refer to a node that is gone.
    if (_trajectoryLine && _renderer) {
        _clearTrajectory();
    }
    if (_renderer) {
        // Cut first, so nothing the renderer emits while it is being disposed reaches this view.
        disconnect(_renderer, nullptr, this, nullptr);
        _renderer->dispose();
        // Deletion waits for the event loop, so a call still running inside the renderer can
        // finish. A guarded pointer to it stays set until then, which is why _setupScene also asks
        // _isCurrentScene.
        _renderer->deleteLater();
        _renderer = nullptr;
    }
    _resetModelBindings();
}

// Clears the bindings together so that the null checks elsewhere hold. The highlighted joint, the
// last drawn rows and the gizmo mode are left alone; _installModel deals with them in the next
// scene.
void Arm3DViewState::_resetModelBindings()
{
    // The nodes themselves went with the renderer's scene.
    _model.reset();
    _armAxes = nullptr;
    _vrTargetMarker = nullptr;
    _cameraFrameGroup = nullptr;
    _trajectoryLine = nullptr;
    _gizmoTarget = nullptr;
    _gizmoControls = nullptr;
}

} // namespace kestrix
