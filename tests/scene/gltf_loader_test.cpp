/*
 * Checks that GLB models become the right scene tree and that bad input ends in a
 * GltfLoadException. Shipped arm models are loaded from resources, while the other cases assemble
 * a small file with GlbBuilder, often change its JSON, and pass the built bytes to
 * GltfLoader::loadBinary. A successful load returns a Group that owns the tree and is named after
 * the scene. Failures pass through loadError, which turns the exception into its message so that
 * the tests can compare text. The builder's parts refer to each other by index, so a mesh or node
 * must be added before its index can be used.
 */
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/points.h"
#include "scene_test_helpers.h"
#include "support/glb_builder.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <numbers>

using namespace kestrix;
using kestrix::testing::expectNear;
using kestrix::testing::expectSameRotation;
using kestrix::testing::GlbBuilder;

namespace {

// A failed open is recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value. The function then carries on and returns whatever can be read, so callers that need real
// data should check the size.
QByteArray readResource(const QString &assetPath)
{
    QFile file(GltfLoader::resourcePathForAsset(assetPath));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << assetPath.toStdString();
    return file.readAll();
}

// Gives the loader's message, or an empty string when nothing was thrown. Other exception types
// are not caught here and fail the running test.
QString loadError(const std::function<void()> &load)
{
    try {
        load();
    } catch (const GltfLoadException &error) {
        return error.message();
    }
    return {};
}

// A valid file with one box node; tests break one thing in it at a time.
GlbBuilder boxFile()
{
    GlbBuilder builder;
    const int mesh = builder.addBoxMesh();
    QJsonObject node = GlbBuilder::node("box");
    node.insert("mesh", mesh);
    builder.addScene("s", {builder.addNode(node)});
    return builder;
}

// Applies an edit to element 0 of a top-level array such as "nodes" or "meshes". It relies on the
// array having at least one element.
void editFirst(GlbBuilder &builder, const QString &key, const std::function<void(QJsonObject &)> &edit)
{
    QJsonArray array = builder.json().value(key).toArray();
    QJsonObject first = array.at(0).toObject();
    edit(first);
    // Qt's JSON values are copies, so changing the object does not touch the document. It has to
    // be put back into the array, and the array back into the root object.
    array.replace(0, first);
    builder.json().insert(key, array);
}

} // namespace

TEST(GltfLoader, EachArmModelHasSixJointsAndOnlyTheGripperModelsHaveJaws)
{
    struct Case {
        QString asset;
        QString sceneName;
        bool jaws;
    };
    const Case cases[] = {{kArmModelAssetPath, "arm", false},
                          {GripperVisualSpec::standardParallel().assetPath, "arm_N4", true},
                          {GripperVisualSpec::compactParallel().assetPath, "arm_N4P", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.asset.toStdString());
        const std::unique_ptr<Group> root = GltfLoader::loadFile(GltfLoader::resourcePathForAsset(c.asset));
        EXPECT_EQ(root->name(), c.sceneName);
        const QMap<int, SceneNode *> joints = ArmSceneModel::scanJointNodes(*root);
        // A QMap keeps its keys sorted, so the list can be compared directly. The assertion also
        // makes sure that the lookups below find existing joints.
        ASSERT_EQ(joints.keys(), QList<int>({1, 2, 3, 4, 5, 6}));
        for (int joint = 1; joint <= 6; ++joint) {
            EXPECT_EQ(joints[joint]->name(), QString("joint%1").arg(joint));
            // Each joint carries its link, so that it can be outlined, and rests unturned.
            EXPECT_EQ(joints[joint]->kind(), SceneNodeKind::mesh);
            EXPECT_EQ(joints[joint]->rotation(), Euler());
            if (joint > 1) {
                // Each joint hangs directly under the one before it, so turning one joint carries
                // the later ones along. An extra node between two joints would fail here.
                EXPECT_EQ(joints[joint]->parent(), joints[joint - 1]);
            }
        }
        EXPECT_EQ(ArmSceneModel::findJoint6Node(*root), joints[6]);
        // The jaw names are the ones given in GripperVisualSpec. They must be present in both
        // gripper files and absent from the plain arm.
        EXPECT_EQ(root->findByName("G_L") != nullptr, c.jaws);
        EXPECT_EQ(root->findByName("G_R") != nullptr, c.jaws);
    }
}

TEST(GltfLoader, KeepsNamesHierarchyAndTranslations)
{
    GlbBuilder builder;
    const int mesh = builder.addBoxMesh();
    QJsonObject leaf = GlbBuilder::node("leaf", {0, 0, 3});
    leaf.insert("mesh", mesh);
    const int leafIndex = builder.addNode(leaf);
    const int middle = builder.addNode(GlbBuilder::node("middle", {0, 2, 0}));
    const int top = builder.addNode(GlbBuilder::node("top", {1, 0, 0}));
    const int other = builder.addNode(GlbBuilder::node("other"));
    // Children are linked by index after the nodes exist. Here the leaf has a lower index than its
    // parents, so the loader cannot count on parents coming first.
    builder.setChildren(top, {middle});
    builder.setChildren(middle, {leafIndex});
    builder.addScene("Scene One", {top, other});

    std::unique_ptr<Group> root = GltfLoader::loadBinary(builder.build());
    EXPECT_EQ(root->name(), "Scene One");
    ASSERT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->childAt(1)->name(), "other");
    SceneNode *leafNode = root->findByName("leaf");
    ASSERT_NE(leafNode, nullptr);
    EXPECT_EQ(leafNode->kind(), SceneNodeKind::mesh);
    EXPECT_EQ(leafNode->parent()->name(), "middle");
    // A node without a mesh becomes a plain node, while the leaf with a single-part mesh becomes
    // the mesh itself, with no extra level in between.
    EXPECT_EQ(root->findByName("middle")->kind(), SceneNodeKind::node);
    // World positions depend on the matrices of the parents. Here the three moves add up to (1, 2,
    // 3).
    root->updateMatrixWorld();
    expectNear(leafNode->worldPosition(), {1, 2, 3});
}

TEST(GltfLoader, ReadsRotationScaleAndColumnMajorMatrices)
{
    GlbBuilder builder;
    QJsonObject trs = GlbBuilder::node("trs", {1, 2, 3});
    const double s = std::sqrt(0.5);
    // glTF stores a rotation as x, y, z, w, so this is a quarter turn about Z.
    trs.insert("rotation", QJsonArray{0, 0, s, s});
    trs.insert("scale", QJsonArray{2, 2, 2});
    QJsonObject matrix = GlbBuilder::node("matrix");
    // A quarter turn about Y, then a move by (4, 5, 6), stored column by column.
    matrix.insert("matrix", QJsonArray{0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 4, 5, 6, 1});
    builder.addScene("s", {builder.addNode(trs), builder.addNode(matrix)});

    std::unique_ptr<Group> root = GltfLoader::loadBinary(builder.build());
    const SceneNode *trsNode = root->findByName("trs");
    expectNear(trsNode->position(), {1, 2, 3});
    // QQuaternion takes the scalar part first, which is why the same turn is written in a
    // different order here.
    expectSameRotation(trsNode->quaternion(), QQuaternion(float(s), 0, 0, float(s)));
    expectNear(trsNode->scale(), {2, 2, 2});
    const SceneNode *matrixNode = root->findByName("matrix");
    // The move sits in the last four values of the list. Read row by row, (4, 5, 6) would land in
    // the bottom row and the position would be lost.
    expectNear(matrixNode->position(), {4, 5, 6});
    expectSameRotation(matrixNode->quaternion(), QQuaternion::fromAxisAndAngle(0, 1, 0, 90));
    expectNear(matrixNode->scale(), {1, 1, 1});
}

TEST(GltfLoader, ReadsMeshDataAndMaterials)
{
    GlbBuilder builder;
    const int red = builder.addMaterial(QJsonObject{
        {"pbrMetallicRoughness",
         QJsonObject{{"baseColorFactor", QJsonArray{1, 0, 0, 0.5}}, {"metallicFactor", 0.2}, {"roughnessFactor", 0.7}}},
        {"alphaMode", "BLEND"},
        {"doubleSided", true}});
    GlbBuilder::Part triangle{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, false, red};
    GlbBuilder::Part square{{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {0, 1, 2, 0, 2, 3}, true, -1};
    // One mesh with two parts, the second without a usable material index (-1). It should come out
    // white and opaque.
    const int twoParts = builder.addMesh({triangle, square});
    const int shared = builder.addBoxMesh();
    QJsonObject group = GlbBuilder::node("two");
    group.insert("mesh", twoParts);
    QJsonObject first = GlbBuilder::node("first");
    first.insert("mesh", shared);
    QJsonObject second = GlbBuilder::node("second");
    second.insert("mesh", shared);
    builder.addScene("s", {builder.addNode(group), builder.addNode(first), builder.addNode(second)});

    std::unique_ptr<Group> root = GltfLoader::loadBinary(builder.build());
    SceneNode *two = root->findByName("two");
    // A mesh with several parts cannot be one Mesh node, because a part has its own geometry and
    // material. The node becomes a group with one child per part, in file order.
    ASSERT_EQ(two->kind(), SceneNodeKind::group);
    ASSERT_EQ(two->childCount(), 2);
    const auto *redMesh = static_cast<const Mesh *>(two->childAt(0));
    EXPECT_EQ(redMesh->geometry()->indices(), QList<quint32>({0, 1, 2}));
    // No normals in the file: computed from the face.
    ASSERT_EQ(redMesh->geometry()->normals().size(), 3);
    // The corners run counterclockwise in the XY plane, so the face looks towards +Z.
    expectNear(redMesh->geometry()->normals()[0], {0, 0, 1});
    const Material &material = *redMesh->material();
    EXPECT_EQ(material.kind, MaterialKind::standard);
    // The fourth value of the base colour goes into the opacity, and the colour itself stays
    // opaque.
    EXPECT_EQ(material.color, QColor::fromRgbF(1, 0, 0));
    EXPECT_DOUBLE_EQ(material.opacity, 0.5);
    EXPECT_TRUE(material.transparent);
    EXPECT_EQ(material.side, MaterialSide::both);
    EXPECT_NEAR(material.metalness, 0.2, 1e-9);
    EXPECT_NEAR(material.roughness, 0.7, 1e-9);
    const auto *plain = static_cast<const Mesh *>(two->childAt(1));
    EXPECT_EQ(plain->material()->color, QColor(255, 255, 255));
    EXPECT_FALSE(plain->material()->transparent);

    const auto *firstMesh = static_cast<const Mesh *>(root->findByName("first"));
    const auto *secondMesh = static_cast<const Mesh *>(root->findByName("second"));
    // Two nodes that use the same mesh share one geometry object, not just equal data. Code that
    // changes the vertices of one must clone first, or the other changes too.
    EXPECT_EQ(firstMesh->geometry(), secondMesh->geometry());
    EXPECT_EQ(firstMesh->geometry()->vertexCount(), 8);
}

TEST(GltfLoader, PointPrimitivesBecomePointClouds)
{
    GlbBuilder builder;
    const int mesh = builder.addMesh({GlbBuilder::Part{{{0, 0, 0}, {1, 1, 1}}, {}, false, -1}});
    // The primitive lies three levels down in copied JSON values, so after the change each level
    // is written back, from the innermost to the root.
    QJsonArray meshes = builder.json().value("meshes").toArray();
    QJsonObject entry = meshes.at(mesh).toObject();
    QJsonArray primitives = entry.value("primitives").toArray();
    QJsonObject primitive = primitives.at(0).toObject();
    // Mode 0 means points in glTF. There is no index list, so the two vertices are used as they
    // stand.
    primitive.insert("mode", 0);
    primitives.replace(0, primitive);
    entry.insert("primitives", primitives);
    meshes.replace(mesh, entry);
    builder.json().insert("meshes", meshes);
    QJsonObject node = GlbBuilder::node("cloud");
    node.insert("mesh", mesh);
    builder.addScene("s", {builder.addNode(node)});

    std::unique_ptr<Group> root = GltfLoader::loadBinary(builder.build());
    const SceneNode *cloud = root->findByName("cloud");
    ASSERT_EQ(cloud->kind(), SceneNodeKind::points);
    EXPECT_EQ(static_cast<const Points *>(cloud)->geometry()->vertexCount(), 2);
}

TEST(GltfLoader, BrokenFilesFailWithAClearMessage)
{
    struct Case {
        const char *name;
        std::function<void(GlbBuilder &)> breakIt;
    };
    // Most of these cases damage a single property of an otherwise valid file, so the failure can
    // be put down to that property. They cover ranges outside the data, references to missing
    // entries, wrong types and node graphs that are not trees.
    const Case cases[] = {
        {"accessor beyond its buffer",
         [](GlbBuilder &b) { editFirst(b, "accessors", [](QJsonObject &a) { a.insert("count", 900); }); }},
        {"huge accessor offset",
         [](GlbBuilder &b) {
             // This offset does not fit a signed 32-bit integer; narrowed to one it would turn
             // into -296 and could pass an upper limit check. Offsets have to be compared in a
             // wider type.
             editFirst(b, "accessors", [](QJsonObject &a) { a.insert("byteOffset", 4294967000.0); });
         }},
        {"view beyond the buffer",
         [](GlbBuilder &b) { editFirst(b, "bufferViews", [](QJsonObject &v) { v.insert("byteOffset", 100000); }); }},
        {"missing accessor",
         [](GlbBuilder &b) {
             editFirst(b, "meshes", [](QJsonObject &m) {
                 QJsonArray primitives = m.value("primitives").toArray();
                 QJsonObject p = primitives.at(0).toObject();
                 // The value is the number of an accessor, not a vertex index, and the file has no
                 // accessor 99.
                 p.insert("indices", 99);
                 primitives.replace(0, p);
                 m.insert("primitives", primitives);
             });
         }},
        {"positions as integers",
         [](GlbBuilder &b) { editFirst(b, "accessors", [](QJsonObject &a) { a.insert("componentType", 5125); }); }},
        {"unsupported primitive",
         [](GlbBuilder &b) {
             editFirst(b, "meshes", [](QJsonObject &m) {
                 QJsonArray primitives = m.value("primitives").toArray();
                 QJsonObject p = primitives.at(0).toObject();
                 // Mode 1 means separate lines, which the loader refuses rather than drawing them
                 // as triangles.
                 p.insert("mode", 1);
                 primitives.replace(0, p);
                 m.insert("primitives", primitives);
             });
         }},
        {"missing mesh", [](GlbBuilder &b) { editFirst(b, "nodes", [](QJsonObject &n) { n.insert("mesh", 7); }); }},
        {"node is its own child",
         [](GlbBuilder &b) { editFirst(b, "nodes", [](QJsonObject &n) { n.insert("children", QJsonArray{0}); }); }},
        {"node used twice",
         [](GlbBuilder &b) {
             // Listing node 0 twice would give it two places in the tree, but a scene node has
             // just one parent and one owner.
             b.addScene("twice", {0, 0});
         }},
        {"no scene",
         [](GlbBuilder &b) {
             // Both entries go: the list of scenes and the number of the default one. Nothing then
             // says which nodes are roots.
             b.json().remove("scenes");
             b.json().remove("scene");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each case keeps the damage of one from carrying over into the next.
        GlbBuilder builder = boxFile();
        c.breakIt(builder);
        const QByteArray bytes = builder.build();
        const QString message = loadError([&] { GltfLoader::loadBinary(bytes); });
        // The shared opening says that the model file format is invalid. It separates these errors
        // from unreadable and oversized files, which have their own messages.
        EXPECT_TRUE(message.startsWith("模型文件格式无效：")) << message.toStdString();
    }
}

TEST(GltfLoader, NeverOpensFilesTheModelPointsTo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    GlbBuilder builder = boxFile();
    QFile data(folder.filePath("box.bin"));
    ASSERT_TRUE(data.open(QIODevice::WriteOnly));
    // The file gets the real buffer bytes, so a loader that followed the reference would succeed.
    // The expected failure therefore cannot come from missing or wrong data.
    data.write(builder.binary());
    // Closing writes out buffered data, so the file is complete before the load.
    data.close();
    builder.setExternalBufferUri(data.fileName());
    const QString message = loadError([&] { GltfLoader::loadBinary(builder.build()); });
    EXPECT_TRUE(message.startsWith("模型文件格式无效：")) << message.toStdString();
    // The file exists; the loader treats it as unreachable all the same.
    EXPECT_TRUE(message.contains("box.bin")) << message.toStdString();
}

TEST(GltfLoader, IndexBeyondTheVerticesIsRefused)
{
    GlbBuilder builder;
    // Three vertices allow the indices 0 to 2, so 3 is the first one out of range. Left unchecked,
    // it would make later code read past the vertex list.
    const int mesh = builder.addMesh({GlbBuilder::Part{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3}, true, -1}});
    QJsonObject node = GlbBuilder::node("bad");
    node.insert("mesh", mesh);
    builder.addScene("s", {builder.addNode(node)});
    const QString message = loadError([&] { GltfLoader::loadBinary(builder.build()); });
    // The text looked for is the word for "index", which ties the failure to this check and not to
    // some other format error.
    EXPECT_TRUE(message.contains("索引")) << message.toStdString();
}

TEST(GltfLoader, TruncatedGarbageAndMissingFilesFailWithoutCrashing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray model = readResource(kArmModelAssetPath);
    // Stops the test if the resource came back empty; half of nothing would not test a cut file.
    ASSERT_GT(model.size(), 1000);

    const QString truncated = folder.filePath("truncated.glb");
    QFile file(truncated);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(model.left(model.size() / 2));
    file.close();
    EXPECT_TRUE(loadError([&] { GltfLoader::loadFile(truncated); }).startsWith("模型文件格式无效："));

    const QString garbage = folder.filePath("garbage.glb");
    QFile garbageFile(garbage);
    ASSERT_TRUE(garbageFile.open(QIODevice::WriteOnly));
    garbageFile.write(QByteArray("this is not a model at all, just some text that goes on"));
    garbageFile.close();
    EXPECT_TRUE(loadError([&] { GltfLoader::loadFile(garbage); }).startsWith("模型文件格式无效："));

    const QString missing = folder.filePath("missing.glb");
    // A file that cannot be opened is reported with its path and a message of its own, not as a
    // format error.
    EXPECT_EQ(loadError([&] { GltfLoader::loadFile(missing); }), "无法读取模型文件：" + missing);

    // Longer than the limit (a sparse file: nothing is written).
    const QString oversized = folder.filePath("oversized.glb");
    QFile oversizedFile(oversized);
    ASSERT_TRUE(oversizedFile.open(QIODevice::WriteOnly));
    // One byte over is the smallest size that must be refused, so a limit that is off by one shows
    // up here.
    ASSERT_TRUE(oversizedFile.resize(GltfLoader::kMaxFileBytes + 1));
    oversizedFile.close();
    // The message is about size and not format, although the content is no model either. The size
    // check must therefore come before parsing.
    EXPECT_EQ(loadError([&] { GltfLoader::loadFile(oversized); }), "模型文件过大：" + oversized);
    EXPECT_FALSE(loadError([] { GltfLoader::loadBinary(QByteArray()); }).isEmpty());
}

TEST(GltfLoader, EveryCutOrDamagedByteEndsInAnErrorOrAModelNeverACrash)
{
    const QByteArray model = readResource(GripperVisualSpec::standardParallel().assetPath);
    // The cut is always shorter than the file, so every prefix tried has to be refused, from the
    // empty one upwards. The odd step makes the cuts fall on all four remainders modulo 4, not
    // just on aligned positions.
    for (qsizetype cut = 0; cut < model.size(); cut += 97) {
        EXPECT_FALSE(loadError([&] { GltfLoader::loadBinary(model.left(cut)); }).isEmpty()) << cut;
    }
    for (qsizetype at = 0; at < model.size(); at += 89) {
        QByteArray damaged = model;
        // XOR with a nonzero value always changes the byte. The result is an int, so it is cast
        // back to char. A fresh copy is made for each position, so one byte is wrong at a time.
        damaged[at] = char(damaged[at] ^ 0x5A);
        try {
            // Damage in a place such as a name or a coordinate may still leave a readable model,
            // so both outcomes are accepted. An exception of another type gets past this handler
            // and fails the test.
            GltfLoader::loadBinary(damaged);
        } catch (const GltfLoadException &) {
        }
    }
}
