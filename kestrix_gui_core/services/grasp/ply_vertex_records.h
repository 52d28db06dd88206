#pragma once

#include "kestrix_gui_core/services/grasp/loaded_ply_point_cloud.h"
#include "kestrix_gui_core/services/grasp/parsed_ply_header.h"

#include <QByteArrayView>

namespace kestrix {

// The vertex half of PlyPointCloudLoader: one pass over the binary little-endian vertex records after an
// accepted header, into arrays allocated once. The usual layouts (x/y/z float, the same with red/green/blue
// bytes, x/y/z double) take loops with fixed offsets; any other layout takes the loop that reads each value at
// the offset its header gives.
class PlyVertexRecords {
public:
    // Refuses a vertex element that is not the first one, records shorter than the header promises, a
    // coordinate that is not a float type, and a coordinate that is not a finite 32-bit value.
    static LoadedPlyPointCloud read(QByteArrayView bytes, const ParsedPlyHeader &header);
};

} // namespace kestrix
