/*
 * Checks which pointer moves reach a listener for changes of the gizmo's target: a changed pose or
 * a new object is reported, a repeated pose is not. The fixture registers a counting listener,
 * then hovers over and presses the X handle, so each test starts in the middle of a drag.
 */
#include "kestrix_gui_core/scene/gizmo_target_input.h"

#include "gizmo_scene.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// A drag on the X handle whose steps the test places; the filter sees the gizmo's real events.
struct FilteredDrag : GizmoScene {
    FilteredDrag()
    {
        listenForGizmoTargetChanges(*gizmo, [this](TransformGizmo::Event event) {
            EXPECT_EQ(event, TransformGizmo::Event::objectChange);
            ++reports;
        });
        const std::optional<OrderedVariantMap> entry = entryFor("X");
        start = pointOf(entry->value("hit_point"));
        direction = pointOf(entry->value("drag_direction"));
        gizmo->pointerHover(ndc(start));
        gizmo->pointerDown(ndc(start), 0);
    }

    // The distance counts from the press point, not from the last move, so the same number twice
    // is the same pointer position.
    void moveTo(double pixels) { gizmo->pointerMove(ndc(start + direction * pixels)); }

    QPointF start;
    QPointF direction;
    int reports = 0;
};

} // namespace

TEST_F(FilteredDrag, ReportsEachRealMoveAndNotARepeat)
{
    moveTo(20);
    moveTo(20);
    EXPECT_EQ(reports, 1);
    moveTo(30);
    EXPECT_EQ(reports, 2);
}

TEST_F(FilteredDrag, AMoveBackToThePressPoseOfANewDragIsARepeat)
{
    moveTo(20);
    gizmo->pointerUp(0);
    frame();
    // The handle has followed the target, so the new drag grabs it 20 pixels further along.
    gizmo->pointerHover(ndc(start + direction * 20));
    gizmo->pointerDown(ndc(start + direction * 20), 0);
    const int before = reports;
    gizmo->pointerMove(ndc(start + direction * 20));
    EXPECT_EQ(reports, before) << "the press remembered the pose the drag starts from";
}

TEST_F(FilteredDrag, ATurnAloneIsReported)
{
    moveTo(20);
    // The position stays as last reported; the rotation alone differs.
    target->setQuaternion(QQuaternion::fromAxisAndAngle(0, 1, 0, 10));
    moveTo(20);
    EXPECT_EQ(reports, 2);
}

TEST_F(FilteredDrag, ANewlyAttachedObjectIsReportedEvenAtTheSamePose)
{
    moveTo(20);
    Mesh *other = root.add(std::make_unique<Mesh>(GeometryFactory::box(0.02, 0.02, 0.02), nullptr, "other"));
    // With equal poses, the object itself is the one difference left to report.
    other->setPosition(target->position());
    gizmo->attach(other);
    moveTo(20);
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(other->position(), target->position());
}

TEST_F(FilteredDrag, APoseThatIsNotANumberIsReportedEveryTime)
{
    // NaN is not equal even to itself, so this pose never matches the remembered one.
    target->setQuaternion(QQuaternion(std::numeric_limits<float>::quiet_NaN(), 0, 0, 1));
    moveTo(20);
    moveTo(20);
    EXPECT_EQ(reports, 2);
}

TEST_F(FilteredDrag, NothingIsReportedWhileNothingIsAttached)
{
    moveTo(20);
    gizmo->detach();
    moveTo(30);
    EXPECT_EQ(reports, 1);
}
