#pragma once

#include <QColor>

#include <memory>

namespace kestrix {

enum class MaterialKind {
    basic,    // unlit: the colour as it is
    standard, // lit, physically based (metalness, roughness, emission)
};

enum class MaterialSide { front, back, both };

// How a mesh, line or point cloud is coloured and blended. A plain record shared between nodes
// through `std::shared_ptr`; a renderer reads it on every frame.
struct Material {
    MaterialKind kind = MaterialKind::basic;
    QColor color = QColor(255, 255, 255);
    double opacity = 1.0;
    bool transparent = false;
    MaterialSide side = MaterialSide::front;
    bool depthTest = true;
    bool depthWrite = true;
    // Take the geometry's per-vertex colours instead of `color`.
    bool vertexColors = false;
    bool visible = true;
    // Lit materials only.
    QColor emissive = QColor(0, 0, 0);
    double emissiveIntensity = 1.0;
    double metalness = 0.0;
    double roughness = 1.0;

    static std::shared_ptr<Material> basic(const QColor &color)
    {
        auto material = std::make_shared<Material>();
        material->color = color;
        return material;
    }

    static std::shared_ptr<Material> standard(const QColor &color)
    {
        auto material = basic(color);
        material->kind = MaterialKind::standard;
        return material;
    }
};

} // namespace kestrix
