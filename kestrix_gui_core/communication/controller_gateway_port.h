#pragma once

namespace kestrix {

// The controller's gateway port, fixed on every controller: administrator requests, arm discovery and the
// short links that reconfigure a controller go there (an arm's operational link uses its bridge port).
inline constexpr int kControllerGatewayPort = 8888;

} // namespace kestrix
