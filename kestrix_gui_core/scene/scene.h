#pragma once

#include "kestrix_gui_core/scene/scene_node.h"

#include <QColor>

namespace kestrix {

// Root of everything a 3D view draws, with the colour behind it. Owned by the view.
class Scene : public SceneNode {
public:
    using SceneNode::SceneNode;

    SceneNodeKind kind() const override { return SceneNodeKind::scene; }

    const QColor &background() const { return _background; }
    void setBackground(const QColor &color) { assign(_background, color); }

private:
    QColor _background = QColor(0, 0, 0);
};

} // namespace kestrix
