#pragma once

#include <QList>
#include <QQuick3DGeometry>
#include <QVector3D>

namespace kestrix {

class Geometry;
struct LineRibbon;

// Vertex data of one mirrored mesh, line ribbon or point cloud handed to Qt Quick 3D. Every mesh and
// ribbon vertex carries position, normal and colour (10 floats) so that one layout serves every
// material; a point carries only position and colour. The stride is always set, since a geometry
// without one brings the renderer down. Owned (as a QObject
// child) by the Quick 3D model that draws it.
class SceneGeometry : public QQuick3DGeometry {
    Q_OBJECT

public:
    static constexpr int kFloatsPerVertex = 10;
    static constexpr int kStride = kFloatsPerVertex * int(sizeof(float));

    explicit SceneGeometry(QQuick3DObject *parent = nullptr);

    void setTriangles(const Geometry &geometry);
    void setPoints(const Geometry &geometry);
    // The same with the vertex bytes `PointVertices::pack` made for this geometry (on a worker).
    void setPoints(const Geometry &geometry, const QByteArray &packed);
    void setRibbon(const LineRibbon &ribbon);

private:
    void _upload(const QList<QVector3D> &positions, const QList<QVector3D> &normals, const QList<QVector3D> &colors,
                 const QList<quint32> &indices, PrimitiveType primitive);
};

} // namespace kestrix
