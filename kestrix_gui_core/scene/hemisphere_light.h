#pragma once

#include "kestrix_gui_core/scene/light.h"

namespace kestrix {

// Sky light: surfaces facing up (+Y) take the sky colour, those facing down the ground colour,
// blended in between.
class HemisphereLight : public Light {
public:
    explicit HemisphereLight(const QColor &skyColor = QColor(255, 255, 255),
                             const QColor &groundColor = QColor(255, 255, 255), double intensity = 1.0)
        : Light(skyColor, intensity), _groundColor(groundColor)
    {
        setPosition(QVector3D(0, 1, 0));
    }

    SceneNodeKind kind() const override { return SceneNodeKind::hemisphereLight; }

    const QColor &groundColor() const { return _groundColor; }
    void setGroundColor(const QColor &color) { assign(_groundColor, color); }

private:
    QColor _groundColor;
};

} // namespace kestrix
