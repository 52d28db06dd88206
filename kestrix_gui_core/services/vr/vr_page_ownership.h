#pragma once

#include <memory>

namespace kestrix {

// Which VR page state may act on the shared VR state: the newest one. One holder for the whole
// application (vrPageOwnershipProvider), changed in place; an older page state that is still being
// torn down stops acting the moment a newer one takes it. `owner` is the identity token of the
// owning page state (kept alive here so that no later state can ever share its address), or none.
struct VrPageOwnership {
    std::shared_ptr<const void> owner;
};

} // namespace kestrix
