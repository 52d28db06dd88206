#pragma once

#include "kestrix_gui_core/scene/group.h"

#include <memory>

namespace kestrix {

// A copy of a loaded model tree: every node with its name, transform and visibility, meshes sharing their
// geometry and material with the original (both are replaced, never changed in place, by whoever restyles a
// copy). Lets a model file be parsed once and shown many times.
std::unique_ptr<Group> cloneSceneTree(const Group &root);

} // namespace kestrix
