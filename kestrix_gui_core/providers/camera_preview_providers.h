#pragma once

#include "kestrix_gui_core/models/camera_preview_overlay_state.h"
#include "kestrix_gui_core/models/camera/camera_preview_view_state.h"
#include "kestrix_gui_core/providers/provider_container.h"

namespace kestrix {

// The camera preview of the selected arm as CameraPreviewController publishes it (the controller itself is
// cameraPreviewControllerInstanceProvider). Before the controller exists it holds no picture, no status text
// and nothing in flight, which the status bar reads as waiting to connect.
inline const StateProvider<CameraPreviewViewState> cameraPreviewControllerProvider{
    "cameraPreviewController", [](Ref &) { return CameraPreviewViewState{}; }};

// The floating camera preview as CameraPreviewOverlayController publishes it: off, without a camera, until the
// operator switches it on.
inline const StateProvider<CameraPreviewOverlayState> cameraPreviewOverlayProvider{
    "cameraPreviewOverlay", [](Ref &) { return CameraPreviewOverlayState{}; }};

} // namespace kestrix
