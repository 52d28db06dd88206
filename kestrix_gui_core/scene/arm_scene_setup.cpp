/*
 * Builds the fixed content of the arm view and places the camera and the loaded model in it. The
 * builders are independent of one another and hand their result over as a unique_ptr, so the
 * caller owns it until it is added to a parent. The three marker groups share one path:
 * addThickAxes makes a cylinder per axis through makeSingleAxis and gives it to the group. Framing
 * reads the model's world bounds as they are at that moment, so the mount pose has to be applied
 * before the camera is framed. No state is kept between calls.
 */
#include "kestrix_gui_core/scene/arm_scene_setup.h"

#include "kestrix_gui_core/scene/ambient_light.h"
#include "kestrix_gui_core/scene/directional_light.h"
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/hemisphere_light.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrix {

namespace {

const QColor kBackground(0x02, 0x06, 0x17);
const QColor kAxisColors[3] = {QColor(0x8B, 0x00, 0x00), QColor(0x00, 0xFF, 0x00), QColor(0x00, 0x00, 0x8B)};
const QColor kWhite(0xFF, 0xFF, 0xFF);

} // namespace

std::unique_ptr<Scene> ArmSceneSetup::createScene()
{
    auto scene = std::make_unique<Scene>(QStringLiteral("arm_scene"));
    scene->setBackground(kBackground);
    return scene;
}

std::unique_ptr<PerspectiveCamera> ArmSceneSetup::createCamera()
{
    auto camera = std::make_unique<PerspectiveCamera>(kCreationFov, 1.0, 0.1, 1000.0);
    // The position comes before lookAt, because the viewing direction is taken from where the
    // camera stands. These two points give a view along +X that rises 0.3 over 0.8, about 21
    // degrees upwards.
    camera->setPosition(QVector3D(-0.4f, 1.2f, -0.4f));
    camera->lookAt(QVector3D(0.4f, 1.5f, -0.4f));
    camera->updateMatrixWorld();
    return camera;
}

std::optional<CameraFraming> ArmSceneSetup::frameCameraToModel(PerspectiveCamera &camera, SceneNode &model)
{
    // Measuring also refreshes the world matrices inside the model. Empty bounds leave the camera
    // exactly as it was, because every setter comes after this check.
    const Box3 bounds = Box3::fromObject(model);
    if (bounds.isEmpty()) {
        return std::nullopt;
    }
    const QVector3D center = bounds.center();
    const QVector3D size = bounds.size();
    const double largest = std::max({size.x(), size.y(), size.z()});
    const double halfFov = camera.fov() / 2 * std::numbers::pi / 180;
    // Distance at which the largest side fills the field of view, plus a 35 % margin. With a side
    // of 1 and a field of 75 degrees: 1 / (2 * tan 37.5°) = 0.652, times 1.35 gives 0.88. A model
    // with practically no extent gets 1.0, so the camera does not land on its centre.
    const double distance = largest > 1e-6 ? largest / (2 * std::tan(halfFov)) * 1.35 : 1.0;

    // The planes scale with the distance but have fixed limits: a distance of 0.88 would give
    // 0.0088 and 17.6, so 0.01 and 100 are used instead.
    camera.setNear(std::max(distance / 100, 0.01));
    camera.setFar(std::max(20 * distance, 100.0));
    // The offset is about 1.48 times as long as the distance, since (-0.9, 0.75, -0.9) is not a
    // unit vector. The reported fitDistance is therefore shorter than the real gap between camera
    // and centre.
    camera.setPosition(center + QVector3D(float(-0.9 * distance), float(0.75 * distance), float(-0.9 * distance)));
    camera.lookAt(center);
    camera.updateProjectionMatrix();
    camera.updateMatrixWorld();
    return CameraFraming{bounds, center, size, distance};
}

QString ArmSceneSetup::framingLogText(const std::optional<CameraFraming> &framing)
{
    if (!framing) {
        return QStringLiteral("model bounds empty, keep default camera");
    }
    return QStringLiteral("model bounds min=%1 max=%2 center=%3 size=%4 fitDistance=%5")
        .arg(formatVector(framing->bounds.min()), formatVector(framing->bounds.max()), formatVector(framing->center),
             formatVector(framing->size), QString::number(framing->fitDistance, 'f', 3));
}

void ArmSceneSetup::applyMountPose(SceneNode &modelRoot, const ArmMountVisualPose &pose)
{
    // Position and rotation are replaced, not added to, so applying a pose again does not
    // accumulate. The scale is left alone.
    modelRoot.setPosition(QVector3D(0, 0, 0));
    modelRoot.setRotation(Euler(pose.rotationX, 0, 0));
    modelRoot.updateMatrixWorld();
}

std::unique_ptr<Mesh> ArmSceneSetup::makeSingleAxis(int axis, double length, double radius)
{
    // The axis number indexes the colours, the names and the position vector without a range
    // check, so it must be 0, 1 or 2.
    auto material = Material::basic(kAxisColors[axis]);
    // Drawn over the model so that the frame stays readable inside the arm.
    material->depthTest = false;
    static const char *names[3] = {"axis_x", "axis_y", "axis_z"};
    auto mesh = std::make_unique<Mesh>(GeometryFactory::cylinder(radius, radius, length, 12), std::move(material),
                                       QString::fromLatin1(names[axis]));
    QVector3D position;
    // Half the length along its own axis makes a centred cylinder start at the group's origin: a
    // length of 0.1 then runs from 0 to 0.1 instead of from -0.05 to 0.05.
    position[axis] = float(length / 2);
    mesh->setPosition(position);
    // The cylinder stands along Y; the X one is laid down about Z, the Z one about X.
    if (axis == 0) {
        // This turn sends +Y to -X, which does not show: both ends have the same radius, and the
        // position set above already puts the cylinder on the positive side.
        mesh->setRotation(Euler(0, 0, std::numbers::pi / 2));
    } else if (axis == 2) {
        mesh->setRotation(Euler(std::numbers::pi / 2, 0, 0));
    }
    return mesh;
}

void ArmSceneSetup::addThickAxes(SceneNode &group, double length, double radius)
{
    for (int axis = 0; axis < 3; ++axis) {
        group.add(makeSingleAxis(axis, length, radius));
    }
}

void ArmSceneSetup::addLights(Scene &scene)
{
    scene.add(std::make_unique<AmbientLight>(kWhite, 1.5));
    auto key = std::make_unique<DirectionalLight>(kWhite, 2.0);
    // The target keeps its default, the world origin, so the position only sets the direction:
    // from here the light travels along about (0.49, -0.73, 0.49). That is the side from which
    // frameCameraToModel looks; the weaker fill light comes from the opposite side in X and Z.
    key->setPosition(QVector3D(-10, 15, -10));
    scene.add(std::move(key));
    auto fill = std::make_unique<DirectionalLight>(kWhite, 1.0);
    fill->setPosition(QVector3D(10, 10, 10));
    scene.add(std::move(fill));
    scene.add(std::make_unique<HemisphereLight>());
}

std::unique_ptr<Group> ArmSceneSetup::makeArmAxes()
{
    auto group = std::make_unique<Group>(QStringLiteral("arm_axes"));
    addThickAxes(*group, 0.1, 0.004);
    return group;
}

// Starts hidden, as the camera frame group does. Box3::fromObject counts hidden nodes too, so
// hanging such a marker below the model would change the bounds used for framing.
std::unique_ptr<Group> ArmSceneSetup::makeVrTargetMarker()
{
    auto group = std::make_unique<Group>(QStringLiteral("vr_target_marker"));
    group->setVisible(false);
    addThickAxes(*group, 0.05, 0.005);
    auto material = Material::basic(kWhite);
    material->transparent = true;
    material->opacity = 0.4;
    // The axes are 0.05 long and the sphere has a radius of 0.03, so their ends stick out of it by
    // 0.02.
    group->add(std::make_unique<Mesh>(GeometryFactory::sphere(0.03, 5, 5), std::move(material)));
    return group;
}

std::unique_ptr<Group> ArmSceneSetup::makeCameraFrameGroup()
{
    auto group = std::make_unique<Group>(QStringLiteral("camera_frame"));
    group->setVisible(false);
    addThickAxes(*group, 0.04, 0.0035);
    return group;
}

std::unique_ptr<Mesh> ArmSceneSetup::makeGizmoTarget()
{
    auto material = Material::standard(QColor(0x22, 0xC5, 0x5E));
    material->emissive = QColor(0x16, 0xA3, 0x4A);
    material->emissiveIntensity = 0.2;
    auto target = std::make_unique<Mesh>(GeometryFactory::box(0.02, 0.02, 0.02), std::move(material),
                                         QStringLiteral("gizmo_target"));
    target->setVisible(false);
    return target;
}

QString ArmSceneSetup::formatVector(const QVector3D &vector)
{
    // Rounded to three decimals, so (0.4, 1.2, -0.05) becomes "(0.400,1.200,-0.050)" and anything
    // below half a thousandth reads as zero.
    return QStringLiteral("(%1,%2,%3)")
        .arg(QString::number(vector.x(), 'f', 3), QString::number(vector.y(), 'f', 3),
             QString::number(vector.z(), 'f', 3));
}

} // namespace kestrix
