#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/workstation/assembly_service.h"
#include "kestrix_gui_core/utils/http_client_override.h"

#include <memory>

namespace kestrix {

// The one assembly service client of the application scope, on a new HTTP client (the injected one when a
// scope installs an override); disposing the provider closes the client.
inline const Provider<std::shared_ptr<AssemblyService>> assemblyServiceProvider{
    "assemblyService", [](Ref &ref) {
        auto service = std::make_shared<AssemblyService>(createHttpClient());
        ref.onDispose([service] { service->dispose(); });
        return service;
    }};

} // namespace kestrix
