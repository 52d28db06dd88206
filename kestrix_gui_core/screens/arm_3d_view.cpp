/*
 * Runs the 3D arm view: creates the SceneView once its viewport is big enough, keeps its size and
 * camera aspect in step, and takes it down on disposal. Provider, viewport and window changes go
 * to _requestBuild, which merges them into one deferred build(); that updates the model and
 * highlight first and then lays out the view. The renderer's set-up callbacks lead to _setupScene
 * and _onSetupComplete, after which resizing can begin. Since timers and callbacks can arrive
 * late, they check that the view is still mounted or that their renderer is still the current one.
 */
#include "kestrix_gui_core/screens/arm_3d_view.h"

#include "kestrix_gui_core/models/calibration/hand_eye_result_state.h"
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_providers.h"
#include "kestrix_gui_core/providers/highlight_provider.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/arm_scene_setup.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/screens/interactive/gizmo_pose_targets.h"
#include "kestrix_gui_core/diagnostics/app_log_error.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/services/arm_scene_model_loader.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/utils/developer_console.h"
#include "kestrix_gui_core/rendering/scene_view.h"

#include <QQuickWindow>
#include <QScreen>

#include <cmath>

namespace kestrix {

namespace {

const QString kLoadingText = QStringLiteral("3D 视图加载中...");
const QString kWaitingText = QStringLiteral("等待 3D 视图尺寸就绪...");
const QString kSetupFailedTitle = QStringLiteral("3D 视图初始化失败");

// Ends a renderer that a reload, a retry or disposal replaced: no more frames, callbacks or objects.
void stopObsoleteArmScene(SceneView *renderer)
{
    if (renderer) {
        renderer->dispose();
    }
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString sizeText(double width, double height)
{
    return QStringLiteral("%1x%2").arg(QString::number(width, 'f', 1), QString::number(height, 'f', 1));
}

// Gives "null" both without a renderer and for a renderer that has no texture yet.
QString textureText(const SceneView *renderer)
{
    return renderer && renderer->textureId() ? QString::number(*renderer->textureId()) : QStringLiteral("null");
}

// A zero timer runs the step once control returns to the event loop. If the context object is
// destroyed first, the step never runs.
void postAfterFrame(QObject *context, std::function<void()> step)
{
    QTimer::singleShot(0, context, std::move(step));
}

} // namespace

// Gives the reload helper its three hooks: how to defer a step, whether the view is still mounted,
// and how to load a path. They capture this, so the helper must not outlive the state.
Arm3DViewState::Arm3DViewState(QObject *parent)
    : QObject(parent),
      _reloads([this](std::function<void()> step) { postAfterFrame(this, std::move(step)); },
               [this] { return _isMounted(); }, [this](const QString &path) { _reloadModelAsset(path); })
{
}

Arm3DViewState::Arm3DViewState(ProviderContainer &container, ModelLoader loader, Timings timings, QObject *parent)
    : Arm3DViewState(parent)
{
    _container = &container;
    _loader = std::move(loader);
    _timings = timings;
}

Arm3DViewState::~Arm3DViewState()
{
    dispose();
}

void Arm3DViewState::componentComplete()
{
    // A container given to the constructor is kept; one created by QML takes the application's.
    if (!_container) {
        _container = &ProviderScope::requireContainer();
    }
    initState();
}

// Starts the view once. Without a container it returns before setting _initialized, so a later
// call can still succeed.
void Arm3DViewState::initState()
{
    if (_initialized || !_container) {
        return;
    }
    _initialized = true;
    if (!_loader) {
        _loader = [](QString path) { return loadArmModelAsset(std::move(path)); };
    }
    _log = _container->read(appLogServiceProvider);
    // The periodic publishing runs only if diagnostics exist at this moment.
    if (GuiDiagnostics::current()) {
        _diagnosticsTimer.setInterval(_timings.diagnosticsPeriodMs);
        connect(&_diagnosticsTimer, &QTimer::timeout, this, &Arm3DViewState::_publishGuiDiagnostics);
        _diagnosticsTimer.start();
    }
    _currentModelPath = resolveArmModelAssetPath(_container->read(deviceConfigProvider));
    _log3d(QStringLiteral("initState showGizmo=%1 showTrajectory=%2 linuxSafe=false")
               .arg(flag(_showGizmo), flag(_showTrajectory)));
    // The flag is read here, so this subscription is made only if showTrajectory was already on
    // when initState ran.
    if (_showTrajectory) {
        _subscriptions.push_back(_container->listen(
            selectedTrajectoryProvider,
            [this](const std::optional<TrajectoryJointRows> &rows) { _onSelectedTrajectory(rows); }, true));
    }
    _subscriptions.push_back(_container->listen(
        activeGripperStateProvider, [this](const std::optional<MotorState> &) { _updateGripperVisual(); }, true));
    _followFrameInputs();
    if (_showGizmo) {
        _subscriptions.push_back(_container->listen(
            activeEndEffectorPoseProvider, [this](const std::optional<Pose> &) { _syncGizmoEnabled(); }));
    }
    // What the build watches.
    auto rebuild = [this](const auto &) { _requestBuild(); };
    // The generic lambda is wrapped in a std::function with the provider's value type, which gives
    // listen a concrete signature. It ignores the value, since a build reads the current
    // configuration and highlighted joint from the container itself.
    _subscriptions.push_back(
        _container->listen(deviceConfigProvider, std::function<void(const DeviceConfig &)>(rebuild)));
    _subscriptions.push_back(
        _container->listen(currentHighlightedJointProvider, std::function<void(const std::optional<int> &)>(rebuild)));
    _subscriptions.push_back(
        _container->listen(showCalibrationCameraFrameProvider, std::function<void(const bool &)>(rebuild)));
    _subscriptions.push_back(
        _container->listen(activeHandEyeResultProvider, std::function<void(const HandEyeResultState &)>(rebuild)));
    // A second subscription to the same provider: the first updates the gripper visual directly,
    // this one asks for a build.
    _subscriptions.push_back(_container->listen(activeGripperStateProvider,
                                                std::function<void(const std::optional<MotorState> &)>(rebuild)));
    _requestBuild();
}

// Takes everything down once; the destructor calls it too, so an earlier explicit call is fine.
// _disposed is set first so that anything triggered during the teardown can no longer request or
// run a build.
void Arm3DViewState::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    _diagnosticsTimer.stop();
    if (_gizmoTargets) {
        _stopGizmoTargets();
        _gizmoTargets->markDisposed();
    }
    if (GuiDiagnostics *diagnostics = GuiDiagnostics::current()) {
        diagnostics->removeCustomControls(_guiDiagnosticSource());
    }
    if (_initialized) {
        _log3d(QStringLiteral("dispose texture=%1 rendererReady=%2")
                   .arg(textureText(_renderer), flag(_renderer && _renderer->hasGlRenderer())));
    }
    if (_window) {
        disconnect(_window, nullptr, this, nullptr);
    }
    disconnect(_screenConnection);
    // Provider callbacks end before the scene nodes go, so none of them can reach a node that is
    // being removed.
    _subscriptions.clear();
    if (_model) {
        _model->removeHighlightShells();
    }
    for (SceneNode *group : {_vrTargetMarker, _armAxes, _cameraFrameGroup}) {
        if (group) {
            group->removeFromParent();
        }
    }
    // Cleared because the nodes have left the scene and these pointers must not be used again.
    _vrTargetMarker = _armAxes = _cameraFrameGroup = nullptr;
    _clearTrajectory();
    if (_renderer) {
        // Signals are cut before dispose() so that none returns to this half-dismantled state.
        // deleteLater leaves the deletion to the event loop, in case the renderer is still on the
        // call stack.
        disconnect(_renderer, nullptr, this, nullptr);
        _renderer->dispose();
        _renderer->deleteLater();
        _renderer = nullptr;
    }
    _model.reset();
}

void Arm3DViewState::setShowGizmo(bool on)
{
    if (on != _showGizmo) {
        _showGizmo = on;
        emit parametersChanged();
    }
}

void Arm3DViewState::setGizmoEnabled(bool on)
{
    if (on != _gizmoEnabled) {
        _gizmoEnabled = on;
        emit parametersChanged();
        _updateCameraAspectIfNeeded();
        // When switching off, the targets are stopped before the gizmo itself is brought in line
        // with the new flag.
        if (!on) {
            _stopGizmoTargets();
        }
        _syncGizmoEnabled();
    }
}

void Arm3DViewState::setShowTrajectory(bool on)
{
    if (on != _showTrajectory) {
        _showTrajectory = on;
        emit parametersChanged();
    }
}

void Arm3DViewState::setShowVrTarget(bool on)
{
    if (on != _showVrTarget) {
        _showVrTarget = on;
        emit parametersChanged();
    }
}

void Arm3DViewState::setViewport(QQuickItem *viewport)
{
    if (viewport == _viewport) {
        return;
    }
    // Without this, size changes of the old viewport would still trigger builds.
    if (_viewport) {
        disconnect(_viewport, nullptr, this, nullptr);
    }
    _viewport = viewport;
    if (viewport) {
        connect(viewport, &QQuickItem::widthChanged, this, &Arm3DViewState::_requestBuild);
        connect(viewport, &QQuickItem::heightChanged, this, &Arm3DViewState::_requestBuild);
        auto followWindow = [this](QQuickWindow *window) {
            // Drops the previous window first, so a viewport moved to another window reacts only
            // to the metrics of the new one.
            if (_window) {
                disconnect(_window, nullptr, this, nullptr);
            }
            _window = window;
            if (window) {
                // The window's metrics: its size and its pixel ratio (which follows its screen and that
                // screen's logical density).
                connect(window, &QWindow::widthChanged, this, &Arm3DViewState::_onMetricsChanged);
                connect(window, &QWindow::heightChanged, this, &Arm3DViewState::_onMetricsChanged);
                connect(window, &QWindow::screenChanged, this, [this](QScreen *screen) {
                    // The density connection has to move to the new screen before the metrics are
                    // handled.
                    _followScreen(screen);
                    _onMetricsChanged();
                });
            }
            _followScreen(window ? window->screen() : nullptr);
        };
        connect(viewport, &QQuickItem::windowChanged, this, followWindow);
        // windowChanged reports only later changes, so the window the viewport already has is
        // followed by a direct call.
        followWindow(viewport->window());
    }
    emit viewportChanged();
    _requestBuild();
}

SceneView *Arm3DViewState::renderer() const
{
    return _renderer;
}

// Tells a live renderer from a replaced one by comparing pointers; null is never current. Delayed
// callbacks use it before touching the scene.
bool Arm3DViewState::_isCurrentScene(const SceneView *renderer) const
{
    return renderer && _isMounted() && _renderer == renderer;
}

// Drawing needs all of these: the GL renderer, a texture and a finished set-up. Until then the
// layout shows the loading text.
bool Arm3DViewState::_rendererReadyForRender() const
{
    return _renderer && _renderer->hasGlRenderer() && _renderer->textureId() && _renderer->isSetupFinished();
}

// Merges requests: if width, height and a provider change in the same event loop pass, one build
// follows. Requests before initialisation or after disposal are dropped.
void Arm3DViewState::_requestBuild()
{
    if (_buildRequested || _disposed || !_initialized) {
        return;
    }
    _buildRequested = true;
    postAfterFrame(this, [this] {
        // Cleared before build() so that a request made during the build schedules another one
        // instead of being lost.
        _buildRequested = false;
        build();
    });
}

void Arm3DViewState::build()
{
    if (_disposed || !_initialized) {
        return;
    }
    _buildModelAndHighlight();
    _refreshCalibrationButton();
    if (!_viewport) {
        return;
    }
    _layout(_viewport->width(), _viewport->height());
}

void Arm3DViewState::_buildModelAndHighlight()
{
    const DeviceConfig config = _container->read(deviceConfigProvider);
    const QString path = resolveArmModelAssetPath(config);
    // Before a renderer exists there is no model to replace, so the path is only noted for the
    // set-up. Afterwards a different path schedules a reload.
    if (!_renderer) {
        _currentModelPath = path;
    } else if (path != _currentModelPath) {
        _scheduleModelAssetReload(path);
    }
    _applyArmMountVisualPose();
    const std::optional<int> highlighted = _container->read(currentHighlightedJointProvider);
    // Acts only on a change, and restores the old joint first. Going from joint 2 to 4
    // unhighlights 2 and then highlights 4; going from 2 to none only unhighlights 2.
    if (highlighted != _highlightedJoint) {
        if (_highlightedJoint) {
            _unhighlightJoint(*_highlightedJoint);
        }
        if (highlighted) {
            _highlightJoint(*highlighted);
        }
        _highlightedJoint = highlighted;
    }
}

void Arm3DViewState::_layout(double width, double height)
{
    // Written as a negated "greater than" so that a NaN side counts as too small as well. The
    // reason is logged once per waiting period, not on every build.
    if (!(width > kMinimumSide && height > kMinimumSide)) {
        if (!_waitingLogged) {
            _waitingLogged = true;
            _log3d(QStringLiteral("waiting for size constraints=%1").arg(sizeText(width, height)));
        }
        _showStatus(kWaitingText, false);
        return;
    }
    _waitingLogged = false;
    // Logs the size only when a side has moved by more than 1 since the last logged size: from 800
    // wide, 800.5 stays silent and 802 is logged.
    if (!_loggedBuildSize || std::abs(_loggedBuildSize->width() - width) > 1 ||
        std::abs(_loggedBuildSize->height() - height) > 1) {
        _log3d(QStringLiteral("build constraints=%1 hasRenderer=%2 setupError=%3")
                   .arg(sizeText(width, height), flag(_renderer), _setupErrorText.value_or(QStringLiteral("none"))));
        _loggedBuildSize = QSizeF(width, height);
    }
    if (!_renderer) {
        _createRenderer(width, height);
    }
    // Checked again because _createRenderer leaves the pointer null when it fails.
    if (_renderer) {
        _renderer->setSize(QSizeF(width, height));
    }
    // A set-up error takes precedence over the ready and loading states, and no resize is
    // scheduled while it stands.
    if (_setupErrorText) {
        _log3d(QStringLiteral("build shows setup error=%1").arg(*_setupErrorText));
        _showStatus(kSetupFailedTitle + QLatin1Char('\n') +
                        (_setupErrorText->isEmpty() ? QStringLiteral("未知错误") : *_setupErrorText),
                    true);
        return;
    }
    if (_rendererReadyForRender()) {
        _scheduleRendererResize(QSizeF(width, height), false);
        _showStatus(QString(), false);
    } else {
        _showStatus(kLoadingText, false);
    }
}

// The renderer is visible only while the status text is empty, so a message is never drawn over a
// stale picture. An unchanged status sends no signal.
void Arm3DViewState::_showStatus(const QString &text, bool isError)
{
    if (text == _statusText && isError == _statusIsError) {
        return;
    }
    _statusText = text;
    _statusIsError = isError;
    if (_renderer) {
        _renderer->setVisible(text.isEmpty());
    }
    emit viewChanged();
}

void Arm3DViewState::_createRenderer(double width, double height)
{
    // The error and the resize bookkeeping belong to the previous attempt. An old _appliedSize,
    // for instance, could make the new renderer skip its first resize.
    _setupErrorText.reset();
    _firstResizeLogged = false;
    _pendingResize.reset();
    _appliedSize.reset();
    _resizeScheduled = false;
    _creationSize = QSizeF(width, height);
    _log3d(QStringLiteral("createRenderer size=%1 pixelBufferFallback=false").arg(sizeText(width, height)));

    SceneView *renderer = nullptr;
    try {
        renderer = SceneView::create();
    } catch (const SceneViewUnavailableException &error) {
        // Shown as a failed set-up; the next layout tries again.
        _log3d(QStringLiteral("createRenderer failed: ") + error.message());
        _setupErrorText = error.message();
        return;
    }
    // Everything is in place before the view enters the window, which is what starts its set-up.
    renderer->setVisible(false);
    renderer->setRenderSize(_creationSize);
    renderer->setSize(_creationSize);
    renderer->setSetupCallbacks([this](SceneView *view) { return _setupScene(view); },
                                [this](SceneView *view) { _onSetupComplete(view); });
    _renderer = renderer;
    ++_renderersCreated;
    _attachGlDiagnostics();
    renderer->setScene(ArmSceneSetup::createScene());
    renderer->setCamera(ArmSceneSetup::createCamera());
    renderer->setParent(_viewport);
    renderer->setParentItem(_viewport);
    // The QPointer turns null if the renderer is deleted before the timer fires, and
    // _isCurrentScene then ends the check.
    QPointer<SceneView> created(renderer);
    QTimer::singleShot(_timings.healthCheckMs, this, [this, created] {
        if (!_isCurrentScene(created)) {
            return;
        }
        _log3d(QStringLiteral("healthCheck mounted=%1 texture=%2 rendererReady=%3 sceneChildren=%4 setupError=%5")
                   .arg(flag(created->isSetupFinished()), textureText(created), flag(created->hasGlRenderer()),
                        QString::number(created->scene() ? created->scene()->childCount() : 0),
                        _setupErrorText.value_or(QStringLiteral("none"))));
    });
}

void Arm3DViewState::_onSetupComplete(SceneView *renderer)
{
    // A renderer replaced while its set-up was running is disposed here instead of being put to
    // use.
    if (!_isCurrentScene(renderer)) {
        stopObsoleteArmScene(renderer);
        return;
    }
    _log3d(QStringLiteral("onSetupComplete texture=%1 rendererReady=%2 sceneChildren=%3")
               .arg(textureText(renderer), flag(renderer->hasGlRenderer()),
                    QString::number(renderer->scene() ? renderer->scene()->childCount() : 0)));
    // Forced, so the creation size is applied even if it matches the size on record. The build
    // requested next picks up a viewport that has changed size since creation.
    _scheduleRendererResize(_creationSize, true);
    _requestBuild();
    _updateCameraAspectIfNeeded();
}

void Arm3DViewState::_scheduleRendererResize(QSizeF size, bool force)
{
    if (!_renderer || !_renderer->isSetupFinished()) {
        return;
    }
    // Compares with the applied size, not the last requested one, so small steps add up: from 800
    // wide, 800.6 is skipped but 801.2 is applied.
    if (!force && _appliedSize && std::abs(_appliedSize->width() - size.width()) < 1 &&
        std::abs(_appliedSize->height() - size.height()) < 1) {
        return;
    }
    // The latest size wins: if 800x600 and then 900x600 arrive before the deferred step runs, only
    // 900x600 is applied.
    _pendingResize = size;
    if (_resizeScheduled) {
        return;
    }
    _resizeScheduled = true;
    postAfterFrame(this, [this] {
        _resizeScheduled = false;
        // The view may have been disposed or the renderer replaced since the step was posted, so
        // everything is checked again.
        if (!_isMounted() || !_renderer || !_renderer->isSetupFinished() || !_pendingResize) {
            return;
        }
        const QSizeF size = *_pendingResize;
        _pendingResize.reset();
        try {
            PerspectiveCamera *camera = _renderer->camera();
            const double aspect = size.width() / size.height();
            // The projection is recomputed only for a new aspect: 800x600 to 1600x1200 keeps 4:3
            // and leaves the camera alone.
            if (camera && camera->aspect() != aspect) {
                camera->setAspect(aspect);
                camera->updateProjectionMatrix();
            }
            _renderer->setRenderSize(size);
            _appliedSize = size;
            if (!_firstResizeLogged && _renderer->textureId()) {
                _firstResizeLogged = true;
                _log3d(QStringLiteral("Arm3DView active texture=%1 rendererReady=true viewport=%2")
                           .arg(textureText(_renderer), sizeText(size.width(), size.height())));
            }
        } catch (const std::exception &error) {
            _log3d(QStringLiteral("renderer resize failed: ") + AppLogError(error).text, std::current_exception());
        }
    });
}

// Takes the aspect from the renderer's own render size rather than the viewport. Values outside
// 0.3 to 5 leave the camera as it is: 1000x500 gives 2 and is used, 1000x100 gives 10 and is
// ignored.
void Arm3DViewState::_updateCameraAspectIfNeeded()
{
    if (!_renderer || !_renderer->camera()) {
        return;
    }
    const QSizeF size = _renderer->renderSize();
    if (size.width() <= kMinimumSide || size.height() <= kMinimumSide) {
        return;
    }
    const double aspect = size.width() / size.height();
    if (aspect >= 0.3 && aspect <= 5) {
        _renderer->camera()->setAspect(aspect);
        _renderer->camera()->updateProjectionMatrix();
    }
}

void Arm3DViewState::_followScreen(QScreen *screen)
{
    // Only one screen is followed at a time. A null screen, or disposal, leaves no connection.
    disconnect(_screenConnection);
    if (screen && !_disposed) {
        _screenConnection =
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, &Arm3DViewState::_onMetricsChanged);
    }
}

// Reacts twice: a build soon, and a forced update after the settle delay, when the viewport may
// have reached its final size. Each change starts its own timer, which reads the size only when it
// fires.
void Arm3DViewState::_onMetricsChanged()
{
    if (!_isMounted()) {
        return;
    }
    ++_viewportIdentity;
    _requestBuild();
    QTimer::singleShot(_timings.metricsSettleMs, this, [this] {
        if (_isMounted()) {
            _forceUpdateRenderer();
        }
    });
}

// Sets the aspect and render size directly from the viewport, without the tolerance check and
// deferral of _scheduleRendererResize, so a change of pixel ratio at the same logical size still
// gets through.
void Arm3DViewState::_forceUpdateRenderer()
{
    if (!_rendererReadyForRender() || !_viewport) {
        return;
    }
    const double width = _viewport->width();
    const double height = _viewport->height();
    if (width <= kMinimumSide || height <= kMinimumSide) {
        return;
    }
    _renderer->camera()->setAspect(width / height);
    _renderer->camera()->updateProjectionMatrix();
    _renderer->setRenderSize(QSizeF(width, height));
}

// Messages are dropped until initState has fetched the log service. Without an exception the
// message is logged at debug level; with one it is logged as an error and repeated on the
// developer console.
void Arm3DViewState::_log3d(const QString &message, std::exception_ptr error)
{
    if (!_log) {
        return;
    }
    if (!error) {
        _log->debug(kLogCategory, message);
        return;
    }
    _log->error(kLogCategory, message, AppLogError(error));
    writeDeveloperConsoleLine(QStringLiteral("[Arm3DView] ") + message);
}

} // namespace kestrix
