#pragma once

#include "kestrix_gui_core/platform/platform_registry.h"

class QObject;
class QQuickWindow;

namespace kestrix::host {

// Registers the host's native plug-ins into the registry, in their fixed order. The plug-ins
// are children of `owner`; the window plug-in works on `window`.
void registerGeneratedPlugins(PlatformRegistry &registry, QQuickWindow &window, QObject *owner);

} // namespace kestrix::host
