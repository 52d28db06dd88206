#pragma once

#include "kestrix_gui_core/providers/provider_container.h"

#include <optional>

namespace kestrix {

// One-shot requests that any page sends to the shell.
enum class AppShellCommand { goConnectionPage, disconnectRobot };

// Settable request for the shell, initially none. The shell carries a request out and sets the
// provider back to none if it still holds the same request.
inline const StateProvider<std::optional<AppShellCommand>> appShellCommandProvider{
    "appShellCommand", [](Ref &) { return std::optional<AppShellCommand>{}; }};

} // namespace kestrix
