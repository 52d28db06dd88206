/*
 * Turns a binary glTF model into a tree of scene nodes. loadFile reads the bytes under a size
 * limit and hands them to loadBinary, which has tinygltf parse them with file access and image
 * decoding switched off. A SceneBuilder then walks the chosen scene from its root nodes down,
 * creating nodes, geometries and materials and checking the file's indices and sizes before using
 * them. Broken content ends in a GltfLoadException instead of a partial scene. The result holds
 * copies of the data, so the parsed model can go away afterwards.
 */
#include "kestrix_gui_core/scene/gltf_loader.h"

#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/points.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/file_size_limit_exception.h"
#include "kestrix_gui_core/utils/file_system_exception.h"

#include <QHash>

#include <tiny_gltf.h>

#include <cstring>
#include <vector>

namespace kestrix {

namespace {

// Bounds the recursion of buildNode. Root nodes have depth 0, so depth 256 is still accepted and
// 257 is refused.
constexpr int kMaxNodeDepth = 256;
// tinygltf leaves this value in a primitive whose file gives no mode; glTF defines that case as
// triangles.
constexpr int kModeDefault = -1;

// Throws with the common "invalid model file" prefix. Being noreturn, it lets the checks below
// serve as guards: code after a failed check is not reached.
[[noreturn]] void fail(const QString &detail)
{
    throw GltfLoadException(QStringLiteral("模型文件格式无效：%1").arg(detail));
}

// External files are refused: a model must carry all of its data.
bool refuseFileExists(const std::string &, void *)
{
    return false;
}

// Returns the path as it is, so that nothing in it is expanded from the environment.
std::string keepPath(const std::string &path, void *)
{
    return path;
}

bool refuseReadFile(std::vector<unsigned char> *, std::string *error, const std::string &path, void *)
{
    // The parser may pass no error string, hence the test.
    if (error) {
        *error += "external file not allowed: " + path + "\n";
    }
    return false;
}

bool refuseWriteFile(std::string *, const std::string &, const std::vector<unsigned char> &, void *)
{
    return false;
}

// Images are not drawn, so they are never decoded.
bool skipImage(tinygltf::Image *, const int, std::string *, std::string *, int, int, const unsigned char *, int, void *)
{
    // Reports success, since a failure here would make the parser reject a model just for having
    // textures.
    return true;
}

// Bytes per component, with 0 for types not handled here. view() compares the type with the
// caller's list before it asks for the size, so the 0 does not reach its stride arithmetic.
int componentSize(int componentType)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// Components per element, with 0 for matrices and unknown types, which view() turns down
// beforehand.
int componentCount(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
        return 4;
    default:
        return 0;
    }
}

// Builds an opaque colour from the first three factors. Missing channels take the fallback and the
// rest is clamped: {0.5, 2.0} with fallback 1.0 gives 0.5, 1.0, 1.0. A fourth factor is ignored
// here; materialFor reads it as the opacity.
QColor colorFromFactors(const std::vector<double> &factors, double fallback)
{
    auto channel = [&](size_t i) { return i < factors.size() ? std::clamp(factors[i], 0.0, 1.0) : fallback; };
    return QColor::fromRgbF(float(channel(0)), float(channel(1)), float(channel(2)));
}

// Turns the parsed glTF model into scene nodes, checking every reference on the way.
class SceneBuilder {
public:
    // Keeps a reference to the model, which must outlive the builder. The used marks and caches
    // make a builder good for one build() call: in a second one the nodes would count as repeated.
    explicit SceneBuilder(const tinygltf::Model &model) : _model(model), _nodeUsed(model.nodes.size(), false) {}

    std::unique_ptr<Group> build()
    {
        if (_model.scenes.empty()) {
            fail(QStringLiteral("文件中没有场景"));
        }
        // A file may name no default scene, which shows as a negative number; the first scene is
        // taken then.
        const int index = _model.defaultScene >= 0 ? _model.defaultScene : 0;
        if (size_t(index) >= _model.scenes.size()) {
            fail(QStringLiteral("默认场景 %1 不存在").arg(index));
        }
        const tinygltf::Scene &scene = _model.scenes[size_t(index)];
        auto root = std::make_unique<Group>(QString::fromStdString(scene.name));
        for (int node : scene.nodes) {
            root->add(buildNode(node, 0));
        }
        return root;
    }

private:
    // Where an accessor's elements lie: the first byte, the distance between elements and their
    // number. It points into the model's buffer and owns nothing; data is null when count is 0.
    struct View {
        const unsigned char *data;
        size_t stride;
        size_t count;
    };

    // Builds a node with its whole subtree and returns ownership to the caller, which adds it to
    // its parent.
    std::unique_ptr<SceneNode> buildNode(int index, int depth)
    {
        if (index < 0 || size_t(index) >= _model.nodes.size()) {
            fail(QStringLiteral("节点 %1 不存在").arg(index));
        }
        // glTF nodes form a tree, so a second visit means either two parents or a cycle.
        if (_nodeUsed[size_t(index)]) {
            fail(QStringLiteral("节点 %1 在层级中出现多次").arg(index));
        }
        if (depth > kMaxNodeDepth) {
            fail(QStringLiteral("节点层级过深"));
        }
        // Marked before the children are visited: with A -> B -> A the second A is caught by the
        // check above instead of recursing on.
        _nodeUsed[size_t(index)] = true;
        const tinygltf::Node &source = _model.nodes[size_t(index)];
        std::unique_ptr<SceneNode> node = makeNodeObject(source);
        node->setName(QString::fromStdString(source.name));
        applyTransform(*node, source, index);
        for (int child : source.children) {
            node->add(buildNode(child, depth + 1));
        }
        return node;
    }

    // Chooses the kind of node: a plain SceneNode without a mesh, the primitive itself when there
    // is one, and otherwise a Group of the primitives. A mesh without primitives gives an empty
    // Group. Name and transform are set later by buildNode on whatever is returned.
    std::unique_ptr<SceneNode> makeNodeObject(const tinygltf::Node &source)
    {
        if (source.mesh < 0) {
            return std::make_unique<SceneNode>();
        }
        if (size_t(source.mesh) >= _model.meshes.size()) {
            fail(QStringLiteral("网格 %1 不存在").arg(source.mesh));
        }
        const tinygltf::Mesh &mesh = _model.meshes[size_t(source.mesh)];
        std::vector<std::unique_ptr<SceneNode>> parts;
        for (size_t i = 0; i < mesh.primitives.size(); ++i) {
            parts.push_back(buildPrimitive(source.mesh, int(i)));
        }
        // A single primitive is the node itself, so that the node's name names the mesh.
        if (parts.size() == 1) {
            return std::move(parts.front());
        }
        auto group = std::make_unique<Group>();
        for (auto &part : parts) {
            group->add(std::move(part));
        }
        return group;
    }

    // Applies either the matrix or the separate translation, rotation and scale. A matrix wins and
    // the other values are then not read. Parts the file leaves out keep the defaults of the new
    // node.
    void applyTransform(SceneNode &node, const tinygltf::Node &source, int index)
    {
        if (!source.matrix.empty()) {
            if (source.matrix.size() != 16) {
                fail(QStringLiteral("节点 %1 的矩阵不是 16 个数").arg(index));
            }
            QMatrix4x4 matrix;
            // glTF stores the matrix column by column.
            for (int column = 0; column < 4; ++column) {
                for (int row = 0; row < 4; ++row) {
                    // QMatrix4x4 is addressed as (row, column), so the translation, stored at 12
                    // to 14, lands in rows 0 to 2 of column 3.
                    matrix(row, column) = float(source.matrix[size_t(column * 4 + row)]);
                }
            }
            node.applyMatrix(matrix);
            return;
        }
        if (!source.translation.empty()) {
            if (source.translation.size() != 3) {
                fail(QStringLiteral("节点 %1 的平移不是 3 个数").arg(index));
            }
            node.setPosition(
                QVector3D(float(source.translation[0]), float(source.translation[1]), float(source.translation[2])));
        }
        if (!source.rotation.empty()) {
            if (source.rotation.size() != 4) {
                fail(QStringLiteral("节点 %1 的旋转不是 4 个数").arg(index));
            }
            // glTF stores x, y, z, w while QQuaternion takes the scalar first: [0, 0, 0, 1]
            // becomes QQuaternion(1, 0, 0, 0).
            node.setQuaternion(QQuaternion(float(source.rotation[3]), float(source.rotation[0]),
                                           float(source.rotation[1]), float(source.rotation[2])));
        }
        if (!source.scale.empty()) {
            if (source.scale.size() != 3) {
                fail(QStringLiteral("节点 %1 的缩放不是 3 个数").arg(index));
            }
            node.setScale(QVector3D(float(source.scale[0]), float(source.scale[1]), float(source.scale[2])));
        }
        // Brings the local matrix in line with the values just set.
        node.updateMatrix();
    }

    // Joins the geometry and material of one primitive into a node. Both may come from the caches,
    // so nodes can share them, and a change to one shows on each node using it.
    std::unique_ptr<SceneNode> buildPrimitive(int meshIndex, int primitiveIndex)
    {
        const tinygltf::Primitive &primitive = _model.meshes[size_t(meshIndex)].primitives[size_t(primitiveIndex)];
        const int mode = primitive.mode == kModeDefault ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
        std::shared_ptr<Geometry> geometry = geometryFor(meshIndex, primitiveIndex, mode);
        std::shared_ptr<Material> material = materialFor(primitive.material);
        if (mode == TINYGLTF_MODE_POINTS) {
            return std::make_unique<Points>(std::move(geometry), std::move(material));
        }
        return std::make_unique<Mesh>(std::move(geometry), std::move(material));
    }

    // Reads a primitive once and returns the cached geometry on later calls, so that nodes using
    // the same mesh share their vertex data. It is cached at the end, so a primitive that fails
    // leaves no entry.
    std::shared_ptr<Geometry> geometryFor(int meshIndex, int primitiveIndex, int mode)
    {
        // Mesh number in the high half, primitive number in the low half: mesh 2, primitive 3
        // gives 0x0000000200000003. Going through quint32 keeps the sign bit from spreading into
        // the other half.
        const quint64 key = (quint64(quint32(meshIndex)) << 32) | quint32(primitiveIndex);
        if (auto cached = _geometries.value(key)) {
            return cached;
        }
        const tinygltf::Primitive &primitive = _model.meshes[size_t(meshIndex)].primitives[size_t(primitiveIndex)];
        // Line modes are refused here, which leaves points and the three triangle modes for the
        // code below.
        if (mode != TINYGLTF_MODE_POINTS && mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_TRIANGLE_STRIP &&
            mode != TINYGLTF_MODE_TRIANGLE_FAN) {
            fail(QStringLiteral("网格 %1 使用了不支持的图元类型 %2").arg(meshIndex).arg(mode));
        }
        const auto position = primitive.attributes.find("POSITION");
        if (position == primitive.attributes.end()) {
            fail(QStringLiteral("网格 %1 缺少顶点位置").arg(meshIndex));
        }
        auto geometry = std::make_shared<Geometry>(readVec3(position->second));
        const auto normal = primitive.attributes.find("NORMAL");
        if (normal != primitive.attributes.end()) {
            QList<QVector3D> normals = readVec3(normal->second);
            // Normals belong to vertices by position in the list, so a different number could not
            // be matched up.
            if (normals.size() != geometry->positions().size()) {
                fail(QStringLiteral("网格 %1 的法线数量与顶点数量不符").arg(meshIndex));
            }
            geometry->setNormals(std::move(normals));
        }
        QList<quint32> indices;
        if (primitive.indices >= 0) {
            // Vertices are read before the indices, because each index is checked against their
            // number.
            indices = readIndices(primitive.indices, quint32(geometry->vertexCount()));
        } else if (mode != TINYGLTF_MODE_TRIANGLES && mode != TINYGLTF_MODE_POINTS) {
            // A strip or fan without indices gets 0, 1, 2, ... so that it can be split into
            // triangles. Plain triangles can stay without indices, since Geometry then takes
            // consecutive vertices.
            for (quint32 i = 0; i < quint32(geometry->vertexCount()); ++i) {
                indices.append(i);
            }
        }
        geometry->setIndices(toTriangleList(std::move(indices), mode, meshIndex));
        // Comes after setIndices, because the normals are gathered from the triangles. Points have
        // no faces to take a normal from.
        if (mode != TINYGLTF_MODE_POINTS && geometry->normals().isEmpty()) {
            geometry->computeVertexNormals();
        }
        _geometries.insert(key, geometry);
        return geometry;
    }

    // Rewrites indices as separate triangles. For 0, 1, 2, 3 a fan gives (0, 1, 2) and (0, 2, 3),
    // and a strip gives (0, 1, 2) and (2, 1, 3). Strips and fans with fewer than three indices
    // give an empty list, and points drop their indices.
    static QList<quint32> toTriangleList(QList<quint32> indices, int mode, int meshIndex)
    {
        if (mode == TINYGLTF_MODE_POINTS) {
            return {};
        }
        if (mode == TINYGLTF_MODE_TRIANGLES) {
            if (indices.size() % 3 != 0) {
                fail(QStringLiteral("网格 %1 的索引数量不是 3 的倍数").arg(meshIndex));
            }
            return indices;
        }
        QList<quint32> triangles;
        for (qsizetype i = 0; i + 2 < indices.size(); ++i) {
            if (mode == TINYGLTF_MODE_TRIANGLE_FAN) {
                triangles << indices[0] << indices[i + 1] << indices[i + 2];
            } else if (i % 2 == 0) {
                triangles << indices[i] << indices[i + 1] << indices[i + 2];
            } else {
                // Every other strip triangle is flipped to keep the winding.
                triangles << indices[i + 1] << indices[i] << indices[i + 2];
            }
        }
        return triangles;
    }

    // Checks an accessor against its buffer view and buffer and returns where its elements are.
    View view(int accessorIndex, int expectedType, std::initializer_list<int> allowedComponents)
    {
        if (accessorIndex < 0 || size_t(accessorIndex) >= _model.accessors.size()) {
            fail(QStringLiteral("访问器 %1 不存在").arg(accessorIndex));
        }
        const tinygltf::Accessor &accessor = _model.accessors[size_t(accessorIndex)];
        if (accessor.sparse.isSparse) {
            fail(QStringLiteral("访问器 %1 使用了不支持的稀疏存储").arg(accessorIndex));
        }
        if (accessor.type != expectedType || std::find(allowedComponents.begin(), allowedComponents.end(),
                                                       accessor.componentType) == allowedComponents.end()) {
            fail(QStringLiteral("访问器 %1 的数据类型不受支持").arg(accessorIndex));
        }
        const size_t elementSize = size_t(componentSize(accessor.componentType) * componentCount(accessor.type));
        // Returns before the range check, where count - 1 would wrap around for 0. Readers must
        // not touch data in this case; their loops run zero times.
        if (accessor.count == 0) {
            return View{nullptr, elementSize, 0};
        }
        if (accessor.bufferView < 0 || size_t(accessor.bufferView) >= _model.bufferViews.size()) {
            fail(QStringLiteral("访问器 %1 的缓冲视图不存在").arg(accessorIndex));
        }
        const tinygltf::BufferView &bufferView = _model.bufferViews[size_t(accessor.bufferView)];
        if (bufferView.buffer < 0 || size_t(bufferView.buffer) >= _model.buffers.size()) {
            fail(QStringLiteral("缓冲视图 %1 的缓冲区不存在").arg(accessor.bufferView));
        }
        const std::vector<unsigned char> &buffer = _model.buffers[size_t(bufferView.buffer)].data;
        // A stride of 0 in the file means that elements follow each other without gaps.
        const size_t stride = bufferView.byteStride != 0 ? bufferView.byteStride : elementSize;
        // Checked piece by piece so that no offset or count from the file can wrap around.
        auto fits = [](size_t offset, size_t length, size_t limit) {
            return offset <= limit && length <= limit - offset;
        };
        // The order matters. The view must lie inside the buffer, then the division limits count,
        // and only then is stride * (count - 1) computed. The last element needs its own size, not
        // a full stride: three 12-byte elements with stride 16 take 2 * 16 + 12 = 44 bytes.
        if (stride < elementSize || !fits(bufferView.byteOffset, bufferView.byteLength, buffer.size()) ||
            accessor.count - 1 > bufferView.byteLength / stride ||
            !fits(accessor.byteOffset, stride * (accessor.count - 1) + elementSize, bufferView.byteLength)) {
            fail(QStringLiteral("访问器 %1 超出了缓冲区范围").arg(accessorIndex));
        }
        return View{buffer.data() + bufferView.byteOffset + accessor.byteOffset, stride, accessor.count};
    }

    QList<QVector3D> readVec3(int accessorIndex)
    {
        const View data = view(accessorIndex, TINYGLTF_TYPE_VEC3, {TINYGLTF_COMPONENT_TYPE_FLOAT});
        QList<QVector3D> result;
        result.reserve(qsizetype(data.count));
        for (size_t i = 0; i < data.count; ++i) {
            float xyz[3];
            // Copied bytewise, because an offset taken from the file need not be aligned for a
            // float.
            std::memcpy(xyz, data.data + i * data.stride, sizeof xyz);
            result.append(QVector3D(xyz[0], xyz[1], xyz[2]));
        }
        return result;
    }

    // Reads indices of 1, 2 or 4 bytes and widens them to 32 bits. view() has refused other
    // component types, so the last branch stands for 4 bytes.
    QList<quint32> readIndices(int accessorIndex, quint32 vertexCount)
    {
        const View data = view(accessorIndex, TINYGLTF_TYPE_SCALAR,
                               {TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT});
        const int size = componentSize(_model.accessors[size_t(accessorIndex)].componentType);
        QList<quint32> result;
        result.reserve(qsizetype(data.count));
        for (size_t i = 0; i < data.count; ++i) {
            const unsigned char *at = data.data + i * data.stride;
            quint32 index = 0;
            if (size == 1) {
                index = *at;
            } else if (size == 2) {
                quint16 value;
                std::memcpy(&value, at, 2);
                index = value;
            } else {
                std::memcpy(&index, at, 4);
            }
            // With 24 vertices the highest index accepted is 23. Later code such as
            // computeVertexNormals can thus use these indices directly on the vertex lists.
            if (index >= vertexCount) {
                fail(QStringLiteral("访问器 %1 的索引 %2 超出顶点数量").arg(accessorIndex).arg(index));
            }
            result.append(index);
        }
        return result;
    }

    // Returns the material for a file index, created once and then shared. Primitives without a
    // material have a negative index and share the default, which is cached under that index too.
    std::shared_ptr<Material> materialFor(int index)
    {
        if (auto cached = _materials.value(index)) {
            return cached;
        }
        // These are the glTF defaults: white, fully metallic and fully rough.
        auto material = Material::standard(QColor(255, 255, 255));
        material->metalness = 1.0;
        material->roughness = 1.0;
        if (index >= 0) {
            if (size_t(index) >= _model.materials.size()) {
                fail(QStringLiteral("材质 %1 不存在").arg(index));
            }
            const tinygltf::Material &source = _model.materials[size_t(index)];
            const auto &pbr = source.pbrMetallicRoughness;
            material->color = colorFromFactors(pbr.baseColorFactor, 1.0);
            // The opacity is the fourth base colour factor; without exactly four factors the
            // material is opaque.
            material->opacity = pbr.baseColorFactor.size() == 4 ? std::clamp(pbr.baseColorFactor[3], 0.0, 1.0) : 1.0;
            // Blending is turned on by "BLEND" alone; the other alpha modes leave it off, whatever
            // the opacity says.
            material->transparent = source.alphaMode == "BLEND";
            material->metalness = std::clamp(pbr.metallicFactor, 0.0, 1.0);
            material->roughness = std::clamp(pbr.roughnessFactor, 0.0, 1.0);
            material->emissive = colorFromFactors(source.emissiveFactor, 0.0);
            material->side = source.doubleSided ? MaterialSide::both : MaterialSide::front;
        }
        _materials.insert(index, material);
        return material;
    }

    const tinygltf::Model &_model;
    // One mark per model node, set when buildNode takes it.
    std::vector<bool> _nodeUsed;
    // Keyed by mesh and primitive number as packed in geometryFor.
    QHash<quint64, std::shared_ptr<Geometry>> _geometries;
    QHash<int, std::shared_ptr<Material>> _materials;
};

} // namespace

std::unique_ptr<Group> GltfLoader::loadFile(const QString &path)
{
    // Read in chunks: QIODevice::read(limit) would set aside the whole limit for a model of a few megabytes.
    QByteArray bytes;
    try {
        bytes = readBytesWithLimitNow(path, kMaxFileBytes);
    } catch (const FileSizeLimitException &) {
        // An oversized file gets its own message, apart from one that cannot be read.
        throw GltfLoadException(QStringLiteral("模型文件过大：%1").arg(path));
    } catch (const FileSystemException &) {
        throw GltfLoadException(QStringLiteral("无法读取模型文件：%1").arg(path));
    }
    return loadBinary(bytes);
}

std::unique_ptr<Group> GltfLoader::loadBinary(const QByteArray &bytes)
{
    // Checked here as well, because callers can pass bytes that did not come through loadFile.
    if (bytes.size() > kMaxFileBytes) {
        throw GltfLoadException(QStringLiteral("模型文件过大"));
    }
    tinygltf::TinyGLTF parser;
    // The callbacks are matched by position: exists, expand path, read, write, user data. They
    // must be set before parsing, which is when the parser would look for external files.
    parser.SetFsCallbacks(
        tinygltf::FsCallbacks{&refuseFileExists, &keepPath, &refuseReadFile, &refuseWriteFile, nullptr});
    parser.SetImageLoader(&skipImage, nullptr);
    tinygltf::Model model;
    std::string error;
    std::string warning;
    bool parsed = false;
    try {
        parsed = parser.LoadBinaryFromMemory(&model, &error, &warning,
                                             reinterpret_cast<const unsigned char *>(bytes.constData()),
                                             static_cast<unsigned int>(bytes.size()), std::string());
    } catch (const std::exception &exception) {
        // An exception from the parser becomes an ordinary failure: parsed stays false and its
        // text takes the place of the error message below. Warnings are collected but not
        // reported.
        error = exception.what();
    }
    if (!parsed) {
        fail(QString::fromStdString(error).trimmed());
    }
    // Outside the try block, so that the builder's own exceptions reach the caller unchanged. The
    // model is a local that lives until build() has returned.
    return SceneBuilder(model).build();
}

QString GltfLoader::resourcePathForAsset(const QString &assetPath)
{
    // Paths starting with ":/" name Qt resources built into the program: "models/arm.glb" becomes
    // ":/models/arm.glb".
    return QStringLiteral(":/") + assetPath;
}

} // namespace kestrix
