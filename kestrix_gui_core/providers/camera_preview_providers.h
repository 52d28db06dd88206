#pragma once

#include "kestrix_gui_core/models/camera_preview_overlay_state.h"
#include "kestrix_gui_core/models/camera_preview_state.h"
#include "kestrix_gui_core/providers/provider_container.h"

namespace kestrix {

// The camera preview of the selected arm as its controller publishes it. Until a preview runs it holds
// no picture, no status text and nothing in flight, which the status bar reads as waiting to connect.
inline const StateProvider<CameraPreviewState> cameraPreviewControllerProvider{
    "cameraPreviewController", [](Ref &) { return CameraPreviewState{}; }};

// The floating camera preview: off, without a camera, until the operator switches it on.
inline const StateProvider<CameraPreviewOverlayState> cameraPreviewOverlayProvider{
    "cameraPreviewOverlay", [](Ref &) { return CameraPreviewOverlayState{}; }};

} // namespace kestrix
