#pragma once

#include "kestrix_gui_core/rendering/scene_view.h"

#include <QColor>
#include <QHash>
#include <QPointer>
#include <QQuaternion>
#include <QTimer>
#include <QVector3D>

#include <unordered_map>
#include <unordered_set>
#include <vector>

class QQmlComponent;

namespace kestrix {

class Line;
struct Material;
struct SceneMirror;

// The scene view drawn with Qt Quick 3D; `SceneView` says what it does.
// Quick 3D 6.4 has no switch that turns the depth test off for one material: a view that asks for the depthless
// layer draws every drawable whose material has `depthTest` off (with everything below it) into a second 3D
// view that shares the camera and lies over the first with a clear background, so such objects show through
// everything else and are drawn after it.
class Quick3DSceneView final : public SceneView {
    Q_OBJECT

public:
    explicit Quick3DSceneView(QQuickItem *parent = nullptr);
    ~Quick3DSceneView() override;

    void setScene(std::unique_ptr<Scene> scene) override;
    Scene *scene() const override { return _scene.get(); }
    void setCamera(std::unique_ptr<PerspectiveCamera> camera) override;
    PerspectiveCamera *camera() const override { return _camera.get(); }
    void setDepthlessLayerEnabled(bool on) override { _depthlessLayer = on; }
    bool isDepthlessLayerEnabled() const override { return _depthlessLayer; }
    void setSetupCallbacks(SetupCallback setup, SetupCompleteCallback complete) override;
    bool isSetupFinished() const override { return _setupFinished; }
    bool hasGlRenderer() const override { return _glRendererReady; }
    std::optional<qint64> textureId() const override { return _textureId; }
    QSizeF renderSize() const override { return _renderSize; }
    void setRenderSize(const QSizeF &size) override;
    void setOrbitControls(std::unique_ptr<OrbitControls> controls) override;
    OrbitControls *orbitControls() const override { return _orbitControls.get(); }
    void setTransformGizmo(TransformGizmo *gizmo) override;
    void addFrameCallback(std::function<void()> callback) override;
    void removeFrameCallbacks() override;
    void requestTick() override;
    bool isTicking() const override { return _tickTimer.isActive(); }
    void stopAnimation() override;
    bool isAnimating() const override { return _animating; }
    void dispose() override;
    bool isDisposed() const override { return _disposed; }
    bool syncScene() override;
    int mirroredObjectCount() const override { return int(_mirrors.size() + _overlayMirrors.size()); }
    int depthlessMirroredObjectCount() const override { return int(_overlayMirrors.size()); }
    QQuick3DObject *quick3dObjectFor(const SceneNode &node) const override;
    qint64 framesDrawn() const override { return _framesDrawn; }
    void reportGlDiagnostic(const GlDiagnosticRecord &record) override;

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void hoverMoveEvent(QHoverEvent *event) override;

private:
    void _attachToWindow(QQuickWindow *window);
    // A point of the item in the drawn area's normalised device coordinates.
    QPointF _toNdc(const QPointF &point) const;
    bool _gizmoTakesPress(QMouseEvent *event);
    void _ensureView3D();
    QObject *_createFromQml(const QByteArray &source);
    QCoro::Task<void> _runSetup();
    void _tick();
    void _onFrameSwapped();
    void _releaseHeapAfterNewObjects();
    void _listenToGraph();
    void _applyViewSize();
    // Which layer a sync pass fills.
    enum class Layer { main, depthless };
    struct CameraValues {
        QVector3D position;
        QQuaternion rotation;
        float fieldOfView = 0;
        float clipNear = 0;
        float clipFar = 0;
        bool operator==(const CameraValues &) const = default;
    };

    void _syncCamera();
    void _syncCameraObject(QQuickItem *view, QQuick3DObject *root, QPointer<QQuick3DObject> &object,
                           std::optional<CameraValues> &written);
    void _syncEnvironment();
    bool _isDepthless(const SceneNode &node) const;
    // Notes the nodes that hold a depthless drawable below them: the depthless layer mirrors them as plain nodes.
    bool _markDepthlessPaths(const SceneNode &node);
    void _syncNode(SceneNode &node, QQuick3DObject *parent, Layer layer = Layer::main, bool insideDepthless = false);
    static void _dropStale(std::unordered_map<quint64, std::unique_ptr<SceneMirror>> &mirrors, quint64 pass,
                           bool &wrote);
    void _syncDrawable(SceneNode &node, SceneMirror &mirror, const Material &material);
    void _syncRibbon(Line &line, SceneMirror &mirror);
    void _releaseMirrors();
    void _retireView3D();
    static void _retire(QQuickItem *view, QQuickWindow *window);

    std::unique_ptr<Scene> _scene;
    std::unique_ptr<PerspectiveCamera> _camera;
    std::unique_ptr<OrbitControls> _orbitControls;
    TransformGizmo *_gizmo = nullptr;
    SetupCallback _setup;
    SetupCompleteCallback _setupComplete;
    bool _setupStarted = false;
    bool _setupFinished = false;
    bool _glRendererReady = false;
    bool _animating = true;
    bool _disposed = false;
    std::optional<qint64> _textureId;
    QSizeF _renderSize;
    qint64 _framesDrawn = 0;
    int _objectsDrawn = 0;
    std::vector<std::function<void()>> _frameCallbacks;
    QPointer<QQuickWindow> _window;
    QPointer<QQuickItem> _view3d;
    QPointer<QQuick3DObject> _sceneRoot;
    QPointer<QObject> _environment;
    QPointer<QQuick3DObject> _cameraObject;
    std::unordered_map<quint64, std::unique_ptr<SceneMirror>> _mirrors;
    bool _depthlessLayer = false;
    QPointer<QQuickItem> _overlayView3d;
    QPointer<QQuick3DObject> _overlayRoot;
    QPointer<QQuick3DObject> _overlayCameraObject;
    std::optional<CameraValues> _writtenOverlayCamera;
    std::unordered_map<quint64, std::unique_ptr<SceneMirror>> _overlayMirrors;
    std::unordered_set<quint64> _depthlessPaths;
    quint64 _syncPass = 0;
    // Set by every write to a Quick 3D object during a sync.
    bool _syncWrote = false;
    std::optional<QColor> _writtenClearColor;
    std::optional<CameraValues> _writtenCamera;
    QTimer _tickTimer;
    // Compiled once per source text; children of this item.
    QHash<QByteArray, QQmlComponent *> _components;
};

} // namespace kestrix
