/*
 * Builds the scene the gizmo tests share and turns screen pixels into the gizmo's pointer calls.
 * The constructor attaches the gizmo to a target under one root and runs a first frame, so
 * describe() has entries from the start. entryFor() picks one of them, and drag() plays it back
 * through ndc() as hover, press, moves and release, then runs a frame. Tests that change the pose
 * directly call frame() themselves.
 */
#pragma once

#include "kestrix_gui_core/scene/arm_transform_controls.h"
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/gizmo_diagnostics.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace kestrix::testing {

// In radians, while the rotate test reads its result back in degrees.
inline constexpr double kTenDegrees = 0.17453292519943295;
inline const QRectF kViewport(100, 50, 1200, 800);

inline QPointF pointOf(const QVariant &value)
{
    const auto map = value.value<OrderedVariantMap>();
    return {map.value("x").toDouble(), map.value("y").toDouble()};
}

// The value must hold a list of at least three numbers; the length is not checked.
inline QVector3D vectorOf(const QVariant &value)
{
    const QVariantList list = value.toList();
    return QVector3D(list[0].toFloat(), list[1].toFloat(), list[2].toFloat());
}

// A gizmo on a small target seen obliquely, so that every handle shows on screen.
struct GizmoSceneBase {
    // The camera is placed before lookAt(), which aims from its current position. The root owns
    // the target and the gizmo, so the plain pointers are valid as long as the root keeps them.
    GizmoSceneBase()
    {
        target = root.add(std::make_unique<Mesh>(GeometryFactory::box(0.02, 0.02, 0.02), nullptr, "gizmo_target"));
        target->setPosition({0.1f, 0.2f, -0.1f});
        camera.setPosition({1.6f, 1.3f, 2.2f});
        camera.lookAt({0.1f, 0.2f, -0.1f});
        camera.updateProjectionMatrix();
        gizmo = root.add(std::make_unique<ArmTransformControls>(&camera));
        gizmo->attach(target);
        frame();
    }

    // What the renderer does before every drawn frame.
    void frame()
    {
        root.updateMatrixWorld();
        // The camera is not a child of the root, so it needs its own update.
        camera.updateMatrixWorld();
    }

    QList<OrderedVariantMap> describe(bool interactive = true, QRectF viewport = kViewport) const
    {
        return describeGizmoControls(camera, *gizmo, viewport, interactive);
    }

    // Gives nullopt when nothing is described at the moment, as well as for an unknown axis.
    std::optional<OrderedVariantMap> entryFor(const QString &axis) const
    {
        for (const OrderedVariantMap &entry : describe()) {
            if (entry.value("axis") == axis) {
                return entry;
            }
        }
        return std::nullopt;
    }

    // Maps the viewport to -1..1 with y pointing up: the centre (700, 450) gives (0, 0), the top
    // left corner (100, 50) gives (-1, 1).
    static QPointF ndc(const QPointF &screen)
    {
        return {(screen.x() - kViewport.left()) / kViewport.width() * 2 - 1,
                1 - (screen.y() - kViewport.top()) / kViewport.height() * 2};
    }

    // Presses on the handle's verified point and drags `pixels` along its drag direction.
    void drag(const OrderedVariantMap &entry, double pixels)
    {
        const QPointF start = pointOf(entry.value("hit_point"));
        const QPointF direction = pointOf(entry.value("drag_direction"));
        gizmo->pointerHover(ndc(start));
        // A failure here leaves drag() but not the calling test, which goes on with an unmoved
        // target.
        ASSERT_EQ(gizmo->axis(), entry.value("axis").toString());
        gizmo->pointerDown(ndc(start), 0);
        // For 60 pixels the moves land at 15, 30, 45 and 60.
        for (int step = 1; step <= 4; ++step) {
            gizmo->pointerMove(ndc(start + direction * (pixels * step / 4)));
        }
        gizmo->pointerUp(0);
        frame();
    }

    Group root;
    // The aspect of 1.5 comes from the viewport that ndc() uses, so projected points and pointer
    // positions agree.
    PerspectiveCamera camera{50, kViewport.width() / kViewport.height(), 0.01, 100};
    Mesh *target = nullptr;
    ArmTransformControls *gizmo = nullptr;
};

inline QVector3D baseAxis(const QString &axis)
{
    return axis == "X" ? QVector3D(1, 0, 0) : (axis == "Y" ? QVector3D(0, 1, 0) : QVector3D(0, 0, 1));
}


// The scene is separate from the test class so that a test body can build more scenes of its own.
struct GizmoScene : ::testing::Test, GizmoSceneBase {};

} // namespace kestrix::testing
