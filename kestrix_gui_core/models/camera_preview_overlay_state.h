#pragma once

namespace kestrix {

// Whether the floating camera preview is switched on and has a camera to show. Published by the
// floating preview through cameraPreviewOverlayProvider; read by the status bar and the page frame.
// Immutable value.
struct CameraPreviewOverlayState {
    bool enabled = false;
    bool cameraAvailable = false;

    bool operator==(const CameraPreviewOverlayState &other) const = default;
};

} // namespace kestrix
