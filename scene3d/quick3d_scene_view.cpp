/*
 * Keeps a Quick 3D picture in step with a scene graph. A timer tick updates the orbit controls,
 * runs the frame callbacks and calls syncScene; graph changes and input start the timer through
 * requestTick, and a tick that wrote nothing with no orbit motion pending stops it. Entering a
 * window creates the 3D view and starts the set-up, so the set-up callbacks and the depthless
 * layer must be set before that. Frame swaps come back queued and drive the frame count and the
 * first-frame report. Disposal and destruction hand the 3D views to _retire, which deletes them
 * later.
 */
#include "scene3d/quick3d_scene_view.h"

#include "kestrix_gui_core/scene/ambient_light.h"
#include "kestrix_gui_core/scene/directional_light.h"
#include "kestrix_gui_core/scene/hemisphere_light.h"
#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/line_ribbon.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/orbit_controls.h"
#include "kestrix_gui_core/scene/transform_gizmo.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/points.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/utils/freed_heap_release.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "scene3d/scene_geometry.h"
#include "scene3d/scene_mirror.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuick3DObject>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QWheelEvent>

#include <atomic>

namespace kestrix {

namespace {

// The two aliases are the only way the C++ side reaches the root node and the environment:
// _ensureView3D reads them by name, so renaming one leaves a null pointer there and syncing stops
// or the background stays black.
const QByteArray kView3DSource = R"(
import QtQuick
import QtQuick3D
View3D {
    property alias sceneRoot: root
    property alias sceneEnvironment: env
    environment: SceneEnvironment {
        id: env
        backgroundMode: SceneEnvironment.Color
        clearColor: "black"
        antialiasingMode: SceneEnvironment.NoAA
        tonemapMode: SceneEnvironment.TonemapModeNone
    }
    Node { id: root }
})";
// The depthless layer: nothing but its own objects, over the main view.
const QByteArray kOverlayView3DSource = R"(
import QtQuick
import QtQuick3D
View3D {
    property alias sceneRoot: root
    environment: SceneEnvironment {
        backgroundMode: SceneEnvironment.Transparent
        antialiasingMode: SceneEnvironment.NoAA
        tonemapMode: SceneEnvironment.TonemapModeNone
    }
    Node { id: root }
})";
const QByteArray kCameraSource = "import QtQuick3D\nPerspectiveCamera {}\n";

// Shared by all views of the process, so each view that draws gets its own id. It is a plain
// counter, not a handle of the graphics API.
std::atomic<qint64> gNextTextureId{1};

} // namespace

Quick3DSceneView::Quick3DSceneView(QQuickItem *parent) : SceneView(parent)
{
    // The item paints nothing itself; the View3D children created later do the drawing.
    setFlag(ItemHasContents, false);
    _tickTimer.setInterval(kFrameIntervalMs);
    _tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&_tickTimer, &QTimer::timeout, this, &Quick3DSceneView::_tick);
}

Quick3DSceneView::~Quick3DSceneView()
{
    // The listeners capture this, and the scene and camera are members destroyed after this body,
    // so they are silenced before anything else is torn down.
    for (SceneNode *root : {static_cast<SceneNode *>(_scene.get()), static_cast<SceneNode *>(_camera.get())}) {
        if (root) {
            root->setTreeChangeListener({});
        }
    }
    _frameCallbacks.clear();
    _mirrors.clear();
    _overlayMirrors.clear();
    _retireView3D();
}

void Quick3DSceneView::setScene(std::unique_ptr<Scene> scene)
{
    // The mirrors are keyed by the ids of the old scene's nodes, so they go before the scene does;
    // the next sync starts from empty maps and builds the new scene's objects. A null scene is
    // accepted and leaves only the background and camera to sync.
    _releaseMirrors();
    _scene = std::move(scene);
    _listenToGraph();
    requestTick();
}

void Quick3DSceneView::setCamera(std::unique_ptr<PerspectiveCamera> camera)
{
    // No mirror has to be released here: the Quick 3D camera objects stay, and the next sync
    // compares their last written values with the new camera's.
    _camera = std::move(camera);
    _listenToGraph();
    requestTick();
}

void Quick3DSceneView::_listenToGraph()
{
    // Whoever changes the graph (a page between frames, a frame callback, the orbit controls) wakes the ticks.
    for (SceneNode *root : {static_cast<SceneNode *>(_scene.get()), static_cast<SceneNode *>(_camera.get())}) {
        if (root) {
            root->setTreeChangeListener([this] { requestTick(); });
        }
    }
}

// Only stores the callbacks. _attachToWindow starts the set-up, once, so a view that is already in
// a window does not start it from here.
void Quick3DSceneView::setSetupCallbacks(SetupCallback setup, SetupCompleteCallback complete)
{
    _setup = std::move(setup);
    _setupComplete = std::move(complete);
}

void Quick3DSceneView::setRenderSize(const QSizeF &size)
{
    const bool changed = size != _renderSize;
    _renderSize = size;
    _applyViewSize();
    requestTick();
    // Before the first drawn frame there is no texture id, so a size set early is applied without
    // a report; the first-frame report carries the size instead.
    if (changed && _textureId) {
        reportGlDiagnostic({GlDiagnosticLevel::info,
                            QStringLiteral("resize_texture"),
                            QStringLiteral("原生 3D 纹理尺寸已更新"),
                            _textureId,
                            {{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}}});
    }
}

void Quick3DSceneView::setOrbitControls(std::unique_ptr<OrbitControls> controls)
{
    _orbitControls = std::move(controls);
    setAcceptedMouseButtons(_orbitControls ? Qt::LeftButton | Qt::MiddleButton | Qt::RightButton : Qt::NoButton);
    requestTick();
}

void Quick3DSceneView::setTransformGizmo(TransformGizmo *gizmo)
{
    _gizmo = gizmo;
    setAcceptHoverEvents(gizmo != nullptr);
    if (gizmo) {
        setAcceptedMouseButtons(acceptedMouseButtons() | Qt::LeftButton);
    }
}

QPointF Quick3DSceneView::_toNdc(const QPointF &point) const
{
    // Without an explicit render size the item's own size is the drawn area. In an area of 200 by
    // 100, the point (150, 25) becomes (0.5, 0.5) and the top left corner (-1, 1): y is flipped
    // because item coordinates grow downwards.
    const QSizeF area = _renderSize.isEmpty() ? size() : _renderSize;
    return {point.x() / area.width() * 2 - 1, 1 - point.y() / area.height() * 2};
}

// Offers a left press to the gizmo and tells by isDragging whether it took it. The hover at the
// same point comes first, so the gizmo has seen this position even if no hover event preceded the
// press.
bool Quick3DSceneView::_gizmoTakesPress(QMouseEvent *event)
{
    if (!_gizmo || event->button() != Qt::LeftButton || !_gizmo->isVisible() || !_gizmo->isEnabled()) {
        return false;
    }
    const QPointF ndc = _toNdc(event->position());
    _gizmo->pointerHover(ndc);
    _gizmo->pointerDown(ndc, 0);
    return _gizmo->isDragging();
}

void Quick3DSceneView::hoverMoveEvent(QHoverEvent *event)
{
    if (_gizmo && _gizmo->isVisible() && !_gizmo->isDragging()) {
        _gizmo->pointerHover(_toNdc(event->position()));
        requestTick();
    }
    // Ignored even when the gizmo used it, so that items below this one can still get the hover.
    event->ignore();
}

void Quick3DSceneView::mousePressEvent(QMouseEvent *event)
{
    // The gizmo goes first: a press on a handle must not also orbit the camera. Once it drags, the
    // move and release handlers keep feeding it alone until the drag ends.
    if (_gizmoTakesPress(event)) {
        event->accept();
        requestTick();
        return;
    }
    if (!_orbitControls) {
        // An ignored press goes on to the item below, and this item then gets no moves or release
        // for it.
        event->ignore();
        return;
    }
    const OrbitControls::Button button = event->button() == Qt::MiddleButton  ? OrbitControls::Button::middle
                                         : event->button() == Qt::RightButton ? OrbitControls::Button::secondary
                                                                              : OrbitControls::Button::primary;
    // The size is refreshed at the start of each drag, so the controls work with the current item
    // size even after a resize.
    _orbitControls->setViewportSize(size());
    _orbitControls->pointerDown(button, event->position());
    event->accept();
    requestTick();
}

void Quick3DSceneView::mouseMoveEvent(QMouseEvent *event)
{
    if (_gizmo && _gizmo->isDragging()) {
        _gizmo->pointerMove(_toNdc(event->position()));
        requestTick();
        return;
    }
    if (_orbitControls) {
        _orbitControls->pointerMove(event->position());
        requestTick();
    }
}

void Quick3DSceneView::mouseReleaseEvent(QMouseEvent *event)
{
    if (_gizmo && _gizmo->isDragging()) {
        // Releasing another button during a gizmo drag does not end the drag, and the orbit
        // controls do not hear of it either.
        if (event->button() == Qt::LeftButton) {
            _gizmo->pointerUp(0);
            requestTick();
        }
        return;
    }
    if (_orbitControls) {
        _orbitControls->pointerUp();
        requestTick();
    }
}

void Quick3DSceneView::wheelEvent(QWheelEvent *event)
{
    if (!_orbitControls) {
        event->ignore();
        return;
    }
    // The sign is turned round: a wheel step away from the user, usually +120 in Qt, reaches the
    // controls as -120.
    _orbitControls->wheel(-event->angleDelta().y());
    event->accept();
    requestTick();
}

void Quick3DSceneView::addFrameCallback(std::function<void()> callback)
{
    _frameCallbacks.push_back(std::move(callback));
    requestTick();
}

void Quick3DSceneView::removeFrameCallbacks()
{
    _frameCallbacks.clear();
}

void Quick3DSceneView::requestTick()
{
    // A running timer is left alone because start() would restart its interval, and a steady
    // stream of changes could then postpone the tick again and again. Without a window nothing
    // starts; _attachToWindow asks again.
    if (_window && _animating && !_disposed && !_tickTimer.isActive()) {
        _tickTimer.start();
    }
}

void Quick3DSceneView::stopAnimation()
{
    // requestTick and _tick both test this flag, so later graph changes or input do not bring the
    // timer back.
    _animating = false;
    _tickTimer.stop();
}

void Quick3DSceneView::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the teardown, so that requestTick, syncScene, _ensureView3D and the queued frame
    // handler all turn into no-ops from here on. A second call returns above, so the texture's
    // release is reported once.
    _disposed = true;
    stopAnimation();
    removeFrameCallbacks();
    if (_textureId) {
        reportGlDiagnostic({GlDiagnosticLevel::info,
                            QStringLiteral("delete_texture"),
                            QStringLiteral("原生 3D 纹理已释放"),
                            _textureId,
                            {}});
    }
    _mirrors.clear();
    _overlayMirrors.clear();
    _retireView3D();
}

void Quick3DSceneView::_retireView3D()
{
    QQuickItem *overlay = _overlayView3d;
    // Each member is cleared before its view is retired, so no other method can reach a view that
    // is on its way out.
    _overlayView3d = nullptr;
    _retire(overlay, _window);
    QQuickItem *view = _view3d;
    _view3d = nullptr;
    _retire(view, _window);
}

void Quick3DSceneView::_retire(QQuickItem *view, QQuickWindow *window)
{
    if (!view) {
        return;
    }
    // The render thread may still be preparing the old 3D view: it leaves the scene now and is
    // deleted (with every mirrored object, its children) only after the window drew a frame
    // without it. Deleting it at once crashes Qt Quick 3D's threaded renderer.
    view->setVisible(false);
    // Both parents are cut: the item parent takes it out of the scene, and the QObject parent
    // would otherwise delete it together with this object, too early.
    view->setParentItem(nullptr);
    view->setParent(nullptr);
    if (!window) {
        view->deleteLater();
        return;
    }
    // Shared so that the handler can cut its own connection after the first swap. The view is the
    // context object, so the connection outlives this item and survives the disconnect in
    // _attachToWindow.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        window, &QQuickWindow::frameSwapped, view,
        [view, connection] {
            QObject::disconnect(*connection);
            view->deleteLater();
        },
        Qt::QueuedConnection);
    // If the window goes away before another frame, this deletes the view instead; the update()
    // below asks for that frame even when the window is otherwise idle.
    connect(window, &QObject::destroyed, view, &QObject::deleteLater);
    window->update();
}

// A node mirrored in both layers yields its main-layer object; a node in neither yields null.
QQuick3DObject *Quick3DSceneView::quick3dObjectFor(const SceneNode &node) const
{
    if (const auto found = _mirrors.find(node.id()); found != _mirrors.end()) {
        return found->second->object.data();
    }
    const auto found = _overlayMirrors.find(node.id());
    return found == _overlayMirrors.end() ? nullptr : found->second->object.data();
}

void Quick3DSceneView::reportGlDiagnostic(const GlDiagnosticRecord &record)
{
    // Queued, so listeners run in a later turn of this object's thread and never inside the code
    // that reports. The record is copied into the call, which is dropped if the view is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [this, record] { emit glDiagnostic(record); }, Qt::QueuedConnection);
}

void Quick3DSceneView::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) {
        _attachToWindow(value.window);
    }
}

void Quick3DSceneView::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    _applyViewSize();
    // Line ribbons keep their pixel width against the view's height.
    requestTick();
}

void Quick3DSceneView::_attachToWindow(QQuickWindow *window)
{
    // Cuts every connection from the old window to this item, so a view moved between windows does
    // not count frames of both.
    if (_window) {
        disconnect(_window, nullptr, this, nullptr);
    }
    _window = window;
    if (!window || _disposed) {
        return;
    }
    // With the threaded render loop this signal comes from the render thread; queueing brings the
    // handler to this item's thread, where the Qt Quick objects may be touched.
    connect(window, &QQuickWindow::frameSwapped, this, &Quick3DSceneView::_onFrameSwapped, Qt::QueuedConnection);
    connect(window, &QQuickWindow::sceneGraphError, this,
            [this](QQuickWindow::SceneGraphError, const QString &message) {
                reportGlDiagnostic({GlDiagnosticLevel::error,
                                    QStringLiteral("create_texture"),
                                    QStringLiteral("原生 3D 纹理创建失败"),
                                    std::nullopt,
                                    {{QStringLiteral("width"), _renderSize.width()},
                                     {QStringLiteral("height"), _renderSize.height()},
                                     {QStringLiteral("error"), message}}});
            });
    _ensureView3D();
    // Moving to another window comes through here again, but the flag keeps the set-up to one run.
    // If the 3D view could not be created, the set-up is left for a later attach.
    if (_view3d && _setup && !_setupStarted) {
        _setupStarted = true;
        // The set-up starts after the current turn so that whoever created the view finishes first.
        QTimer::singleShot(0, this, [this] { startGuarded(_runSetup()); });
    }
    requestTick();
}

QObject *Quick3DSceneView::_createFromQml(const QByteArray &source)
{
    // A view created from C++ has no engine of its own, so the nearest ancestor item with one
    // lends it. If none has one the result is null, with no diagnostic; a component that fails to
    // create does report.
    QQmlEngine *engine = qmlEngine(this);
    for (QQuickItem *up = parentItem(); !engine && up; up = up->parentItem()) {
        engine = qmlEngine(up);
    }
    if (!engine) {
        return nullptr;
    }
    QQmlComponent *component = _components.value(source);
    if (!component) {
        component = new QQmlComponent(engine, this);
        component->setData(source, QUrl(QStringLiteral("qrc:/kestrix/scene_view.qml")));
        _components.insert(source, component);
    }
    QObject *object = component->create(engine->rootContext());
    if (!object) {
        reportGlDiagnostic({GlDiagnosticLevel::error,
                            QStringLiteral("create_texture"),
                            QStringLiteral("原生 3D 纹理创建失败"),
                            std::nullopt,
                            {{QStringLiteral("width"), _renderSize.width()},
                             {QStringLiteral("height"), _renderSize.height()},
                             {QStringLiteral("error"), component->errorString()}}});
    }
    return object;
}

void Quick3DSceneView::_ensureView3D()
{
    if (_view3d || _disposed) {
        return;
    }
    QObject *created = _createFromQml(kView3DSource);
    auto *view = qobject_cast<QQuickItem *>(created);
    if (!view) {
        // Covers both a failed creation, where deleting null does nothing, and a root object that
        // is not an item.
        delete created;
        return;
    }
    view->setParent(this);
    view->setParentItem(this);
    _view3d = view;
    _sceneRoot = view->property("sceneRoot").value<QQuick3DObject *>();
    _environment = view->property("sceneEnvironment").value<QObject *>();
    // A new view starts with the colour from its QML text, so the remembered value is forgotten
    // and the next sync writes the scene's background.
    _writtenClearColor.reset();
    // Read only while the views are created; switching the layer on later adds no overlay to an
    // existing view. If the overlay fails, the main view still works alone.
    if (_depthlessLayer) {
        QObject *overlayCreated = _createFromQml(kOverlayView3DSource);
        auto *overlay = qobject_cast<QQuickItem *>(overlayCreated);
        if (overlay) {
            overlay->setParent(this);
            overlay->setParentItem(this);
            overlay->setZ(1);
            _overlayView3d = overlay;
            _overlayRoot = overlay->property("sceneRoot").value<QQuick3DObject *>();
            _writtenOverlayCamera.reset();
        } else {
            delete overlayCreated;
        }
    }
    _applyViewSize();
}

void Quick3DSceneView::_applyViewSize()
{
    if (!_view3d) {
        return;
    }
    // isEmpty() is also true when just one side is zero or less, so such a render size falls back
    // to the item's size. Both layers get the same size or their pictures would not line up.
    const QSizeF size = _renderSize.isEmpty() ? QSizeF(width(), height()) : _renderSize;
    _view3d->setSize(size);
    if (_overlayView3d) {
        _overlayView3d->setSize(size);
    }
}

QCoro::Task<void> Quick3DSceneView::_runSetup()
{
    // The view may be destroyed while the set-up is suspended or inside the completion callback,
    // so members are touched only after this guard has been checked.
    QPointer<Quick3DSceneView> self(this);
    if (_setup) {
        // The local copy keeps the callable and its captures alive across the suspension, even if
        // setSetupCallbacks replaces the member meanwhile.
        SetupCallback setup = _setup;
        QCoro::Task<void> running = setup(this);
        co_await std::move(running);
    }
    if (!self || self->_disposed) {
        co_return;
    }
    _setupFinished = true;
    if (_setupComplete) {
        SetupCompleteCallback complete = _setupComplete;
        complete(this);
    }
    if (self) {
        requestTick();
    }
}

void Quick3DSceneView::_tick()
{
    if (_disposed || !_window || !_animating) {
        _tickTimer.stop();
        return;
    }
    QPointer<Quick3DSceneView> self(this);
    bool settling = false;
    if (_orbitControls && _orbitControls->hasPendingMotion()) {
        _orbitControls->update();
        // Asked again after the update: motion still pending keeps the timer running even if this
        // tick wrote nothing.
        settling = _orbitControls->hasPendingMotion();
    }
    // A callback may add or remove callbacks (the set-up does); run over a copy.
    const std::vector<std::function<void()>> callbacks = _frameCallbacks;
    for (const auto &callback : callbacks) {
        runGuarded(callback);
        // A callback may delete or dispose the view. The guard is tested first because _disposed
        // is itself a member.
        if (!self || _disposed) {
            return;
        }
    }
    const bool changed = syncScene();
    if (changed) {
        _window->update();
    }
    // A tick that changed nothing has nothing to follow up: the view sleeps until the next change.
    if (!changed && !settling) {
        _tickTimer.stop();
    }
}

void Quick3DSceneView::_onFrameSwapped()
{
    if (_disposed || !_view3d) {
        return;
    }
    ++_framesDrawn;
    _releaseHeapAfterNewObjects();
    // The first swap after the 3D view exists stands for the renderer being ready; only then does
    // the view get its id and report it, once.
    if (!_glRendererReady) {
        _glRendererReady = true;
        _textureId = gNextTextureId++;
        reportGlDiagnostic({GlDiagnosticLevel::info,
                            QStringLiteral("create_texture"),
                            QStringLiteral("原生 3D 纹理已创建"),
                            _textureId,
                            {{QStringLiteral("width"), _view3d->width()},
                             {QStringLiteral("height"), _view3d->height()},
                             {QStringLiteral("texture_mode"), QStringLiteral("offscreen")}}});
    }
    emit frameDrawn();
}

// A frame that drew objects for the first time compiled their shaders on the way; the shader compiler's
// scratch memory (megabytes for an arm model) is free once the frame is out.
void Quick3DSceneView::_releaseHeapAfterNewObjects()
{
    const int objects = mirroredObjectCount();
    // Going from 12 to 15 objects asks for a release. Falling to 10 only lowers the mark, so a
    // later rise to 11 asks again.
    if (objects > _objectsDrawn) {
        FreedHeapRelease::requestForApplication();
    }
    _objectsDrawn = objects;
}

bool Quick3DSceneView::syncScene()
{
    if (!_sceneRoot || _disposed) {
        return false;
    }
    _syncWrote = false;
    _syncEnvironment();
    _syncCamera();
    // The pass number marks what is alive: a mirror whose seenInPass is not this number after the
    // walks belongs to a node that was not reached, and _dropStale removes it.
    ++_syncPass;
    if (_scene) {
        for (int i = 0; i < _scene->childCount(); ++i) {
            _syncNode(*_scene->childAt(i), _sceneRoot);
        }
    }
    if (_scene && _overlayRoot) {
        // Rebuilt on each sync and before the walk below, since materials and parents may have
        // changed since the last pass.
        _depthlessPaths.clear();
        _markDepthlessPaths(*_scene);
        for (int i = 0; i < _scene->childCount(); ++i) {
            _syncNode(*_scene->childAt(i), _overlayRoot, Layer::depthless);
        }
    }
    _dropStale(_mirrors, _syncPass, _syncWrote);
    _dropStale(_overlayMirrors, _syncPass, _syncWrote);
    // An empty layer is not drawn at all: a view without depthless objects costs one pass, as before.
    if (_overlayView3d && _overlayView3d->isVisible() == _overlayMirrors.empty()) {
        _overlayView3d->setVisible(!_overlayMirrors.empty());
        _syncWrote = true;
    }
    return _syncWrote;
}

void Quick3DSceneView::_dropStale(std::unordered_map<quint64, std::unique_ptr<SceneMirror>> &mirrors, quint64 pass,
                           bool &wrote)
{
    for (auto it = mirrors.begin(); it != mirrors.end();) {
        if (it->second->seenInPass != pass) {
            if (it->second->object) {
                // Taken out of the 3D scene at once but deleted from the event loop. The object
                // may already be gone, for instance with its view, hence the check. erase()
                // returns the next valid position, so the loop does not advance itself there.
                it->second->object->setParentItem(nullptr);
                it->second->object->deleteLater();
            }
            it = mirrors.erase(it);
            wrote = true;
        } else {
            ++it;
        }
    }
}

void Quick3DSceneView::_syncEnvironment()
{
    // An unset remembered colour equals no background, so the first sync with a scene always
    // writes.
    if (!_environment || !_scene || _writtenClearColor == _scene->background()) {
        return;
    }
    _environment->setProperty("clearColor", _scene->background());
    _writtenClearColor = _scene->background();
    _syncWrote = true;
}

void Quick3DSceneView::_releaseMirrors()
{
    // Both maps are walked by pointer so that clear() empties the members themselves.
    for (auto *mirrors : {&_mirrors, &_overlayMirrors}) {
        for (auto &[id, mirror] : *mirrors) {
            if (mirror->object) {
                mirror->object->setParentItem(nullptr);
                mirror->object->deleteLater();
            }
        }
        mirrors->clear();
    }
}

void Quick3DSceneView::_syncCamera()
{
    if (!_camera || !_view3d) {
        return;
    }
    _syncCameraObject(_view3d, _sceneRoot, _cameraObject, _writtenCamera);
    // Each 3D view needs a camera object of its own. Both are fed from the one _camera, with
    // separate remembered values, because either object can be created anew on its own.
    if (_overlayView3d) {
        _syncCameraObject(_overlayView3d, _overlayRoot, _overlayCameraObject, _writtenOverlayCamera);
    }
}

void Quick3DSceneView::_syncCameraObject(QQuickItem *view, QQuick3DObject *root, QPointer<QQuick3DObject> &object,
                                  std::optional<CameraValues> &written)
{
    // Created on first use, and again if the object died with its view. Resetting the remembered
    // values makes sure the new object is written even when the camera has not moved since.
    if (!object) {
        object = qobject_cast<QQuick3DObject *>(_createFromQml(kCameraSource));
        if (!object) {
            return;
        }
        object->setParent(view);
        object->setParentItem(root);
        QQmlProperty::write(view, QStringLiteral("camera"), QVariant::fromValue<QObject *>(object.data()));
        written.reset();
        _syncWrote = true;
    }
    // The camera stands in no tree: its own transform is its world transform.
    const CameraValues values{_camera->position(), _camera->quaternion(), float(_camera->fov()), float(_camera->near()),
                              float(_camera->far())};
    if (written == values) {
        return;
    }
    object->setProperty("position", values.position);
    object->setProperty("rotation", values.rotation);
    object->setProperty("fieldOfView", values.fieldOfView);
    object->setProperty("clipNear", values.clipNear);
    object->setProperty("clipFar", values.clipFar);
    written = values;
    _syncWrote = true;
}

} // namespace kestrix

// What SceneView::create finds when it loads this library.
extern "C" Q_DECL_EXPORT kestrix::SceneView *kestrixCreateQuick3DSceneView()
{
    return new kestrix::Quick3DSceneView();
}
