/*
 * Holds vertex data and derives bounds, normals and triangle lookups from it. The setters,
 * computeVertexNormals and applyMatrix all end in changed(), which drops both cached bounds and
 * raises the revision. The bounds are worked out on first request, the sphere from the box, and
 * kept until the next change. The const bounds getters therefore write to the object on their
 * first call after a change.
 */
#include "kestrix_gui_core/scene/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrix {

Geometry::Geometry(QList<QVector3D> positions, QList<QVector3D> normals, QList<quint32> indices)
    : _positions(std::move(positions)), _normals(std::move(normals)), _indices(std::move(indices))
{
}

void Geometry::changed()
{
    _boundingBox.reset();
    _boundingSphere.reset();
    ++_revision;
}

void Geometry::setPositions(QList<QVector3D> positions)
{
    _positions = std::move(positions);
    changed();
}

void Geometry::setPositions(QList<QVector3D> positions, const Box3 &boundingBox)
{
    // The box is stored after the plain overload has run, because that call clears both caches;
    // set earlier, it would be lost.
    setPositions(std::move(positions));
    _boundingBox = boundingBox;
}

void Geometry::setNormals(QList<QVector3D> normals)
{
    _normals = std::move(normals);
    changed();
}

void Geometry::setColors(QList<QVector3D> colors)
{
    _colors = std::move(colors);
    changed();
}

void Geometry::setIndices(QList<quint32> indices)
{
    _indices = std::move(indices);
    changed();
}

int Geometry::triangleCount() const
{
    // The division drops an incomplete triple: 7 unindexed vertices give 2 triangles.
    return int(isIndexed() ? _indices.size() / 3 : _positions.size() / 3);
}

std::array<quint32, 3> Geometry::triangle(int index) const
{
    const qsizetype first = qsizetype(index) * 3;
    if (isIndexed()) {
        return {_indices.at(first), _indices.at(first + 1), _indices.at(first + 2)};
    }
    return {quint32(first), quint32(first + 1), quint32(first + 2)};
}

Box3 Geometry::boundingBox() const
{
    if (!_boundingBox) {
        Box3 box;
        for (const QVector3D &point : _positions) {
            box.expandByPoint(point);
        }
        _boundingBox = box;
    }
    return *_boundingBox;
}

Sphere Geometry::boundingSphere() const
{
    if (!_boundingSphere) {
        Sphere sphere;
        if (!_positions.isEmpty()) {
            sphere.center = boundingBox().center();
            float farthest = 0.0f;
            for (const QVector3D &point : _positions) {
                // Squared distances are compared, so that one square root at the end is enough.
                farthest = std::max(farthest, (point - sphere.center).lengthSquared());
            }
            sphere.radius = std::sqrt(farthest);
        }
        _boundingSphere = sphere;
    }
    return *_boundingSphere;
}

void Geometry::computeVertexNormals()
{
    QList<QVector3D> normals(_positions.size());
    const int count = triangleCount();
    for (int i = 0; i < count; ++i) {
        const auto [a, b, c] = triangle(i);
        // A triangle naming a vertex that does not exist is skipped, as it would read and write
        // past the lists.
        if (a >= quint32(_positions.size()) || b >= quint32(_positions.size()) || c >= quint32(_positions.size())) {
            continue;
        }
        // The cross product's length is twice the area, which weights the larger faces more.
        const QVector3D face = QVector3D::crossProduct(_positions[b] - _positions[a], _positions[c] - _positions[a]);
        normals[a] += face;
        normals[b] += face;
        normals[c] += face;
    }
    // A vertex used by no triangle keeps a zero normal, since normalizing a null vector leaves it
    // as it is.
    for (QVector3D &normal : normals) {
        normal.normalize();
    }
    _normals = std::move(normals);
    changed();
}

void Geometry::applyMatrix(const QMatrix4x4 &matrix)
{
    for (QVector3D &point : _positions) {
        point = matrix.map(point);
    }
    // The normal matrix is the inverse transpose of the upper 3x3 part, which keeps normals
    // perpendicular to their surface under uneven scaling.
    const QMatrix3x3 normalMatrix = matrix.normalMatrix();
    for (QVector3D &normal : _normals) {
        const float *m = normalMatrix.constData();
        // QMatrix3x3 stores columns; this is normalMatrix * normal.
        normal = QVector3D(m[0] * normal.x() + m[3] * normal.y() + m[6] * normal.z(),
                           m[1] * normal.x() + m[4] * normal.y() + m[7] * normal.z(),
                           m[2] * normal.x() + m[5] * normal.y() + m[8] * normal.z())
                     .normalized();
    }
    changed();
}

std::shared_ptr<Geometry> Geometry::clone() const
{
    // The copy starts at revision 0 with empty bounds caches; the constructor takes no colours, so
    // they are assigned afterwards.
    auto copy = std::make_shared<Geometry>(_positions, _normals, _indices);
    copy->_colors = _colors;
    return copy;
}

} // namespace kestrix
