#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_catalog.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_view.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// The one picture of the workstation plug-ins that the pages show: the views in display order, the last catalogue
// fetched, and the failure of the last refresh. A plain value, replaced whole by the plug-in manager notifier.
struct WorkstationPluginManagerState {
    bool isLoading = true;
    std::optional<QString> guiVersion;
    std::optional<WorkstationPluginCatalog> catalog;
    QList<WorkstationPluginView> plugins;
    std::optional<QString> errorMessage;
};

} // namespace kestrix
