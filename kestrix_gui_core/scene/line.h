#pragma once

#include "kestrix_gui_core/scene/geometry.h"
#include "kestrix_gui_core/scene/material.h"
#include "kestrix_gui_core/scene/scene_node.h"

#include <memory>

namespace kestrix {

// A polyline through the geometry's positions in order, optionally coloured per vertex
// (material `vertexColors`). `width` is in screen pixels: a renderer draws each segment as a
// camera-facing ribbon of that width, since GL lines are one pixel wide on most drivers.
class Line : public SceneNode {
public:
    Line(std::shared_ptr<Geometry> geometry, std::shared_ptr<Material> material, QString name = {});

    SceneNodeKind kind() const override { return SceneNodeKind::line; }

    const std::shared_ptr<Geometry> &geometry() const { return _geometry; }
    const std::shared_ptr<Material> &material() const { return _material; }
    double width() const { return _width; }
    void setWidth(double pixels);
    int segmentCount() const;

private:
    std::shared_ptr<Geometry> _geometry;
    std::shared_ptr<Material> _material;
    double _width = 1.0;
};

} // namespace kestrix
