#include "support/window_reachability.h"

#include "kestrix_gui_core/diagnostics/diag.h"
#include "support/event_loop_wait.h"

#include <QColor>
#include <QQuickItem>
#include <QQuickView>
#include <QRectF>
#include <QtQuickTest/quicktest.h>
#include <QSignalSpy>

#include <algorithm>
#include <chrono>

namespace kestrix::testing {
namespace {

// Children in the order they are painted: by z, then in child order.
QList<QQuickItem *> paintOrder(const QQuickItem *item)
{
    QList<QQuickItem *> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    return children;
}

// Shadows and layers (Material's elevation) are drawn by shader items laid out wider than what casts them;
// they are decoration, never what a click lands on.
bool isDecoration(const QQuickItem *item)
{
    return item->inherits("QQuickShaderEffectSource") || item->inherits("QQuickShaderEffect");
}

// A rectangle without fill only draws its border: its middle shows what lies beneath.
bool isHollowFrame(const QQuickItem *item)
{
    return item->inherits("QQuickRectangle") && item->property("color").value<QColor>().alpha() == 0;
}

bool draws(const QQuickItem *item)
{
    return item->flags().testFlag(QQuickItem::ItemHasContents) && !isDecoration(item) && !isHollowFrame(item);
}

bool takesClicks(const QQuickItem *item)
{
    return item->acceptedMouseButtons() != Qt::NoButton;
}

// A control that takes clicks is covered by anything that draws or takes clicks above it; a text that is only
// read is covered only by what hides it from sight.
bool takesClicksItselfOrBelow(const QQuickItem *item)
{
    // Text items accept the left button only to activate links; they are read, not clicked.
    if (takesClicks(item) && !item->inherits("QQuickText")) {
        return true;
    }
    const QList<QQuickItem *> children = item->childItems();
    return std::any_of(children.begin(), children.end(), [](const QQuickItem *child) {
        return child->isVisible() && takesClicksItselfOrBelow(child);
    });
}

// The texture of an item rendered as a layer (a raised Material button draws itself and its shadow so). It
// spans the item plus a wide margin that is mostly transparent and takes no clicks; the item it shows stays in
// the tree and is looked at there.
bool isLayerTexture(const QQuickItem *item)
{
    return item->inherits("QQuickShaderEffectSource") &&
           item->property("sourceItem").value<QQuickItem *>() != nullptr;
}

bool isDescendantOrSelf(const QQuickItem *item, const QQuickItem *ancestor)
{
    for (const QQuickItem *step = item; step; step = step->parentItem()) {
        if (step == ancestor) {
            return true;
        }
    }
    return false;
}

QRectF sceneRectOf(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The nearest ancestor that scrolls its content and hides part of the area: the control is reached by scrolling
// it fully into view (half of it may stand under the view's edge and its scroll bars meanwhile).
const QQuickItem *scrollingAncestorHiding(const QQuickItem *item, const QRectF &sceneArea)
{
    for (const QQuickItem *step = item->parentItem(); step; step = step->parentItem()) {
        if (!step->inherits("QQuickFlickable") || !step->clip()) {
            continue;
        }
        if (!sceneRectOf(step).adjusted(-0.5, -0.5, 0.5, 0.5).contains(sceneArea)) {
            return step;
        }
    }
    return nullptr;
}

void collectKeyed(QQuickItem *item, QList<QQuickItem *> &keyed)
{
    if (!item->isVisible()) {
        return;
    }
    if (!Diag::keyOf(item).isEmpty()) {
        keyed.append(item);
    }
    for (QQuickItem *child : item->childItems()) {
        collectKeyed(child, keyed);
    }
}

QString describe(const QQuickItem *item)
{
    const QString key = Diag::keyOf(item);
    if (!key.isEmpty()) {
        return key;
    }
    const QString name = item->objectName();
    return QString::fromLatin1(item->metaObject()->className()) + (name.isEmpty() ? QString() : "#" + name);
}

QString rectText(const QRectF &rect)
{
    return QStringLiteral("(%1,%2 %3×%4)")
        .arg(rect.x(), 0, 'f', 0)
        .arg(rect.y(), 0, 'f', 0)
        .arg(rect.width(), 0, 'f', 0)
        .arg(rect.height(), 0, 'f', 0);
}

} // namespace

QQuickItem *topmostItemAt(QQuickItem *root, QPointF scenePoint, Obstacle obstacle)
{
    if (!root || !root->isVisible() || root->opacity() <= 0.0 || isLayerTexture(root)) {
        return nullptr;
    }
    const bool inside = root->contains(root->mapFromScene(scenePoint));
    if (root->clip() && !inside) {
        return nullptr;
    }
    const QList<QQuickItem *> children = paintOrder(root);
    for (auto child = children.crbegin(); child != children.crend(); ++child) {
        if (QQuickItem *hit = topmostItemAt(*child, scenePoint, obstacle)) {
            return hit;
        }
    }
    // A click passes through text (it only takes clicks on links); reading does not.
    const bool isText = root->inherits("QQuickText");
    const bool obstructs = obstacle == Obstacle::toClicks ? (draws(root) && !isText) || (takesClicks(root) && !isText)
                                                          : draws(root);
    return inside && obstructs ? root : nullptr;
}

QStringList unreachableKeyedControls(QQuickWindow &window, QQuickItem *root)
{
    QQuickItem *scope = root ? root : window.contentItem();
    QList<QQuickItem *> keyed;
    collectKeyed(scope, keyed);
    const QRectF windowRect(0, 0, window.width(), window.height());
    QStringList problems;
    for (QQuickItem *control : keyed) {
        if (!control->isEnabled() || control->width() <= 0 || control->height() <= 0) {
            continue;
        }
        const QString key = Diag::keyOf(control);
        const QRectF rect = sceneRectOf(control);
        const QPointF centre = rect.center();
        if (scrollingAncestorHiding(control, rect)) {
            continue;
        }
        // Half a pixel of rounding at the window's edge is no obstacle.
        if (!windowRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect)) {
            problems << QStringLiteral("%1 %2 lies outside the window %3")
                            .arg(key, rectText(rect), rectText(windowRect));
            continue;
        }
        const Obstacle obstacle = takesClicksItselfOrBelow(control) ? Obstacle::toClicks : Obstacle::toSight;
        QQuickItem *hit = topmostItemAt(window.contentItem(), centre, obstacle);
        if (!hit || !isDescendantOrSelf(hit, control)) {
            problems << QStringLiteral("%1 %2 is covered at its centre by %3")
                            .arg(key, rectText(rect), hit ? describe(hit) + " " + rectText(sceneRectOf(hit))
                                                           : QStringLiteral("nothing that draws"));
        }
    }
    return problems;
}

bool resizeWindowAndSettle(QQuickWindow &window, QSize size)
{
    window.resize(size);
    // The window takes the size at once; its items only once the window system's resize event came back.
    const auto *view = qobject_cast<QQuickView *>(&window);
    const bool resized = waitOnEventLoop(
        [&] {
            const QSizeF content = window.contentItem()->size();
            const bool rootFollowed = !view || !view->rootObject() || view->rootObject()->size() == QSizeF(size);
            return window.size() == size && content == QSizeF(size) && rootFollowed;
        },
        std::chrono::seconds(5));
    if (!window.isExposed()) {
        return resized;
    }
    // A layout change can ask for another layout pass (a row whose items take a new width), so wait until no
    // item waits for one, then for a frame drawn with the result.
    const bool laidOut = QQuickTest::qWaitForPolish(&window, 5000);
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    window.update();
    const bool drawn = waitOnEventLoop([&] { return swapped.count() >= 1; }, std::chrono::seconds(5));
    return resized && laidOut && drawn && QQuickTest::qWaitForPolish(&window, 5000);
}

QStringList unreachableKeyedControlsAtSizes(QQuickWindow &window, const std::vector<QSize> &sizes,
                                            const std::function<QQuickItem *()> &rootAfterResize)
{
    QStringList problems;
    for (const QSize &size : sizes) {
        if (!resizeWindowAndSettle(window, size)) {
            problems << QStringLiteral("%1×%2: the window did not take this size").arg(size.width()).arg(size.height());
            continue;
        }
        QQuickItem *root = rootAfterResize ? rootAfterResize() : nullptr;
        for (const QString &problem : unreachableKeyedControls(window, root)) {
            problems << QStringLiteral("%1×%2: %3").arg(size.width()).arg(size.height()).arg(problem);
        }
    }
    return problems;
}

} // namespace kestrix::testing
