/*
 * Checks the rules that scene nodes keep: Euler angles and quaternions agree, world transforms
 * chain through parents, and changes are reported once. Setters act on local values at once, while
 * world values stay old until a matrix update is asked for, so tests that read world results run
 * one first. A real change raises a revision count and calls the listener at the top of the tree;
 * setting an equal value does neither. Parents own their children: add() returns a borrowed
 * pointer and removal hands the ownership back.
 */
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/scene_math.h"
#include "kestrix_gui_core/scene/scene_node.h"
#include "scene_test_helpers.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace kestrix;
using kestrix::testing::expectNear;
using kestrix::testing::expectSameRotation;

namespace {

constexpr double kPi = std::numbers::pi;

// Takes radians, unlike QQuaternion::fromAxisAndAngle, which takes degrees.
QQuaternion aboutAxis(const QVector3D &axis, double radians)
{
    return SceneMath::axisAngle(axis, radians);
}

} // namespace

TEST(Euler, AppliesXThenYThenZAboutTheTurnedAxes)
{
    // Rx * Ry * Rz: the Z turn happens in the frame already turned by X and Y.
    const QQuaternion expected = aboutAxis({1, 0, 0}, 0.3) * aboutAxis({0, 1, 0}, -0.7) * aboutAxis({0, 0, 1}, 1.1);
    expectSameRotation(Euler(0.3, -0.7, 1.1).toQuaternion(), expected);
}

TEST(Euler, SurvivesTheRoundTripThroughAQuaternion)
{
    // Every Y angle stays within a quarter turn of zero and X and Z within a half turn. Outside
    // those ranges a different triple describes the same rotation, and comparing angle by angle
    // would fail.
    const Euler cases[] = {{0, 0, 0}, {0.5, 0, 0}, {0, -1.2, 0}, {0, 0, 2.9}, {0.3, -0.7, 1.1}, {-2.5, 1.0, -0.4}};
    for (const Euler &angles : cases) {
        const Euler back = Euler::fromQuaternion(angles.toQuaternion());
        EXPECT_NEAR(back.x(), angles.x(), 1e-5);
        EXPECT_NEAR(back.y(), angles.y(), 1e-5);
        EXPECT_NEAR(back.z(), angles.z(), 1e-5);
    }
}

TEST(Euler, GimbalLockPutsTheWholeTurnIntoX)
{
    // With Y at a quarter turn, X and Z turn about the same line, so a quaternion can't tell them
    // apart. The convention is to report Z as exactly zero and give the turn to X.
    const Euler back = Euler::fromQuaternion(Euler(0.4, kPi / 2, 0.0).toQuaternion());
    EXPECT_NEAR(back.y(), kPi / 2, 1e-3);
    EXPECT_DOUBLE_EQ(back.z(), 0.0);
    expectSameRotation(back.toQuaternion(), Euler(0.4, kPi / 2, 0.0).toQuaternion(), 1e-4);
}

TEST(SceneNode, RotationAndQuaternionStayInStep)
{
    SceneNode node;
    node.setRotation(Euler(0.1, 0.2, 0.3));
    expectSameRotation(node.quaternion(), Euler(0.1, 0.2, 0.3).toQuaternion());

    node.setQuaternion(aboutAxis({0, 0, 1}, 0.8));
    EXPECT_NEAR(node.rotation().z(), 0.8, 1e-5);
    EXPECT_NEAR(node.rotation().x(), 0.0, 1e-6);
}

TEST(SceneNode, ReplacingOneEulerComponentKeepsTheOtherTwoExactly)
{
    SceneNode node;
    node.setRotation(Euler(0.25, -0.5, 0.75));
    node.setRotationComponent(2, -0.5);
    // Compared exactly: deriving the angles again from the quaternion would bring rounding errors
    // into the two that were not replaced.
    EXPECT_EQ(node.rotation(), Euler(0.25, -0.5, -0.5));
}

TEST(SceneNode, MatricesChangeOnlyWhenAnUpdateIsAsked)
{
    SceneNode node;
    node.setPosition({1, 2, 3});
    // The position is set, but the world matrix is still the identity.
    expectNear(node.worldPosition(), {0, 0, 0});
    node.updateMatrixWorld();
    expectNear(node.worldPosition(), {1, 2, 3});
}

TEST(SceneNode, WorldMatrixChainsParentTransforms)
{
    SceneNode root;
    root.setPosition({1, 0, 0});
    root.setRotation(Euler(0, 0, kPi / 2));
    root.setScale({2, 2, 2});
    auto *child = root.add(std::make_unique<SceneNode>("child"));
    child->setPosition({1, 0, 0});
    child->setRotation(Euler(0, 0, kPi / 2));
    root.updateMatrixWorld();

    // The child's (1, 0, 0) is turned a quarter about Z and doubled: (0, 2, 0), then moved by (1, 0, 0).
    expectNear(child->worldPosition(), {1, 2, 0});
    // Two quarter turns about the same axis add up to a half turn.
    expectSameRotation(child->worldQuaternion(), aboutAxis({0, 0, 1}, kPi));
    expectNear(child->worldScale(), {2, 2, 2});
    // The child turns (1, 0, 0) to (0, 1, 0) and moves it to (1, 1, 0); the root doubles it to (2,
    // 2, 0), turns it to (-2, 2, 0) and moves it to (-1, 2, 0).
    expectNear(child->localToWorld({1, 0, 0}), {-1, 2, 0});
    expectNear(child->worldToLocal({-1, 2, 0}), {1, 0, 0});
}

TEST(SceneNode, UpdateWorldMatrixCanBringAncestorsUpToDateFirst)
{
    SceneNode root;
    auto *child = root.add(std::make_unique<SceneNode>());
    root.setPosition({0, 5, 0});
    // Without the ancestors, the child is computed from the root's old matrix and the root's move
    // does not show yet.
    child->updateWorldMatrix(false, false);
    expectNear(child->worldPosition(), {0, 0, 0});
    child->updateWorldMatrix(true, false);
    expectNear(child->worldPosition(), {0, 5, 0});
}

TEST(SceneNode, ApplyMatrixSplitsIntoPositionRotationAndScale)
{
    const QQuaternion rotation = aboutAxis({1, 1, 0}, 0.9);
    // Three different scales show up a split that mixes up the axes.
    const QMatrix4x4 matrix = SceneMath::compose({0.5f, -1, 2}, rotation, {1, 2, 3});
    SceneNode node;
    node.applyMatrix(matrix);
    expectNear(node.position(), {0.5f, -1, 2});
    expectSameRotation(node.quaternion(), rotation);
    expectNear(node.scale(), {1, 2, 3});
}

TEST(SceneNode, TraverseVisitsDepthFirstInPreOrder)
{
    Group root("root");
    auto *a = root.add(std::make_unique<SceneNode>("a"));
    a->add(std::make_unique<SceneNode>("a1"));
    a->add(std::make_unique<SceneNode>("a2"));
    root.add(std::make_unique<SceneNode>("b"));
    QStringList order;
    root.traverse([&order](SceneNode &node) { order << node.name(); });
    EXPECT_EQ(order, QStringList({"root", "a", "a1", "a2", "b"}));
    EXPECT_EQ(root.findByName("a2"), a->childAt(1));
    EXPECT_EQ(root.findByName("missing"), nullptr);
}

TEST(SceneNode, RemovingAChildHandsItBackWithoutAParent)
{
    SceneNode root;
    auto *child = root.add(std::make_unique<SceneNode>("child"));
    // Read after the add, so that only the removal can account for the rise checked below.
    const quint64 before = root.revision();
    std::unique_ptr<SceneNode> taken = child->removeFromParent();
    // The same address comes back: the node changes owner and is not copied.
    ASSERT_EQ(taken.get(), child);
    EXPECT_EQ(taken->parent(), nullptr);
    EXPECT_EQ(root.childCount(), 0);
    EXPECT_GT(root.revision(), before);

    SceneNode stranger;
    // A node that is no child must give null. Handing back an owning pointer would delete an
    // object that lives on the stack.
    EXPECT_EQ(root.remove(&stranger), nullptr);
}

TEST(SceneNode, IdsAreUnique)
{
    SceneNode a, b;
    EXPECT_NE(a.id(), b.id());
}

TEST(SceneNode, CamerasLookWithMinusZAndOtherNodesWithPlusZ)
{
    PerspectiveCamera camera;
    camera.setPosition({0, 0, 5});
    camera.lookAt({0, 0, 0});
    camera.updateMatrixWorld();
    expectNear(camera.quaternion().rotatedVector({0, 0, -1}), {0, 0, -1});

    SceneNode node;
    node.setPosition({0, 0, 5});
    node.lookAt({5, 0, 5});
    expectNear(node.quaternion().rotatedVector({0, 0, 1}), {1, 0, 0});
}

TEST(SceneNode, LookAtAllowsForATurnedParent)
{
    SceneNode parent;
    parent.setRotation(Euler(0, kPi / 2, 0));
    auto *child = parent.add(std::make_unique<SceneNode>());
    // The child's look-at has to take the parent's turn into account, so the parent's world matrix
    // is brought up to date first.
    parent.updateMatrixWorld();
    child->lookAt({10, 0, 0});
    parent.updateMatrixWorld();
    expectNear(child->worldQuaternion().rotatedVector({0, 0, 1}), {1, 0, 0});
    // The parent's quarter turn about Y already points +Z along world +X, so the child needs no
    // turn of its own.
    expectSameRotation(child->quaternion(), QQuaternion());
}

// The renderer that owns a tree's top learns of every change below it and of nothing else: a value set to
// what is already there, a matrix update or a change in a tree it no longer holds calls nobody.
TEST(SceneNode, TheTopOfATreeHearsOfRealChangesAnywhereBelowIt)
{
    Group root("root");
    int heard = 0;
    root.setTreeChangeListener([&] { ++heard; });
    auto *arm = root.add(std::make_unique<Group>("arm"));
    auto *joint = arm->add(std::make_unique<SceneNode>("joint"));
    // The second child went in below arm and not directly below root, so the listener already
    // hears of a change two levels down.
    ASSERT_EQ(heard, 2) << "adding children is a change";

    struct Step {
        const char *name;
        std::function<void()> change;
        int expected;
    };
    // The steps share one tree and run in order: the same rotation component counts as unchanged
    // only because the row before has set it.
    const std::vector<Step> steps{
        {"a new rotation component", [&] { joint->setRotationComponent(2, 0.5); }, 1},
        {"the same rotation component", [&] { joint->setRotationComponent(2, 0.5); }, 0},
        {"the same position", [&] { joint->setPosition(joint->position()); }, 0},
        {"the same scale and visibility",
         [&] {
             joint->setScale({1, 1, 1});
             joint->setVisible(true);
         },
         0},
        {"the same name", [&] { joint->setName("joint"); }, 0},
        {"a matrix that only moves",
         [&] {
             // Rotation and scale equal what arm already has, so only the move counts, and it must
             // be reported once and not once per part.
             arm->applyMatrix(SceneMath::compose({1, 0, 0}, QQuaternion(), {1, 1, 1}));
         },
         1},
        {"a world matrix update", [&] { root.updateMatrixWorld(); }, 0},
        {"hiding", [&] { arm->setVisible(false); }, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // The sum may rise by only one for each real change, so a change in joint must not also
        // raise the revision of arm.
        const quint64 revision = joint->revision() + arm->revision();
        heard = 0;
        step.change();
        EXPECT_EQ(heard, step.expected);
        EXPECT_EQ(joint->revision() + arm->revision() - revision, quint64(step.expected));
    }

    // Held until the end of the test, because it now owns arm and with it joint, which is changed
    // below.
    std::unique_ptr<SceneNode> taken = arm->removeFromParent();
    heard = 0;
    joint->setRotationComponent(2, -0.5);
    EXPECT_EQ(heard, 0) << "a subtree taken out reports to its own top";
}

TEST(PerspectiveCamera, SettingTheSameLensIsNoChange)
{
    PerspectiveCamera camera(50, 2, 0.1, 100);
    int heard = 0;
    camera.setTreeChangeListener([&] { ++heard; });
    camera.setFov(50);
    camera.setAspect(2);
    camera.setNear(0.1);
    camera.setFar(100);
    camera.updateProjectionMatrix();
    EXPECT_EQ(heard, 0);
    camera.setAspect(1.5);
    camera.updateProjectionMatrix();
    // The new aspect and the matrix update that follows it are heard twice together, while the
    // same calls with an unchanged lens were silent.
    EXPECT_EQ(heard, 2);
}
