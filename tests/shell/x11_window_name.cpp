/*
 * Reads a window's title from the X server itself instead of from Qt, so a test sees what other
 * programs see.
 */
#include "x11_window_name.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kestrix::testing {

std::optional<QString> x11WindowName(const QWindow &window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection()) {
        return std::nullopt;
    }
    xcb_connection_t *connection = x11->connection();
    // The length counts 32-bit units, so 1024 covers up to 4096 bytes.
    const auto cookie = xcb_get_property(connection, 0, xcb_window_t(window.winId()), XCB_ATOM_WM_NAME,
                                         XCB_ATOM_ANY, 0, 1024);
    // The reply is allocated with malloc and belongs to the caller, hence free as the deleter.
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    // Type none means the window has no such property, which is different from an empty title.
    if (!reply || reply->type == XCB_NONE) {
        return std::nullopt;
    }
    // Qt writes WM_NAME as Latin-1 STRING (or compound text for other characters); the product title is ASCII.
    const auto *value = static_cast<const char *>(xcb_get_property_value(reply.get()));
    return QString::fromLatin1(value, xcb_get_property_value_length(reply.get()));
}

} // namespace kestrix::testing
