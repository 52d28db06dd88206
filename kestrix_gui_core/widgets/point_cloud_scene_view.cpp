/*
 * Keeps a point-cloud renderer inside a QML viewport in step with the inputs set on it. Setters
 * store a value and call _onInputsChanged(), which requests a build and, one event-loop turn
 * later, compares the inputs with those last loaded to choose between a content reload, an overlay
 * update and nothing. build() creates, hides or resizes the renderer; the first reload waits for
 * _onSetupComplete(). Nothing is built before initState() or after dispose(), and the deferred
 * steps rely on flags so that a burst of changes costs one pass.
 */
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/orbit_controls.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/points.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QJSValue>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

struct LegendEntry {
    QString label;
    QColor color;
};

const QColor kBaseDot(0x7D, 0xD3, 0xFC);
const QColor kArmDot(0x37, 0x41, 0x51);
const QColor kClusterDot(0xF5, 0x9E, 0x0B);
const QColor kModelDot(0x34, 0xD3, 0x99);

// What QML hands over for a `var`: a script value becomes the lists and maps it holds.
QVariant plainVariant(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>()) {
        return value.value<QJSValue>().toVariant();
    }
    return value;
}

} // namespace

PointCloudSceneViewState::PointCloudSceneViewState(QObject *parent)
    : PointCloudSceneViewState([](QString path) { return PlyPointCloudLoader::fromFile(std::move(path)); }, parent)
{
}

PointCloudSceneViewState::PointCloudSceneViewState(CloudReader reader, QObject *parent)
    : QObject(parent), _reader(std::move(reader))
{
}

PointCloudSceneViewState::~PointCloudSceneViewState()
{
    dispose();
}

void PointCloudSceneViewState::componentComplete()
{
    initState();
}

void PointCloudSceneViewState::initState()
{
    if (_initialized || _disposed) {
        return;
    }
    // Set before _requestBuild(), which ignores requests until then.
    _initialized = true;
    // A container given earlier wins over the surrounding scope's; with neither, it stays null.
    if (!_container && ProviderScope::current()) {
        _container = &ProviderScope::current()->container();
    }
    _followArmState();
    _requestBuild();
}

void PointCloudSceneViewState::dispose()
{
    if (_disposed) {
        return;
    }
    // Set first, so a build already queued finds it and returns.
    _disposed = true;
    _subscriptions.clear();
    if (_viewport) {
        disconnect(_viewport, nullptr, this, nullptr);
    }
    // The controls and dynamic objects go while the renderer still exists; only then is it
    // disposed, and deleteLater() keeps it valid for calls still on the stack.
    if (_renderer) {
        _renderer->setOrbitControls(nullptr);
    }
    _disposeDynamicObjects();
    if (_renderer) {
        disconnect(_renderer, nullptr, this, nullptr);
        _renderer->dispose();
        _renderer->deleteLater();
        _renderer = nullptr;
    }
}

// Inputs ------------------------------------------------------------------------------------------------------

void PointCloudSceneViewState::setScenePath(const QString &path)
{
    if (path != _scenePath) {
        _scenePath = path;
        _onInputsChanged();
    }
}

QVariant PointCloudSceneViewState::sceneVersionKey() const
{
    return _sceneVersionKey ? QVariant(*_sceneVersionKey) : QVariant();
}

void PointCloudSceneViewState::setSceneVersionKey(const QVariant &key)
{
    std::optional<QString> value;
    if (key.isValid() && !key.isNull()) {
        // Keys are compared as text, so the number 3 and the string "3" are the same version.
        value = key.toString();
    }
    if (value != _sceneVersionKey) {
        _sceneVersionKey = value;
        _onInputsChanged();
    }
}

void PointCloudSceneViewState::setHighlightedClusterPath(const QString &path)
{
    if (path != _clusterPath) {
        _clusterPath = path;
        _onInputsChanged();
    }
}

void PointCloudSceneViewState::setFittedModelPath(const QString &path)
{
    if (path != _modelPath) {
        _modelPath = path;
        _onInputsChanged();
    }
}

QVariant PointCloudSceneViewState::fittedPoseMatrix() const
{
    if (!_fittedPoseMatrix) {
        return {};
    }
    QVariantList rows;
    for (const QList<double> &row : *_fittedPoseMatrix) {
        QVariantList cells;
        for (double cell : row) {
            cells.append(cell);
        }
        rows.append(QVariant(cells));
    }
    return rows;
}

void PointCloudSceneViewState::setFittedPoseMatrix(const QVariant &given)
{
    // Unwrapped before the checks: a script null or undefined arrives inside a valid QVariant,
    // which would otherwise not count as unset.
    const QVariant matrix = plainVariant(given);
    if (!matrix.isValid() || matrix.isNull()) {
        setFittedPoseMatrixRows(std::nullopt);
        return;
    }
    setFittedPoseMatrixRows(poseMatrixRowsFromVariant(matrix));
}

// The pose is no part of _currentInputs(), so changing it alone leads at most to an overlay
// update, not to a cloud reload.
void PointCloudSceneViewState::setFittedPoseMatrixRows(std::optional<PoseMatrixRows> matrix)
{
    if (matrix != _fittedPoseMatrix) {
        _fittedPoseMatrix = std::move(matrix);
        _onInputsChanged();
    }
}

QVariantList PointCloudSceneViewState::overlayFramesVariant() const
{
    return sceneFrameOverlaysToVariant(_overlayFrames);
}

void PointCloudSceneViewState::setOverlayFramesVariant(const QVariantList &frames)
{
    QList<SceneFrameOverlay> overlays;
    for (const QVariant &frame : frames) {
        overlays.append(SceneFrameOverlay::fromVariantMap(plainVariant(frame).toMap()));
    }
    setOverlayFrames(overlays);
}

void PointCloudSceneViewState::setOverlayFrames(const QList<SceneFrameOverlay> &frames)
{
    if (frames != _overlayFrames) {
        _overlayFrames = frames;
        _onInputsChanged();
    }
}

void PointCloudSceneViewState::setShowArmModel(bool on)
{
    if (on != _showArmModel) {
        _showArmModel = on;
        _onInputsChanged();
    }
}

void PointCloudSceneViewState::setViewport(QQuickItem *viewport)
{
    if (viewport == _viewport) {
        return;
    }
    // Without this, the former item's size changes would keep requesting builds.
    if (_viewport) {
        disconnect(_viewport, nullptr, this, nullptr);
    }
    _viewport = viewport;
    if (viewport) {
        connect(viewport, &QQuickItem::widthChanged, this, &PointCloudSceneViewState::_requestBuild);
        connect(viewport, &QQuickItem::heightChanged, this, &PointCloudSceneViewState::_requestBuild);
    }
    emit viewportChanged();
    _requestBuild();
}

// Holds the inputs whose change calls for a reload. Blank paths count as unset and surrounding
// spaces are dropped, so " a.ply" equals "a.ply".
PointCloudContentInputs PointCloudSceneViewState::_currentInputs() const
{
    return {_normalizePath(_scenePath), _sceneVersionKey, _normalizePath(_clusterPath), _normalizePath(_modelPath)};
}

void PointCloudSceneViewState::_onInputsChanged()
{
    emit inputsChanged();
    _requestBuild();
    // Before initState() a setter only stores and signals; the first build reads the stored
    // values.
    if (!_initialized || _inputChangeScheduled) {
        return;
    }
    // Several inputs usually change together: they are compared once, after the current frame.
    _inputChangeScheduled = true;
    _afterFrame([this] {
        // Cleared first, so the early returns below don't block later changes.
        _inputChangeScheduled = false;
        // Until the renderer's set-up reloads, there is nothing to compare with: that reload takes these inputs.
        if (!_renderer || !_lastReloadInputs) {
            return;
        }
        // With the same paths and version the clouds stay, and the overlays are redrawn only if
        // their key differs from the one drawn.
        if (_lastReloadInputs && *_lastReloadInputs == _currentInputs()) {
            if (_overlayFramesKey(_effectiveOverlayFrames()) != _drawnOverlayKey) {
                _updateOverlayFrames();
            }
            return;
        }
        _startContentReload();
    });
}

void PointCloudSceneViewState::_afterFrame(std::function<void()> step)
{
    // Bound to this, the timer never fires on a destroyed state, and the mounted test runs when
    // the step is due rather than when it is queued.
    QTimer::singleShot(0, this, [this, step = std::move(step)] {
        if (_isMounted()) {
            step();
        }
    });
}

std::optional<QString> PointCloudSceneViewState::_normalizePath(const QString &path)
{
    const QString trimmed = path.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Layout ------------------------------------------------------------------------------------------------------

SceneView *PointCloudSceneViewState::renderer() const
{
    return _renderer;
}

bool PointCloudSceneViewState::_rendererReadyForRender() const
{
    return _renderer && _renderer->hasGlRenderer() && _renderer->textureId() && _renderer->isSetupFinished();
}

void PointCloudSceneViewState::_requestBuild()
{
    if (_buildRequested || _disposed || !_initialized) {
        return;
    }
    _buildRequested = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before build(), so a change signalled while building queues another pass instead
        // of being swallowed.
        _buildRequested = false;
        build();
    });
}

void PointCloudSceneViewState::build()
{
    if (_disposed || !_initialized) {
        return;
    }
    _buildArmModel();
    if (!_normalizePath(_scenePath) || !_viewport) {
        // Without a path or viewport the renderer is hidden rather than disposed, so a path set
        // later reuses it.
        if (_renderer) {
            _renderer->setVisible(false);
        }
        _emitViewChanged();
        return;
    }
    _layoutSize = QSizeF(std::max(_viewport->width(), kMinimumSide), std::max(_viewport->height(), kMinimumSide));
    // While set-up is running neither branch applies: a size changed meanwhile is picked up by the
    // build that _onSetupComplete() requests.
    if (!_renderer) {
        _createRenderer(_layoutSize);
    } else if (_rendererReadyForRender()) {
        _scheduleRendererResize(_layoutSize);
    }
    // Creation may have failed and left no renderer; the placeholder then shows the error.
    if (_renderer) {
        _renderer->setVisible(!_errorText);
    }
    _emitViewChanged();
}

void PointCloudSceneViewState::_emitViewChanged()
{
    emit viewChanged();
}

// The first match wins: no path, then an error, then set-up in progress. Empty text means the view
// itself can be seen.
QString PointCloudSceneViewState::placeholderText() const
{
    if (!_normalizePath(_scenePath)) {
        return kEmptyText;
    }
    if (_errorText) {
        return *_errorText;
    }
    if (!_renderer || !_renderer->isSetupFinished()) {
        return kInitialisingText;
    }
    return {};
}

bool PointCloudSceneViewState::placeholderIsError() const
{
    return _normalizePath(_scenePath) && _errorText.has_value();
}

void PointCloudSceneViewState::_createRenderer(const QSizeF &size)
{
    // Leftovers of an earlier renderer are dropped: a stale _appliedSize would make the new one
    // skip a needed resize.
    _errorText.reset();
    _resizeScheduled = false;
    _pendingResize.reset();
    _appliedSize.reset();
    _creationSize = size;

    SceneView *renderer = nullptr;
    try {
        renderer = SceneView::create();
    } catch (const SceneViewUnavailableException &error) {
        // Shown in the placeholder; the next build tries again.
        _errorText = error.message();
        return;
    }
    // Everything is in place before the view enters the window, which is what starts its set-up.
    // Frames and ghost grippers show through the clouds and the arm.
    renderer->setDepthlessLayerEnabled(true);
    renderer->setRenderSize(size);
    renderer->setSize(size);
    // The renderer starts its set-up a turn later and may outlive this state by a turn: it calls back only
    // while the state exists.
    QPointer<PointCloudSceneViewState> self(this);
    renderer->setSetupCallbacks([self](SceneView *view) { return self ? self->_setupScene(view) : _skipSetup(); },
                                [self](SceneView *view) {
                                    if (self) {
                                        self->_onSetupComplete(view);
                                    }
                                });
    auto scene = std::make_unique<Scene>(QStringLiteral("point_cloud_scene"));
    scene->setBackground(QColor(0x02, 0x06, 0x17));
    renderer->setScene(std::move(scene));
    // The aspect of 1 lasts until the first resize sets it from the layout size.
    auto camera = std::make_unique<PerspectiveCamera>(50.0, 1.0, 0.01, 1000.0);
    camera->setPosition(QVector3D(0.55f, 0.42f, -0.55f));
    camera->lookAt(QVector3D(0, 0, 0));
    camera->updateMatrixWorld();
    camera->updateProjectionMatrix();
    renderer->setCamera(std::move(camera));
    _renderer = renderer;
    ++_renderersCreated;
    // The set-up ends after a frame was drawn; the placeholder waits for it.
    connect(renderer, &SceneView::frameDrawn, this, [this, renderer] {
        // Frames before the end of set-up are ignored; the first one after it disconnects the
        // handler and requests the build that takes the placeholder away.
        if (renderer == _renderer && renderer->isSetupFinished()) {
            disconnect(renderer, &SceneView::frameDrawn, this, nullptr);
            _requestBuild();
        }
    });
    // The viewport becomes both owner and visual parent, so destroying it deletes the renderer
    // too.
    renderer->setParent(_viewport);
    renderer->setParentItem(_viewport);
}

void PointCloudSceneViewState::_onSetupComplete(SceneView *renderer)
{
    // A callback from a renderer that has since been replaced, or after disposal, is ignored.
    if (!_isMounted() || renderer != _renderer) {
        return;
    }
    // The creation size is applied first; the build requested next brings in any size the viewport
    // took during set-up.
    _scheduleRendererResize(_creationSize, true);
    _requestBuild();
    _startContentReload();
}

void PointCloudSceneViewState::_scheduleRendererResize(const QSizeF &size, bool force)
{
    if (!_rendererReadyForRender()) {
        return;
    }
    // Changes below one unit in both directions are skipped: with 640 by 480 applied, 640.6 by
    // 480.4 is dropped and 641 by 480 goes through.
    if (!force && _appliedSize && std::abs(_appliedSize->width() - size.width()) < 1 &&
        std::abs(_appliedSize->height() - size.height()) < 1) {
        return;
    }
    // The newest size wins: a layout that changes again before the frame ends is not lost.
    _pendingResize = size;
    if (_resizeScheduled) {
        return;
    }
    _resizeScheduled = true;
    _afterFrame([this] {
        _resizeScheduled = false;
        // Readiness is tested again because the renderer may have gone since the step was queued.
        if (!_rendererReadyForRender() || !_pendingResize) {
            return;
        }
        const QSizeF applied = *_pendingResize;
        _pendingResize.reset();
        if (PerspectiveCamera *camera = _renderer->camera()) {
            // 800 by 400 gives an aspect of 2. The projection must be recomputed after it, or the
            // picture would be stretched.
            camera->setAspect(applied.width() / applied.height());
            camera->updateProjectionMatrix();
        }
        _renderer->setSize(applied);
        _renderer->setRenderSize(applied);
        _appliedSize = applied;
    });
}

// Legend ------------------------------------------------------------------------------------------------------

QVariantList PointCloudSceneViewState::legendEntries() const
{
    // The base cloud is always listed; the other rows follow the inputs, not what has finished
    // loading.
    QList<LegendEntry> entries{{QStringLiteral("Base 点云"), kBaseDot}};
    if (_showArmModel) {
        entries.append({QStringLiteral("机械臂模型"), kArmDot});
    }
    if (_normalizePath(_clusterPath)) {
        entries.append({QStringLiteral("选中聚类"), kClusterDot});
    }
    if (_normalizePath(_modelPath)) {
        entries.append({QStringLiteral("工件模型"), kModelDot});
    }
    for (const SceneFrameOverlay &frame : _effectiveOverlayFrames()) {
        // Frames whose matrix fails the check get no row.
        if (_isValidPoseMatrix(frame.matrix)) {
            entries.append({frame.label, frame.color});
        }
    }
    QVariantList list;
    for (const LegendEntry &entry : entries) {
        list.append(QVariantMap{{QStringLiteral("label"), entry.label}, {QStringLiteral("color"), entry.color}});
    }
    return list;
}

void PointCloudSceneViewState::toggleLegend()
{
    // Only the view is told; no build or reload is needed.
    _legendExpanded = !_legendExpanded;
    _emitViewChanged();
}

} // namespace kestrix
