/*
 * Builds a point cloud node, putting a default geometry or material in place of a null one so that
 * the accessors return usable pointers.
 */
#include "kestrix_gui_core/scene/points.h"

namespace kestrix {

Points::Points(std::shared_ptr<Geometry> geometry, std::shared_ptr<Material> material, QString name)
    : SceneNode(std::move(name)), _geometry(geometry ? std::move(geometry) : std::make_shared<Geometry>()),
      _material(material ? std::move(material) : std::make_shared<Material>())
{
}

void Points::setPointSize(double pixels)
{
    assign(_pointSize, pixels);
}

} // namespace kestrix
