/*
 * Checks the geometry layer below the scene: generated shapes, normals, bounding boxes and
 * bounding spheres. Shapes come from GeometryFactory as vertex and index lists, and bounds are
 * worked out from those vertices, either in the shape's own space or, through Box3::fromObject, in
 * world space across a whole node tree. Expected values are small enough to follow by hand. Face
 * direction is tested by comparing the winding of a triangle with the normals stored at its
 * corners.
 */
#include "kestrix_gui_core/scene/box3.h"
#include "kestrix_gui_core/scene/geometry.h"
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "scene_test_helpers.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace kestrix;
using kestrix::testing::expectNear;

namespace {

// Every triangle's winding agrees with its vertex normals: front faces point outwards.
int inwardTriangles(const Geometry &geometry)
{
    int inward = 0;
    for (int i = 0; i < geometry.triangleCount(); ++i) {
        const auto [a, b, c] = geometry.triangle(i);
        const auto &p = geometry.positions();
        const auto &n = geometry.normals();
        // The cross product points to the side from which a, b and c run counterclockwise. Its
        // length is twice the triangle's area.
        const QVector3D face = QVector3D::crossProduct(p[b] - p[a], p[c] - p[a]);
        // The tip of a cone leaves triangles without area; they have no side to get wrong.
        if (face.lengthSquared() > 1e-12f && QVector3D::dotProduct(face, n[a] + n[b] + n[c]) <= 0) {
            ++inward;
        }
    }
    return inward;
}

// Holds a shape together with the two corners its bounding box should have.
struct ShapeCase {
    const char *name;
    std::shared_ptr<Geometry> geometry;
    QVector3D min;
    QVector3D max;
};

} // namespace

TEST(GeometryFactory, ShapesHaveTheirSizesAndOutwardFaces)
{
    const ShapeCase cases[] = {
        {"box", GeometryFactory::box(0.2, 0.4, 0.6), {-0.1f, -0.2f, -0.3f}, {0.1f, 0.2f, 0.3f}},
        {"sphere", GeometryFactory::sphere(0.5, 8, 6), {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
        {"cylinder", GeometryFactory::cylinder(0.1, 0.1, 1.0, 12), {-0.1f, -0.5f, -0.1f}, {0.1f, 0.5f, 0.1f}},
        {"cone", GeometryFactory::cylinder(0.0, 0.2, 0.4, 4), {-0.2f, -0.2f, -0.2f}, {0.2f, 0.2f, 0.2f}},
        {"torus", GeometryFactory::torus(0.5, 0.1, 8, 32), {-0.6f, -0.6f, -0.1f}, {0.6f, 0.6f, 0.1f}},
    };
    // The torus reaches 0.5 + 0.1 = 0.6 in X and Y but just 0.1 in Z, so its ring lies in the XY
    // plane. The cone has four segments and still spans 0.2 on X and Z, which means its base
    // corners sit on those axes.
    for (const ShapeCase &shape : cases) {
        SCOPED_TRACE(shape.name);
        const Box3 bounds = shape.geometry->boundingBox();
        expectNear(bounds.min(), shape.min, 1e-4);
        expectNear(bounds.max(), shape.max, 1e-4);
        // inwardTriangles() uses one index for both lists, so they must have the same length.
        EXPECT_EQ(shape.geometry->normals().size(), shape.geometry->positions().size());
        EXPECT_GT(shape.geometry->triangleCount(), 0);
        EXPECT_EQ(inwardTriangles(*shape.geometry), 0);
    }
}

TEST(Geometry, ComputedNormalsPointOutOfAClosedShape)
{
    auto geometry = GeometryFactory::box(1, 1, 1)->clone();
    geometry->setNormals({});
    geometry->computeVertexNormals();
    for (int i = 0; i < geometry->vertexCount(); ++i) {
        // The box is centred on the origin, so a corner's position also points outwards. The test
        // holds whether corners are shared between faces or not.
        EXPECT_GT(QVector3D::dotProduct(geometry->normals()[i], geometry->positions()[i]), 0);
    }
}

TEST(Geometry, CloneIsIndependentAndChangesMoveTheRevision)
{
    auto original = GeometryFactory::box(1, 1, 1);
    auto copy = original->clone();
    const quint64 before = copy->revision();
    // The values are given row by row: scale by 2, then move by 1 along X. X from -0.5 to 0.5
    // becomes 0 to 2, while Y and Z become -1 to 1.
    copy->applyMatrix(QMatrix4x4(2, 0, 0, 1, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1));
    EXPECT_GT(copy->revision(), before);
    expectNear(copy->boundingBox().min(), {0, -1, -1});
    expectNear(copy->boundingBox().max(), {2, 1, 1});
    expectNear(original->boundingBox().max(), {0.5f, 0.5f, 0.5f});
    for (const QVector3D &normal : copy->normals()) {
        // The doubling must not reach the normals, which have to be of unit length again after the
        // change.
        EXPECT_NEAR(normal.length(), 1.0, 1e-5);
    }
}

// An empty box and a box around one point both report size zero, so isEmpty() is what tells them
// apart.
TEST(Box3, EmptyBoxHasNoCentreOrSize)
{
    Box3 box;
    EXPECT_TRUE(box.isEmpty());
    expectNear(box.center(), {});
    expectNear(box.size(), {});
    box.expandByPoint({1, 2, 3});
    EXPECT_FALSE(box.isEmpty());
    expectNear(box.size(), {});
    EXPECT_TRUE(box.containsPoint({1, 2, 3}));
}

TEST(Box3, FromObjectCoversEveryGeometryInWorldCoordinatesHiddenOnesToo)
{
    Group root;
    root.setPosition({1, 0, 0});
    auto *visible = root.add(std::make_unique<Mesh>(GeometryFactory::box(1, 1, 1), nullptr));
    visible->setScale({2, 2, 2});
    auto *hidden = root.add(std::make_unique<Mesh>(GeometryFactory::box(1, 1, 1), nullptr));
    hidden->setPosition({0, 5, 0});
    hidden->setVisible(false);

    // The first box, doubled and moved by the root, covers X 0 to 2 and Y -1 to 1. The hidden one
    // covers Y 4.5 to 5.5, which raises the top to 5.5; visibility plays no part in the bounds.
    const Box3 box = Box3::fromObject(root);
    expectNear(box.min(), {0, -1, -1});
    expectNear(box.max(), {2, 5.5f, 1});
    // The walk also brought the world matrices up to date.
    expectNear(hidden->worldPosition(), {1, 5, 0});
}

TEST(Box3, FromObjectWithoutGeometryIsEmpty)
{
    Group root;
    root.add(std::make_unique<Group>());
    EXPECT_TRUE(Box3::fromObject(root).isEmpty());
}

TEST(Box3, TransformedBoxCoversTheTurnedCorners)
{
    const Box3 box({-1, -1, -1}, {1, 1, 1});
    QMatrix4x4 turn;
    turn.rotate(45, 0, 0, 1);
    const Box3 turned = box.transformed(turn);
    // The corner (1, 1) turns onto an axis at distance sqrt(2). The result is a new box along the
    // axes around the turned corners, so it can be larger than the original.
    EXPECT_NEAR(turned.max().x(), std::numbers::sqrt2, 1e-5);
    EXPECT_NEAR(turned.max().z(), 1.0, 1e-5);
}

TEST(Geometry, BoundingSphereIsCentredOnTheBoxAndFollowsTheMatrix)
{
    Geometry geometry({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}});
    EXPECT_TRUE(Geometry().boundingSphere().isEmpty());
    // The centre is that of the bounding box, not the average of the vertices, which would be
    // (4/3, 2/3, 0).
    expectNear(geometry.boundingSphere().center, {1, 1, 0});
    EXPECT_NEAR(geometry.boundingSphere().radius, std::sqrt(2.0f), 1e-6);

    QMatrix4x4 moved;
    moved.translate(0, 0, 5);
    // Each call multiplies on the right, so the scale acts on a vertex before the move: (1, 1, 0)
    // becomes (2, 2, 0) and then (2, 2, 5). The sphere was already read above, so a result kept
    // from then would fail below.
    moved.scale(2);
    geometry.applyMatrix(moved);
    expectNear(geometry.boundingSphere().center, {2, 2, 5});
    EXPECT_NEAR(geometry.boundingSphere().radius, 2 * std::sqrt(2.0f), 1e-6);
}
