#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_view.h"
#include "kestrix_gui_core/utils/ordered_text_map.h"
#include "pelbay_gui/screens/function_panel_tile.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace pelbay {

// What the home panel reads of the providers on every build.
struct FunctionPanelInputs {
    bool connected = false;
    std::optional<kestrix::OrderedTextMap> selectedRobot;
    QSet<QString> cameraCapabilities;
    // By plug-in id.
    QHash<QString, kestrix::WorkstationPluginView> pluginViews;

    // The selected robot's "camera_connection_mode": "connected", "disconnected", anything else auto-detect.
    kestrix::CameraConnectionMode cameraMode() const;
};

// One tile as the panel shows it now.
struct FunctionPanelTileState {
    bool hasPage = false;
    std::optional<kestrix::WorkstationPluginView> pluginView;
    bool cameraReady = false;
    bool usable = false;
    QString statusLine;
    // "能力包 · " and the plug-in's status label; empty without a plug-in view.
    QString badgeText;
    QColor badgeColor;

    // A plug-in serves the tile and is not running: a tap reminds the operator (and still opens the page).
    bool needsPluginHint() const;
};

FunctionPanelTileState functionPanelTileState(const FunctionPanelTile &tile, const FunctionPanelInputs &inputs);

// The tap's reminder of a plug-in that is not running.
QString functionPanelPluginHint(const FunctionPanelTile &tile, const kestrix::WorkstationPluginView &view);

} // namespace pelbay
