#pragma once

namespace kestrix {

// Whether a discovered controller's gateway port answered the liveness probes.
enum class MdnsEndpointHealth { checking, reachable, unreachable };

} // namespace kestrix
