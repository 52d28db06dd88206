/*
 * Declares the scene node that pairs one geometry with one material, either of which may be shared
 * with other nodes.
 */
#pragma once

#include "kestrix_gui_core/scene/geometry.h"
#include "kestrix_gui_core/scene/material.h"
#include "kestrix_gui_core/scene/scene_node.h"

#include <memory>

namespace kestrix {

// A node drawn as triangles of a geometry with one material.
class Mesh : public SceneNode {
public:
    Mesh(std::shared_ptr<Geometry> geometry, std::shared_ptr<Material> material, QString name = {});

    SceneNodeKind kind() const override { return SceneNodeKind::mesh; }

    // Returns a reference to the member itself, so copy the pointer to keep the old geometry alive
    // across `setGeometry`.
    const std::shared_ptr<Geometry> &geometry() const { return _geometry; }
    void setGeometry(std::shared_ptr<Geometry> geometry);
    const std::shared_ptr<Material> &material() const { return _material; }
    void setMaterial(std::shared_ptr<Material> material);

private:
    // Never null after construction, so callers may dereference it unchecked.
    std::shared_ptr<Geometry> _geometry;
    std::shared_ptr<Material> _material;
};

} // namespace kestrix
