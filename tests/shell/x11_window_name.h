#pragma once

#include <QString>
#include <QWindow>

#include <optional>

namespace kestrix::testing {

// The WM_NAME property of a shown window as the X server holds it, which is what window lists and tools
// such as xdotool or wmctrl read when a window manager does not supply _NET_WM_NAME. None when the
// application does not run on X11 (xcb) or the window has no such property.
std::optional<QString> x11WindowName(const QWindow &window);

} // namespace kestrix::testing
