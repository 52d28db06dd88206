/*
 * Checks how ArmSceneModel finds and moves the parts of a robot model by node name. Small trees
 * written as text cover the name rules and odd layouts, while the loaded assets show that the real
 * arm and gripper models fit the same rules. Most tests build a tree, make the model on its root,
 * apply joint positions or jaw travel, and read rotations or world positions back from the nodes.
 * The model works on the caller's nodes, so the root has to stay alive while the model is in use.
 */
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "scene_test_helpers.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace kestrix;
using kestrix::testing::expectNear;

namespace {

// Builds a tree from a compact description: "a(b,c(d))" -> a with children b and c, c with d.
std::unique_ptr<SceneNode> tree(const QString &text, int &at)
{
    // The position is shared by all levels of the recursion. On return it stands just after the
    // node that was read, so the caller finds a comma or a closing bracket there. Brackets in the
    // text must be balanced.
    QString name;
    while (at < text.size() && text[at] != '(' && text[at] != ',' && text[at] != ')') {
        name += text[at++];
    }
    // Trimming removes spaces around a name but keeps those inside, so "joint 2" remains a name of
    // its own in the scan test.
    auto node = std::make_unique<SceneNode>(name.trimmed());
    if (at < text.size() && text[at] == '(') {
        ++at;
        // Reads one child per round. For "a(b,c(d))" the first round adds b and sees the comma,
        // and the second adds c, whose own call has already consumed "(d)", and sees the bracket
        // that ends a.
        while (true) {
            node->add(tree(text, at));
            if (text[at] == ',') {
                ++at;
                continue;
            }
            ++at; // ')'
            break;
        }
    }
    return node;
}

std::unique_ptr<SceneNode> tree(const QString &text)
{
    int at = 0;
    return tree(text, at);
}

// Path of a node from the root by child positions, to tell same-named nodes apart.
QString pathOf(const SceneNode *node)
{
    // The root has no parent and gives an empty string, while the second child of its first child
    // gives "0/1".
    QStringList steps;
    for (; node && node->parent(); node = node->parent()) {
        // The child list holds non-const pointers, so the cast is needed for the lookup; the node
        // is not changed.
        steps.prepend(QString::number(node->parent()->children().indexOf(const_cast<SceneNode *>(node))));
    }
    return steps.join('/');
}

std::unique_ptr<Group> loadAsset(const QString &asset)
{
    return GltfLoader::loadFile(GltfLoader::resourcePathForAsset(asset));
}

} // namespace

TEST(ArmSceneModel, JointScanTakesTheLastNodeOfEachNumberAndIgnoresOtherNames)
{
    struct Case {
        const char *tree;
        QMap<int, QString> expected; // joint -> path of the node
    };
    // Names match in any letter case, but only as "joint" followed directly by one digit from 1 to
    // 6. In the first row the nested Joint3 is met first and JOINT3 after it, so the later one
    // wins. The last row shows that the root can match too and is then replaced by its child.
    const Case cases[] = {
        {"root(a(Joint3),JOINT3)", {{3, "1"}}},
        {"root(joint7,joint0,joint10,joint,xjoint1,joint1x,joint 2)", {}},
        {"root(joint1(joint2(joint3(joint4(joint5(joint6))))))",
         {{1, "0"}, {2, "0/0"}, {3, "0/0/0"}, {4, "0/0/0/0"}, {5, "0/0/0/0/0"}, {6, "0/0/0/0/0/0"}}},
        {"jOiNt5(joint5)", {{5, "0"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tree);
        auto root = tree(c.tree);
        QMap<int, QString> found;
        const QMap<int, SceneNode *> joints = ArmSceneModel::scanJointNodes(*root);
        for (auto it = joints.constBegin(); it != joints.constEnd(); ++it) {
            found.insert(it.key(), pathOf(it.value()));
        }
        EXPECT_EQ(found, c.expected);
    }
}

TEST(ArmSceneModel, JointSixSearchKeepsTheLastMatchAndSkipsChildrenOfAMatch)
{
    struct Case {
        const char *tree;
        const char *expected; // path, or "none"
    };
    // In the first row joint6 matches, its child tool_j6 is skipped, and the tool_j6 under other
    // then replaces it, giving "1/0". Without that second match, joint6 itself stays. The root
    // matching gives an empty path, which is why no match is written as "none".
    const Case cases[] = {
        {"root(joint6(tool_j6),other(tool_j6))", "1/0"},
        {"root(joint6(tool_j6),other)", "0"},
        {"root(a(LINK6),b)", "0/0"},
        {"root(obj6)", "0"},
        {"joint6(x)", ""},
        {"root(joint5,link5,j5)", "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tree);
        auto root = tree(c.tree);
        const SceneNode *found = ArmSceneModel::findJoint6Node(*root);
        EXPECT_EQ(found ? pathOf(found) : QString("none"), QString(c.expected));
    }
}

TEST(ArmSceneModel, JointPositionsReplaceOneEulerComponentEach)
{
    struct Case {
        int joint;
        Euler expected;
    };
    // Start from (0.1, 0.2, 0.3) and write 0.5 into the joint's component.
    const Case cases[] = {{1, {0.1, 0.5, 0.3}}, {2, {0.1, 0.2, 0.5}}, {3, {0.1, 0.2, -0.5}},
                          {4, {0.1, 0.5, 0.3}}, {5, {0.1, 0.2, 0.5}}, {6, {0.5, 0.2, 0.3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.joint);
        // A new node for each joint, so a component written by one case cannot show up in the
        // next.
        SceneNode node;
        node.setRotation(Euler(0.1, 0.2, 0.3));
        // Joints 1 and 4 write Y, joints 2 and 5 write Z, joint 3 writes Z with the sign reversed,
        // and joint 6 writes X. The other two components must keep their start values.
        ArmSceneModel::setJointRotation(node, c.joint, 0.5);
        EXPECT_EQ(node.rotation(), c.expected);
    }
}

TEST(ArmSceneModel, MeasuredJointsTurnTheirNodesAndUpdateWhatHangsBelow)
{
    auto root = tree("root(joint1(joint2(joint3(tip))))");
    ArmSceneModel model(root.get());
    SceneNode *joint3 = model.jointNodes().value(3);
    SceneNode *tip = joint3->childAt(0);
    // The tip sits one unit out along X, since a point on the joint's own origin would not move
    // when the joint turns.
    tip->setPosition({1, 0, 0});
    root->updateMatrixWorld();

    // This tree has no nodes for 6 and 9, so those entries are ignored.
    model.applyJointPositions({{3, 0.5}, {6, 1.0}, {9, 2.0}});
    EXPECT_EQ(joint3->rotation(), Euler(0, 0, -0.5));
    // No matrix update is called here, so applyJointPositions must have refreshed the nodes below
    // the joint. A turn of -0.5 about Z takes (1, 0) to about (0.878, -0.479).
    expectNear(tip->worldPosition(), {float(std::cos(0.5)), float(-std::sin(0.5)), 0});
    EXPECT_EQ(model.jointNodes().value(1)->rotation(), Euler());
}

TEST(ArmSceneModel, JawsBindOnlyWhenBothExist)
{
    const GripperVisualSpec &spec = GripperVisualSpec::standardParallel();
    auto root = tree("root(gripper(G_L(finger)))");
    SceneNode *left = root->findByName("G_L");
    // A rest position away from zero makes a difference between adding travel to the rest position
    // and simply overwriting it.
    left->setPosition({0.01f, 0, -0.008f});
    ArmSceneModel model(root.get());
    const ArmSceneModel::GripperBinding binding = model.bindGripperNodes(spec);
    // The result still tells which jaw was found, although nothing is bound with only one of them.
    EXPECT_TRUE(binding.leftFound);
    EXPECT_FALSE(binding.rightFound);
    EXPECT_FALSE(model.activeGripperSpec().has_value());
    // Without a bound gripper this does nothing; moving the left jaw alone would show a gripper
    // that opens on one side.
    model.applyJawTravel(0.04);
    expectNear(left->position(), {0.01f, 0, -0.008f});

    root->findByName("gripper")->add(std::make_unique<SceneNode>("G_R"));
    // Nodes added later are picked up only by binding again.
    EXPECT_TRUE(model.bindGripperNodes(spec).rightFound);
    ASSERT_TRUE(model.activeGripperSpec().has_value());
    model.applyJawTravel(0.04);
    // The left jaw goes from -0.008 to -0.008 - 0.04 = -0.048, and the right one from 0 to 0.04.
    expectNear(left->position(), {0.01f, 0, -0.048f});
    expectNear(model.rightJaw()->position(), {0, 0, 0.04f});
    // Travel is measured from the rest position, not added up.
    model.applyJawTravel(0.01);
    expectNear(left->position(), {0.01f, 0, -0.018f});
    // The finger below the jaw has followed in world space without an update from the test, so
    // applyJawTravel refreshes the matrices too.
    expectNear(left->childAt(0)->worldPosition(), {0.01f, 0, -0.018f});
}

TEST(ArmSceneModel, HighlightShellsWrapMeshJointsOnly)
{
    Group root;
    auto *joint1 = root.add(std::make_unique<Mesh>(GeometryFactory::box(0.1, 0.2, 0.1), nullptr, "joint1"));
    // joint2 is a plain node without geometry, so there is nothing to wrap and it gets no shell.
    joint1->add(std::make_unique<SceneNode>("joint2"));
    ArmSceneModel model(&root);
    model.createHighlightShells();
    ASSERT_EQ(model.highlightShells().keys(), QList<int>({1}));
    Mesh *shell = model.highlightShells().value(1);
    EXPECT_EQ(shell->parent(), joint1);
    EXPECT_FALSE(shell->isVisible());
    expectNear(shell->scale(), {1.05f, 1.05f, 1.05f});
    // The shell has a geometry object of its own with the same positions, so the two can be
    // changed or released apart.
    EXPECT_NE(shell->geometry(), joint1->geometry());
    EXPECT_EQ(shell->geometry()->positions(), joint1->geometry()->positions());
    const Material &material = *shell->material();
    EXPECT_EQ(material.color, QColor(0xFF, 0xFF, 0x00));
    // Only the back faces of the slightly larger copy are drawn, so the shell shows as a rim and
    // does not cover the joint.
    EXPECT_EQ(material.side, MaterialSide::back);
    EXPECT_TRUE(material.transparent);
    EXPECT_DOUBLE_EQ(material.opacity, 0.5);
    EXPECT_FALSE(material.depthWrite);

    model.highlightJoint(1);
    EXPECT_TRUE(shell->isVisible());
    // Joint 2 has no shell, so asking to highlight it must simply do nothing.
    model.highlightJoint(2);
    model.unhighlightJoint(1);
    EXPECT_FALSE(shell->isVisible());

    model.removeHighlightShells();
    EXPECT_TRUE(model.highlightShells().isEmpty());
    // Only joint2 is left below joint1: the shell has been taken out of the tree as well as out of
    // the map.
    EXPECT_EQ(joint1->childCount(), 1);
}

TEST(ArmSceneModel, ToolPointIsTheOffsetTurnedWithJointSix)
{
    SceneNode joint6("joint6");
    joint6.setPosition({1, 2, 3});
    joint6.setRotation(Euler(0, 0, std::numbers::pi / 2));
    joint6.updateMatrixWorld();
    // A quarter turn about Z takes (a, b) to (-b, a). The offset of about (0.0376, 0.0283, 0) in
    // joint 6's frame becomes (-0.0283, 0.0376, 0), which is then added to the node's position.
    expectNear(ArmSceneModel::toolPoint(joint6), QVector3D(1 - 0.02827643f, 2 + 0.03756246f, 3));
}

TEST(ArmSceneModel, ToolPathRunsThroughTheModelAndPutsTheJointsBack)
{
    std::unique_ptr<Group> root = loadAsset(kArmModelAssetPath);
    root->updateMatrixWorld();
    ArmSceneModel model(root.get());
    ASSERT_NE(model.joint6Node(), nullptr);
    // A pose other than zero is set first, so that putting the joints back can be told apart from
    // resetting them.
    model.applyJointPositions({{2, 0.3}});
    const QVector3D restingTool = ArmSceneModel::toolPoint(*model.joint6Node());

    // One row per point of the path, with the values for joints 1 to 6 in order. The last row is
    // the pose set above, so its point must fall on the resting tool point.
    const QList<QList<double>> rows = {{0, 0, 0, 0, 0, 0}, {0.5, -0.4, 0.3, 0.2, 0.1, 0}, {0, 0.3, 0, 0, 0, 0}};
    const QList<QVector3D> path = model.toolPathForJointRows(rows);
    ASSERT_EQ(path.size(), 3);
    expectNear(path[2], restingTool);
    // The first two rows are far apart, which rules out a path that repeats one point because the
    // world matrices were not updated between rows.
    EXPECT_GT((path[0] - path[1]).length(), 0.05f);

    // The measured pose is back, in the rotations and in the world matrices.
    EXPECT_EQ(model.jointNodes().value(2)->rotation(), Euler(0, 0, 0.3));
    // The second row turned joint 1 by 0.5, so its rotation must be back at zero even though no
    // measured value was ever applied to it.
    EXPECT_EQ(model.jointNodes().value(1)->rotation(), Euler());
    expectNear(ArmSceneModel::toolPoint(*model.joint6Node()), restingTool);
}

TEST(ArmSceneModel, ToolPathNeedsAJointSixNode)
{
    auto root = tree("root(joint1)");
    ArmSceneModel model(root.get());
    // Without the node there is no tool point to follow, so the path is empty instead of holding
    // one made-up point per row.
    EXPECT_TRUE(model.toolPathForJointRows({{0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}}).isEmpty());
}

TEST(ArmSceneModel, TrajectoryLineRunsFromGreenToRed)
{
    // A single point has no segment to draw, so callers must expect null for fewer than two
    // points.
    EXPECT_EQ(ArmSceneModel::makeTrajectoryLine({{0, 0, 0}}), nullptr);
    const std::unique_ptr<Line> line = ArmSceneModel::makeTrajectoryLine({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->geometry()->positions(), QList<QVector3D>({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
    // The colours blend evenly from start to end, so the middle one of three points is half green
    // and half red.
    EXPECT_EQ(line->geometry()->colors(), QList<QVector3D>({{0, 1, 0}, {0.5f, 0.5f, 0}, {1, 0, 0}}));
    EXPECT_EQ(line->segmentCount(), 2);
    EXPECT_DOUBLE_EQ(line->width(), 25.0);
    EXPECT_TRUE(line->material()->vertexColors);
    EXPECT_TRUE(line->material()->transparent);
    EXPECT_DOUBLE_EQ(line->material()->opacity, 1.0);
}

TEST(ArmSceneModel, GripperModelsOpenTheirJawsAlongTheirOwnZ)
{
    for (const GripperVisualSpec *spec :
         {&GripperVisualSpec::standardParallel(), &GripperVisualSpec::compactParallel()}) {
        SCOPED_TRACE(spec->assetPath.toStdString());
        std::unique_ptr<Group> root = loadAsset(spec->assetPath);
        root->updateMatrixWorld();
        ArmSceneModel model(root.get());
        const ArmSceneModel::GripperBinding binding = model.bindGripperNodes(*spec);
        // Both jaws must be bound before leftJaw() and rightJaw() are used below.
        ASSERT_TRUE(binding.leftFound && binding.rightFound);
        const double closedGap = (model.leftJaw()->worldPosition() - model.rightJaw()->worldPosition()).length();
        model.applyJawTravel(0.04);
        const double openGap = (model.leftJaw()->worldPosition() - model.rightJaw()->worldPosition()).length();
        // Each jaw moves 0.04 in the opposite direction, so the gap grows by 0.08. Measuring in
        // world space shows that the jaws' own Z axes in the asset do point along the gap and that
        // the two move apart.
        EXPECT_NEAR(openGap - closedGap, 0.08, 1e-5);
    }
}
