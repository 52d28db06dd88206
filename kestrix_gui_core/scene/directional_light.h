#pragma once

#include "kestrix_gui_core/scene/light.h"

#include <QVector3D>

namespace kestrix {

// Parallel light shining from the node's position towards a target point (world coordinates).
class DirectionalLight : public Light {
public:
    explicit DirectionalLight(const QColor &color = QColor(255, 255, 255), double intensity = 1.0)
        : Light(color, intensity)
    {
        setPosition(QVector3D(0, 1, 0));
    }

    SceneNodeKind kind() const override { return SceneNodeKind::directionalLight; }

    const QVector3D &target() const { return _target; }
    void setTarget(const QVector3D &target) { assign(_target, target); }
    // Unit vector along which the light travels.
    QVector3D direction() const { return (_target - worldPosition()).normalized(); }

private:
    QVector3D _target;
};

} // namespace kestrix
