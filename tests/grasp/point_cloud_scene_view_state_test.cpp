/*
 * Checks the calculations behind the point cloud view without opening a window or drawing
 * anything. Nested variant lists are turned into pose matrices and validated, valid frames become
 * a text key and a group of scene nodes, and the clouds' bounds give the extent that sizes those
 * nodes. All but one of the tests call static or free functions with data they build themselves;
 * the legend test creates a state object and feeds it through its setters. The tests share nothing
 * but constant data and small builders, so they can run in any order.
 */
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/points.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrix;

namespace {

// Kept as a list of rows, so first(3) yields the 3 × 4 matrix that several tests use as their
// invalid pose.
const PoseMatrixRows kIdentity{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

QVariantList rowsVariant(const PoseMatrixRows &rows)
{
    QVariantList list;
    for (const QList<double> &row : rows) {
        QVariantList cells;
        for (double cell : row) {
            cells.append(cell);
        }
        // The explicit QVariant matters: QList has an append overload that takes a whole list, and
        // passing the bare cells would join them to the outer list. A 4 × 4 matrix would then
        // arrive as 16 numbers instead of four rows.
        list.append(QVariant(cells));
    }
    return list;
}

std::unique_ptr<Points> cloudOf(QList<QVector3D> positions)
{
    return std::make_unique<Points>(std::make_shared<Geometry>(std::move(positions)), nullptr);
}

} // namespace

TEST(PointCloudSceneViewState, OnlyFourRowsOfFourNumbersMakeAPose)
{
    struct Case {
        const char *name;
        QVariant matrix;
        bool valid;
    };
    // Rows and columns are wrong in turn, so neither count can stand in for the other. In the row
    // of five, the first four cells are proper numbers; a parser that simply cut the row to four
    // would wrongly accept it.
    const Case cases[] = {
        {"4 × 4", rowsVariant(kIdentity), true},
        {"3 × 4", rowsVariant(kIdentity.first(3)), false},
        {"4 × 3", rowsVariant({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}), false},
        {"a text cell",
         QVariantList{QVariantList{1, 0, 0, "x"}, QVariantList{0, 1, 0, 0}, QVariantList{0, 0, 1, 0},
                      QVariantList{0, 0, 0, 1}},
         false},
        {"a row of five with a text cell",
         QVariantList{QVariantList{1, 0, 0, 0, "x"}, QVariantList{0, 1, 0, 0}, QVariantList{0, 0, 1, 0},
                      QVariantList{0, 0, 0, 1}},
         false},
        {"not a list", QVariant(QStringLiteral("identity")), false},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // Parsing and validation are tested as a pair, so a case passes whether the parser gives
        // up on the input or hands on rows that the validity check turns down.
        EXPECT_EQ(isValidPoseMatrix(poseMatrixRowsFromVariant(row.matrix)), row.valid);
    }
    EXPECT_FALSE(isValidPoseMatrix(std::nullopt));
    // A non-finite entry would give a scene node a broken transform.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        PoseMatrixRows matrix = kIdentity;
        // The bad value sits in the translation column of an otherwise perfect identity, so
        // nothing but the finiteness of that entry can decide the result.
        matrix[1][3] = bad;
        EXPECT_FALSE(PointCloudSceneViewState::_isValidPoseMatrix(matrix));
    }
}

TEST(PointCloudSceneViewState, TheFramesKeyFollowsOnlyFramesWithAValidMatrix)
{
    // The fields are given by position: label, matrix, colour, scale, ghost gripper flag and
    // opening width in millimetres. The expected key below shows what each contributes.
    const SceneFrameOverlay grasp{QStringLiteral("抓取位姿"), kIdentity, QColor(0xA8, 0x55, 0xF7), 1.0, true, 55.0};
    const SceneFrameOverlay broken{QStringLiteral("坏矩阵"), kIdentity.first(3), QColor(Qt::red), 1.0, false, {}};
    EXPECT_EQ(PointCloudSceneViewState::_overlayFramesKey({}), std::nullopt);
    const std::optional<QString> key = PointCloudSceneViewState::_overlayFramesKey({grasp});
    ASSERT_TRUE(key);
    // The colour enters as the decimal form of its ARGB value: opaque A8 55 F7 is 0xFFA855F7, or
    // 4289222135. The matrix cells follow row by row, which puts the translation at the 4th, 8th
    // and 12th places.
    EXPECT_EQ(
        *key,
        QStringLiteral("抓取位姿|%1|1|true|55|1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1").arg(QColor(0xA8, 0x55, 0xF7).rgba()));
    // A frame with an invalid matrix leaves the key untouched, so adding one does not look like a
    // change of the frames.
    EXPECT_EQ(PointCloudSceneViewState::_overlayFramesKey({grasp, broken}), key);
    SceneFrameOverlay renamed = grasp;
    renamed.label = QStringLiteral("放置位姿");
    EXPECT_NE(PointCloudSceneViewState::_overlayFramesKey({renamed}), key);

    // 10 significant digits for the matrix, 6 for scale and width, an empty text for an absent width, frames
    // joined by "||"; 4 × 3 and NaN matrices count for nothing.
    PoseMatrixRows precise = kIdentity;
    // Has twelve significant digits. Rounded to ten it is 0.1234567890, and the general number
    // format drops the last zero, which leaves 0.123456789 in the expected key.
    precise[0][3] = 0.123456789012;
    precise[2][3] = -1.5e-7;
    const SceneFrameOverlay place{QStringLiteral("放置"), precise, QColor(0x22, 0xC5, 0x5E), 1.23456789, false, {}};
    SceneFrameOverlay nan = place;
    nan.matrix[0][0] = std::numeric_limits<double>::quiet_NaN();
    SceneFrameOverlay fourByThree = place;
    fourByThree.matrix = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}};
    // The invalid frames stand between and after the valid ones, so a skipped frame that left an
    // empty entry or a stray separator behind would show up in the text.
    EXPECT_EQ(PointCloudSceneViewState::_overlayFramesKey({grasp, nan, place, fourByThree}),
              *key + QStringLiteral("||放置|%1|1.23457|false||1,0,0,0.123456789,0,1,0,0,0,0,1,-1.5e-07,0,0,0,1")
                         .arg(QColor(0x22, 0xC5, 0x5E).rgba()));
    EXPECT_EQ(PointCloudSceneViewState::_poseMatrixKey(nan.matrix), std::nullopt);
}

TEST(PointCloudSceneViewState, AFrameIsSizedByTheCloudsAndItsScale)
{
    struct Case {
        const char *name;
        double maxDimension;
        double scale;
        double axisLength;
        double sphereRadius;
    };
    // The expected axes agree with 0.22 of the extent: 0.2 gives 0.044, while 1.0 would give 0.22
    // and is held at 0.18. The scale applies on top, as in 0.5 × 0.22 × 0.08 = 0.0088. The spheres
    // agree with 0.09 of the axis, so 0.18 gives 0.0162, while 0.044 would give 0.00396 and is
    // raised to 0.005.
    const Case cases[] = {
        {"fallback extent", 0.2, 1.0, 0.044, 0.005},
        {"1 m: axis clamped", 1.0, 1.0, 0.18, 0.0162},
        {"small scale: sphere floor", 0.5, 0.08, 0.0088, 0.005},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const SceneFrameOverlay frame{QStringLiteral("F"), kIdentity, QColor(Qt::magenta), row.scale, false, {}};
        const std::unique_ptr<Group> group = PointCloudSceneViewState::_buildOverlayFrame(frame, row.maxDimension);
        QList<double> axisLengths;
        double sphereRadius = 0;
        group->traverse([&](const SceneNode &node) {
            if (node.kind() == SceneNodeKind::line) {
                // The distance of the line's last vertex from the group's origin is taken as the
                // axis length, so the check does not depend on which way an axis points.
                axisLengths.append(static_cast<const Line &>(node).geometry()->positions().last().length());
            } else if (node.kind() == SceneNodeKind::mesh) {
                // These frames ask for no ghost gripper, so the origin sphere is the mesh found
                // here. Had none been built, the radius would stay 0 and fail the check below.
                sphereRadius = static_cast<const Mesh &>(node).geometry()->boundingSphere().radius;
            }
        });
        ASSERT_EQ(axisLengths.size(), 3);
        for (double length : axisLengths) {
            EXPECT_NEAR(length, row.axisLength, 1e-6);
        }
        EXPECT_NEAR(sphereRadius, row.sphereRadius, 1e-6);
    }
}

TEST(PointCloudSceneViewState, AFrameStandsAtItsPoseInDisplayAxesAndTestsNoDepth)
{
    // Turned +90° about the base Z axis and moved to (0.1, 0.2, 0.3) in the base frame.
    const PoseMatrixRows pose{{0, -1, 0, 0.1}, {1, 0, 0, 0.2}, {0, 0, 1, 0.3}, {0, 0, 0, 1}};
    const SceneFrameOverlay frame{QStringLiteral("抓取"), pose, QColor(0xA8, 0x55, 0xF7), 1.0, true, {}};
    std::unique_ptr<Group> group = PointCloudSceneViewState::_buildOverlayFrame(frame, 0.2);
    group->updateMatrixWorld();
    EXPECT_NEAR(group->position().distanceToPoint({0.1f, 0.3f, -0.2f}), 0, 1e-6);
    // The frame's X axis is the base Y axis, which is the display's -Z.
    EXPECT_NEAR(group->localToWorld({1, 0, 0}).distanceToPoint({0.1f, 0.3f, -1.2f}), 0, 1e-5);
    int drawables = 0;
    group->traverse([&](const SceneNode &node) {
        // Plain groups carry no material here and are skipped, so the count covers the nodes that
        // draw something.
        const Material *material = node.kind() == SceneNodeKind::mesh ? static_cast<const Mesh &>(node).material().get()
                                   : node.kind() == SceneNodeKind::line
                                       ? static_cast<const Line &>(node).material().get()
                                       : nullptr;
        if (material) {
            ++drawables;
            EXPECT_FALSE(material->depthTest) << node.name().toStdString();
            EXPECT_FALSE(material->depthWrite) << node.name().toStdString();
        }
    });
    // Three axes, the origin sphere, the gripper body and two fingers.
    EXPECT_EQ(drawables, 7);
}

TEST(PointCloudSceneViewState, TheGhostGripperOpensWithinTwoAndEightCentimetres)
{
    struct Case {
        const char *name;
        std::optional<double> widthMm;
        double opening;
    };
    // The width comes in millimetres and is held between 20 and 80 before it becomes metres. An
    // absent width is not the same as the floor: it opens to 40 mm.
    const Case cases[] = {
        {"absent: 40 mm", std::nullopt, 0.04},
        {"10 mm: floor", 10.0, 0.02},
        {"55 mm", 55.0, 0.055},
        {"120 mm: ceiling", 120.0, 0.08},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const std::unique_ptr<Group> gripper =
            PointCloudSceneViewState::_buildGhostGripper(QColor(0xA8, 0x55, 0xF7), row.widthMm);
        ASSERT_EQ(gripper->childCount(), 3);
        // The casts are unchecked and rely on the order of the children: body first, then the
        // finger on the +Y side, then the one on the -Y side.
        const auto &body = static_cast<const Mesh &>(*gripper->childAt(0));
        EXPECT_EQ(body.position(), QVector3D(-0.012f, 0, 0));
        EXPECT_NEAR(body.geometry()->boundingBox().size().distanceToPoint({0.024f, 0.055f, 0.02f}), 0, 1e-6);
        EXPECT_DOUBLE_EQ(body.material()->opacity, 0.18);
        QList<float> innerFaces;
        for (int i = 1; i <= 2; ++i) {
            const auto &finger = static_cast<const Mesh &>(*gripper->childAt(i));
            const float side = i == 1 ? 1.0f : -1.0f;
            // A finger is 0.008 thick, so its centre lies 0.004 beyond half the opening. For 55 mm
            // that is 0.0275 + 0.004 = 0.0315, which puts the inner face at 0.0275 and the two
            // faces 0.055 apart.
            EXPECT_NEAR(finger.position().distanceToPoint({0.046f, side * float(row.opening / 2 + 0.004), 0}), 0, 1e-6);
            const Box3 box = finger.geometry()->boundingBox();
            EXPECT_NEAR(box.size().distanceToPoint({0.1f, 0.008f, 0.016f}), 0, 1e-6);
            // The fingers reach from x = -0.004 to x = 0.096.
            EXPECT_NEAR(finger.position().x() + box.min().x(), -0.004, 1e-6);
            EXPECT_NEAR(finger.position().x() + box.max().x(), 0.096, 1e-6);
            innerFaces.append(finger.position().y() - side * box.size().y() / 2);
            EXPECT_DOUBLE_EQ(finger.material()->opacity, 0.28);
            EXPECT_TRUE(finger.material()->transparent);
            EXPECT_EQ(finger.material()->color, QColor(0xA8, 0x55, 0xF7));
        }
        EXPECT_NEAR(innerFaces[0] - innerFaces[1], row.opening, 1e-6);
    }
}

TEST(PointCloudSceneViewState, AValidFittedPoseAddsItsFrameLastAndToTheLegend)
{
    PointCloudSceneViewState state;
    // The colour text has its alpha first, so #FF38BDF8 is the opaque colour 38 BD F8 that is
    // expected below.
    state.setOverlayFramesVariant({QVariantMap{{QStringLiteral("label"), QStringLiteral("工装")},
                                               {QStringLiteral("matrix"), rowsVariant(kIdentity)},
                                               {QStringLiteral("color"), QStringLiteral("#FF38BDF8")},
                                               {QStringLiteral("scale"), 0.5}}});
    state.setFittedPoseMatrix(rowsVariant(kIdentity));
    state.setShowArmModel(true);
    state.setFittedModelPath(QStringLiteral(" model.ply "));
    const QList<SceneFrameOverlay> frames = state._effectiveOverlayFrames();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0].scale, 0.5);
    EXPECT_EQ(frames[0].color, QColor(0x38, 0xBD, 0xF8));
    EXPECT_EQ(frames[1].label, QStringLiteral("拟合坐标系"));
    EXPECT_EQ(frames[1].color, QColor(0x22, 0xC5, 0x5E));
    QStringList labels;
    for (const QVariant &entry : state.legendEntries()) {
        labels.append(entry.toMap().value(QStringLiteral("label")).toString());
    }
    EXPECT_EQ(labels, QStringList({"Base 点云", "机械臂模型", "工件模型", "工装", "拟合坐标系"}));

    // An invalid fitted pose withdraws its frame and leaves the overlay that was set separately.
    state.setFittedPoseMatrix(rowsVariant(kIdentity.first(3)));
    EXPECT_EQ(state._effectiveOverlayFrames().size(), 1);
}

TEST(PointCloudSceneViewState, BoundsJoinTheCloudsAndFallBackTo20Centimetres)
{
    const auto base = cloudOf({{0, 0, 0}, {0.5f, 0.1f, 0}});
    const auto cluster = cloudOf({{0.2f, 0.9f, -0.1f}});
    // The joined box measures 0.5 × 0.9 × 0.1, so the largest side comes from the Y extent that
    // the second cloud adds. A missing cloud may be passed as null.
    PointCloudBounds bounds = PointCloudSceneViewState::_effectiveBounds(base.get(), cluster.get(), nullptr);
    EXPECT_EQ(bounds.box.min(), QVector3D(0, 0, -0.1f));
    EXPECT_EQ(bounds.box.max(), QVector3D(0.5f, 0.9f, 0));
    EXPECT_FLOAT_EQ(bounds.maxDimension, 0.9f);
    EXPECT_EQ(bounds.center, QVector3D(0.25f, 0.45f, -0.05f));

    const auto single = cloudOf({{1, 2, 3}});
    // One point has a box without extent. The size falls back to 0.2, but the centre remains at
    // the point, so the fallback does not move the view's target.
    bounds = PointCloudSceneViewState::_effectiveBounds(single.get(), nullptr, nullptr);
    EXPECT_EQ(bounds.maxDimension, 0.2);
    EXPECT_EQ(bounds.center, QVector3D(1, 2, 3));
    EXPECT_EQ(PointCloudSceneViewState::_effectiveBounds(nullptr, nullptr, nullptr).maxDimension, 0.2);
}

TEST(PointCloudSceneViewState, TheBaseFrameIsDrawnYUp)
{
    // Y and Z swap places and the old Y changes sign, which keeps the axes right-handed. Unequal
    // coordinates make a wrong swap or sign visible.
    EXPECT_EQ(PointCloudSceneViewState::_robotBaseToDisplayMatrix().map(QVector3D(1, 2, 3)), QVector3D(1, 3, -2));
}
