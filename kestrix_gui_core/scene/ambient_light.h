#pragma once

#include "kestrix_gui_core/scene/light.h"

namespace kestrix {

// Light that reaches every surface equally from no particular direction.
class AmbientLight : public Light {
public:
    explicit AmbientLight(const QColor &color = QColor(255, 255, 255), double intensity = 1.0) : Light(color, intensity)
    {
    }

    SceneNodeKind kind() const override { return SceneNodeKind::ambientLight; }
};

} // namespace kestrix
