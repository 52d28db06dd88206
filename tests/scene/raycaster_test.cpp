/*
 * Casts rays at small trees of unit boxes and checks which faces are hit, in what order and how
 * far away, then checks a camera's own rays and projection. Placing a node does not touch its
 * world matrix, so every test calls updateMatrixWorld() between the placing and the first cast or
 * projection.
 */
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/raycaster.h"
#include "scene_test_helpers.h"

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::testing::expectNear;

namespace {

// The parent owns the new mesh; the returned pointer is only borrowed. The caller still has to
// update the world matrices.
Mesh *addBox(SceneNode &parent, const QString &name, const QVector3D &position, MaterialSide side = MaterialSide::front)
{
    auto material = Material::basic(Qt::white);
    material->side = side;
    auto *mesh = parent.add(std::make_unique<Mesh>(GeometryFactory::box(1, 1, 1), material, name));
    mesh->setPosition(position);
    return mesh;
}

} // namespace

TEST(Raycaster, HitsAreSortedNearestFirstWithWorldPoints)
{
    Group root;
    // The far box is added first, so the expected order can only come from sorting and not from
    // the order of the children.
    addBox(root, "far", {0, 0, -10});
    addBox(root, "near", {0, 0, -3});
    root.updateMatrixWorld();

    // The ray is off centre so that it misses the diagonal where a box face splits into two
    // triangles, which could otherwise count twice.
    Raycaster raycaster(Ray({0.1f, 0.23f, 0}, {0, 0, -1}));
    const QList<RaycastHit> hits = raycaster.intersectObject(root);
    ASSERT_EQ(hits.size(), 2);
    EXPECT_EQ(hits[0].object->name(), "near");
    // The box is centred at z = -3 with half a unit of depth, so its near face lies at -2.5.
    EXPECT_NEAR(hits[0].distance, 2.5, 1e-5);
    expectNear(hits[0].point, {0.1f, 0.23f, -2.5f});
    EXPECT_EQ(hits[1].object->name(), "far");
}

TEST(Raycaster, FaceSideDecidesWhichFacesCount)
{
    struct Case {
        MaterialSide side;
        int hitsFromInside;
        int hitsFromOutside;
    };
    // From inside, the ray meets one face from behind. From outside it enters through a front face
    // and leaves through a back face, so only a two-sided material counts both.
    const Case cases[] = {{MaterialSide::front, 0, 1}, {MaterialSide::back, 1, 1}, {MaterialSide::both, 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.side));
        Group root;
        addBox(root, "box", {0, 0, 0}, c.side);
        root.updateMatrixWorld();
        EXPECT_EQ(Raycaster(Ray({0, 0.1f, 0.23f}, {1, 0, 0})).intersectObject(root).size(), c.hitsFromInside);
        EXPECT_EQ(Raycaster(Ray({-5, 0.1f, 0.23f}, {1, 0, 0})).intersectObject(root).size(), c.hitsFromOutside);
    }
}

TEST(Raycaster, HiddenNodesAreHitAndNonRecursiveStaysOnTheNode)
{
    Group root;
    Mesh *box = addBox(root, "hidden", {0, 0, -3});
    box->setVisible(false);
    root.updateMatrixWorld();
    Raycaster raycaster(Ray({0.1f, 0.23f, 0}, {0, 0, -1}));
    EXPECT_EQ(raycaster.intersectObject(root).size(), 1);
    // Without recursion only the root is tested, and a group has no faces of its own.
    EXPECT_TRUE(raycaster.intersectObject(root, false).isEmpty());
}

TEST(Raycaster, RangeLimitsTheDistance)
{
    Group root;
    addBox(root, "box", {0, 0, -3});
    root.updateMatrixWorld();
    Raycaster raycaster(Ray({0.1f, 0.23f, 0}, {0, 0, -1}));
    raycaster.setRange(0, 2);
    // The near face is 2.5 away, beyond the far limit of 2.
    EXPECT_TRUE(raycaster.intersectObject(root).isEmpty());
}

TEST(Raycaster, FollowsTheMeshTransform)
{
    Group root;
    Mesh *box = addBox(root, "box", {4, 0, 0});
    box->setScale({1, 1, 4});
    root.updateMatrixWorld();
    const auto hits = Raycaster(Ray({4.1f, 0.23f, 10}, {0, 0, -1})).intersectObject(root);
    ASSERT_EQ(hits.size(), 1);
    // Scaling by 4 puts the near face at z = 2, which is 8 from the ray's start at z = 10.
    EXPECT_NEAR(hits[0].distance, 8.0, 1e-4);
}

TEST(Raycaster, CameraRayThroughTheCentreRunsAlongTheView)
{
    PerspectiveCamera camera(60, 1.5, 0.1, 100);
    camera.setPosition({1, 2, 3});
    camera.lookAt({1, 2, -7});
    camera.updateMatrixWorld();
    Raycaster raycaster;
    raycaster.setFromCamera(QPointF(0, 0), camera);
    expectNear(raycaster.ray().origin(), {1, 2, 3});
    expectNear(raycaster.ray().direction(), {0, 0, -1});

    raycaster.setFromCamera(QPointF(1, 0), camera);
    // The right edge of the view: half the horizontal field of view off the axis.
    const double halfWidth = std::tan(qDegreesToRadians(30.0)) * 1.5;
    expectNear(raycaster.ray().direction(), QVector3D(float(halfWidth), 0, -1).normalized());
}

TEST(PerspectiveCamera, ProjectsAndUnprojectsConsistently)
{
    PerspectiveCamera camera(50, 2.0, 0.1, 50);
    camera.setPosition({0, 1, 5});
    camera.lookAt({0, 0, 0});
    camera.updateMatrixWorld();
    const QVector3D ndc = camera.project({0, 0, 0});
    EXPECT_NEAR(ndc.x(), 0, 1e-5);
    EXPECT_NEAR(ndc.y(), 0, 1e-5);
    // The origin is about 5.1 from the camera, between near and far, so its depth must lie
    // strictly inside -1 to 1.
    EXPECT_GT(ndc.z(), -1);
    EXPECT_LT(ndc.z(), 1);
    // A point off the view axis makes all three coordinates matter in the round trip.
    expectNear(camera.unproject(camera.project({0.3f, -0.2f, 0.4f})), {0.3f, -0.2f, 0.4f}, 1e-3);
}
