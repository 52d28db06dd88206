#pragma once

#include "kestrix_gui_core/scene/gripper_visual_spec.h"

#include <QList>
#include <QMap>
#include <QVector3D>

#include <memory>
#include <optional>

namespace kestrix {

class Line;
class Mesh;
class SceneNode;

// The parts of an installed arm model that the 3D view moves: joint nodes 1 to 6, the joint-6
// (tool reference) node, the gripper jaws with their rest positions, and the highlight shells.
// Built on a loaded model tree, which must outlive it; the 3D view owns one per installed model
// and drops it when the model goes.
class ArmSceneModel {
public:
    // Tool point in the joint-6 node's frame.
    static const QVector3D kToolOffset;
    static constexpr double kTrajectoryLineWidth = 25.0;

    struct GripperBinding {
        bool leftFound = false;
        bool rightFound = false;
    };

    // Runs the joint scan and the joint-6 search on `root`.
    explicit ArmSceneModel(SceneNode *root);

    SceneNode *root() const { return _root; }
    const QMap<int, SceneNode *> &jointNodes() const { return _jointNodes; }
    SceneNode *joint6Node() const { return _joint6Node; }

    // Nodes named "joint1" to "joint6" in any letter case; a later node in pre-order replaces an
    // earlier one of the same number.
    static QMap<int, SceneNode *> scanJointNodes(SceneNode &root);
    // The last node in pre-order whose lower-case name contains "joint6", "link6" or "j6"; the
    // children of a matching node are not searched.
    static SceneNode *findJoint6Node(SceneNode &root);

    // Writes a measured joint position into the joint's Euler component (joint 1 Y, 2 Z, 3 -Z,
    // 4 Y, 5 Z, 6 X) and updates the node's world matrices.
    static void setJointRotation(SceneNode &node, int joint, double radians);
    void applyJointPositions(const QMap<int, double> &radians);

    // Finds the jaw nodes the gripper names; the gripper becomes the active one only when both
    // exist, otherwise the jaws are never moved.
    GripperBinding bindGripperNodes(const GripperVisualSpec &spec);
    SceneNode *leftJaw() const { return _leftJaw; }
    SceneNode *rightJaw() const { return _rightJaw; }
    const std::optional<GripperVisualSpec> &activeGripperSpec() const { return _activeGripperSpec; }
    // Moves each jaw `travelMeters` from its rest position along its axis; nothing without an
    // active gripper.
    void applyJawTravel(double travelMeters);

    // A hidden, slightly larger back-face shell under every joint node that is a mesh.
    void createHighlightShells();
    void removeHighlightShells();
    const QMap<int, Mesh *> &highlightShells() const { return _highlightShells; }
    void highlightJoint(int joint);
    void unhighlightJoint(int joint);

    // World position of the tool point of a joint-6 node (its world matrix as stored).
    static QVector3D toolPoint(const SceneNode &joint6Node);
    // Tool points of joint rows (radians, joint 1 first) through the model's own tree; the joints
    // are put back afterwards. Empty without a joint-6 node.
    QList<QVector3D> toolPathForJointRows(const QList<QList<double>> &rows);
    // A line through the points running from green to red, or nothing below two points.
    static std::unique_ptr<Line> makeTrajectoryLine(const QList<QVector3D> &points);

private:
    SceneNode *_root;
    QMap<int, SceneNode *> _jointNodes;
    SceneNode *_joint6Node = nullptr;
    SceneNode *_leftJaw = nullptr;
    SceneNode *_rightJaw = nullptr;
    QVector3D _leftJawRest;
    QVector3D _rightJawRest;
    std::optional<GripperVisualSpec> _activeGripperSpec;
    QMap<int, Mesh *> _highlightShells;
};

} // namespace kestrix
