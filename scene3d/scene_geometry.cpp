/*
 * Turns meshes, ribbons and point clouds into the interleaved float buffers that Quick 3D draws.
 * Meshes and ribbons share `_upload` and its fixed layout, while points arrive packed in a shorter
 * one. Both paths replace the whole content: they clear, describe the layout, set data and bounds,
 * and call `update()` last.
 */
#include "scene3d/scene_geometry.h"

#include "kestrix_gui_core/rendering/point_vertices.h"
#include "kestrix_gui_core/scene/geometry.h"
#include "kestrix_gui_core/scene/line_ribbon.h"

#include <limits>

namespace kestrix {

SceneGeometry::SceneGeometry(QQuick3DObject *parent) : QQuick3DGeometry(parent) {}

void SceneGeometry::setTriangles(const Geometry &geometry)
{
    _upload(geometry.positions(), geometry.normals(), geometry.colors(), geometry.indices(), PrimitiveType::Triangles);
}

void SceneGeometry::setPoints(const Geometry &geometry)
{
    setPoints(geometry, PointVertices::pack(geometry));
}

void SceneGeometry::setPoints(const Geometry &geometry, const QByteArray &packed)
{
    // The stride must agree with the layout of `packed`, so the colour question is put to the same
    // class that packs the bytes. Colour starts after the three position floats, at byte 12.
    const bool withColors = PointVertices::hasColors(geometry);
    clear();
    setStride((withColors ? PointVertices::kFloatsPerColoredPoint : PointVertices::kFloatsPerPlainPoint) *
              int(sizeof(float)));
    setPrimitiveType(PrimitiveType::Points);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    if (withColors) {
        addAttribute(Attribute::ColorSemantic, 3 * int(sizeof(float)), Attribute::F32Type);
    }
    setVertexData(packed);
    setIndexData(QByteArray());
    // A cloud's bounds were computed when it was read.
    const Box3 box = geometry.boundingBox();
    if (box.isEmpty()) {
        setBounds(QVector3D(), QVector3D());
    } else {
        setBounds(box.min(), box.max());
    }
    update();
}

void SceneGeometry::setRibbon(const LineRibbon &ribbon)
{
    _upload(ribbon.positions, {}, ribbon.colors, ribbon.indices, PrimitiveType::Triangles);
}

void SceneGeometry::_upload(const QList<QVector3D> &positions, const QList<QVector3D> &normals,
                            const QList<QVector3D> &colors, const QList<quint32> &indices, PrimitiveType primitive)
{
    // A list of another length is dropped as a whole: 100 positions with 99 normals give every
    // vertex the normal (0, 1, 0). This is also how ribbons, which pass no normals, get theirs;
    // missing colours become white.
    const bool withNormals = normals.size() == positions.size();
    const bool withColors = colors.size() == positions.size();
    // 40 bytes per vertex, so a triangle takes 120. The buffer can start uninitialized because the
    // loop writes all ten floats of each vertex.
    QByteArray vertices(positions.size() * kStride, Qt::Uninitialized);
    auto *out = reinterpret_cast<float *>(vertices.data());
    constexpr float kMax = std::numeric_limits<float>::max();
    QVector3D low(kMax, kMax, kMax);
    QVector3D high(-kMax, -kMax, -kMax);
    for (qsizetype i = 0; i < positions.size(); ++i) {
        const QVector3D &p = positions.at(i);
        const QVector3D n = withNormals ? normals.at(i) : QVector3D(0, 1, 0);
        const QVector3D c = withColors ? colors.at(i) : QVector3D(1, 1, 1);
        const float vertex[kFloatsPerVertex] = {p.x(), p.y(), p.z(), n.x(), n.y(), n.z(), c.x(), c.y(), c.z(), 1.0f};
        std::copy(std::begin(vertex), std::end(vertex), out);
        out += kFloatsPerVertex;
        low = QVector3D(std::min(low.x(), p.x()), std::min(low.y(), p.y()), std::min(low.z(), p.z()));
        high = QVector3D(std::max(high.x(), p.x()), std::max(high.y(), p.y()), std::max(high.z(), p.z()));
    }
    clear();
    setStride(kStride);
    setPrimitiveType(primitive);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    addAttribute(Attribute::NormalSemantic, 3 * int(sizeof(float)), Attribute::F32Type);
    addAttribute(Attribute::ColorSemantic, 6 * int(sizeof(float)), Attribute::F32Type);
    setVertexData(vertices);
    // Without indices the vertices are drawn in their stored order.
    if (!indices.isEmpty()) {
        addAttribute(Attribute::IndexSemantic, 0, Attribute::U32Type);
        setIndexData(QByteArray(reinterpret_cast<const char *>(indices.constData()),
                                indices.size() * qsizetype(sizeof(quint32))));
    } else {
        setIndexData(QByteArray());
    }
    // With no vertex the loop never ran and `low` still lies above `high`; zero bounds replace
    // that inverted box.
    if (positions.isEmpty()) {
        low = high = QVector3D();
    }
    setBounds(low, high);
    update();
}

} // namespace kestrix
