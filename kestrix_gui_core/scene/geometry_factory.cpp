/*
 * Generates the triangle meshes of a box, a sphere, a cylinder and a torus. Each function fills a
 * local Builder with vertices and index triples, and build() moves the lists into a new shared
 * Geometry. The round shapes are grids with one extra column, so that the seam has two vertices in
 * the same place and no index has to wrap around. Vertex numbers follow from the order of the
 * vertex() calls, so a grid loop and the index formulas after it must change together.
 */
#include "kestrix_gui_core/scene/geometry_factory.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrix {

namespace {

struct Builder {
    QList<QVector3D> positions;
    QList<QVector3D> normals;
    QList<quint32> indices;

    quint32 vertex(const QVector3D &position, const QVector3D &normal)
    {
        // Both lists grow together, which keeps normals matched to positions one to one; the
        // number returned is that of the vertex just added.
        positions.append(position);
        normals.append(normal);
        return quint32(positions.size() - 1);
    }

    void triangle(quint32 a, quint32 b, quint32 c) { indices << a << b << c; }

    std::shared_ptr<Geometry> build()
    {
        // The lists are moved out, so a Builder is good for one build.
        return std::make_shared<Geometry>(std::move(positions), std::move(normals), std::move(indices));
    }
};

// Builds one face of the cube from -1 to 1. The face has four corners of its own, because the
// neighbouring faces need other normals in the same places.
void addBoxFace(Builder &builder, const QVector3D &normal, const QVector3D &u, const QVector3D &v)
{
    // u x v == normal, so the corners below run counter-clockwise seen from outside.
    const quint32 a = builder.vertex(normal - u - v, normal);
    const quint32 b = builder.vertex(normal + u - v, normal);
    const quint32 c = builder.vertex(normal + u + v, normal);
    const quint32 d = builder.vertex(normal - u + v, normal);
    // The face is split along the diagonal from a to c. For normal +Z, u = +X and v = +Y the
    // corners a to d are (-1, -1, 1), (1, -1, 1), (1, 1, 1) and (-1, 1, 1).
    builder.triangle(a, b, c);
    builder.triangle(a, c, d);
}

// Closes one end with a fan around a centre vertex. The rim is added again rather than shared with
// the side wall, because the cap needs flat normals along Y.
void addCylinderCap(Builder &builder, bool top, double radius, double halfHeight, int radialSegments)
{
    const float sign = top ? 1.0f : -1.0f;
    const QVector3D normal(0, sign, 0);
    const quint32 centre = builder.vertex(QVector3D(0, float(halfHeight) * sign, 0), normal);
    const quint32 ringStart = quint32(builder.positions.size());
    // The last rim vertex repeats the first after a full turn, so that i + 1 below is valid for
    // the last segment too.
    for (int x = 0; x <= radialSegments; ++x) {
        const double theta = double(x) / radialSegments * 2 * std::numbers::pi;
        builder.vertex(
            QVector3D(float(radius * std::sin(theta)), float(halfHeight) * sign, float(radius * std::cos(theta))),
            normal);
    }
    for (int x = 0; x < radialSegments; ++x) {
        const quint32 i = ringStart + quint32(x);
        // Growing theta runs from +Z towards +X, which is counter-clockwise seen from above. The
        // bottom is seen from below, so its order is reversed.
        if (top) {
            builder.triangle(i, i + 1, centre);
        } else {
            builder.triangle(i + 1, i, centre);
        }
    }
}

} // namespace

std::shared_ptr<Geometry> GeometryFactory::box(double width, double height, double depth)
{
    const float hx = float(width / 2), hy = float(height / 2), hz = float(depth / 2);
    Builder builder;
    addBoxFace(builder, {1, 0, 0}, {0, 0, -1}, {0, 1, 0});
    addBoxFace(builder, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0});
    addBoxFace(builder, {0, 1, 0}, {1, 0, 0}, {0, 0, -1});
    addBoxFace(builder, {0, -1, 0}, {1, 0, 0}, {0, 0, 1});
    addBoxFace(builder, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
    addBoxFace(builder, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0});
    // Stretches the cube to the half sizes: a width of 4 turns x = -1..1 into -2..2. The normals
    // lie along the axes and stay valid.
    for (QVector3D &point : builder.positions) {
        point *= QVector3D(hx, hy, hz);
    }
    return builder.build();
}

std::shared_ptr<Geometry> GeometryFactory::sphere(double radius, int widthSegments, int heightSegments)
{
    widthSegments = std::max(3, widthSegments);
    heightSegments = std::max(2, heightSegments);
    Builder builder;
    // Rows run from the +Y pole (theta 0) to the -Y pole (theta pi). The default 32 and 16
    // segments give 17 rows of 33 vertices, 561 in all.
    for (int iy = 0; iy <= heightSegments; ++iy) {
        const double theta = double(iy) / heightSegments * std::numbers::pi;
        for (int ix = 0; ix <= widthSegments; ++ix) {
            const double phi = double(ix) / widthSegments * 2 * std::numbers::pi;
            const QVector3D direction(float(-std::cos(phi) * std::sin(theta)), float(std::cos(theta)),
                                      float(std::sin(phi) * std::sin(theta)));
            builder.vertex(direction * float(radius), direction.normalized());
        }
    }
    const int stride = widthSegments + 1;
    // Each grid cell is split into a, b, d and b, c, d. With the default segments that is 1024
    // triangles less 32 at each pole, so 960.
    for (int iy = 0; iy < heightSegments; ++iy) {
        for (int ix = 0; ix < widthSegments; ++ix) {
            const quint32 a = quint32(iy * stride + ix + 1);
            const quint32 b = quint32(iy * stride + ix);
            const quint32 c = quint32((iy + 1) * stride + ix);
            const quint32 d = quint32((iy + 1) * stride + ix + 1);
            // The poles are single points: skip the triangles that would have no area there.
            if (iy != 0) {
                builder.triangle(a, b, d);
            }
            if (iy != heightSegments - 1) {
                builder.triangle(b, c, d);
            }
        }
    }
    return builder.build();
}

std::shared_ptr<Geometry> GeometryFactory::cylinder(double radiusTop, double radiusBottom, double height,
                                                    int radialSegments)
{
    radialSegments = std::max(3, radialSegments);
    const double halfHeight = height / 2;
    // The wall normal leans by how fast the radius grows downwards: top 0, bottom 1 and height 2
    // give 0.5, so a cone's wall faces outwards and up. A height of 0 would divide by zero and
    // gets no lean.
    const double slope = height != 0 ? (radiusBottom - radiusTop) / height : 0.0;
    Builder builder;
    for (int y = 0; y <= 1; ++y) {
        // Row 0 is the top rim at +halfHeight, row 1 the bottom rim at -halfHeight.
        const double radius = y * (radiusBottom - radiusTop) + radiusTop;
        for (int x = 0; x <= radialSegments; ++x) {
            const double theta = double(x) / radialSegments * 2 * std::numbers::pi;
            const double sinTheta = std::sin(theta), cosTheta = std::cos(theta);
            builder.vertex(
                QVector3D(float(radius * sinTheta), float(-y * height + halfHeight), float(radius * cosTheta)),
                QVector3D(float(sinTheta), float(slope), float(cosTheta)).normalized());
        }
    }
    const quint32 stride = quint32(radialSegments + 1);
    for (quint32 x = 0; x < quint32(radialSegments); ++x) {
        const quint32 a = x, b = stride + x, c = stride + x + 1, d = x + 1;
        builder.triangle(a, b, d);
        builder.triangle(b, c, d);
    }
    // An end of radius 0 is a single point and gets no cap.
    if (radiusTop > 0) {
        addCylinderCap(builder, true, radiusTop, halfHeight, radialSegments);
    }
    if (radiusBottom > 0) {
        addCylinderCap(builder, false, radiusBottom, halfHeight, radialSegments);
    }
    return builder.build();
}

std::shared_ptr<Geometry> GeometryFactory::torus(double radius, double tube, int radialSegments, int tubularSegments)
{
    radialSegments = std::max(2, radialSegments);
    tubularSegments = std::max(3, tubularSegments);
    Builder builder;
    // j walks around the tube's cross-section and i around the ring, so vertex (j, i) has the
    // number stride * j + i.
    for (int j = 0; j <= radialSegments; ++j) {
        const double v = double(j) / radialSegments * 2 * std::numbers::pi;
        for (int i = 0; i <= tubularSegments; ++i) {
            const double u = double(i) / tubularSegments * 2 * std::numbers::pi;
            const QVector3D point(float((radius + tube * std::cos(v)) * std::cos(u)),
                                  float((radius + tube * std::cos(v)) * std::sin(u)), float(tube * std::sin(v)));
            // The point on the ring's centre line that belongs to this vertex; the normal points
            // away from it, not from the origin.
            const QVector3D centre(float(radius * std::cos(u)), float(radius * std::sin(u)), 0);
            builder.vertex(point, (point - centre).normalized());
        }
    }
    const quint32 stride = quint32(tubularSegments + 1);
    // Both loops start at 1 because a cell reaches back to row j - 1 and column i - 1. With 3
    // tubular segments the stride is 4, so j = 1, i = 1 gives a = 4, b = 0, c = 1, d = 5.
    for (quint32 j = 1; j <= quint32(radialSegments); ++j) {
        for (quint32 i = 1; i <= quint32(tubularSegments); ++i) {
            const quint32 a = stride * j + i - 1;
            const quint32 b = stride * (j - 1) + i - 1;
            const quint32 c = stride * (j - 1) + i;
            const quint32 d = stride * j + i;
            builder.triangle(a, b, d);
            builder.triangle(b, c, d);
        }
    }
    return builder.build();
}

} // namespace kestrix
