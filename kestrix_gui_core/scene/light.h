#pragma once

#include "kestrix_gui_core/scene/scene_node.h"

#include <QColor>

namespace kestrix {

// Common part of the scene's lights: colour and intensity. Lights aim their -Z axis like a camera.
class Light : public SceneNode {
public:
    Light(const QColor &color, double intensity, QString name = {})
        : SceneNode(std::move(name)), _color(color), _intensity(intensity)
    {
    }

    const QColor &color() const { return _color; }
    void setColor(const QColor &color) { assign(_color, color); }
    double intensity() const { return _intensity; }
    void setIntensity(double intensity) { assign(_intensity, intensity); }

protected:
    bool pointsNegativeZ() const override { return true; }

private:
    QColor _color;
    double _intensity;
};

} // namespace kestrix
