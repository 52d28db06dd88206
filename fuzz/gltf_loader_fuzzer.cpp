// A .glb file through the glTF loader into the scene tree.
#include "fuzz_input.h"

#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/group.h"

#include <exception>

using namespace kestrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::ensureApplication();
    try {
        const std::unique_ptr<Group> scene = GltfLoader::loadBinary(fuzz::bytesOf(data, size));
    } catch (const std::exception &) {
        // A refused file is a normal outcome; only crashes and undefined behaviour are findings.
    }
    return 0;
}
