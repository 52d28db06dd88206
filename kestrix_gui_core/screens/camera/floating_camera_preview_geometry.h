#pragma once

#include "kestrix_gui_core/models/camera/camera_preview_overlay_size_tier.h"
#include "kestrix_gui_core/utils/responsive_helper.h"

#include <QPointF>
#include <QSizeF>

namespace kestrix {

// The floating preview panel's size for a window class and a size tier, in logical pixels.
struct OverlayMetrics {
    double width = 0;
    double previewHeight = 0;
    double totalHeight = 0; // the preview and the header above it
};

// Where the panel may stand in a window: the offset limits and the distance within which a released panel snaps
// to a limit.
struct OverlayBounds {
    double minX = 0;
    double minY = 0;
    double maxX = 0;
    double maxY = 0;
    double snapDistance = 0;

    QPointF clampOffset(QPointF offset) const;
};

OverlayMetrics overlayMetrics(QSizeF window, CameraPreviewOverlaySizeTier tier);
OverlayBounds overlayBounds(QSizeF window, double topInset, const OverlayMetrics &metrics);
// Each axis snaps to its lower limit when within the snap distance of it, else to its upper one; the lower limit
// is tested first, so on an area narrower than the snap distance the left (top) edge wins.
QPointF snapOverlayOffset(QPointF offset, const OverlayBounds &bounds);

} // namespace kestrix
