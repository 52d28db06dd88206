#pragma once

#include "kestrix_gui_core/diagnostics/gl_diagnostic_record.h"

#include <QHash>
#include <QPointer>
#include <QQuickItem>
#include <QColor>
#include <QQuaternion>
#include <QSizeF>
#include <QVector3D>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QQmlComponent;
class QQuick3DObject;

namespace kestrix {

class Line;
class OrbitControls;
struct Material;
class PerspectiveCamera;
class Scene;
class SceneNode;
struct SceneMirror;
class TransformGizmo;

// Draws a scene graph (`kestrix/scene`) with Qt Quick 3D. The graph is the source of truth: on every
// tick the view lets damped orbit motion advance, runs its per-frame callbacks, then creates, updates
// and disposes the Quick 3D objects that mirror it (nodes, models with custom geometry, lights, the
// camera), writing only values that differ from those written before. Lines become camera-facing
// ribbons of their pixel width. The view owns its scene and camera. A set-up callback runs once the
// view is in a window, then the set-up-complete callback.
// A software-rasterised window costs a good share of a core per frame, so the view draws only on
// change: ticks (at most ~60 per second) run only while something may change — after a change of the
// graph or the camera, input, a resize, `requestTick`, while orbit motion decays and while ticks keep
// changing what is drawn — and a frame is asked for only when a tick wrote something to Quick 3D.
// Ticks end when the animation is stopped or the view disposed. Owned by its parent item (the 3D
// view's viewport host).
// Quick 3D 6.4 has no switch that turns the depth test off for one material: a view that asks for the depthless
// layer draws every drawable whose material has `depthTest` off (with everything below it) into a second 3D
// view that shares the camera and lies over the first with a clear background, so such objects show through
// everything else and are drawn after it.
class SceneView : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    using SetupCallback = std::function<QCoro::Task<void>(SceneView *)>;
    using SetupCompleteCallback = std::function<void(SceneView *)>;
    static constexpr int kFrameIntervalMs = 16;

    explicit SceneView(QQuickItem *parent = nullptr);
    ~SceneView() override;

    void setScene(std::unique_ptr<Scene> scene);
    Scene *scene() const { return _scene.get(); }
    void setCamera(std::unique_ptr<PerspectiveCamera> camera);
    PerspectiveCamera *camera() const { return _camera.get(); }

    // Given before the view reaches a window: objects without depth test are drawn over everything else.
    void setDepthlessLayerEnabled(bool on) { _depthlessLayer = on; }
    bool isDepthlessLayerEnabled() const { return _depthlessLayer; }

    // Given before the view reaches a window; the set-up starts on the next turn after that.
    void setSetupCallbacks(SetupCallback setup, SetupCompleteCallback complete);
    bool isSetupFinished() const { return _setupFinished; }
    // The Quick 3D view exists and has drawn at least one frame.
    bool hasGlRenderer() const { return _glRendererReady; }
    // Serial number of the view's render target, given when its first frame was drawn.
    std::optional<qint64> textureId() const { return _textureId; }

    // Size of the drawn 3D area in logical pixels (the item itself may be larger).
    QSizeF renderSize() const { return _renderSize; }
    void setRenderSize(const QSizeF &size);

    // Pointer input over the view drives the controls; they are updated once per frame.
    void setOrbitControls(std::unique_ptr<OrbitControls> controls);
    OrbitControls *orbitControls() const { return _orbitControls.get(); }
    // A gizmo of the scene that gets the pointer first: a press on one of its handles drags the handle, and
    // the orbit controls see nothing of that drag. The gizmo must stay in the view's scene.
    void setTransformGizmo(TransformGizmo *gizmo);

    // Callbacks run on every tick, before the graph is mirrored; what they change is drawn in the same frame.
    void addFrameCallback(std::function<void()> callback);
    void removeFrameCallbacks();
    // Runs a tick soon: for what the frame callbacks read and the graph does not show (live state).
    void requestTick();
    // A tick is scheduled: the view has not settled since the last change.
    bool isTicking() const { return _tickTimer.isActive(); }
    void stopAnimation();
    bool isAnimating() const { return _animating; }
    // Stops frames and callbacks and releases every Quick 3D object; the view draws nothing more.
    void dispose();
    bool isDisposed() const { return _disposed; }

    // Brings the Quick 3D objects in step with the graph now (every tick does it); true when anything
    // was written, so that the next frame looks different.
    bool syncScene();
    // Quick 3D objects that mirror graph nodes, in both layers.
    int mirroredObjectCount() const { return int(_mirrors.size() + _overlayMirrors.size()); }
    // Only the objects that draw over everything else.
    int depthlessMirroredObjectCount() const { return int(_overlayMirrors.size()); }
    QQuick3DObject *quick3dObjectFor(const SceneNode &node) const;
    qint64 framesDrawn() const { return _framesDrawn; }

    // Publishes a record of the texture layer to the diagnostics listeners (delivered on the next turn).
    void reportGlDiagnostic(const GlDiagnosticRecord &record);

signals:
    void glDiagnostic(const kestrix::GlDiagnosticRecord &record);
    void frameDrawn();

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
