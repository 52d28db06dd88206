/*
 * Keeps the Quick 3D objects in step with the scene graph, with one mirror per graph node and
 * layer. `_syncNode` walks from parent to child, rebuilds an object whose type no longer fits,
 * writes transform, visibility and light values after a revision change, and hands drawable nodes
 * to `_syncDrawable` for material and geometry. Lines go on to `_syncRibbon`, whose triangles also
 * depend on the camera. Mirrors remember what was last written, which keeps unchanged values from
 * being sent again. `_markDepthlessPaths` has to fill `_depthlessPaths` before the depthless layer
 * is walked.
 */
#include "scene3d/quick3d_scene_view.h"

#include "kestrix_gui_core/scene/ambient_light.h"
#include "kestrix_gui_core/scene/directional_light.h"
#include "kestrix_gui_core/scene/hemisphere_light.h"
#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/line_ribbon.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/points.h"
#include "scene3d/scene_mirror.h"

#include <QQmlProperty>

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace scene_view_qml {
extern const QByteArray kNode = "import QtQuick3D\nNode {}\n";
// The alias puts the material under a property of the model itself, which is how `_syncNode` gets
// hold of it; without it `mirror.material` stays null and no material value is written.
extern const QByteArray kBasicModel = R"(
import QtQuick3D
Model {
    property alias material: m
    materials: [ DefaultMaterial { id: m; lighting: DefaultMaterial.NoLighting } ]
})";
extern const QByteArray kStandardModel = R"(
import QtQuick3D
Model {
    property alias material: m
    materials: [ PrincipledMaterial { id: m } ]
})";
extern const QByteArray kDirectionalLight = "import QtQuick3D\nDirectionalLight {}\n";
} // namespace scene_view_qml

namespace {

// Values of the Quick 3D material enums, set by name on objects built from QML.
constexpr int kBackFaceCulling = 1;
constexpr int kFrontFaceCulling = 2;
constexpr int kNoCulling = 3;
constexpr int kOpaqueOnlyDepthDraw = 0;
constexpr int kNeverDepthDraw = 2;
constexpr int kPrincipledAlphaBlend = 2;
constexpr int kPrincipledAlphaDefault = 0;

// Clamps each channel by itself, so a large factor can shift the hue: red 0.8 and green 0.4 at
// factor 1.5 give 1.0 and 0.6. Alpha is not carried over; the result is opaque.
QColor scaled(const QColor &color, double factor)
{
    return QColor::fromRgbF(std::clamp(float(color.redF() * factor), 0.0f, 1.0f),
                            std::clamp(float(color.greenF() * factor), 0.0f, 1.0f),
                            std::clamp(float(color.blueF() * factor), 0.0f, 1.0f));
}

double srgbEncodedChannel(double linear)
{
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

QColor srgbEncoded(const QColor &color)
{
    return QColor::fromRgbF(float(srgbEncodedChannel(color.redF())), float(srgbEncodedChannel(color.greenF())),
                            float(srgbEncodedChannel(color.blueF())), color.alphaF());
}

// Decides whether `_syncDrawable` writes the material again. A field that `applyMaterial` starts
// to read has to be compared here too, or a change to it alone never arrives. `visible` counts
// although `applyMaterial` ignores it, because visibility is written in the same branch.
bool sameMaterial(const Material &a, const Material &b)
{
    return a.kind == b.kind && a.color == b.color && a.opacity == b.opacity && a.transparent == b.transparent &&
           a.side == b.side && a.depthTest == b.depthTest && a.depthWrite == b.depthWrite &&
           a.vertexColors == b.vertexColors && a.visible == b.visible && a.emissive == b.emissive &&
           a.emissiveIntensity == b.emissiveIntensity && a.metalness == b.metalness && a.roughness == b.roughness;
}

// Quick 3D lights shine along their -Z axis; a directional light of the graph shines from its
// position towards its target.
QQuaternion lightRotation(const QVector3D &direction)
{
    // A zero direction gives no rotation to derive; the identity leaves the light shining along
    // -Z.
    if (direction.isNull()) {
        return {};
    }
    // An up vector parallel to the direction leaves the roll undefined, so a nearly vertical light
    // takes Z as up; the hemisphere light's (0, -1, 0) goes this way. The direction is negated
    // because `fromDirection` turns +Z, not -Z, onto its argument.
    const QVector3D up = std::abs(direction.y()) > 0.99f ? QVector3D(0, 0, 1) : QVector3D(0, 1, 0);
    return QQuaternion::fromDirection(-direction, up);
}

// Light brightness of Quick 3D against the intensities the graph uses (tuned so that the arm's lit
// faces stay below white with all four lights on).
constexpr double kDirectionalBrightness = 0.9;
constexpr double kAmbientShare = 0.45;
constexpr double kHemisphereBrightness = 0.5;
constexpr double kHemisphereGroundShare = 0.12;

const Material *materialOf(const SceneNode &node)
{
    switch (node.kind()) {
    case SceneNodeKind::mesh:
        return static_cast<const Mesh &>(node).material().get();
    case SceneNodeKind::line:
        return static_cast<const Line &>(node).material().get();
    case SceneNodeKind::points:
        return static_cast<const Points &>(node).material().get();
    default:
        return nullptr;
    }
}

// The choice rests on node kind and material kind, the two values `_syncNode` compares to decide
// on a rebuild; a choice resting on anything more needs another field in the mirror.
const QByteArray &sourceFor(const SceneNode &node)
{
    switch (node.kind()) {
    case SceneNodeKind::mesh:
        return materialOf(node)->kind == MaterialKind::standard ? scene_view_qml::kStandardModel
                                                                : scene_view_qml::kBasicModel;
    case SceneNodeKind::line:
    case SceneNodeKind::points:
        return scene_view_qml::kBasicModel;
    case SceneNodeKind::ambientLight:
    case SceneNodeKind::directionalLight:
    case SceneNodeKind::hemisphereLight:
        return scene_view_qml::kDirectionalLight;
    default:
        return scene_view_qml::kNode;
    }
}

int cullModeFor(const Material &material, SceneNodeKind kind)
{
    if (kind == SceneNodeKind::line) {
        return kNoCulling; // ribbons face the camera with either winding
    }
    switch (material.side) {
    case MaterialSide::front:
        return kBackFaceCulling;
    case MaterialSide::back:
        return kFrontFaceCulling;
    case MaterialSide::both:
        return kNoCulling;
    }
    return kBackFaceCulling;
}

void applyMaterial(QObject &target, const Material &material, SceneNodeKind kind, double pointSize)
{
    // Opacity counts only with the transparent flag: 0.3 on a material not marked transparent is
    // drawn as 1.0.
    const float opacity = material.transparent ? float(material.opacity) : 1.0f;
    target.setProperty("cullMode", cullModeFor(material, kind));
    target.setProperty("depthDrawMode", material.depthWrite ? kOpaqueOnlyDepthDraw : kNeverDepthDraw);
    target.setProperty("vertexColorsEnabled", material.vertexColors);
    target.setProperty("opacity", opacity);
    // Both tests are needed to match `sourceFor`: a standard material on a line or point cloud
    // still sits on a basic model, whose DefaultMaterial takes `diffuseColor` rather than
    // `baseColor`.
    if (material.kind == MaterialKind::standard && kind == SceneNodeKind::mesh) {
        target.setProperty("baseColor", material.color);
        target.setProperty("metalness", float(material.metalness));
        target.setProperty("roughness", float(material.roughness));
        const QColor emissive = scaled(material.emissive, material.emissiveIntensity);
        target.setProperty("emissiveFactor", QVector3D(emissive.redF(), emissive.greenF(), emissive.blueF()));
        target.setProperty("alphaMode", material.transparent ? kPrincipledAlphaBlend : kPrincipledAlphaDefault);
    } else {
        // Vertex colours multiply the base colour, so the base turns white to show them as they are. Quick 3D
        // takes a material colour as sRGB and draws it linear (no tone mapping): a point cloud's colour is
        // encoded once more so that it reaches the screen as given, like its file colours and its legend dot.
        const QColor color = kind == SceneNodeKind::points ? srgbEncoded(material.color) : material.color;
        target.setProperty("diffuseColor", material.vertexColors ? QColor(Qt::white) : color);
        target.setProperty("pointSize", float(pointSize));
    }
}

void applyLight(QQuick3DObject &object, const SceneNode &node)
{
    const auto &light = static_cast<const Light &>(node);
    switch (node.kind()) {
    case SceneNodeKind::ambientLight:
        // Quick 3D scales a light's ambient term by its brightness: a black light at full brightness
        // adds the ambient term alone.
        object.setProperty("color", QColor(Qt::black));
        object.setProperty("brightness", 1.0f);
        object.setProperty("ambientColor", scaled(light.color(), light.intensity() * kAmbientShare));
        break;
    case SceneNodeKind::directionalLight:
        object.setProperty("color", light.color());
        object.setProperty("brightness", float(light.intensity() * kDirectionalBrightness));
        object.setProperty("ambientColor", QColor(Qt::black));
        object.setProperty("rotation", lightRotation(static_cast<const DirectionalLight &>(node).direction()));
        break;
    case SceneNodeKind::hemisphereLight: {
        // The sky half lights from above; the ground half becomes a faint ambient term.
        const auto &hemisphere = static_cast<const HemisphereLight &>(node);
        object.setProperty("color", hemisphere.color());
        object.setProperty("brightness", float(hemisphere.intensity() * kHemisphereBrightness));
        object.setProperty("ambientColor",
                           scaled(hemisphere.groundColor(), hemisphere.intensity() * kHemisphereGroundShare));
        object.setProperty("rotation", lightRotation(QVector3D(0, -1, 0)));
        break;
    }
    default:
        break;
    }
}

bool isLight(SceneNodeKind kind)
{
    return kind == SceneNodeKind::ambientLight || kind == SceneNodeKind::directionalLight ||
           kind == SceneNodeKind::hemisphereLight;
}

// True when the value had to be written.
bool writeVisible(SceneMirror &mirror, bool visible)
{
    // The optional is empty before the first write and then equals neither value, so the first
    // call writes.
    if (mirror.writtenVisible == visible) {
        return false;
    }
    mirror.object->setProperty("visible", visible);
    mirror.writtenVisible = visible;
    return true;
}

// Lights take their turn from `applyLight`, not from the node.
bool writePlacement(SceneMirror &mirror, const SceneNode &node, bool light)
{
    const SceneMirror::Placement placement{node.position(), node.scale(), light ? QQuaternion() : node.quaternion()};
    if (mirror.placement == placement) {
        return false;
    }
    if (!mirror.placement || mirror.placement->position != placement.position) {
        mirror.object->setProperty("position", placement.position);
    }
    if (!mirror.placement || mirror.placement->scale != placement.scale) {
        mirror.object->setProperty("scale", placement.scale);
    }
    if (!light && (!mirror.placement || mirror.placement->rotation != placement.rotation)) {
        mirror.object->setProperty("rotation", placement.rotation);
    }
    mirror.placement = placement;
    return true;
}

} // namespace

bool Quick3DSceneView::_isDepthless(const SceneNode &node) const
{
    const Material *material = materialOf(node);
    return _depthlessLayer && material && !material->depthTest;
}

// Tells whether the node or something below it is depthless, and records the ids of the ancestors
// on the way back up. The search stops at a depthless node, because `_syncNode` takes its whole
// subtree along.
bool Quick3DSceneView::_markDepthlessPaths(const SceneNode &node)
{
    if (_isDepthless(node)) {
        return true;
    }
    bool below = false;
    for (int i = 0; i < node.childCount(); ++i) {
        // `|=` still visits the remaining children after a hit; a short-circuiting `||` would
        // leave paths in later branches unmarked.
        below |= _markDepthlessPaths(*node.childAt(i));
    }
    if (below) {
        _depthlessPaths.insert(node.id());
    }
    return below;
}

void Quick3DSceneView::_syncNode(SceneNode &node, QQuick3DObject *parent, Layer layer, bool insideDepthless)
{
    // The main layer leaves out what has no depth test; the depthless layer holds only that, under plain nodes
    // that carry the transforms of its ancestors.
    const bool depthless = insideDepthless || _isDepthless(node);
    if (layer == Layer::main && depthless) {
        return;
    }
    // Say a group holds one mesh without depth test. The main layer mirrors the group and leaves
    // out the mesh; the depthless layer mirrors the group as a bare node and the mesh in full.
    const bool plain = layer == Layer::depthless && !depthless;
    if (plain && !_depthlessPaths.contains(node.id())) {
        return;
    }
    auto &mirrors = layer == Layer::main ? _mirrors : _overlayMirrors;
    std::unique_ptr<SceneMirror> &slot = mirrors[node.id()];
    const Material *material = plain ? nullptr : materialOf(node);
    const MaterialKind materialKind = material ? material->kind : MaterialKind::basic;
    const SceneNodeKind kind = plain ? SceneNodeKind::node : node.kind();
    // A QML object cannot change its type, so another node or material kind needs a new one. The
    // object may also be gone already, which the QPointer shows as null.
    if (slot && (!slot->object || slot->kind != kind || slot->materialKind != materialKind)) {
        if (slot->object) {
            // Taken out of the scene at once, because `deleteLater` lets the object live until
            // control is back in the event loop.
            slot->object->setParentItem(nullptr);
            slot->object->deleteLater();
        }
        slot.reset();
    }
    if (!slot) {
        auto mirror = std::make_unique<SceneMirror>();
        mirror->object =
            qobject_cast<QQuick3DObject *>(_createFromQml(plain ? scene_view_qml::kNode : sourceFor(node)));
        if (!mirror->object) {
            // The lookup above has already inserted an empty slot; it is removed so that no null
            // mirror stays in the map. The children are skipped as well.
            mirrors.erase(node.id());
            return;
        }
        // The QObject parent is the view, not the scene parent set below, so rebuilding a node
        // does not delete its children's objects; they are hung under the new one as the walk
        // reaches them.
        mirror->object->setParent(layer == Layer::main ? _view3d.data() : _overlayView3d.data());
        mirror->kind = kind;
        mirror->materialKind = materialKind;
        mirror->material = mirror->object->property("material").value<QObject *>();
        slot = std::move(mirror);
        _syncWrote = true;
    }
    // Refers to the mirror itself rather than to the map's slot, since the recursion below adds
    // entries to the map and may move its slots.
    SceneMirror &mirror = *slot;
    mirror.seenInPass = _syncPass;
    if (mirror.parent != parent) {
        mirror.object->setParentItem(parent);
        mirror.parent = parent;
        _syncWrote = true;
    }
    const bool visible = node.isVisible() && (!material || material->visible);
    // The stored revision starts at the largest value, so a new mirror gets its first write. After
    // that, a changed transform or light value arrives only together with a new node revision.
    if (mirror.revision != node.revision()) {
        mirror.revision = node.revision();
        const bool light = isLight(kind);
        _syncWrote |= writeVisible(mirror, visible);
        _syncWrote |= writePlacement(mirror, node, light);
        if (light) {
            applyLight(*mirror.object, node);
            _syncWrote = true;
        }
    }
    if (material) {
        _syncDrawable(node, mirror, *material);
    }
    for (int i = 0; i < node.childCount(); ++i) {
        // Passing `depthless` down keeps a subtree together: a depth-tested child of a depthless
        // node is drawn in the depthless layer too.
        _syncNode(*node.childAt(i), mirror.object, layer, depthless);
    }
}

void Quick3DSceneView::_syncDrawable(SceneNode &node, SceneMirror &mirror, const Material &material)
{
    const double pointSize = node.kind() == SceneNodeKind::points ? static_cast<Points &>(node).pointSize() : 1.0;
    // A point cloud whose size follows the camera distance changes its size alone, without its material.
    if (mirror.material && (!mirror.appliedMaterial || !sameMaterial(*mirror.appliedMaterial, material) ||
                            mirror.appliedPointSize != pointSize)) {
        applyMaterial(*mirror.material, material, node.kind(), pointSize);
        mirror.appliedMaterial = material;
        mirror.appliedPointSize = pointSize;
        // A material can be shown or hidden without a new node revision, in which case `_syncNode`
        // has written nothing.
        writeVisible(mirror, node.isVisible() && material.visible);
        _syncWrote = true;
    }
    if (!mirror.geometry) {
        mirror.geometry = new SceneGeometry();
        mirror.geometry->setParent(mirror.object);
        QQmlProperty::write(mirror.object, QStringLiteral("geometry"),
                            QVariant::fromValue<QObject *>(mirror.geometry.data()));
    }
    switch (node.kind()) {
    case SceneNodeKind::mesh: {
        const Geometry &geometry = *static_cast<Mesh &>(node).geometry();
        // The address catches another geometry that happens to have the same revision; the
        // revision catches an edit in place.
        if (mirror.uploadedGeometry != &geometry || mirror.uploadedRevision != geometry.revision()) {
            mirror.geometry->setTriangles(geometry);
            mirror.uploadedGeometry = &geometry;
            mirror.uploadedRevision = geometry.revision();
            _syncWrote = true;
        }
        break;
    }
    case SceneNodeKind::points: {
        // Point clouds are large: uploaded again only when their data changed.
        const auto &points = static_cast<Points &>(node);
        const Geometry &geometry = *points.geometry();
        if (mirror.uploadedGeometry != &geometry || mirror.uploadedRevision != geometry.revision()) {
            // Packed bytes count only for the revision they were made from: packed at 4 with the
            // geometry now at 5, they are stale and the cloud is packed here instead.
            const bool packed = !points.packedVertices().isEmpty() && points.packedRevision() == geometry.revision();
            if (packed) {
                mirror.geometry->setPoints(geometry, points.packedVertices());
            } else {
                mirror.geometry->setPoints(geometry);
            }
            mirror.uploadedGeometry = &geometry;
            mirror.uploadedRevision = geometry.revision();
            _syncWrote = true;
        }
        break;
    }
    case SceneNodeKind::line:
        _syncRibbon(static_cast<Line &>(node), mirror);
        break;
    default:
        break;
    }
}

void Quick3DSceneView::_syncRibbon(Line &line, SceneMirror &mirror)
{
    if (!_camera || !_view3d) {
        return;
    }
    const Geometry &geometry = *line.geometry();
    const double height = _view3d->height();
    // The ribbon is built for one view of the line, and the comparison is exact, so even a tiny
    // camera move rebuilds it. A further input to the build has to join both this test and the
    // assignments below, or its changes are missed.
    const bool current = mirror.uploadedGeometry == &geometry && mirror.uploadedRevision == geometry.revision() &&
                         mirror.ribbonCamera == _camera->matrixWorld() && mirror.ribbonLine == line.matrixWorld() &&
                         mirror.ribbonFov == _camera->fov() && mirror.ribbonHeight == height &&
                         mirror.ribbonWidth == line.width();
    if (current) {
        return;
    }
    mirror.geometry->setRibbon(LineRibbon::build(line, *_camera, height));
    _syncWrote = true;
    mirror.uploadedGeometry = &geometry;
    mirror.uploadedRevision = geometry.revision();
    mirror.ribbonCamera = _camera->matrixWorld();
    mirror.ribbonLine = line.matrixWorld();
    mirror.ribbonFov = _camera->fov();
    mirror.ribbonHeight = height;
    mirror.ribbonWidth = line.width();
}

} // namespace kestrix
