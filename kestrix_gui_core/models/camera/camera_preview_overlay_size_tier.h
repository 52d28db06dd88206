#pragma once

#include <QString>

namespace kestrix {

// The three sizes of the floating camera preview, in menu order.
enum class CameraPreviewOverlaySizeTier { small, medium, large };

// The name kept in the settings file ("small", "medium", "large").
QString storedNameOf(CameraPreviewOverlaySizeTier tier);
// A stored name back to its tier; anything but "small" or "large" (other spellings, capitals, none) is medium.
CameraPreviewOverlaySizeTier cameraPreviewOverlaySizeTierFromStoredName(const QString &name);
// The menu label ("小", "中", "大").
QString labelOf(CameraPreviewOverlaySizeTier tier);
// How much the tier enlarges the base panel of a device class.
double scaleOf(CameraPreviewOverlaySizeTier tier);

} // namespace kestrix
