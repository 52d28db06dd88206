/*
 * Drives an installed arm model by writing rotations and positions into nodes of a scene tree it
 * does not own. Construction looks the joints up by name once, and later calls work through those
 * stored pointers, so the nodes must outlive this object. Jaws need a successful binding before
 * travel has any effect, and highlight shells must be created before a joint can be lit. The tool
 * path is found by posing the real joints row by row and then putting them back.
 */
#include "kestrix_gui_core/scene/arm_scene_model.h"

#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/mesh.h"

#include <QRegularExpression>

namespace kestrix {

namespace {

// Which rotation component a joint turns and in which direction. Joint 3 is {2, -1}, so +0.5 rad
// is written as -0.5 about Z.
struct JointAxis {
    int component; // 0 = X, 1 = Y, 2 = Z
    double sign;
};

// Indexed by joint number; entry 0 is unused.
constexpr JointAxis kJointAxes[7] = {{0, 0}, {1, 1}, {2, 1}, {2, -1}, {1, 1}, {2, 1}, {0, 1}};

constexpr double kHighlightShellScale = 1.05;
const QColor kHighlightColor(0xFF, 0xFF, 0x00);

// Depth-first search by part of the name, ignoring case. A match ends the descent below that node,
// but its siblings are still searched, so a later match replaces an earlier one.
void searchJoint6(SceneNode &node, SceneNode *&found)
{
    const QString name = node.name().toLower();
    if (name.contains(QLatin1String("joint6")) || name.contains(QLatin1String("link6")) ||
        name.contains(QLatin1String("j6"))) {
        found = &node;
        return;
    }
    for (int i = 0; i < node.childCount(); ++i) {
        searchJoint6(*node.childAt(i), found);
    }
}

// Indexes the axis table unchecked: callers must keep the joint within 1 to 6. The other two
// rotation components are left alone.
void setJointComponent(SceneNode &node, int joint, double radians)
{
    const JointAxis axis = kJointAxes[joint];
    node.setRotationComponent(axis.component, axis.sign * radians);
}

bool hasAncestorIn(const SceneNode *node, const QList<SceneNode *> &nodes)
{
    for (const SceneNode *up = node->parent(); up; up = up->parent()) {
        if (nodes.contains(up)) {
            return true;
        }
    }
    return false;
}

// One world-matrix pass per changed subtree instead of one per changed joint; the result is the same.
void updateChangedSubtrees(const QList<SceneNode *> &changed)
{
    for (SceneNode *node : changed) {
        if (!hasAncestorIn(node, changed)) {
            node->updateMatrixWorld();
        }
    }
}

QVector3D axisVector(const GripperAxis &axis)
{
    return QVector3D(float(axis.x), float(axis.y), float(axis.z));
}

} // namespace

// Expressed in the joint 6 node's own axes; toolPoint turns it into the world.
const QVector3D ArmSceneModel::kToolOffset(0.03756246f, 0.02827643f, 0.0f);

ArmSceneModel::ArmSceneModel(SceneNode *root)
    : _root(root), _jointNodes(scanJointNodes(*root)), _joint6Node(findJoint6Node(*root))
{
}

// Only a full name matches: "Joint3" does, "joint3_cover" does not. "joint0" and "joint7" pass the
// pattern but fail the range check. If a number occurs twice, the node visited last is kept.
QMap<int, SceneNode *> ArmSceneModel::scanJointNodes(SceneNode &root)
{
    static const QRegularExpression pattern(QStringLiteral("^joint([0-9])$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QMap<int, SceneNode *> joints;
    root.traverse([&joints](SceneNode &node) {
        const QRegularExpressionMatch match = pattern.match(node.name());
        if (!match.hasMatch()) {
            return;
        }
        const int joint = match.captured(1).toInt();
        if (joint >= 1 && joint <= 6) {
            joints.insert(joint, &node);
        }
    });
    return joints;
}

SceneNode *ArmSceneModel::findJoint6Node(SceneNode &root)
{
    SceneNode *found = nullptr;
    searchJoint6(root, found);
    return found;
}

void ArmSceneModel::setJointRotation(SceneNode &node, int joint, double radians)
{
    if (joint < 1 || joint > 6) {
        return;
    }
    setJointComponent(node, joint, radians);
    node.updateMatrixWorld();
}

void ArmSceneModel::applyJointPositions(const QMap<int, double> &radians)
{
    QList<SceneNode *> changed;
    for (auto it = radians.constBegin(); it != radians.constEnd(); ++it) {
        // Unknown joint numbers and joints the model lacks are passed over, so a partial map moves
        // just the joints it names.
        SceneNode *node = it.key() >= 1 && it.key() <= 6 ? _jointNodes.value(it.key()) : nullptr;
        if (node) {
            setJointComponent(*node, it.key(), it.value());
            changed.append(node);
        }
    }
    updateChangedSubtrees(changed);
}

// Call this while the jaws are at rest, since their present positions become the zero point for
// applyJawTravel. Earlier bindings are dropped first, so a failed rebinding leaves no old jaw
// moving.
ArmSceneModel::GripperBinding ArmSceneModel::bindGripperNodes(const GripperVisualSpec &spec)
{
    _leftJaw = nullptr;
    _rightJaw = nullptr;
    _activeGripperSpec.reset();
    _root->traverse([this, &spec](SceneNode &node) {
        if (node.name() == spec.leftJawNodeName) {
            _leftJaw = &node;
        } else if (node.name() == spec.rightJawNodeName) {
            _rightJaw = &node;
        }
    });
    if (_leftJaw) {
        _leftJawRest = _leftJaw->position();
    }
    if (_rightJaw) {
        _rightJawRest = _rightJaw->position();
    }
    // Travel needs both jaws; with one found the result reports it, but applyJawTravel does
    // nothing.
    if (_leftJaw && _rightJaw) {
        _activeGripperSpec = spec;
    }
    return GripperBinding{_leftJaw != nullptr, _rightJaw != nullptr};
}

void ArmSceneModel::applyJawTravel(double travelMeters)
{
    if (!_activeGripperSpec) {
        return;
    }
    const float travel = float(travelMeters);
    // Measured from the rest position, not the current one, so repeated calls do not add up: rest
    // 0.10 and travel 0.02 along +1 give 0.12 each time.
    _leftJaw->setPosition(_leftJawRest + axisVector(_activeGripperSpec->leftJawAxis) * travel);
    _leftJaw->updateMatrixWorld();
    _rightJaw->setPosition(_rightJawRest + axisVector(_activeGripperSpec->rightJawAxis) * travel);
    _rightJaw->updateMatrixWorld();
}

void ArmSceneModel::createHighlightShells()
{
    removeHighlightShells();
    for (auto it = _jointNodes.constBegin(); it != _jointNodes.constEnd(); ++it) {
        if (it.value()->kind() != SceneNodeKind::mesh) {
            continue;
        }
        // The kind check above is what makes this cast valid.
        const auto &joint = static_cast<const Mesh &>(*it.value());
        auto material = Material::basic(kHighlightColor);
        // Drawing only the back faces of a slightly larger copy leaves the joint itself visible
        // inside its shell.
        material->side = MaterialSide::back;
        material->transparent = true;
        material->opacity = 0.5;
        material->depthWrite = false;
        auto shell = std::make_unique<Mesh>(joint.geometry()->clone(), std::move(material),
                                            QStringLiteral("highlight_shell_%1").arg(it.key()));
        shell->setScale(QVector3D(1, 1, 1) * float(kHighlightShellScale));
        shell->setVisible(false);
        // The joint node takes ownership of the shell; the map keeps a plain pointer for switching
        // it on and off.
        _highlightShells.insert(it.key(), it.value()->add(std::move(shell)));
    }
}

void ArmSceneModel::removeHighlightShells()
{
    for (Mesh *shell : std::as_const(_highlightShells)) {
        shell->removeFromParent();
    }
    _highlightShells.clear();
}

void ArmSceneModel::highlightJoint(int joint)
{
    if (Mesh *shell = _highlightShells.value(joint)) {
        shell->setVisible(true);
    }
}

void ArmSceneModel::unhighlightJoint(int joint)
{
    if (Mesh *shell = _highlightShells.value(joint)) {
        shell->setVisible(false);
    }
}

QVector3D ArmSceneModel::toolPoint(const SceneNode &joint6Node)
{
    return joint6Node.worldPosition() + joint6Node.worldQuaternion().rotatedVector(kToolOffset);
}

// Moves the live joints while it works, so the scene must not be drawn or posed by others until it
// returns. Without a joint 6 node or rows the path is empty.
QList<QVector3D> ArmSceneModel::toolPathForJointRows(const QList<QList<double>> &rows)
{
    QList<QVector3D> points;
    if (!_joint6Node || rows.isEmpty()) {
        return points;
    }
    QMap<int, Euler> saved;
    for (auto it = _jointNodes.constBegin(); it != _jointNodes.constEnd(); ++it) {
        saved.insert(it.key(), it.value()->rotation());
    }
    for (const QList<double> &row : rows) {
        QMap<int, double> pose;
        // Column 0 is joint 1. Columns past the sixth are ignored, and a short row leaves its
        // remaining joints as the previous row set them.
        for (int joint = 1; joint <= 6 && joint <= row.size(); ++joint) {
            pose.insert(joint, row.at(joint - 1));
        }
        applyJointPositions(pose);
        // This node comes from the looser name search and may not be among the joints just
        // refreshed.
        _joint6Node->updateMatrixWorld();
        points.append(toolPoint(*_joint6Node));
    }
    QList<SceneNode *> restored;
    for (auto it = saved.constBegin(); it != saved.constEnd(); ++it) {
        SceneNode *node = _jointNodes.value(it.key());
        node->setRotation(it.value());
        restored.append(node);
    }
    updateChangedSubtrees(restored);
    return points;
}

std::unique_ptr<Line> ArmSceneModel::makeTrajectoryLine(const QList<QVector3D> &points)
{
    // One point makes no line, and it would also make the divisor below zero.
    if (points.size() < 2) {
        return nullptr;
    }
    QList<QVector3D> colors;
    colors.reserve(points.size());
    const double last = double(points.size() - 1);
    for (qsizetype i = 0; i < points.size(); ++i) {
        // Runs from green at the start to red at the end: with 5 points the third has share 0.5
        // and colour (0.5, 0.5, 0).
        const float share = float(double(i) / last);
        colors.append(QVector3D(share, 1 - share, 0));
    }
    auto geometry = std::make_shared<Geometry>(points);
    geometry->setColors(std::move(colors));
    auto material = Material::basic(QColor(255, 255, 255));
    material->vertexColors = true;
    material->transparent = true;
    material->opacity = 1.0;
    auto line = std::make_unique<Line>(std::move(geometry), std::move(material), QStringLiteral("trajectory"));
    line->setWidth(kTrajectoryLineWidth);
    return line;
}

} // namespace kestrix
