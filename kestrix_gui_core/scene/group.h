#pragma once

#include "kestrix_gui_core/scene/scene_node.h"

namespace kestrix {

// A node that only gathers children under one transform (marker groups, loaded scene roots).
class Group : public SceneNode {
public:
    using SceneNode::SceneNode;

    SceneNodeKind kind() const override { return SceneNodeKind::group; }
};

} // namespace kestrix
