/*
 * Checks what the gizmo reports about its handles and how it reacts to the pointer, in a small
 * scene that has already run one frame. The drag tests close the loop: they take the hit point and
 * drag direction from a description entry, play them back as pointer events and measure how the
 * target moved. A description is valid for the pose of the last frame, so a test that changes the
 * target or the camera calls frame() before it expects entries again. The last test needs no scene
 * and covers the target's own pose.
 */
#include "gizmo_scene.h"
#include "scene/scene_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace kestrix;
using namespace kestrix::testing;
using Mode = TransformGizmo::Mode;
using Space = TransformGizmo::Space;


TEST_F(GizmoScene, TranslateDescribesEveryAxisWithAVerifiedPointAndItsKeysInOrder)
{
    const QList<OrderedVariantMap> controls = describe();
    ASSERT_EQ(controls.size(), 3);
    // Compared as a whole list, so an added, missing or reordered key fails the test.
    const QStringList keys{"id",     "key",     "identity", "kind",           "role",    "label",
                           "axis",   "mode",    "space",    "axis_world_direction", "enabled", "visible",
                           "bounds", "hit_point", "pick_verified", "geometry_bounds", "drag_direction"};
    for (int i = 0; i < 3; ++i) {
        const QString axis = QStringList{"X", "Y", "Z"}[i];
        const OrderedVariantMap &entry = controls[i];
        EXPECT_EQ(entry.keys(), keys);
        EXPECT_EQ(entry.value("id").toString(), "key:3d.gizmo.translate." + axis);
        EXPECT_EQ(entry.value("label").toString(), "translate " + axis);
        EXPECT_EQ(entry.value("space").toString(), "world");
        expectNear(vectorOf(entry.value("axis_world_direction")), baseAxis(axis));
        const QPointF hit = pointOf(entry.value("hit_point"));
        const auto bounds = entry.value("bounds").value<OrderedVariantMap>();
        // The bounds are centred on the hit point: a hit at x 700 gives a box from 697 to 703.
        EXPECT_DOUBLE_EQ(bounds.value("x").toDouble(), hit.x() - 3);
        EXPECT_DOUBLE_EQ(bounds.value("width").toDouble(), 6);
        // The hit point must stay 8 pixels inside the viewport, which means x from 108 to 1292 and
        // y from 58 to 842.
        EXPECT_TRUE(kViewport.adjusted(8, 8, -8, -8).contains(hit));
        const QPointF direction = pointOf(entry.value("drag_direction"));
        // Unit length lets drag() multiply the direction by a pixel count.
        EXPECT_NEAR(std::hypot(direction.x(), direction.y()), 1.0, 1e-9);
    }
}

TEST_F(GizmoScene, DraggingEachTranslateHandleMovesTheTargetAlongItsWorldAxisOnly)
{
    // The target is not put back between axes, so the start position and the entry are read afresh
    // in each pass; drag() ends with a frame, which makes the next entry current.
    for (const QString axis : {"X", "Y", "Z"}) {
        SCOPED_TRACE(axis.toStdString());
        const QVector3D before = target->position();
        const std::optional<OrderedVariantMap> entry = entryFor(axis);
        ASSERT_TRUE(entry);
        drag(*entry, 60);
        const QVector3D moved = target->position() - before;
        const float along = QVector3D::dotProduct(moved, baseAxis(axis));
        EXPECT_GT(along, 0.01f) << "a drag along the drag direction moves the target positively";
        // Taking away the part along the axis leaves the sideways drift. A move of (0.2, 0, 0) on
        // X gives along = 0.2 and a rest of zero.
        expectNear(moved - baseAxis(axis) * along, QVector3D(), 1e-5);
    }
}

TEST_F(GizmoScene, RotateDragIsTangentialLocalAndSnappedToTenDegrees)
{
    gizmo->setMode(Mode::rotate);
    gizmo->setSpace(Space::local);
    gizmo->setRotationSnap(kTenDegrees);
    frame();
    for (const QString axis : {"X", "Y", "Z"}) {
        SCOPED_TRACE(axis.toStdString());
        const QQuaternion before = target->quaternion();
        const std::optional<OrderedVariantMap> entry = entryFor(axis);
        ASSERT_TRUE(entry);
        const QVector3D axisWorld = vectorOf(entry->value("axis_world_direction"));
        // The turns add up over the passes. When Y is read, the X turn is still in place, so the
        // local axis differs from the world axis and a description in world space would fail here.
        expectNear(axisWorld, before.rotatedVector(baseAxis(axis)), 1e-5);
        // The screen direction of a rotate drag is that of axis x eye, not of the axis itself.
        const QVector3D tangent = QVector3D::crossProduct(axisWorld, gizmo->eye()).normalized();
        const QPointF centre = camera.project(gizmo->cachedWorldPosition()).toPointF();
        // A short step of 0.01 along the tangent, projected and compared with the projected
        // centre, gives the tangent's direction on screen.
        const QPointF along = camera.project(gizmo->cachedWorldPosition() + tangent * 0.01f).toPointF() - centre;
        const QPointF direction = pointOf(entry->value("drag_direction"));
        // This is a dot product with one y negated. For along (0.01, 0.02) and direction (0.45,
        // -0.89) it gives 0.0045 + 0.0178, which is positive, so both point up and to the right.
        EXPECT_GT(along.x() * direction.x() - along.y() * direction.y(), 0) << "ndc y grows upwards, screen y down";
        drag(*entry, 80);
        // Since after = before * turn, multiplying by the inverse from the left leaves the turn in
        // the target's own frame, where it can be compared with the plain base axis.
        const QQuaternion turn = before.inverted() * target->quaternion();
        float angleDegrees = 0;
        QVector3D turnAxis;
        turn.getAxisAndAngle(&turnAxis, &angleDegrees);
        // At least one snap step must have happened, otherwise an angle of zero would pass the
        // next check as a multiple of ten.
        EXPECT_GE(angleDegrees, 9.99f);
        // std::remainder measures to the nearest multiple: 29.9998 gives -0.0002, where fmod would
        // give 9.9998.
        EXPECT_NEAR(std::remainder(angleDegrees, 10.0), 0.0, 1e-3);
        // The sign is dropped because a turn of -10 degrees about X is the same as one of 10
        // degrees about -X.
        EXPECT_NEAR(std::abs(QVector3D::dotProduct(turnAxis, baseAxis(axis))), 1.0, 1e-4) << "about the local axis";
    }
}

TEST_F(GizmoScene, LocalXAfterAQuarterTurnAboutZPointsAlongWorldY)
{
    target->setQuaternion(QQuaternion::fromAxisAndAngle(0, 0, 1, 90));
    gizmo->setSpace(Space::local);
    frame();
    const std::optional<OrderedVariantMap> entry = entryFor("X");
    ASSERT_TRUE(entry);
    expectNear(vectorOf(entry->value("axis_world_direction")), QVector3D(0, 1, 0), 1e-6);
}

TEST_F(GizmoScene, NothingIsDescribedWhileTheGizmoCannotBeUsedOrAFrameIsDue)
{
    struct Case {
        const char *name;
        std::function<void(GizmoSceneBase &)> change;
        bool interactive;
        QRectF viewport;
    };
    // The first two cases leave the scene alone and vary the arguments of describe(). The last
    // three move or turn something without a frame() afterwards, so the cached transforms are out
    // of date.
    const std::vector<Case> cases{
        {"not interactive (disabled gizmo)", [](GizmoSceneBase &) {}, false, kViewport},
        {"zero viewport width", [](GizmoSceneBase &) {}, true, QRectF(100, 50, 0, 800)},
        {"hidden", [](GizmoSceneBase &s) { s.gizmo->setVisible(false); }, true, kViewport},
        {"detached", [](GizmoSceneBase &s) { s.gizmo->detach(); }, true, kViewport},
        {"target moved", [](GizmoSceneBase &s) { s.target->setPosition({0.2f, 0.2f, -0.1f}); }, true, kViewport},
        {"target turned", [](GizmoSceneBase &s) { s.target->setQuaternion(QQuaternion::fromEulerAngles(0, 5, 0)); },
         true, kViewport},
        {"camera moved", [](GizmoSceneBase &s) { s.camera.setPosition({1.5f, 1.3f, 2.2f}); }, true, kViewport},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        // A new scene for each case, because a change such as detach() would carry over into the
        // next one.
        GizmoSceneBase scene;
        // Three entries before the change prove that the empty result below comes from the case
        // itself.
        ASSERT_EQ(scene.describe().size(), 3);
        entry.change(scene);
        EXPECT_TRUE(scene.describe(entry.interactive, entry.viewport).isEmpty());
    }
}

TEST_F(GizmoScene, AMovedTargetIsDescribedAgainAfterTheNextFrame)
{
    target->setPosition({0.15f, 0.2f, -0.1f});
    ASSERT_TRUE(describe().isEmpty());
    frame();
    EXPECT_EQ(describe().size(), 3);
}

TEST_F(GizmoScene, ModeAndSpaceChangesRefreshTheCachedTransformAtOnce)
{
    target->setPosition({0.3f, 0.2f, -0.1f});
    gizmo->setMode(Mode::rotate);
    // No frame() runs after the pose changes in this test, so the new values can have come only
    // from setMode() and setSpace(). The tolerance of 0 asks for the exact position.
    expectNear(gizmo->cachedWorldPosition(), QVector3D(0.3f, 0.2f, -0.1f), 0);
    target->setQuaternion(QQuaternion::fromAxisAndAngle(0, 0, 1, 90));
    gizmo->setSpace(Space::local);
    kestrix::testing::expectSameRotation(gizmo->cachedWorldQuaternion(), target->quaternion());
}

TEST_F(GizmoScene, APressOnAHandleStartsFromTheTargetsCurrentPlace)
{
    const std::optional<OrderedVariantMap> entry = entryFor("X");
    ASSERT_TRUE(entry);
    const QPointF start = pointOf(entry->value("hit_point"));
    // Hovering picks the handle; the press further down then works on the axis chosen here.
    gizmo->pointerHover(ndc(start));
    ASSERT_EQ(gizmo->axis(), "X");
    // Moved by the view between two frames, as the measured pose does.
    target->setPosition({0.1f, 0.25f, -0.1f});
    // The press uses the screen point from before the move, and no frame has run since, so the
    // gizmo has to fetch the new position by itself.
    gizmo->pointerDown(ndc(start), 0);
    expectNear(gizmo->cachedWorldPosition(), QVector3D(0.1f, 0.25f, -0.1f), 0);
    gizmo->pointerMove(ndc(start + pointOf(entry->value("drag_direction")) * 40));
    // A drag starting from the position of the last frame would put y back to 0.2.
    EXPECT_FLOAT_EQ(target->position().y(), 0.25f) << "a translate drag on X keeps the new Y";
    EXPECT_GT(target->position().x(), 0.1f);
}

TEST(GizmoTargetDescription, GivesTheLocalPoseScalarLast)
{
    Mesh target(GeometryFactory::box(0.02, 0.02, 0.02), nullptr, "gizmo_target");
    target.setPosition({0.3f, 0.2f, -0.1f});
    target.setQuaternion(QQuaternion(0.5f, 0.5f, 0.5f, 0.5f));
    const OrderedVariantMap description = describeGizmoTarget(target);
    EXPECT_EQ(description.keys(), (QStringList{"target_position", "target_quaternion"}));
    // The floats are widened to double without rounding, so 0.3f appears as 0.30000001192092896
    // and would not equal the double 0.3.
    EXPECT_EQ(description.value("target_position").toList(), (QVariantList{0.30000001192092896, 0.20000000298023224,
                                                                           -0.10000000149011612}));
    EXPECT_EQ(description.value("target_quaternion").toList(), (QVariantList{0.5, 0.5, 0.5, 0.5}));
}
