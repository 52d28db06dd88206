#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/discovery_page_services.h"

namespace kestrix {

// The flows the connection page calls into; overridden at the root by tests and filled in by the
// subsystems that provide them.
inline const Provider<DiscoveryPageServices> discoveryPageServicesProvider{
    "discoveryPageServices", [](Ref &) { return DiscoveryPageServices{}; }};

} // namespace kestrix
