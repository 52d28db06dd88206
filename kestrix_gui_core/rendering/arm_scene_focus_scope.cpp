#include "kestrix_gui_core/rendering/arm_scene_focus_scope.h"

#include "kestrix_gui_core/diagnostics/gui_route.h"

#include <QQuickWindow>
#include <QTimer>

namespace kestrix {

ArmSceneFocusScope::ArmSceneFocusScope(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemIsFocusScope);
    setActiveFocusOnTab(false);
}

void ArmSceneFocusScope::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    switch (change) {
    case ItemSceneChange:
        _followWindow(value.window);
        break;
    case ItemParentHasChanged:
        _followRoute();
        break;
    case ItemActiveFocusHasChanged:
        if (value.boolValue) {
            // Focus is changed from outside the ongoing focus change, never inside it.
            if (!_refreshQueued) {
                _refreshQueued = true;
                QTimer::singleShot(0, this, [this] {
                    _refreshQueued = false;
                    _refresh();
                });
            }
        }
        break;
    default:
        break;
    }
}

void ArmSceneFocusScope::_followWindow(QQuickWindow *window)
{
    disconnect(_windowFocusConnection);
    _window = window;
    if (window) {
        // Whoever takes the focus, the scope checks that its items may hold it.
        _windowFocusConnection = connect(window, &QQuickWindow::activeFocusItemChanged, this, [this] { _refresh(); });
    }
    _followOverlay();
    _followRoute();
}

void ArmSceneFocusScope::_followOverlay()
{
    for (const QMetaObject::Connection &connection : _overlayConnections) {
        disconnect(connection);
    }
    _overlayConnections.clear();
    QQuickItem *content = _window ? _window->contentItem() : nullptr;
    if (!content) {
        return;
    }
    // A modal popup may open without taking the focus: its showing and hiding change the route in front too.
    // The overlay that holds the popups appears with the first popup of the window.
    _overlayConnections.push_back(
        connect(content, &QQuickItem::childrenChanged, this, &ArmSceneFocusScope::_followOverlay));
    for (QQuickItem *overlay : content->childItems()) {
        if (!overlay->inherits("QQuickOverlay")) {
            continue;
        }
        _overlayConnections.push_back(
            connect(overlay, &QQuickItem::childrenChanged, this, &ArmSceneFocusScope::_followOverlay));
        for (QQuickItem *popupItem : overlay->childItems()) {
            _overlayConnections.push_back(
                connect(popupItem, &QQuickItem::visibleChanged, this, &ArmSceneFocusScope::_onRouteMayHaveChanged));
        }
    }
    _refresh();
}

void ArmSceneFocusScope::_followRoute()
{
    disconnect(_stackConnection);
    QQuickItem *route = GuiRoute::routeOf(this);
    QQuickItem *stack = route ? route->parentItem() : nullptr;
    if (stack && stack->inherits("QQuickStackView")) {
        _stackConnection = connect(stack, SIGNAL(currentItemChanged()), this, SLOT(_onRouteMayHaveChanged()));
    }
    _refresh();
}

void ArmSceneFocusScope::_refresh()
{
    const bool current = GuiRoute::isOnCurrentRoute(this);
    if (current != _descendantsFocusable) {
        _descendantsFocusable = current;
        emit descendantsFocusableChanged();
    }
    if (!_holdsActiveFocus()) {
        return;
    }
    // The scope itself takes no focus; its items take none while their page is covered.
    if (!current || (_window && _window->activeFocusItem() == this)) {
        setFocus(false);
        if (_window && _window->activeFocusItem() == this && _window->contentItem()) {
            _window->contentItem()->forceActiveFocus();
        }
    }
}

bool ArmSceneFocusScope::_holdsActiveFocus() const
{
    return _window && hasActiveFocus();
}

} // namespace kestrix
