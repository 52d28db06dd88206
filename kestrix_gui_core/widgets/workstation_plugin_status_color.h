#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_runtime_status.h"

#include <QColor>

namespace kestrix {

// The colour in which every page shows a plug-in's status (its badge text and border): green while it runs, light
// blue while an action is under way, white at 70 % while it is merely installed or absent.
QColor workstationPluginStatusColor(WorkstationPluginRuntimeStatus status);

} // namespace kestrix
