#pragma once

#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kestrix::testing {

// The three window sizes every page is checked at: the window's minimum, its default and a large screen.
inline const std::vector<QSize> kReachabilityWindowSizes{{1024, 700}, {1200, 800}, {1920, 1200}};

// What stands in an operator's way: of a click, anything that draws or takes mouse buttons; of reading, only
// what draws.
enum class Obstacle { toClicks, toSight };

// The topmost visible item at that scene point that is such an obstacle, honouring z order and clipping;
// none when nothing is there.
QQuickItem *topmostItemAt(QQuickItem *root, QPointF scenePoint, Obstacle obstacle = Obstacle::toClicks);

// Every keyed control below `root` (the window's content item when none) that is visible and enabled but
// that an operator cannot reach: it lies partly outside the window, or something else covers its centre.
// Controls scrolled wholly or partly out of a scrollable view are reachable by scrolling and are not reported;
// the view itself is. Each entry names the control's key and what is wrong.
QStringList unreachableKeyedControls(QQuickWindow &window, QQuickItem *root = nullptr);

// Resizes the window to each size of `sizes`, lets it lay out, and collects the unreachable controls
// prefixed by the size; `prepare` runs after each resize (to open a popup again, for example).
QStringList unreachableKeyedControlsAtSizes(QQuickWindow &window,
                                            const std::vector<QSize> &sizes = kReachabilityWindowSizes,
                                            const std::function<QQuickItem *()> &rootAfterResize = {});

// Resizes the window's content and waits until the window has taken the new size and drawn a frame.
bool resizeWindowAndSettle(QQuickWindow &window, QSize size);

} // namespace kestrix::testing
