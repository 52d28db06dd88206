/*
 * Keeps a mesh's geometry and material non-null by swapping null for a default object, in the
 * constructor and setters alike.
 */
#include "kestrix_gui_core/scene/mesh.h"

namespace kestrix {

Mesh::Mesh(std::shared_ptr<Geometry> geometry, std::shared_ptr<Material> material, QString name)
    : SceneNode(std::move(name)), _geometry(geometry ? std::move(geometry) : std::make_shared<Geometry>()),
      _material(material ? std::move(material) : std::make_shared<Material>())
{
}

void Mesh::setGeometry(std::shared_ptr<Geometry> geometry)
{
    _geometry = geometry ? std::move(geometry) : std::make_shared<Geometry>();
    // Comes after the swap, and runs even if the same pointer is set again.
    touch();
}

void Mesh::setMaterial(std::shared_ptr<Material> material)
{
    _material = material ? std::move(material) : std::make_shared<Material>();
    touch();
}

} // namespace kestrix
