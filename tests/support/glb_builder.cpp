/*
 * Assembles glTF scenes in memory and serialises them as one GLB byte array. Meshes, nodes,
 * materials and scenes collect in a shared JSON object while geometry goes into a shared binary
 * buffer, and items refer to one another by the array index returned when they were added, so a
 * mesh is added before the node that names it. Indices are not checked against the arrays. build()
 * pads both parts, describes the buffer and writes the container from copies, so the builder can
 * be edited and built again.
 */
#include "support/glb_builder.h"

#include <QJsonDocument>
#include <QtEndian>

#include <algorithm>

namespace kestrix::testing {

namespace {

// GLB header fields and index data are little-endian, so the value is converted before its four
// bytes are copied: 2 becomes 02 00 00 00.
void appendUint32(QByteArray &out, quint32 value)
{
    const quint32 little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&little), 4);
}

void appendFloat(QByteArray &out, float value)
{
    out.append(reinterpret_cast<const char *>(&value), 4);
}

} // namespace

GlbBuilder::GlbBuilder()
{
    _json.insert("asset", QJsonObject{{"version", "2.0"}});
}

// value() hands back a copy, so the extended array has to be stored again. A key that is not there
// yet reads as an empty array, which gives the first item index 0.
int GlbBuilder::append(const QString &key, const QJsonObject &value)
{
    QJsonArray array = _json.value(key).toArray();
    array.append(value);
    _json.insert(key, array);
    return int(array.size() - 1);
}

// An empty translation leaves the property out, which glTF reads as no offset; otherwise the
// values are copied without checking that there are three.
QJsonObject GlbBuilder::node(const QString &name, const QList<double> &translation)
{
    QJsonObject node{{"name", name}};
    if (!translation.isEmpty()) {
        QJsonArray values;
        for (double value : translation) {
            values.append(value);
        }
        node.insert("translation", values);
    }
    return node;
}

int GlbBuilder::addNode(const QJsonObject &node)
{
    return append("nodes", node);
}

// Replaces the node's whole child list instead of adding to it. `node` must be an index that
// addNode returned.
void GlbBuilder::setChildren(int node, const QList<int> &children)
{
    QJsonArray nodes = _json.value("nodes").toArray();
    QJsonObject entry = nodes.at(node).toObject();
    QJsonArray list;
    for (int child : children) {
        list.append(child);
    }
    entry.insert("children", list);
    // The entry and the array are both copies, so the change is stored back level by level.
    nodes.replace(node, entry);
    _json.insert("nodes", nodes);
}

int GlbBuilder::addMaterial(const QJsonObject &material)
{
    return append("materials", material);
}

int GlbBuilder::appendView(const QByteArray &data, int target)
{
    // Float and 32-bit index data must start on a multiple of 4: a buffer of 5 bytes grows to 8
    // and the view gets offset 8. The padding belongs to no view, since byteLength counts the data
    // alone.
    while (_binary.size() % 4 != 0) {
        _binary.append('\0');
    }
    const int offset = int(_binary.size());
    _binary.append(data);
    return append(
        "bufferViews",
        QJsonObject{{"buffer", 0}, {"byteOffset", offset}, {"byteLength", int(data.size())}, {"target", target}});
}

int GlbBuilder::appendAccessor(const QJsonObject &accessor)
{
    return append("accessors", accessor);
}

int GlbBuilder::addMesh(const QList<Part> &parts)
{
    QJsonArray primitives;
    for (const Part &part : parts) {
        QByteArray positions;
        // The bounds start inverted so that the first point replaces both. A part without
        // positions keeps these values, with min above max.
        QVector3D low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
        for (const QVector3D &point : part.positions) {
            appendFloat(positions, point.x());
            appendFloat(positions, point.y());
            appendFloat(positions, point.z());
            for (int i = 0; i < 3; ++i) {
                low[i] = std::min(low[i], point[i]);
                high[i] = std::max(high[i], point[i]);
            }
        }
        QJsonObject attributes;
        // appendView runs inside the accessor's initialiser, so the view's index is known before
        // the accessor is stored. In glTF 34962 marks vertex data and 5126 float components, and
        // POSITION must carry min and max.
        attributes.insert("POSITION", appendAccessor(QJsonObject{{"bufferView", appendView(positions, 34962)},
                                                                 {"componentType", 5126},
                                                                 {"count", int(part.positions.size())},
                                                                 {"type", "VEC3"},
                                                                 {"min", QJsonArray{low.x(), low.y(), low.z()}},
                                                                 {"max", QJsonArray{high.x(), high.y(), high.z()}}}));
        if (part.withNormals) {
            QByteArray normals;
            // The normals point along +Y whatever the face; there is one per position because the
            // attributes of a primitive must have equal counts.
            for (int i = 0; i < part.positions.size(); ++i) {
                appendFloat(normals, 0);
                appendFloat(normals, 1);
                appendFloat(normals, 0);
            }
            attributes.insert("NORMAL", appendAccessor(QJsonObject{{"bufferView", appendView(normals, 34962)},
                                                                   {"componentType", 5126},
                                                                   {"count", int(part.positions.size())},
                                                                   {"type", "VEC3"}}));
        }
        QJsonObject primitive{{"attributes", attributes}};
        // Without indices the property is left out and the positions are drawn in stored order.
        // 34963 marks index data and 5125 unsigned 32-bit values, matching appendUint32.
        if (!part.indices.isEmpty()) {
            QByteArray indices;
            for (quint32 index : part.indices) {
                appendUint32(indices, index);
            }
            primitive.insert("indices", appendAccessor(QJsonObject{{"bufferView", appendView(indices, 34963)},
                                                                   {"componentType", 5125},
                                                                   {"count", int(part.indices.size())},
                                                                   {"type", "SCALAR"}}));
        }
        if (part.material >= 0) {
            primitive.insert("material", part.material);
        }
        primitives.append(primitive);
    }
    return append("meshes", QJsonObject{{"primitives", primitives}});
}

int GlbBuilder::addBoxMesh(bool withNormals, int material)
{
    Part part;
    // The bits of the corner number choose the signs of x, y and z: corner 5 (binary 101) is (0.5,
    // -0.5, 0.5).
    for (int corner = 0; corner < 8; ++corner) {
        part.positions.append(
            QVector3D((corner & 1) ? 0.5f : -0.5f, (corner & 2) ? 0.5f : -0.5f, (corner & 4) ? 0.5f : -0.5f));
    }
    // Two triangles per face, wound counter-clockwise seen from outside. The table depends on the
    // corner numbering above, so the two must change together.
    part.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    part.withNormals = withNormals;
    part.material = material;
    return addMesh({part});
}

int GlbBuilder::addScene(const QString &name, const QList<int> &roots)
{
    QJsonArray nodes;
    for (int root : roots) {
        nodes.append(root);
    }
    const int index = append("scenes", QJsonObject{{"name", name}, {"nodes", nodes}});
    // The scene added last becomes the file's default scene.
    _json.insert("scene", index);
    return index;
}

QByteArray GlbBuilder::build() const
{
    QByteArray binary = _binary;
    while (binary.size() % 4 != 0) {
        binary.append('\0');
    }
    QJsonObject json = _json;
    // With an external URI the buffer entry still states the padded length, but the local copy is
    // emptied so that no BIN chunk follows.
    if (!_externalBufferUri.isEmpty()) {
        json.insert("buffers",
                    QJsonArray{QJsonObject{{"byteLength", int(binary.size())}, {"uri", _externalBufferUri}}});
        binary.clear();
    } else if (!binary.isEmpty()) {
        json.insert("buffers", QJsonArray{QJsonObject{{"byteLength", int(binary.size())}}});
    }
    QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    while (text.size() % 4 != 0) {
        text.append(' ');
    }
    QByteArray out("glTF");
    appendUint32(out, 2);
    // The total counts the 12-byte header and 8 bytes before each chunk: 100 bytes of text and 96
    // of binary give 12 + 8 + 100 + 8 + 96 = 224.
    appendUint32(out, quint32(12 + 8 + text.size() + (binary.isEmpty() ? 0 : 8 + binary.size())));
    appendUint32(out, quint32(text.size()));
    out.append("JSON");
    out.append(text);
    if (!binary.isEmpty()) {
        appendUint32(out, quint32(binary.size()));
        // The explicit length keeps the terminating zero, which is part of the four-byte chunk
        // type.
        out.append("BIN\0", 4);
        out.append(binary);
    }
    return out;
}

GlbBuilder::Part GlbBuilder::box(const QVector3D &half)
{
    GlbBuilder::Part part;
    for (int corner = 0; corner < 8; ++corner) {
        part.positions.append(QVector3D((corner & 1) ? half.x() : -half.x(), (corner & 2) ? half.y() : -half.y(),
                                        (corner & 4) ? half.z() : -half.z()));
    }
    part.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return part;
}

// Offsets are relative to the parent, so heights add up along the chain: base is centred at 0.05,
// joint1 at 0.15 and joint6 at 0.65. The nodes share two meshes, one for links and one for jaws.
QByteArray GlbBuilder::sixJointArm(bool withRightJaw)
{
    GlbBuilder glb;
    const int link = glb.addMesh({box({0.03f, 0.05f, 0.03f})});
    const int jaw = glb.addMesh({box({0.008f, 0.03f, 0.004f})});
    auto meshNode = [&](const QString &name, const QList<double> &translation, int mesh) {
        QJsonObject node = GlbBuilder::node(name, translation);
        node.insert("mesh", mesh);
        return glb.addNode(node);
    };
    const int base = meshNode(QStringLiteral("base"), {0, 0.05, 0}, link);
    QList<int> chain;
    for (const char *name : {"joint1", "joint2", "JOINT3", "joint4", "joint5", "joint6"}) {
        chain.append(meshNode(QString::fromLatin1(name), {0, 0.1, 0}, link));
    }
    glb.setChildren(base, {chain[0]});
    for (int i = 0; i + 1 < chain.size(); ++i) {
        glb.setChildren(chain[i], {chain[i + 1]});
    }
    QList<int> tool{meshNode(QStringLiteral("joint7"), {0, 0.05, 0}, link),
                    meshNode(QStringLiteral("G_L"), {0, 0.06, 0.02}, jaw)};
    if (withRightJaw) {
        tool.append(meshNode(QStringLiteral("G_R"), {0, 0.06, -0.02}, jaw));
    }
    // joint6 gets its children here because the loop above stops at the link from joint5 to
    // joint6.
    glb.setChildren(chain.last(), tool);
    glb.addScene(QStringLiteral("arm"), {base});
    return glb.build();
}

} // namespace kestrix::testing
