#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/grasp/point_cloud_grasp_service.h"
#include "kestrix_gui_core/utils/http_client_override.h"

#include <memory>

namespace kestrix {

// The one grasp service client of the application scope, on the injected HTTP client when a scope installs
// one; disposing the provider closes the client.
inline const Provider<std::shared_ptr<PointCloudGraspService>> pointCloudGraspServiceProvider{
    "pointCloudGraspService", [](Ref &ref) {
        auto service = std::make_shared<PointCloudGraspService>(createHttpClient());
        ref.onDispose([service] { service->dispose(); });
        return service;
    }};

} // namespace kestrix
