#pragma once

#include "kestrix_gui_core/models/calibration/hand_eye_result_state.h"
#include "kestrix_gui_core/models/motor_state.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/providers/joint_states_notifier.h"
#include "kestrix_gui_core/providers/trajectory_provider.h"

#include <QQuaternion>
#include <QVariantMap>
#include <QVector3D>

#include <optional>

namespace kestrix {

class ArmSceneModel;
class DeviceConfig;
class SceneNode;

// A place and turn in the scene frame.
struct ScenePlacement {
    QVector3D position;
    QQuaternion orientation;
};

// The steps that keep an installed arm model in step with the live state: measured joints, jaws,
// the VR target marker and the calibrated camera frame, plus the trajectory redraw test. Stateless;
// the 3D view runs them before every frame and when the selections change.
class ArmSceneFrameUpdate {
public:
    static void applyJointStates(ArmSceneModel &model, const JointStates &joints);

    // Where the VR target marker goes for a pose map of "x", "y", "z" (base frame) and "qx", "qy",
    // "qz", "qw"; none when the map is missing or any of the seven is not a number.
    static std::optional<ScenePlacement> vrTargetPlacement(const std::optional<QVariantMap> &pose);
    static void placeVrTarget(SceneNode &marker, const std::optional<QVariantMap> &pose);

    // Shows the camera frame group at the calibrated camera when asked to and everything needed is
    // known; hides it otherwise.
    static void placeCameraFrame(SceneNode &group, bool show, const HandEyeResultState &handEye,
                                 const std::optional<Pose> &endEffectorPose);

    // How far each jaw moves from rest for the gripper's measured state (0 without one).
    static double jawTravel(const DeviceConfig &config, const std::optional<MotorState> &gripper);

    // True when `next` draws the same path as the list drawn last: same shape and every joint
    // value within 1e-6 (values that are not numbers count as equal).
    static bool shouldSkipTrajectoryRedraw(const std::optional<TrajectoryJointRows> &lastDrawn,
                                           const TrajectoryJointRows &next);
};

} // namespace kestrix
