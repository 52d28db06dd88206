/*
 * Computes the floating panel's size and the places it may take from the window size, the top
 * inset and the size tier. overlayMetrics comes first, because overlayBounds subtracts the panel's
 * size from the window's to get the far limits; clampOffset and snapOverlayOffset then work on
 * those bounds.
 */
#include "kestrix_gui_core/screens/camera/floating_camera_preview_geometry.h"

#include "kestrix_gui_core/utils/screen_adaptation.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

double snapAxis(double value, double lower, double upper, double distance)
{
    // With lower 8 and distance 18, 26 snaps to 8 and 27 stays. A value further outside the limits
    // than the distance is returned unchanged, so clamp first.
    if (std::abs(value - lower) <= distance) {
        return lower;
    }
    if (std::abs(value - upper) <= distance) {
        return upper;
    }
    return value;
}

} // namespace

QPointF OverlayBounds::clampOffset(QPointF offset) const
{
    return {std::clamp(offset.x(), minX, maxX), std::clamp(offset.y(), minY, maxY)};
}

OverlayMetrics overlayMetrics(QSizeF window, CameraPreviewOverlaySizeTier tier)
{
    const ResponsiveHelper layout(window.width());
    const ScreenAdaptation screen(window.width(), window.height());
    const double scale = scaleOf(tier);
    const double baseWidth = layout.pick(200, 240, 280);
    const double basePreview = layout.pick(120, 144, 168);
    const double header = layout.pick(58, 62, 66);
    OverlayMetrics metrics;
    metrics.width = screen.w(baseWidth * scale);
    metrics.previewHeight = screen.h(basePreview * scale);
    // The tier scales the preview but not the header.
    metrics.totalHeight = metrics.previewHeight + screen.h(header);
    return metrics;
}

OverlayBounds overlayBounds(QSizeF window, double topInset, const OverlayMetrics &metrics)
{
    const ResponsiveHelper layout(window.width());
    const ScreenAdaptation screen(window.width(), window.height());
    OverlayBounds bounds;
    bounds.minX = screen.w(layout.pick(8, 12, 16));
    bounds.minY = topInset + screen.h(layout.pick(72, 88, 96));
    // std::clamp requires the far limit not to lie below the near one: a 190 wide panel in a 200
    // wide window with minX 8 gives 2, raised to 8.
    bounds.maxX = std::max(bounds.minX, window.width() - metrics.width - bounds.minX);
    bounds.maxY = std::max(bounds.minY, window.height() - metrics.totalHeight - screen.h(80));
    bounds.snapDistance = layout.pick(18, 24, 28);
    return bounds;
}

QPointF snapOverlayOffset(QPointF offset, const OverlayBounds &bounds)
{
    return {snapAxis(offset.x(), bounds.minX, bounds.maxX, bounds.snapDistance),
            snapAxis(offset.y(), bounds.minY, bounds.maxY, bounds.snapDistance)};
}

} // namespace kestrix
