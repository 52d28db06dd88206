#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include "kestrix_gui_core/scene/points.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

const PoseMatrixRows kIdentity{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

QVariantList rowsVariant(const PoseMatrixRows &rows)
{
    QVariantList list;
    for (const QList<double> &row : rows) {
        QVariantList cells;
        for (double cell : row) {
            cells.append(cell);
        }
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
        EXPECT_EQ(isValidPoseMatrix(poseMatrixRowsFromVariant(row.matrix)), row.valid);
    }
    EXPECT_FALSE(isValidPoseMatrix(std::nullopt));
}

TEST(PointCloudSceneViewState, TheFramesKeyFollowsOnlyFramesWithAValidMatrix)
{
    const SceneFrameOverlay grasp{QStringLiteral("抓取位姿"), kIdentity, QColor(0xA8, 0x55, 0xF7), 1.0, true, 55.0};
    const SceneFrameOverlay broken{QStringLiteral("坏矩阵"), kIdentity.first(3), QColor(Qt::red), 1.0, false, {}};
    EXPECT_EQ(PointCloudSceneViewState::_overlayFramesKey({}), std::nullopt);
    const std::optional<QString> key = PointCloudSceneViewState::_overlayFramesKey({grasp});
    ASSERT_TRUE(key);
    EXPECT_EQ(
        *key,
        QStringLiteral("抓取位姿|%1|1|true|55|1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1").arg(QColor(0xA8, 0x55, 0xF7).rgba()));
    EXPECT_EQ(PointCloudSceneViewState::_overlayFramesKey({grasp, broken}), key);
    SceneFrameOverlay renamed = grasp;
    renamed.label = QStringLiteral("放置位姿");
    EXPECT_NE(PointCloudSceneViewState::_overlayFramesKey({renamed}), key);
}

TEST(PointCloudSceneViewState, AValidFittedPoseAddsItsFrameLastAndToTheLegend)
{
    PointCloudSceneViewState state;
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

    state.setFittedPoseMatrix(rowsVariant(kIdentity.first(3)));
    EXPECT_EQ(state._effectiveOverlayFrames().size(), 1);
}

TEST(PointCloudSceneViewState, BoundsJoinTheCloudsAndFallBackTo20Centimetres)
{
    const auto base = cloudOf({{0, 0, 0}, {0.5f, 0.1f, 0}});
    const auto cluster = cloudOf({{0.2f, 0.9f, -0.1f}});
    PointCloudBounds bounds = PointCloudSceneViewState::_effectiveBounds(base.get(), cluster.get(), nullptr);
    EXPECT_EQ(bounds.box.min(), QVector3D(0, 0, -0.1f));
    EXPECT_EQ(bounds.box.max(), QVector3D(0.5f, 0.9f, 0));
    EXPECT_FLOAT_EQ(bounds.maxDimension, 0.9f);
    EXPECT_EQ(bounds.center, QVector3D(0.25f, 0.45f, -0.05f));

    const auto single = cloudOf({{1, 2, 3}});
    bounds = PointCloudSceneViewState::_effectiveBounds(single.get(), nullptr, nullptr);
    EXPECT_EQ(bounds.maxDimension, 0.2);
    EXPECT_EQ(bounds.center, QVector3D(1, 2, 3));
    EXPECT_EQ(PointCloudSceneViewState::_effectiveBounds(nullptr, nullptr, nullptr).maxDimension, 0.2);
}

TEST(PointCloudSceneViewState, TheBaseFrameIsDrawnYUp)
{
    EXPECT_EQ(PointCloudSceneViewState::_robotBaseToDisplayMatrix().map(QVector3D(1, 2, 3)), QVector3D(1, 3, -2));
}
