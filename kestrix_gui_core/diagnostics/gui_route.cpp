/*
 * Answers whether an item is in front by walking its ancestors to a popup item or stack page and
 * comparing that route with the top modal popup. Qt Quick types are matched by class name through
 * inherits(), which needs no private Qt headers.
 */
#include "kestrix_gui_core/diagnostics/gui_route.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace kestrix::GuiRoute {

namespace {

bool isA(const QObject *object, const char *className)
{
    return object && object->inherits(className);
}

} // namespace

QQuickItem *routeOf(QQuickItem *item)
{
    // The walk starts at the item itself, so a page or popup item is its own route, and the
    // nearest one wins.
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        if (isA(at, "QQuickPopupItem") || isA(at->parentItem(), "QQuickStackView")) {
            return at;
        }
    }
    return nullptr;
}

QQuickItem *topModalPopupItem(QQuickItem *contentItem)
{
    if (!contentItem) {
        return nullptr;
    }
    QQuickItem *top = nullptr;
    for (QQuickItem *child : contentItem->childItems()) {
        if (!isA(child, "QQuickOverlay")) {
            continue;
        }
        for (QQuickItem *popupItem : child->childItems()) {
            const QObject *popup = popupItem->parent();
            if (isA(popupItem, "QQuickPopupItem") && popupItem->isVisible() && popup &&
                popup->property("modal").toBool()) {
                // No break here: a later child replaces an earlier one, so the last visible modal
                // popup in child order is returned.
                top = popupItem;
            }
        }
    }
    return top;
}

bool isRouteCurrent(const QQuickItem *route, const QQuickItem *topModal)
{
    if (topModal) {
        return route == topModal;
    }
    if (route && isA(route->parentItem(), "QQuickStackView")) {
        return route->parentItem()->property("currentItem").value<QQuickItem *>() == route;
    }
    return true;
}

bool isOnCurrentRoute(QQuickItem *item)
{
    if (!item) {
        return false;
    }
    QQuickItem *contentItem = item->window() ? item->window()->contentItem() : nullptr;
    return isRouteCurrent(routeOf(item), topModalPopupItem(contentItem));
}

} // namespace kestrix::GuiRoute
