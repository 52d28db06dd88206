#pragma once

#include "kestrix_gui_core/models/grasp/scene_frame_overlay.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/scene/box3.h"
#include "kestrix_gui_core/services/grasp/loaded_ply_point_cloud.h"

#include <QColor>
#include <QHash>
#include <QMatrix4x4>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QSizeF>
#include <QVariant>
#include <QVector3D>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kestrix {

class Group;
class Points;
class SceneNode;
class SceneView;
class PerspectiveCamera;

// The clouds' box in display coordinates, its centre and its largest extent (0.2 when that is not positive).
struct PointCloudBounds {
    Box3 box;
    QVector3D center;
    double maxDimension = 0.2;
};

// Where `_frameCamera` put the camera for a centre and a largest extent: the distance from the centre and the
// clipping planes.
struct PointCloudCameraFraming {
    double distance = 0.0;
    double near = 0.0;
    double far = 0.0;
    QVector3D position;
};

// The sizes of one drawn frame: the length of its axes and the radius of its origin sphere, in metres.
struct OverlayFrameSizes {
    double axisLength = 0.0;
    double sphereRadius = 0.0;
};

// The inputs a content reload was made for: normalised paths and the untrimmed version key.
struct PointCloudContentInputs {
    std::optional<QString> scenePath;
    std::optional<QString> versionKey;
    std::optional<QString> clusterPath;
    std::optional<QString> modelPath;

    bool operator==(const PointCloudContentInputs &) const = default;
};

// State of the point-cloud scene view (`PointCloudSceneView.qml`): shows the PLY files a workstation service
// wrote (scene, selected cluster, fitted model) in the robot base frame of the arm, drawn Y-up. Creates its
// renderer at the first layout with a scene path, reads every cloud off the event loop under a load generation
// (a reload that was superseded drops what it read), frames the camera on the clouds, keeps the drawing surface
// at the laid-out size and feeds the view its placeholder, loading pill and legend. Created by its QML view (or
// a test); owns its renderer through the viewport item it draws into.
class PointCloudSceneViewState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString scenePath READ scenePath WRITE setScenePath NOTIFY inputsChanged)
    Q_PROPERTY(QVariant sceneVersionKey READ sceneVersionKey WRITE setSceneVersionKey NOTIFY inputsChanged)
    Q_PROPERTY(
        QString highlightedClusterPath READ highlightedClusterPath WRITE setHighlightedClusterPath NOTIFY inputsChanged)
    Q_PROPERTY(QString fittedModelPath READ fittedModelPath WRITE setFittedModelPath NOTIFY inputsChanged)
    Q_PROPERTY(QVariant fittedPoseMatrix READ fittedPoseMatrix WRITE setFittedPoseMatrix NOTIFY inputsChanged)
    Q_PROPERTY(QVariantList overlayFrames READ overlayFramesVariant WRITE setOverlayFramesVariant NOTIFY inputsChanged)
    Q_PROPERTY(bool showArmModel READ showArmModel WRITE setShowArmModel NOTIFY inputsChanged)
    Q_PROPERTY(QQuickItem *viewport READ viewport WRITE setViewport NOTIFY viewportChanged)
    Q_PROPERTY(QString placeholderText READ placeholderText NOTIFY viewChanged)
    Q_PROPERTY(bool placeholderIsError READ placeholderIsError NOTIFY viewChanged)
    Q_PROPERTY(bool sceneShown READ sceneShown NOTIFY viewChanged)
    Q_PROPERTY(bool loading READ isLoading NOTIFY viewChanged)
    Q_PROPERTY(QVariantList legendEntries READ legendEntries NOTIFY viewChanged)
    Q_PROPERTY(bool legendExpanded READ legendExpanded NOTIFY viewChanged)

public:
    // Reads one PLY file into a cloud; the view's own reads go to PlyPointCloudLoader::fromFile.
    using CloudReader = std::function<QCoro::Task<LoadedPlyPointCloud>(QString path)>;
    // Parses an arm model asset; the view's own loads read the application's assets.
    using ArmModelLoader = std::function<QCoro::Task<std::unique_ptr<Group>>(QString assetPath)>;

    static constexpr double kMinimumSide = 64.0;
    static inline const QString kEmptyText = QStringLiteral("完成点云重建后，这里会显示点云 3D 视图。");
    static inline const QString kInitialisingText = QStringLiteral("点云 3D 视图加载中...");
    static inline const QString kLoadFailedPrefix = QStringLiteral("点云加载失败: ");
    static inline const QString kMissingFileText = QStringLiteral("点云文件不存在");
    static inline const QString kArmModelFailedPrefix = QStringLiteral("机械臂模型加载失败: ");

    explicit PointCloudSceneViewState(QObject *parent = nullptr);
    explicit PointCloudSceneViewState(CloudReader reader, QObject *parent = nullptr);
    ~PointCloudSceneViewState() override;

    // Replaces how the clouds are read (before the first reload); the view's own reads go to the PLY reader.
    void setCloudReader(CloudReader reader) { _reader = std::move(reader); }
    // Replaces how arm models are parsed (before the first load).
    void setArmModelLoader(ArmModelLoader loader) { _armModelLoader = std::move(loader); }
    // The container whose device configuration and live arm state the arm model follows; the application's
    // scope when none is given before initState.
    void setProviderContainer(ProviderContainer *container) { _container = container; }

    void classBegin() override {}
    void componentComplete() override;
    // Takes the inputs given so far and lays out; called once (by componentComplete from QML).
    void initState();
    // The view leaves the page: controls, clouds and renderer are released.
    void dispose();

    QString scenePath() const { return _scenePath; }
    void setScenePath(const QString &path);
    QVariant sceneVersionKey() const;
    void setSceneVersionKey(const QVariant &key);
    QString highlightedClusterPath() const { return _clusterPath; }
    void setHighlightedClusterPath(const QString &path);
    QString fittedModelPath() const { return _modelPath; }
    void setFittedModelPath(const QString &path);
    QVariant fittedPoseMatrix() const;
    void setFittedPoseMatrix(const QVariant &matrix);
    void setFittedPoseMatrixRows(std::optional<PoseMatrixRows> matrix);
    QVariantList overlayFramesVariant() const;
    void setOverlayFramesVariant(const QVariantList &frames);
    const QList<SceneFrameOverlay> &overlayFrames() const { return _overlayFrames; }
    void setOverlayFrames(const QList<SceneFrameOverlay> &frames);
    bool showArmModel() const { return _showArmModel; }
    void setShowArmModel(bool on);
    QQuickItem *viewport() const { return _viewport; }
    void setViewport(QQuickItem *viewport);

    QString placeholderText() const;
    bool placeholderIsError() const;
    bool sceneShown() const { return placeholderText().isEmpty(); }
    bool isLoading() const { return _loading; }
    const std::optional<QString> &errorText() const { return _errorText; }
    QVariantList legendEntries() const;
    bool legendExpanded() const { return _legendExpanded; }
    Q_INVOKABLE void toggleLegend();

    // The frames the legend lists and the overlays draw: the given ones, then "拟合坐标系" for a valid fitted
    // pose.
    QList<SceneFrameOverlay> _effectiveOverlayFrames() const;
    // 4 rows of 4 finite numbers; any other matrix would give a scene node a broken transform.
    static bool _isValidPoseMatrix(const std::optional<PoseMatrixRows> &matrix);
    // A text that changes whenever a frame with a valid matrix changes; absent for an empty list.
    static std::optional<QString> _overlayFramesKey(const QList<SceneFrameOverlay> &frames);
    static std::optional<QString> _poseMatrixKey(const PoseMatrixRows &matrix);
    // How large a frame of this scale is drawn among clouds of this largest extent.
    static OverlayFrameSizes _overlayFrameSizes(double maxDimension, double scale);
    // One frame as drawn (axes, origin sphere, optional ghost gripper) at its pose in display axes; nothing
    // of it tests depth, so it shows through clouds and arm.
    static std::unique_ptr<Group> _buildOverlayFrame(const SceneFrameOverlay &frame, double maxDimension);
    // A translucent gripper along the frame's +X axis, closing along Y with the given jaw gap (40 mm when
    // absent, kept within 20 to 80 mm).
    static std::unique_ptr<Group> _buildGhostGripper(const QColor &color, std::optional<double> widthMm);
    // The frame groups drawn now, in drawing order.
    const std::vector<Group *> &overlayGroups() const { return _overlayGroups; }
    const std::optional<QString> &drawnOverlayKey() const { return _drawnOverlayKey; }

    // The asset path alone without a gripper; with one, also its jaw names, axes and travel, so that another
    // gripper on the same asset reloads the model.
    static QString _armModelConfigKey(const std::optional<GripperVisualSpec> &spec, const QString &assetPath);
    // The arm model shown now (owned by the scene), its joint nodes by number and its bound jaws.
    Group *armModelRoot() const { return _armModelRoot; }
    SceneNode *armJointNode(int joint) const { return joint >= 1 && joint <= 6 ? _jointNodes[joint] : nullptr; }
    SceneNode *leftJaw() const { return _leftJaw; }
    SceneNode *rightJaw() const { return _rightJaw; }
    const std::optional<GripperVisualSpec> &boundGripperSpec() const { return _boundGripperSpec; }
    // How many times an asset was parsed (each further load copies the parsed tree).
    int armModelParses() const { return _armModelParses; }
    // Every model of the scene: the view shows at most one, the latest configuration's.
    int armModelsInScene() const;
    // Maps a base-frame point (x, y, z) to the display point (x, z, -y).
    static QMatrix4x4 _robotBaseToDisplayMatrix();
    static std::optional<QString> _normalizePath(const QString &path);
    // The box of the three clouds (cluster and model may be absent).
    static PointCloudBounds _effectiveBounds(const Points *base, const Points *cluster, const Points *model);
    // Where the camera goes for a centre and a largest extent, with a vertical field of view in degrees.
    static PointCloudCameraFraming framingFor(const QVector3D &center, double maxDimension, double fovDegrees);

    SceneView *renderer() const;
    Points *baseCloud() const { return _baseCloud; }
    Points *clusterCloud() const { return _clusterCloud; }
    Points *modelCloud() const { return _modelCloud; }
    quint64 loadGeneration() const { return _loadGeneration; }
    int renderersCreated() const { return _renderersCreated; }
    // Size of the drawing surface from the last layout, and the size last given to the renderer.
    QSizeF layoutSize() const { return _layoutSize; }
    const std::optional<QSizeF> &appliedRendererSize() const { return _appliedSize; }
    // Lays out now instead of after the current frame.
    void build();

signals:
    void inputsChanged();
    // An arm model load ended: installed, failed or superseded.
    void armModelLoadFinished();
    void viewportChanged();
    void viewChanged();
    // A content reload ended: its clouds are shown, or its failure is, or a newer reload took over.
    void contentReloaded();

private:
    struct CloudStyle {
        QColor color;
        double pointSize;
        double opacity;
        bool depthWrite;
        bool useFileColours;
    };

    bool _isMounted() const { return !_disposed && _viewport; }
    bool _isLoadStillCurrent(quint64 generation) const;
    bool _rendererReadyForRender() const;
    PointCloudContentInputs _currentInputs() const;
    void _requestBuild();
    void _emitViewChanged();
    void _onInputsChanged();
    void _afterFrame(std::function<void()> step);
    void _createRenderer(const QSizeF &size);
    void _onSetupComplete(SceneView *renderer);
    void _scheduleRendererResize(const QSizeF &size, bool force = false);

    QCoro::Task<void> _setupScene(SceneView *renderer);
    static QCoro::Task<void> _skipSetup();
    void _startContentReload();
    QCoro::Task<void> _reloadPointCloudContent();
    QCoro::Task<std::unique_ptr<Points>> _loadPointCloud(CloudStyle style, QString path);
    void _showLoadedContent();
    void _disposeDynamicObjects();
    void _frameCamera(const QVector3D &center, double maxDimension);
    void _configureOrbitControls(PerspectiveCamera *camera, std::optional<QVector3D> target = std::nullopt);
    void _refreshOrbitControlsTarget(const QVector3D &center);
    void _updateOverlayFrames(bool force = false, std::optional<double> maxDimension = std::nullopt);
    void _applyOverlayFrames(double maxDimension);
    void _disposeOverlayFrames();
    void _attenuatePointSizes();

    void _followArmState();
    void _buildArmModel();
    void _syncArmModelConfiguration(const std::optional<GripperVisualSpec> &spec, const QString &assetPath);
    void _startArmModelLoad(std::optional<GripperVisualSpec> spec, QString assetPath, bool force = false);
    QCoro::Task<void> _loadOrReloadArmModel(std::optional<GripperVisualSpec> spec, QString assetPath,
                                            bool force = false);
    QCoro::Task<std::unique_ptr<Group>> _armModelCopy(QString assetPath);
    void _installArmModel(std::unique_ptr<Group> root, const std::optional<GripperVisualSpec> &spec,
                          const QString &assetPath);
    static void _applyArmModelMaterials(SceneNode &root);
    void _collectJointObjects(SceneNode &root);
    void _bindGripperNodes(const std::optional<GripperVisualSpec> &spec, const QString &assetPath, SceneNode &root);
    void _applyArmModelPose();
    static void _applyJawTravel(SceneNode *node, const std::optional<QVector3D> &rest, const GripperAxis &axis,
                                double travel);
    void _disposeArmModel();
    static QString _describeLoadError(const std::exception_ptr &error);

    CloudReader _reader;
    bool _initialized = false;
    bool _disposed = false;
    QPointer<QQuickItem> _viewport;

    QString _scenePath;
    std::optional<QString> _sceneVersionKey;
    QString _clusterPath;
    QString _modelPath;
    std::optional<PoseMatrixRows> _fittedPoseMatrix;
    QList<SceneFrameOverlay> _overlayFrames;
    bool _showArmModel = false;

    QPointer<SceneView> _renderer;
    int _renderersCreated = 0;
    QSizeF _creationSize;
    QSizeF _layoutSize;
    std::optional<QSizeF> _appliedSize;
    std::optional<QSizeF> _pendingResize;
    bool _resizeScheduled = false;
    bool _buildRequested = false;
    bool _inputChangeScheduled = false;

    Points *_baseCloud = nullptr;
    Points *_clusterCloud = nullptr;
    Points *_modelCloud = nullptr;
    std::optional<QString> _errorText;
    bool _loading = false;
    quint64 _loadGeneration = 0;
    bool _legendExpanded = false;
    std::optional<PointCloudContentInputs> _lastReloadInputs;
    // The inputs whose clouds are in the scene now, complete and without failure.
    std::optional<PointCloudContentInputs> _shownInputs;
    std::optional<QString> _drawnOverlayKey;
    // Owned by the renderer's scene.
    std::vector<Group *> _overlayGroups;

    ProviderContainer *_container = nullptr;
    std::vector<ProviderSubscription> _subscriptions;
    ArmModelLoader _armModelLoader;
    // Parsed once per asset path; every load shows a copy.
    QHash<QString, std::shared_ptr<const Group>> _armModelTemplates;
    int _armModelParses = 0;
    // Owned by the renderer's scene.
    Group *_armModelRoot = nullptr;
    std::array<SceneNode *, 7> _jointNodes{};
    SceneNode *_leftJaw = nullptr;
    SceneNode *_rightJaw = nullptr;
    std::optional<QVector3D> _leftJawRest;
    std::optional<QVector3D> _rightJawRest;
    std::optional<GripperVisualSpec> _boundGripperSpec;
    std::optional<QString> _loadedArmAssetPath;
    std::optional<QString> _loadedArmConfigKey;
    // The asset path and key of the newest load still running.
    std::optional<std::pair<QString, QString>> _pendingArmLoad;
    // A configuration whose load failed is not tried again before the next content reload.
    std::optional<QString> _failedArmConfigKey;
    // Only the newest load installs its model; an older one releases what it read.
    quint64 _armLoadGeneration = 0;
    bool _armSyncScheduled = false;
    bool _armDisposeScheduled = false;
};

} // namespace kestrix
