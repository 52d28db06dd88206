#pragma once

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_catalog_service.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_notifier.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_service.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <memory>

namespace kestrix {

namespace detail {

// The disposal outlives the provider: the task holds the service until every owned plug-in has been stopped.
inline QCoro::Task<void> disposeWorkstationPluginManager(std::shared_ptr<WorkstationPluginManagerService> service)
{
    co_await service->dispose();
}

} // namespace detail

// The vendor catalogue's client; disposing the provider closes its HTTP client.
inline const Provider<std::shared_ptr<WorkstationPluginCatalogService>> workstationPluginCatalogServiceProvider{
    "workstationPluginCatalogService", [](Ref &ref) {
        auto service = std::make_shared<WorkstationPluginCatalogService>();
        ref.onDispose([service] { service->dispose(); });
        return service;
    }};

// The one manager of installed plug-ins and their processes; disposing the provider stops every plug-in process
// this application owns (the exit flow has usually done so already).
inline const Provider<std::shared_ptr<WorkstationPluginManagerService>> workstationPluginManagerServiceProvider{
    "workstationPluginManagerService", [](Ref &ref) {
        WorkstationPluginManagerOptions options;
        options.log = ref.read(appLogServiceProvider);
        auto service = std::make_shared<WorkstationPluginManagerService>(std::move(options));
        ref.onDispose([service] {
            if (!service->isDisposed()) {
                startGuarded(detail::disposeWorkstationPluginManager(service));
            }
        });
        return service;
    }};

// The plug-in manager state the capability centre and the home panel watch.
inline const NotifierProvider<WorkstationPluginManagerNotifier> workstationPluginManagerProvider{
    "workstationPluginManager"};

} // namespace kestrix
