#pragma once

#include "kestrix_gui_core/diagnostics/gl_diagnostic_record.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QQuick3DObject;

namespace kestrix {

class OrbitControls;
class PerspectiveCamera;
class Scene;
class SceneNode;
class TransformGizmo;

// The 3D library could not be loaded: no view can be drawn.
class SceneViewUnavailableException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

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
//
// Qt Quick 3D (and the shader compiler it brings, several megabytes written at load) is loaded with the first
// view, not with the application: the view is drawn by the separate library KestrixScene3D, which `create`
// loads from beside this one.
class SceneView : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    using SetupCallback = std::function<QCoro::Task<void>(SceneView *)>;
    using SetupCompleteCallback = std::function<void(SceneView *)>;
    static constexpr int kFrameIntervalMs = 16;

    // A new view from the 3D library, loaded on first use; throws SceneViewUnavailableException (with the
    // loader's reason) when the library cannot be loaded.
    static SceneView *create();

    virtual void setScene(std::unique_ptr<Scene> scene) = 0;
    virtual Scene *scene() const = 0;
    virtual void setCamera(std::unique_ptr<PerspectiveCamera> camera) = 0;
    virtual PerspectiveCamera *camera() const = 0;

    // Given before the view reaches a window: objects without depth test are drawn over everything else.
    virtual void setDepthlessLayerEnabled(bool on) = 0;
    virtual bool isDepthlessLayerEnabled() const = 0;

    // Given before the view reaches a window; the set-up starts on the next turn after that.
    virtual void setSetupCallbacks(SetupCallback setup, SetupCompleteCallback complete) = 0;
    virtual bool isSetupFinished() const = 0;
    // The Quick 3D view exists and has drawn at least one frame.
    virtual bool hasGlRenderer() const = 0;
    // Serial number of the view's render target, given when its first frame was drawn.
    virtual std::optional<qint64> textureId() const = 0;

    // Size of the drawn 3D area in logical pixels (the item itself may be larger).
    virtual QSizeF renderSize() const = 0;
    virtual void setRenderSize(const QSizeF &size) = 0;

    // Pointer input over the view drives the controls; they are updated once per frame.
    virtual void setOrbitControls(std::unique_ptr<OrbitControls> controls) = 0;
    virtual OrbitControls *orbitControls() const = 0;
    // A gizmo of the scene that gets the pointer first: a press on one of its handles drags the handle, and
    // the orbit controls see nothing of that drag. The gizmo must stay in the view's scene.
    virtual void setTransformGizmo(TransformGizmo *gizmo) = 0;

    // Callbacks run on every tick, before the graph is mirrored; what they change is drawn in the same frame.
    virtual void addFrameCallback(std::function<void()> callback) = 0;
    virtual void removeFrameCallbacks() = 0;
    // Runs a tick soon: for what the frame callbacks read and the graph does not show (live state).
    virtual void requestTick() = 0;
    // A tick is scheduled: the view has not settled since the last change.
    virtual bool isTicking() const = 0;
    virtual void stopAnimation() = 0;
    virtual bool isAnimating() const = 0;
    // Stops frames and callbacks and releases every Quick 3D object; the view draws nothing more.
    virtual void dispose() = 0;
    virtual bool isDisposed() const = 0;

    // Brings the Quick 3D objects in step with the graph now (every tick does it); true when anything
    // was written, so that the next frame looks different.
    virtual bool syncScene() = 0;
    // Quick 3D objects that mirror graph nodes, in both layers.
    virtual int mirroredObjectCount() const = 0;
    // Only the objects that draw over everything else.
    virtual int depthlessMirroredObjectCount() const = 0;
    virtual QQuick3DObject *quick3dObjectFor(const SceneNode &node) const = 0;
    virtual qint64 framesDrawn() const = 0;

    // Publishes a record of the texture layer to the diagnostics listeners (delivered on the next turn).
    virtual void reportGlDiagnostic(const GlDiagnosticRecord &record) = 0;

signals:
    void glDiagnostic(const kestrix::GlDiagnosticRecord &record);
    void frameDrawn();

protected:
    explicit SceneView(QQuickItem *parent = nullptr) : QQuickItem(parent) {}
};

} // namespace kestrix
