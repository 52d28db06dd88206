#pragma once

#include "kestrix_gui_core/models/camera/camera_preview_overlay_layout_state.h"

namespace kestrix {

// The floating camera preview: whether the operator wants it, whether the selected arm has a camera to show,
// and its place and size. Published by CameraPreviewOverlayController through cameraPreviewOverlayProvider;
// read by the status bar, the preview controller and the page frame. Immutable value.
struct CameraPreviewOverlayState {
    bool enabled = false;
    bool cameraAvailable = false;
    QPointF offset = CameraPreviewOverlayLayoutState::kDefaultOffset;
    CameraPreviewOverlaySizeTier sizeTier = CameraPreviewOverlaySizeTier::medium;

    CameraPreviewOverlayLayoutState toPersistedState() const { return {offset, sizeTier}; }
    bool showing() const { return enabled && cameraAvailable; }

    bool operator==(const CameraPreviewOverlayState &other) const = default;
};

} // namespace kestrix
