/*
 * Flattens a cloud's positions and optional colours into one tightly packed float buffer. The
 * colour test picks a single layout for the whole cloud, so whoever reads the bytes has to make
 * the same test to know the stride.
 */
#include "kestrix_gui_core/rendering/point_vertices.h"

#include "kestrix_gui_core/scene/geometry.h"
#include "kestrix_gui_core/utils/huge_page_advice.h"

#include <cstring>

namespace kestrix {

bool PointVertices::hasColors(const Geometry &geometry)
{
    // Without the count check an empty cloud would pass as coloured, as both lists have size 0.
    return geometry.vertexCount() > 0 && geometry.colors().size() == geometry.positions().size();
}

QByteArray PointVertices::pack(const Geometry &geometry)
{
    // One copy without normals.
    static_assert(sizeof(QVector3D) == 3 * sizeof(float));
    const QList<QVector3D> &positions = geometry.positions();
    const bool withColors = hasColors(geometry);
    const int floatsPerVertex = withColors ? kFloatsPerColoredPoint : kFloatsPerPlainPoint;
    // The bytes start uninitialised, so the branches below must fill them all: 28 per coloured
    // point, 12 per plain one.
    QByteArray vertices(positions.size() * floatsPerVertex * qsizetype(sizeof(float)), Qt::Uninitialized);
    adviseHugePages(vertices.data(), vertices.size());
    if (withColors) {
        auto *out = reinterpret_cast<float *>(vertices.data());
        const auto *position = reinterpret_cast<const float *>(positions.constData());
        const auto *color = reinterpret_cast<const float *>(geometry.colors().constData());
        for (qsizetype i = 0; i < positions.size(); ++i, out += kFloatsPerColoredPoint, position += 3, color += 3) {
            std::memcpy(out, position, 3 * sizeof(float));
            std::memcpy(out + 3, color, 3 * sizeof(float));
            // Alpha, fully opaque.
            out[6] = 1.0f;
        }
    } else if (!positions.isEmpty()) {
        std::memcpy(vertices.data(), positions.constData(), size_t(vertices.size()));
    }
    return vertices;
}

} // namespace kestrix
