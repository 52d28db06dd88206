/*
 * Copies a tree recursively: a node's kind picks the class to build, then name, transform and
 * visibility are carried over and the children are cloned in order. Local matrices are composed on
 * the way down, while world matrices are computed once, from the root, when the tree is complete.
 */
#include "kestrix_gui_core/scene/scene_tree_clone.h"

#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/points.h"

namespace kestrix {

namespace {

std::unique_ptr<SceneNode> cloneNode(const SceneNode &node)
{
    std::unique_ptr<SceneNode> copy;
    // The casts below rely on kind() matching the real class of the node.
    switch (node.kind()) {
    case SceneNodeKind::mesh: {
        const auto &mesh = static_cast<const Mesh &>(node);
        copy = std::make_unique<Mesh>(mesh.geometry(), mesh.material(), node.name());
        break;
    }
    case SceneNodeKind::line: {
        const auto &line = static_cast<const Line &>(node);
        auto lineCopy = std::make_unique<Line>(line.geometry(), line.material(), node.name());
        lineCopy->setWidth(line.width());
        copy = std::move(lineCopy);
        break;
    }
    case SceneNodeKind::points: {
        const auto &points = static_cast<const Points &>(node);
        auto pointsCopy = std::make_unique<Points>(points.geometry(), points.material(), node.name());
        pointsCopy->setPointSize(points.pointSize());
        copy = std::move(pointsCopy);
        break;
    }
    case SceneNodeKind::group:
        copy = std::make_unique<Group>(node.name());
        break;
    default:
        // Other kinds, such as lights and cameras, become plain nodes that keep name, transform,
        // visibility and children.
        copy = std::make_unique<SceneNode>(node.name());
        break;
    }
    copy->setPosition(node.position());
    // Setting the Euler angles also derives the quaternion, so it needs no copy of its own.
    copy->setRotation(node.rotation());
    copy->setScale(node.scale());
    copy->setVisible(node.isVisible());
    copy->updateMatrix();
    for (int i = 0; i < node.childCount(); ++i) {
        copy->add(cloneNode(*node.childAt(i)));
    }
    return copy;
}

} // namespace

std::unique_ptr<Group> cloneSceneTree(const Group &root)
{
    auto copy = std::make_unique<Group>(root.name());
    copy->setPosition(root.position());
    copy->setRotation(root.rotation());
    copy->setScale(root.scale());
    copy->setVisible(root.isVisible());
    copy->updateMatrix();
    for (int i = 0; i < root.childCount(); ++i) {
        copy->add(cloneNode(*root.childAt(i)));
    }
    copy->updateMatrixWorld();
    return copy;
}

} // namespace kestrix
