#pragma once

class QQuickItem;

namespace kestrix {

// Which "route" an item belongs to and whether that route is the one in front: the pages of a StackView
// and the items of open popups are routes; an item in neither is in no route, which counts as current.
// Shared by the diagnostics snapshot and by widgets whose behaviour depends on being in front.
namespace GuiRoute {

// The page of a StackView or the item of a popup that holds `item`, or none.
QQuickItem *routeOf(QQuickItem *item);
// The item of the top-most visible modal popup of the window whose content item is `contentItem`, or none.
QQuickItem *topModalPopupItem(QQuickItem *contentItem);
// Whether `route` is in front, given the window's top modal popup: with a modal popup open only that popup
// is; otherwise a StackView page when it is the stack's current item, and anything that is not a page.
bool isRouteCurrent(const QQuickItem *route, const QQuickItem *topModal);
// The same for the route that holds `item`, looked up in the item's window now.
bool isOnCurrentRoute(QQuickItem *item);

} // namespace GuiRoute

} // namespace kestrix
