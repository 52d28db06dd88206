/*
 * Maps the preview size tiers to a stored name, a menu label and a scale, and a stored name back
 * to its tier. Medium is the common fallback, as each mapping ends by returning its medium value.
 * Unknown input therefore needs no error path.
 */
#include "kestrix_gui_core/models/camera/camera_preview_overlay_size_tier.h"

namespace kestrix {

QString storedNameOf(CameraPreviewOverlaySizeTier tier)
{
    switch (tier) {
    case CameraPreviewOverlaySizeTier::small:
        return QStringLiteral("small");
    case CameraPreviewOverlaySizeTier::large:
        return QStringLiteral("large");
    // Breaking out lets medium share the final return with values outside the enum.
    case CameraPreviewOverlaySizeTier::medium:
        break;
    }
    return QStringLiteral("medium");
}

CameraPreviewOverlaySizeTier cameraPreviewOverlaySizeTierFromStoredName(const QString &name)
{
    // The comparison is exact, so "Small" or " small" matches neither test and ends as medium.
    if (name == QLatin1String("small")) {
        return CameraPreviewOverlaySizeTier::small;
    }
    if (name == QLatin1String("large")) {
        return CameraPreviewOverlaySizeTier::large;
    }
    return CameraPreviewOverlaySizeTier::medium;
}

QString labelOf(CameraPreviewOverlaySizeTier tier)
{
    switch (tier) {
    case CameraPreviewOverlaySizeTier::small:
        return QStringLiteral("小");
    case CameraPreviewOverlaySizeTier::large:
        return QStringLiteral("大");
    case CameraPreviewOverlaySizeTier::medium:
        break;
    }
    return QStringLiteral("中");
}

double scaleOf(CameraPreviewOverlaySizeTier tier)
{
    switch (tier) {
    case CameraPreviewOverlaySizeTier::small:
        // The factors are relative to medium: a length of 200 becomes 168 when small and 236 when
        // large.
        return 0.84;
    case CameraPreviewOverlaySizeTier::large:
        return 1.18;
    case CameraPreviewOverlaySizeTier::medium:
        break;
    }
    return 1.0;
}

} // namespace kestrix
