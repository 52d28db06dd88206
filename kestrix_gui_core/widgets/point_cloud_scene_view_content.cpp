// The content half of PointCloudSceneViewState: the fixed scene, the clouds under their load generation, bounds,
// camera framing, orbit controls and the size of the points on screen.
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include "kestrix_gui_core/rendering/point_vertices.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/ambient_light.h"
#include "kestrix_gui_core/scene/directional_light.h"
#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/orbit_controls.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/points.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/services/grasp/ply_point_cloud_exception.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QFileInfo>
#include <QQuickWindow>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrix {

namespace {

// Extent used in place of a measured one when the clouds have no box or one without size, such as
// a single point.
constexpr double kFallbackExtent = 0.2;
constexpr double kGridHalfWidth = 0.6;
constexpr int kGridDivisions = 24;
constexpr double kAxesLength = 0.12;
// On-screen point sizes stay within what every GL driver draws.
constexpr double kMinPointPixels = 1.0;
constexpr double kMaxPointPixels = 64.0;

const QColor kGridCentreColour(0x1E, 0x29, 0x3B);
const QColor kGridColour(0x0F, 0x17, 0x2A);

// The point size in metres follows from the nominal size, as the styles give it.
double pointSizeFor(double nominalSize)
{
    // With the sizes used in this file, the cluster's 4.2 gives 0.0065 and the base's 2.3 and the
    // model's 3.6 both give 0.0045.
    return nominalSize >= 4 ? 0.0065 : 0.0045;
}

// Builds a two-point line whose colour is stored at each end. The material itself stays white so
// that it does not tint those vertex colours.
std::unique_ptr<Line> segment(const QVector3D &from, const QVector3D &to, const QColor &colour, const QString &name)
{
    auto geometry = std::make_shared<Geometry>(QList<QVector3D>{from, to});
    geometry->setColors({QVector3D(colour.redF(), colour.greenF(), colour.blueF()),
                         QVector3D(colour.redF(), colour.greenF(), colour.blueF())});
    auto material = Material::basic(QColor(Qt::white));
    material->vertexColors = true;
    return std::make_unique<Line>(std::move(geometry), std::move(material), name);
}

// 25 lines each way, 0.05 apart, in the display plane y = 0 (the base frame's XY plane).
void addGrid(Scene &scene)
{
    const float half = float(kGridHalfWidth);
    for (int i = 0; i <= kGridDivisions; ++i) {
        const float offset = float(-kGridHalfWidth + i * (2 * kGridHalfWidth / kGridDivisions));
        // The middle index is 12 of 0 to 24, where the offset is -0.6 + 12 * 0.05 = 0, so the
        // brighter pair of lines crosses at the origin. An odd number of divisions would leave no
        // line there.
        const QColor &colour = i == kGridDivisions / 2 ? kGridCentreColour : kGridColour;
        scene.add(segment({-half, 0, offset}, {half, 0, offset}, colour, QStringLiteral("grid")));
        scene.add(segment({offset, 0, -half}, {offset, 0, half}, colour, QStringLiteral("grid")));
    }
}

// These are the display axes, not those of the robot base. The green Y line runs along the base
// frame's Z, and the blue Z line points against the base frame's Y.
void addAxesMarker(Scene &scene)
{
    const float length = float(kAxesLength);
    scene.add(segment({0, 0, 0}, {length, 0, 0}, QColor(0xFF, 0, 0), QStringLiteral("axes_x")));
    scene.add(segment({0, 0, 0}, {0, length, 0}, QColor(0, 0xFF, 0), QStringLiteral("axes_y")));
    scene.add(segment({0, 0, 0}, {0, 0, length}, QColor(0, 0, 0xFF), QStringLiteral("axes_z")));
}

void addLights(Scene &scene)
{
    scene.add(std::make_unique<AmbientLight>(QColor(Qt::white), 1.35));
    auto key = std::make_unique<DirectionalLight>(QColor(Qt::white), 1.2);
    key->setPosition(QVector3D(1.5f, 2.2f, 1.5f));
    scene.add(std::move(key));
    auto fill = std::make_unique<DirectionalLight>(QColor(Qt::white), 0.6);
    fill->setPosition(QVector3D(-1.6f, 1.2f, -0.9f));
    scene.add(std::move(fill));
}

// A null cloud gives a default box, so _effectiveBounds can unite all three without asking which
// ones are loaded.
Box3 boxOf(const Points *cloud)
{
    return cloud ? cloud->geometry()->boundingBox() : Box3();
}

// The scene owns the cloud and the member only points to it, so both are let go together. The
// pointer is taken by reference so that the member itself becomes null, and a null one is skipped,
// which makes repeated disposal harmless.
void removeCloud(Points *&cloud)
{
    if (cloud) {
        cloud->removeFromParent();
        cloud = nullptr;
    }
}

} // namespace

// Maps a base point (x, y, z) to (x, z, -y): (1, 2, 3) becomes (1, 3, -2). It is a pure rotation
// about X, so lengths and handedness are kept. Clouds and overlay frames must both go through it
// to line up.
QMatrix4x4 PointCloudSceneViewState::_robotBaseToDisplayMatrix()
{
    return QMatrix4x4(1, 0, 0, 0,  //
                      0, 0, 1, 0,  //
                      0, -1, 0, 0, //
                      0, 0, 0, 1);
}

QCoro::Task<void> PointCloudSceneViewState::_setupScene(SceneView *renderer)
{
    Scene &scene = *renderer->scene();
    addLights(scene);
    addGrid(scene);
    addAxesMarker(scene);
    // No target is known yet; _showLoadedContent replaces these controls once there are clouds to
    // look at.
    _configureOrbitControls(renderer->camera());
    renderer->addFrameCallback([this] {
        _applyArmModelPose();
        _attenuatePointSizes();
    });
    // The view can be destroyed while this coroutine is suspended, so self is checked after the
    // wait before a member is touched again.
    QPointer<PointCloudSceneViewState> self(this);
    if (_showArmModel && _container) {
        const DeviceConfig config = _container->read(deviceConfigProvider);
        QCoro::Task<void> loadingArm =
            _loadOrReloadArmModel(gripperVisualSpecForDeviceConfig(config), resolveArmModelAssetPath(config), true);
        co_await std::move(loadingArm);
        if (!self) {
            co_return;
        }
    }
    QCoro::Task<void> reloading = _reloadPointCloudContent();
    co_await std::move(reloading);
}

// Finishes at once and leaves the scene alone, with the same task type as _setupScene so that
// either can be awaited.
QCoro::Task<void> PointCloudSceneViewState::_skipSetup()
{
    co_return;
}

// Nothing here waits for the reload. Calls may overlap, and the generation counter decides which
// of them may still change the scene.
void PointCloudSceneViewState::_startContentReload()
{
    startGuarded(_reloadPointCloudContent());
}

// Asked after each wait of a reload: the view must still be mounted, its renderer must exist, and
// no newer reload may have begun. Being a member, it can only be called once the view is known to
// be alive.
bool PointCloudSceneViewState::_isLoadStillCurrent(quint64 generation) const
{
    return _isMounted() && _renderer && _loadGeneration == generation;
}

QCoro::Task<void> PointCloudSceneViewState::_reloadPointCloudContent()
{
    if (!_renderer || !_isMounted()) {
        co_return;
    }
    // One copy of the inputs serves the whole reload, so a change made during a wait cannot mix
    // paths from two requests.
    const PointCloudContentInputs inputs = _currentInputs();
    // Raised before anything else so that an earlier load still waiting is retired, even when this
    // reload has nothing to read. If load 1 waits for its cluster while a second call raises the
    // counter to 2, load 1 wakes, finds 1 is not 2 and leaves.
    const quint64 generation = ++_loadGeneration;
    // The set-up's second reload at start-up asks for what the first one just showed: nothing to read again.
    if (_shownInputs && *_shownInputs == inputs && _baseCloud) {
        _lastReloadInputs = inputs;
        _showLoadedContent();
        emit contentReloaded();
        co_return;
    }
    // This also takes out a base or cluster cloud that a superseded load had already added before
    // its next wait.
    _disposeDynamicObjects();
    _lastReloadInputs = inputs;
    // The scene path decides alone: without it, cluster and model paths are ignored and the view
    // ends up empty, with neither a loading state nor an error.
    if (!inputs.scenePath) {
        _loading = false;
        _errorText.reset();
        build();
        emit contentReloaded();
        co_return;
    }
    _loading = true;
    _errorText.reset();
    build();

    QPointer<PointCloudSceneViewState> self(this);
    try {
        // Each cloud is added only while its reload is still the current one; a superseded one is dropped here.
        const CloudStyle baseStyle{QColor(0x7D, 0xD3, 0xFC), pointSizeFor(2.3), 1.0, true, true};
        QCoro::Task<std::unique_ptr<Points>> loadingBase = _loadPointCloud(baseStyle, *inputs.scenePath);
        std::unique_ptr<Points> base = co_await std::move(loadingBase);
        if (!self || !_isLoadStillCurrent(generation)) {
            co_return;
        }
        _baseCloud = _renderer->scene()->add(std::move(base));
        if (inputs.clusterPath) {
            // Unlike the base cloud, the cluster and the model ignore colours in their files, are
            // slightly translucent and write no depth, so they do not hide what is drawn after
            // them.
            const CloudStyle clusterStyle{QColor(0xF5, 0x9E, 0x0B), pointSizeFor(4.2), 0.95, false, false};
            QCoro::Task<std::unique_ptr<Points>> loadingCluster = _loadPointCloud(clusterStyle, *inputs.clusterPath);
            std::unique_ptr<Points> cluster = co_await std::move(loadingCluster);
            if (!self || !_isLoadStillCurrent(generation)) {
                co_return;
            }
            _clusterCloud = _renderer->scene()->add(std::move(cluster));
        }
        if (inputs.modelPath) {
            const CloudStyle modelStyle{QColor(0x34, 0xD3, 0x99), pointSizeFor(3.6), 0.92, false, false};
            QCoro::Task<std::unique_ptr<Points>> loadingModel = _loadPointCloud(modelStyle, *inputs.modelPath);
            std::unique_ptr<Points> model = co_await std::move(loadingModel);
            if (!self || !_isLoadStillCurrent(generation)) {
                co_return;
            }
            _modelCloud = _renderer->scene()->add(std::move(model));
        }
        // Recorded only after every requested cloud is in the scene. A failed or superseded load
        // leaves it empty, so asking for the same inputs again reads the files again.
        _shownInputs = inputs;
        _showLoadedContent();
        emit contentReloaded();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The order matters: self must be tested first, because the second test reads members of
        // the view.
        if (self && _isLoadStillCurrent(generation)) {
            _loading = false;
            _errorText = kLoadFailedPrefix + _describeLoadError(error);
            build();
            emit contentReloaded();
        }
        // A failure of a reload that was superseded or outlived its view is dropped.
    }
}

// Fits everything that depends on the clouds' extent to one set of bounds. The camera is framed
// before the point sizes are computed, since those depend on its distance from each cloud.
void PointCloudSceneViewState::_showLoadedContent()
{
    const PointCloudBounds bounds = _effectiveBounds(_baseCloud, _clusterCloud, _modelCloud);
    // Forced because the frames' sizes follow the clouds' extent, which is not part of the key
    // that otherwise decides whether to draw them again.
    _updateOverlayFrames(true, bounds.maxDimension);
    _frameCamera(bounds.center, bounds.maxDimension);
    _refreshOrbitControlsTarget(bounds.center);
    _attenuatePointSizes();
    _loading = false;
    build();
}

// Style and path are taken by value so that they live in the coroutine through its waits. No
// member is read after the first wait, so a view destroyed meanwhile does no harm here; the caller
// checks for that.
QCoro::Task<std::unique_ptr<Points>> PointCloudSceneViewState::_loadPointCloud(CloudStyle style, QString path)
{
    if (!QFileInfo::exists(path)) {
        throw FileSystemException::withPath(kMissingFileText, path);
    }
    // A local copy keeps the callable alive until its task has finished, whatever happens to the
    // member in the meantime.
    CloudReader reader = _reader;
    QCoro::Task<LoadedPlyPointCloud> reading = reader(path);
    const LoadedPlyPointCloud cloud = co_await std::move(reading);
    // Millions of points: the turn into display axes and the new bounds are computed off the event loop too.
    // So is the packing into the renderer's vertex layout.
    std::shared_ptr<Geometry> geometry = cloud.geometry;
    QFuture<QByteArray> turning = runBackgroundJob([geometry] {
        // The turn comes first, since the bounds and the packed vertices must describe the turned
        // points. The two bounds calls are made for the values they leave in the geometry, so
        // their results are not used here.
        geometry->applyMatrix(_robotBaseToDisplayMatrix());
        geometry->boundingBox();
        geometry->boundingSphere();
        return PointVertices::pack(*geometry);
    });
    QByteArray packed = co_await turning;
    // Read after the turn, so that the number handed over with the packed bytes belongs to the
    // geometry they were made from.
    const quint64 revision = geometry->revision();

    auto material = std::make_shared<Material>();
    // File colours need both a style that allows them and a file that has them; otherwise the
    // whole cloud takes the style's colour.
    const bool perPoint = style.useFileColours && cloud.hasColors;
    material->vertexColors = perPoint;
    material->color = perPoint ? QColor(Qt::white) : style.color;
    material->transparent = style.opacity < 0.999;
    material->opacity = style.opacity;
    material->depthWrite = style.depthWrite;
    material->side = MaterialSide::both;
    auto points = std::make_unique<Points>(std::move(geometry), std::move(material), QFileInfo(path).fileName());
    points->setMetricPointSize(style.pointSize);
    points->setPackedVertices(std::move(packed), revision);
    co_return points;
}

// Clears what a reload replaces: clouds, arm model and overlay frames. Lights, grid and axes
// marker stay. Forgetting the shown inputs also rules out the reload's shortcut until a load has
// succeeded again.
void PointCloudSceneViewState::_disposeDynamicObjects()
{
    removeCloud(_baseCloud);
    removeCloud(_clusterCloud);
    removeCloud(_modelCloud);
    _shownInputs.reset();
    // The next build loads the model again while it is asked for, even one that failed before.
    _disposeArmModel();
    _failedArmConfigKey.reset();
    _disposeOverlayFrames();
}

// Unites the clouds' boxes, already in display axes, and takes the longest side: a box of 0.5 by
// 0.3 by 0.1 gives 0.5. An empty or zero-sized box keeps the fallback extent, so maxDimension is
// above zero in every case.
PointCloudBounds PointCloudSceneViewState::_effectiveBounds(const Points *base, const Points *cluster,
                                                            const Points *model)
{
    Box3 box = boxOf(base);
    box.unite(boxOf(cluster));
    box.unite(boxOf(model));
    const QVector3D size = box.size();
    const double largest = std::max({size.x(), size.y(), size.z()});
    PointCloudBounds bounds{box, box.center(), kFallbackExtent};
    if (!box.isEmpty() && largest > 0) {
        bounds.maxDimension = largest;
    }
    return bounds;
}

// Finds the distance at which the extent fills the field of view, plus 15 percent. For an extent
// of 0.5 and 60 degrees that is 0.5 / (2 * 0.577) * 1.15, about 0.498. The camera is offset by
// 0.95, 0.72 and 0.95 of it along the axes, so it really stands about 1.52 times as far away, here
// 0.76.
PointCloudCameraFraming PointCloudSceneViewState::framingFor(const QVector3D &center, double maxDimension,
                                                             double fovDegrees)
{
    const double extent = maxDimension > 0 ? maxDimension : kFallbackExtent;
    const double halfFov = fovDegrees / 2 * std::numbers::pi / 180;
    // Zero and negative extents have been replaced above, so 0.4 applies only to tiny positive
    // ones.
    double distance = extent > 1e-6 ? extent / (2 * std::tan(halfFov)) * 1.15 : 0.4;
    distance = std::clamp(distance, 0.22, 2.4);
    const float d = float(distance);
    // The near plane leaves its floor of 0.01 only beyond a distance of 2, and the far plane its
    // floor of 10 only beyond 0.25.
    return {distance, std::max(distance / 200, 0.01), std::max(40 * distance, 10.0),
            QVector3D(center.x() - 0.95f * d, center.y() + 0.72f * d, center.z() - 0.95f * d)};
}

void PointCloudSceneViewState::_frameCamera(const QVector3D &center, double maxDimension)
{
    if (!_renderer || !_renderer->camera()) {
        return;
    }
    PerspectiveCamera &camera = *_renderer->camera();
    const PointCloudCameraFraming framing = framingFor(center, maxDimension, camera.fov());
    camera.setNear(framing.near);
    camera.setFar(framing.far);
    // The position is set before lookAt, which aims from where the camera stands. The matrices are
    // rebuilt last, once position, direction and both planes are final.
    camera.setPosition(framing.position);
    camera.lookAt(center);
    camera.updateMatrixWorld();
    camera.updateProjectionMatrix();
    if (OrbitControls *controls = _renderer->orbitControls()) {
        // The controls get the same centre the camera was just aimed at, so their update does not
        // turn the view elsewhere.
        controls->setTarget(center);
        controls->update();
    }
}

void PointCloudSceneViewState::_configureOrbitControls(PerspectiveCamera *camera, std::optional<QVector3D> target)
{
    if (!_renderer || !camera) {
        return;
    }
    // The old controls are released before new ones are made for the same camera, so the two do
    // not drive it together.
    _renderer->setOrbitControls(nullptr);
    auto controls = std::make_unique<OrbitControls>(camera);
    controls->setDampingEnabled(true);
    controls->setDampingFactor(0.08);
    if (target) {
        controls->setTarget(*target);
        controls->update();
    }
    _renderer->setOrbitControls(std::move(controls));
}

// Installs fresh controls around the centre instead of only moving the target of the present ones.
void PointCloudSceneViewState::_refreshOrbitControlsTarget(const QVector3D &center)
{
    if (_renderer) {
        _configureOrbitControls(_renderer->camera(), center);
    }
}

// Quick 3D 6.4 gives a points material one size in pixels; the metric size is turned into pixels at the
// distance of each cloud's centre from the camera, whenever the camera or the surface changes.
void PointCloudSceneViewState::_attenuatePointSizes()
{
    if (!_renderer || !_renderer->camera()) {
        return;
    }
    const PerspectiveCamera &camera = *_renderer->camera();
    // Until the renderer has a size, the height from the layout stands in for it.
    const double surfaceHeight =
        _renderer->renderSize().isEmpty() ? _layoutSize.height() : _renderer->renderSize().height();
    const double pixelRatio = _renderer->window() ? _renderer->window()->effectiveDevicePixelRatio() : 1.0;
    // Device pixels covered by one scene unit at distance one. A height of 800 at ratio 1 and 60
    // degrees gives about 693; a point of 0.0045 at distance 0.76 then comes to 4.1 pixels, which
    // is rounded to 4.
    const double pixelsPerUnitAtOne =
        surfaceHeight * pixelRatio / (2 * std::tan(camera.fov() / 2 * std::numbers::pi / 180));
    for (Points *cloud : {_baseCloud, _clusterCloud, _modelCloud}) {
        if (!cloud) {
            continue;
        }
        // The sphere's centre is used as a world position, which holds because the turn into
        // display axes is in the vertices and not in the cloud's placement. The near plane as
        // lower limit keeps the division away from zero when the camera is inside a cloud.
        const double distance = std::max(
            double(camera.worldPosition().distanceToPoint(cloud->geometry()->boundingSphere().center)), camera.near());
        const double pixels = cloud->metricPointSize() * pixelsPerUnitAtOne / distance;
        // Rounded to a quarter pixel so that a camera at rest does not keep asking for frames.
        cloud->setPointSize(std::round(std::clamp(pixels, kMinPointPixels, kMaxPointPixels) * 4) / 4);
    }
}

// Rethrows the stored exception to sort it by type. Handlers are tried from the top, so the two
// specific types must stay ahead of std::exception to keep their own texts.
QString PointCloudSceneViewState::_describeLoadError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PlyPointCloudException &refusal) {
        return refusal.description();
    } catch (const FileSystemException &failure) {
        const QString where = failure.path().isEmpty() ? QString() : QStringLiteral(" (%1)").arg(failure.path());
        return QStringLiteral("文件错误: ") + failure.message() + where;
    } catch (const std::exception &failure) {
        return QStringLiteral("错误: ") + displayErrorText(failure);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace kestrix
