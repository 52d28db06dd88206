#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/trajectory_provider.h"
#include "kestrix_gui_core/scene/model_reload_scheduler.h"
#include "kestrix_gui_core/scene/transform_gizmo.h"
#include "kestrix_gui_core/utils/shared_future.h"
#include "kestrix_gui_core/diagnostics/gl_diagnostic_record.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QSizeF>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QScreen;

namespace kestrix {

class AppLogService;
class ArmSceneModel;
class ArmTransformControls;
class GizmoPoseTargets;
class Mesh;
class Group;
class Line;
class SceneNode;
class SceneView;

// The waits of the 3D view's life cycle; tests shorten them.
struct Arm3DViewTimings {
    int healthCheckMs = 2000;
    int metricsSettleMs = 50;
    int diagnosticsPeriodMs = 200;
};

// State of the live arm 3D view (`Arm3DView.qml`): chooses the model from the device configuration,
// creates the renderer once the view has a usable size, loads and installs the model, moves it
// with the measured joints and the gripper every frame, draws the selected trajectory, highlights
// a joint, shows the VR target and the calibrated camera frame, reloads on configuration changes
// and reports render failures with a retry. Created by its QML view (or a test) with the provider
// scope's container; owns its renderer through the viewport item it draws into.
class Arm3DViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool showGizmo READ showGizmo WRITE setShowGizmo NOTIFY parametersChanged)
    Q_PROPERTY(bool gizmoEnabled READ gizmoEnabled WRITE setGizmoEnabled NOTIFY parametersChanged)
    Q_PROPERTY(bool showTrajectory READ showTrajectory WRITE setShowTrajectory NOTIFY parametersChanged)
    Q_PROPERTY(bool showVrTarget READ showVrTarget WRITE setShowVrTarget NOTIFY parametersChanged)
    Q_PROPERTY(QQuickItem *viewport READ viewport WRITE setViewport NOTIFY viewportChanged)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger WRITE setMessenger NOTIFY messengerChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY viewChanged)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY viewChanged)
    Q_PROPERTY(QString nativeFailureText READ nativeFailureText NOTIFY viewChanged)
    Q_PROPERTY(int viewportIdentity READ viewportIdentity NOTIFY viewChanged)
    Q_PROPERTY(QString calibrationTooltip READ calibrationTooltip NOTIFY viewChanged)
    Q_PROPERTY(bool calibrationLoading READ calibrationLoading NOTIFY viewChanged)
    Q_PROPERTY(bool calibrationAvailable READ calibrationAvailable NOTIFY viewChanged)
    Q_PROPERTY(bool calibrationFrameShown READ calibrationFrameShown NOTIFY viewChanged)

public:
    using ModelLoader = std::function<QCoro::Task<std::unique_ptr<Group>>(QString assetPath)>;

    using Timings = Arm3DViewTimings;

    static constexpr double kMinimumSide = 50.0;
    static inline const QString kLogCategory = QStringLiteral("render.3d");
    static inline const QString kNativeLogCategory = QStringLiteral("render.3d.native");

    // From QML: takes the application's provider scope when the component is complete.
    explicit Arm3DViewState(QObject *parent = nullptr);
    // From C++: the model loader defaults to the application's assets.
    Arm3DViewState(ProviderContainer &container, ModelLoader loader = {}, Timings timings = {},
                   QObject *parent = nullptr);
    ~Arm3DViewState() override;

    void classBegin() override {}
    void componentComplete() override;
    // Subscribes and resolves the model; called once (by componentComplete from QML).
    void initState();
    void dispose();

    bool showGizmo() const { return _showGizmo; }
    void setShowGizmo(bool on);
    bool gizmoEnabled() const { return _gizmoEnabled; }
    void setGizmoEnabled(bool on);
    bool showTrajectory() const { return _showTrajectory; }
    void setShowTrajectory(bool on);
    bool showVrTarget() const { return _showVrTarget; }
    void setShowVrTarget(bool on);
    QQuickItem *viewport() const { return _viewport; }
    void setViewport(QQuickItem *viewport);

    SnackBarMessenger *messenger() const { return _messenger; }
    void setMessenger(SnackBarMessenger *messenger);
    QString statusText() const { return _statusText; }
    bool statusIsError() const { return _statusIsError; }
    QString nativeFailureText() const { return _nativeFailureText; }
    int viewportIdentity() const { return _viewportIdentity; }
    QString calibrationTooltip() const;
    bool calibrationLoading() const;
    bool calibrationAvailable() const;
    bool calibrationFrameShown() const;

    Q_INVOKABLE void retry3dRendering();
    Q_INVOKABLE void toggleCalibrationFrame();
    // Removes the drawn trajectory and clears the selection.
    Q_INVOKABLE void clearTrajectory();
    // A two-finger scale step (this update's scale over the previous one): above 1 brings the camera closer.
    Q_INVOKABLE void zoomByPinch(double scaleStep);

    // The gizmo's mode by name ("translate", "rotate"): rotate turns about the target's own axes in 10° steps,
    // translate moves along the base axes freely. Nothing without a gizmo.
    Q_INVOKABLE void switchMode(const QString &mode);
    // Ends the gizmo's stream of targets and releases its owner; callers during a stop share it.
    SharedFuture<> stopGizmoMotion();
    ArmTransformControls *gizmoControls() const { return _gizmoControls; }
    Mesh *gizmoTarget() const { return _gizmoTarget; }
    TransformGizmo::Mode gizmoMode() const { return _gizmoMode; }
    bool hasGizmoSession() const;

    SceneView *renderer() const;
    int renderersCreated() const { return _renderersCreated; }
    ArmSceneModel *model() const { return _model.get(); }
    const QString &currentModelPath() const { return _currentModelPath; }
    const std::optional<QString> &setupErrorText() const { return _setupErrorText; }
    SceneNode *vrTargetMarker() const { return _vrTargetMarker; }
    SceneNode *cameraFrameGroup() const { return _cameraFrameGroup; }
    Line *trajectoryLine() const { return _trajectoryLine; }
    // Runs the build now instead of on the next turn.
    void build();

signals:
    void parametersChanged();
    void viewportChanged();
    void messengerChanged();
    void viewChanged();
    // A model was installed into the current renderer.
    void modelInstalled();

private:
    bool _isMounted() const { return !_disposed && _viewport; }
    bool _isCurrentScene(const SceneView *renderer) const;
    bool _rendererReadyForRender() const;
    void _requestBuild();
    void _buildModelAndHighlight();
    void _layout(double width, double height);
    void _showStatus(const QString &text, bool isError);
    void _createRenderer(double width, double height);
    void _onSetupComplete(SceneView *renderer);
    void _scheduleRendererResize(QSizeF size, bool force);
    void _updateCameraAspectIfNeeded();
    void _followScreen(QScreen *screen);
    void _onMetricsChanged();
    void _forceUpdateRenderer();
    void _attachGlDiagnostics();
    void _handleGlDiagnostic(const GlDiagnosticRecord &record);
    void _reportNativeRenderFailure(const QString &code, const QVariantMap &details, const QString &message);
    void _publishGuiDiagnostics();
    QString _guiDiagnosticSource() const;
    void _log3d(const QString &message, std::exception_ptr error = {});
    void _refreshCalibrationButton();

    // Scene content.
    QCoro::Task<void> _setupScene(SceneView *renderer);
    void _installModel(SceneView &renderer, std::unique_ptr<Group> loaded, const QString &loadedPath);
    void _applyArmMountVisualPose();
    void _frameUpdate();
    void _followFrameInputs();
    void _updateGripperVisual();
    void _onSelectedTrajectory(const std::optional<TrajectoryJointRows> &rows);
    void _drawTrajectoryFromJoints(const TrajectoryJointRows &rows);
    void _clearTrajectory();
    void _highlightJoint(int joint);
    void _unhighlightJoint(int joint);
    void _scheduleModelAssetReload(const QString &path);
    void _reloadModelAsset(const QString &path);
    void _disposeRendererForReload();
    void _resetModelBindings();

    // Gizmo.
    void _installGizmo(SceneView &renderer);
    void _syncGizmoEnabled();
    void _updateGizmoFrame();
    void _onGizmoTargetChanged();
    void _stopGizmoTargets();
    void _recordGizmoEvent(TransformGizmo::Event event);

    ProviderContainer *_container = nullptr;
    ModelLoader _loader;
    Timings _timings;
    std::shared_ptr<AppLogService> _log;
    bool _showGizmo = false;
    bool _gizmoEnabled = true;
    bool _showTrajectory = false;
    bool _showVrTarget = false;
    bool _initialized = false;
    bool _disposed = false;
    QPointer<QQuickItem> _viewport;
    QPointer<QQuickWindow> _window;
    QMetaObject::Connection _screenConnection;
    QPointer<SnackBarMessenger> _messenger;

    QPointer<SceneView> _renderer;
    QSizeF _creationSize;
    int _renderersCreated = 0;
    int _viewportIdentity = 0;
    QString _currentModelPath;
    ModelReloadScheduler _reloads;
    std::optional<QString> _setupErrorText;
    QString _nativeFailureText;
    std::optional<QString> _nativeFailureCode;
    QString _statusText;
    bool _statusIsError = false;
    bool _buildRequested = false;

    std::optional<QSizeF> _loggedBuildSize;
    bool _waitingLogged = false;
    bool _firstResizeLogged = false;
    std::optional<QSizeF> _pendingResize;
    std::optional<QSizeF> _appliedSize;
    bool _resizeScheduled = false;

    std::unique_ptr<ArmSceneModel> _model;
    SceneNode *_armAxes = nullptr;
    SceneNode *_vrTargetMarker = nullptr;
    SceneNode *_cameraFrameGroup = nullptr;
    Line *_trajectoryLine = nullptr;
    std::optional<TrajectoryJointRows> _lastDrawnTrajectory;
    std::optional<int> _highlightedJoint;

    Mesh *_gizmoTarget = nullptr;
    ArmTransformControls *_gizmoControls = nullptr;
    TransformGizmo::Mode _gizmoMode = TransformGizmo::Mode::translate;
    std::unique_ptr<GizmoPoseTargets> _gizmoTargets;
    // Set while the view moves the target itself, so that its own moves are not taken for the operator's.
    bool _syncingGizmo = false;

    std::vector<ProviderSubscription> _subscriptions;
    QTimer _diagnosticsTimer;
    QString _lastDiagnosticsError;
};

} // namespace kestrix
