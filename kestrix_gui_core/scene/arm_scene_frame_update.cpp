/*
 * Carries live readings into the scene: joint angles and jaw travel go towards the arm model,
 * while the VR pose and the hand-eye result place marker nodes. A marker is shown only after its
 * whole placement has been worked out; if an input is missing or unusable it is hidden instead.
 * The trajectory test works on joint rows alone and touches no node.
 */
#include "kestrix_gui_core/scene/arm_scene_frame_update.h"

#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/calibration_camera_frame_transform.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/scene/scene_frame.h"
#include "kestrix_gui_core/scene/scene_node.h"

#include <cmath>

namespace kestrix {

namespace {

constexpr double kTrajectoryTolerance = 1e-6;

// Gives no value for a missing key, a null, text that does not parse, NaN or infinity; numeric
// text such as "1.5" is accepted.
std::optional<double> numberAt(const QVariantMap &map, const QString &key)
{
    const QVariant value = map.value(key);
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!value.isValid() || value.isNull() || !ok || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

bool sameJointValue(double a, double b)
{
    // NaN on either side is enough, so NaN against 0.5 counts as unchanged. Two equal infinities
    // differ by NaN, fail the comparison and count as changed.
    return std::isnan(a) || std::isnan(b) || std::abs(a - b) <= kTrajectoryTolerance;
}

} // namespace

void ArmSceneFrameUpdate::applyJointStates(ArmSceneModel &model, const JointStates &joints)
{
    // Collected into one map so that the model sets all the joints before it refreshes world
    // matrices.
    QMap<int, double> positions;
    for (auto it = joints.begin(); it != joints.end(); ++it) {
        positions.insert(it->first, it->second.position());
    }
    model.applyJointPositions(positions);
}

std::optional<ScenePlacement> ArmSceneFrameUpdate::vrTargetPlacement(const std::optional<QVariantMap> &pose)
{
    if (!pose) {
        return std::nullopt;
    }
    static const QString keys[7] = {QStringLiteral("x"),  QStringLiteral("y"),  QStringLiteral("z"),
                                    QStringLiteral("qx"), QStringLiteral("qy"), QStringLiteral("qz"),
                                    QStringLiteral("qw")};
    double values[7];
    for (int i = 0; i < 7; ++i) {
        const std::optional<double> value = numberAt(*pose, keys[i]);
        if (!value) {
            return std::nullopt;
        }
        values[i] = *value;
    }
    // QQuaternion takes the scalar part first, while the key list ends with "qw"; hence index 6
    // leads.
    const QQuaternion base{float(values[6]), float(values[3]), float(values[4]), float(values[5])};
    return ScenePlacement{SceneFrame::fromBasePosition(values[0], values[1], values[2]),
                          SceneFrame::fromBaseOrientation(base)};
}

void ArmSceneFrameUpdate::placeVrTarget(SceneNode &marker, const std::optional<QVariantMap> &pose)
{
    const std::optional<ScenePlacement> placement = vrTargetPlacement(pose);
    if (!placement) {
        // Position and turn stay as they were; the next complete pose overwrites both before the
        // marker shows again.
        marker.setVisible(false);
        return;
    }
    marker.setPosition(placement->position);
    marker.setQuaternion(placement->orientation);
    marker.setVisible(true);
    marker.updateMatrixWorld();
}

void ArmSceneFrameUpdate::placeCameraFrame(SceneNode &group, bool show, const HandEyeResultState &handEye,
                                           const std::optional<Pose> &endEffectorPose)
{
    const std::optional<QList<QList<double>>> matrix =
        handEye.result ? handEye.result->gripperToCameraMatrix : std::nullopt;
    if (!show || !matrix || !endEffectorPose) {
        group.setVisible(false);
        return;
    }
    const std::optional<CalibrationCameraFrameTransform> transform =
        computeCalibrationCameraFrameTransform(*endEffectorPose, *matrix);
    // The transform can still be refused when all inputs are present, so this case hides the group
    // too.
    if (!transform) {
        group.setVisible(false);
        return;
    }
    const CalibrationCameraDisplayPose &display = transform->displayPose;
    group.setPosition(QVector3D(float(display.x), float(display.y), float(display.z)));
    group.setQuaternion(QQuaternion(float(display.qw), float(display.qx), float(display.qy), float(display.qz)));
    group.setVisible(true);
    group.updateMatrixWorld();
}

double ArmSceneFrameUpdate::jawTravel(const DeviceConfig &config, const std::optional<MotorState> &gripper)
{
    return gripperJawTravelMetersFromPosition(config,
                                              gripper ? std::optional<double>(gripper->position()) : std::nullopt);
}

bool ArmSceneFrameUpdate::shouldSkipTrajectoryRedraw(const std::optional<TrajectoryJointRows> &lastDrawn,
                                                     const TrajectoryJointRows &next)
{
    // A first drawing or a changed row count needs a redraw; two empty lists fall through and are
    // skipped.
    if (!lastDrawn || lastDrawn->size() != next.size()) {
        return false;
    }
    for (qsizetype row = 0; row < next.size(); ++row) {
        const QList<double> &before = lastDrawn->at(row);
        const QList<double> &after = next.at(row);
        if (before.size() != after.size()) {
            return false;
        }
        for (qsizetype i = 0; i < after.size(); ++i) {
            // The tolerance applies per value against the rows passed as last drawn. The caller
            // must keep those rows when a redraw is skipped: replacing them each time would let
            // steps of 5e-7 add up without ever causing a redraw.
            if (!sameJointValue(before.at(i), after.at(i))) {
                return false;
            }
        }
    }
    return true;
}

} // namespace kestrix
