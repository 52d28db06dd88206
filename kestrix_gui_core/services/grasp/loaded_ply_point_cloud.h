#pragma once

#include "kestrix_gui_core/scene/geometry.h"

#include <memory>

namespace kestrix {

// A point cloud read from a PLY file: one geometry position per vertex in file order and, when the file has
// colours, one colour per vertex (red, green, blue in 0..1). The bounding box and sphere are already computed,
// so a cloud read on a worker costs the event loop nothing more.
struct LoadedPlyPointCloud {
    std::shared_ptr<Geometry> geometry;
    bool hasColors = false;
};

} // namespace kestrix
