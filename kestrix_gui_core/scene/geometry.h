#pragma once

#include "kestrix_gui_core/scene/box3.h"
#include "kestrix_gui_core/scene/sphere.h"

#include <QList>
#include <QMatrix4x4>
#include <QVector3D>

#include <array>
#include <memory>
#include <optional>

namespace kestrix {

// Vertex data of a mesh, a line or a point cloud: positions, optional normals and colours
// (red, green, blue in 0..1, one per vertex) and, for meshes, optional triangle indices.
// Shared between nodes through `std::shared_ptr`; the revision tells a renderer when the data
// has to be uploaded again.
class Geometry {
public:
    Geometry() = default;
    explicit Geometry(QList<QVector3D> positions, QList<QVector3D> normals = {}, QList<quint32> indices = {});

    const QList<QVector3D> &positions() const { return _positions; }
    void setPositions(QList<QVector3D> positions);
    // Positions whose bounding box the caller found while producing them (a reader that saw every point), so
    // that millions of points are not walked once more for it.
    void setPositions(QList<QVector3D> positions, const Box3 &boundingBox);
    const QList<QVector3D> &normals() const { return _normals; }
    void setNormals(QList<QVector3D> normals);
    const QList<QVector3D> &colors() const { return _colors; }
    void setColors(QList<QVector3D> colors);
    const QList<quint32> &indices() const { return _indices; }
    void setIndices(QList<quint32> indices);

    int vertexCount() const { return int(_positions.size()); }
    bool isIndexed() const { return !_indices.isEmpty(); }
    // Triangles described by the indices, or by consecutive vertex triples without them.
    int triangleCount() const;
    // Vertex numbers of one triangle.
    std::array<quint32, 3> triangle(int index) const;

    Box3 boundingBox() const;
    // Centred on the bounding box, reaching the farthest position. Like the box it is cached until the
    // positions change; a geometry built on a worker computes both there before handing itself over.
    Sphere boundingSphere() const;
    // Smooth normals: the area-weighted average of the faces around each vertex.
    void computeVertexNormals();
    // Moves every vertex (and turns every normal) by the matrix.
    void applyMatrix(const QMatrix4x4 &matrix);

    std::shared_ptr<Geometry> clone() const;
    quint64 revision() const { return _revision; }

private:
    void changed();

    QList<QVector3D> _positions;
    QList<QVector3D> _normals;
    QList<QVector3D> _colors;
    QList<quint32> _indices;
    mutable std::optional<Box3> _boundingBox;
    mutable std::optional<Sphere> _boundingSphere;
    quint64 _revision = 0;
};

} // namespace kestrix
