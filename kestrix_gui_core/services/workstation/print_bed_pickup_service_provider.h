#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/workstation/print_bed_pickup_service.h"
#include "kestrix_gui_core/utils/http_client_override.h"

#include <memory>

namespace kestrix {

// The one print-bed pickup service client of the application scope, on a new HTTP client (the injected one when
// a scope installs an override); disposing the provider closes the client.
inline const Provider<std::shared_ptr<PrintBedPickupService>> printBedPickupServiceProvider{
    "printBedPickupService", [](Ref &ref) {
        auto service = std::make_shared<PrintBedPickupService>(createHttpClient());
        ref.onDispose([service] { service->dispose(); });
        return service;
    }};

} // namespace kestrix
