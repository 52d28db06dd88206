#pragma once

#include "kestrix_gui_core/scene/arm_mount_visual_pose.h"
#include "kestrix_gui_core/scene/box3.h"

#include <QString>
#include <QVector3D>

#include <memory>
#include <optional>

namespace kestrix {

class Group;
class Mesh;
class PerspectiveCamera;
class Scene;
class SceneNode;

// Where the camera was put to show a model: the model's world bounds and the fit distance.
struct CameraFraming {
    Box3 bounds;
    QVector3D center;
    QVector3D size;
    double fitDistance = 0.0;
};

// Builders of the arm 3D view's fixed scene content (scene, camera, lights, axis markers, marker
// groups, gizmo target) and the placements of the loaded model (mount pose, camera framing).
// Stateless; the 3D view calls them while installing a model.
class ArmSceneSetup {
public:
    static constexpr double kCreationFov = 75.0;

    static std::unique_ptr<Scene> createScene();
    // The camera before any model is framed: looking from (-0.4, 1.2, -0.4) at (0.4, 1.5, -0.4).
    static std::unique_ptr<PerspectiveCamera> createCamera();

    // Puts the camera at a distance that shows the whole model, looking at the centre of its
    // bounds from the front left above, and sets the clipping planes to match. Nothing changes
    // (and nothing is returned) when the model has empty bounds.
    static std::optional<CameraFraming> frameCameraToModel(PerspectiveCamera &camera, SceneNode &model);
    // "model bounds ..." line of the 3D log for a framing, or the line for empty bounds.
    static QString framingLogText(const std::optional<CameraFraming> &framing);

    // Turns the model root about the scene X axis for its mounting and updates the world matrices.
    static void applyMountPose(SceneNode &modelRoot, const ArmMountVisualPose &pose);

    // Adds X (dark red), Y (green) and Z (dark blue) cylinders of the given size, drawn over the model.
    static void addThickAxes(SceneNode &group, double length, double radius);
    // One axis cylinder; `axis` is 0 = X, 1 = Y, 2 = Z.
    static std::unique_ptr<Mesh> makeSingleAxis(int axis, double length, double radius);

    // Ambient, two directional and one hemisphere light, all white.
    static void addLights(Scene &scene);
    static std::unique_ptr<Group> makeArmAxes();
    static std::unique_ptr<Group> makeVrTargetMarker();
    static std::unique_ptr<Group> makeCameraFrameGroup();
    // The small box the transform gizmo is attached to.
    static std::unique_ptr<Mesh> makeGizmoTarget();

    // A vector as "(x,y,z)" with three decimals, the form the 3D log uses.
    static QString formatVector(const QVector3D &vector);
};

} // namespace kestrix
