/*
 * Builds a polyline node whose geometry and material are never null, since the constructor puts
 * default ones in place of null arguments.
 */
#include "kestrix_gui_core/scene/line.h"

#include <algorithm>

namespace kestrix {

Line::Line(std::shared_ptr<Geometry> geometry, std::shared_ptr<Material> material, QString name)
    : SceneNode(std::move(name)), _geometry(geometry ? std::move(geometry) : std::make_shared<Geometry>()),
      _material(material ? std::move(material) : std::make_shared<Material>())
{
}

void Line::setWidth(double pixels)
{
    assign(_width, pixels);
}

int Line::segmentCount() const
{
    // Five points give 4 segments; without points the result is 0, not -1.
    return std::max(0, _geometry->vertexCount() - 1);
}

} // namespace kestrix
