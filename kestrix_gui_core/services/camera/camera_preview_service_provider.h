#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/camera/camera_preview_service.h"
#include "kestrix_gui_core/utils/http_client_override.h"

#include <QNetworkAccessManager>

#include <memory>

namespace kestrix {

// The one camera preview client of the application scope, on the injected HTTP client when a scope installs
// one, always connecting directly to the arm; disposing the provider closes the client.
inline const Provider<std::shared_ptr<CameraPreviewService>> cameraPreviewServiceProvider{
    "cameraPreviewService", [](Ref &ref) {
        auto service = std::make_shared<CameraPreviewService>(createDirectHttpClient());
        ref.onDispose([service] { service->dispose(); });
        return service;
    }};

} // namespace kestrix
