/*
 * Works out how one home-panel tile looks and whether it can be used, from a snapshot of
 * connection, robot, camera and plug-in data.
 */
#include "pelbay_gui/screens/function_panel_tile_state.h"

#include "kestrix_gui_core/widgets/workstation_plugin_status_color.h"

namespace pelbay {

using kestrix::CameraConnectionMode;
using kestrix::WorkstationPluginRuntimeStatus;

namespace {

// Auto-detect counts as possibly connected, so only an explicit "disconnected" fails here. The
// robot is tested separately because cameraMode also answers auto-detect when none is selected,
// and the test guards the dereference after it.
bool cameraReady(const FunctionPanelTile &tile, const FunctionPanelInputs &inputs)
{
    if (!tile.requiresCamera) {
        return true;
    }
    if (inputs.cameraMode() == CameraConnectionMode::disconnected || !inputs.selectedRobot ||
        inputs.selectedRobot->value(QStringLiteral("camera_id")).isEmpty()) {
        return false;
    }
    return !tile.requiredCameraCapability || inputs.cameraCapabilities.contains(*tile.requiredCameraCapability);
}

// The wording follows what the tile asks for, not which check in cameraReady failed.
QString cameraMissingLine(const FunctionPanelTile &tile)
{
    return tile.requiredCameraCapability ? QStringLiteral("当前相机不支持该 RGBD 功能")
                                         : QStringLiteral("当前机械臂没有可用的 RGB 相机能力");
}

QString statusLabel(const kestrix::WorkstationPluginView &view)
{
    return kestrix::workstationPluginRuntimeStatusLabel(view.status);
}

} // namespace

CameraConnectionMode FunctionPanelInputs::cameraMode() const
{
    const QString mode = selectedRobot ? selectedRobot->value(QStringLiteral("camera_connection_mode")) : QString();
    if (mode == QStringLiteral("connected")) {
        return CameraConnectionMode::connected;
    }
    if (mode == QStringLiteral("disconnected")) {
        return CameraConnectionMode::disconnected;
    }
    return CameraConnectionMode::autoDetect;
}

bool FunctionPanelTileState::needsPluginHint() const
{
    return pluginView && pluginView->status != WorkstationPluginRuntimeStatus::running;
}

FunctionPanelTileState functionPanelTileState(const FunctionPanelTile &tile, const FunctionPanelInputs &inputs)
{
    FunctionPanelTileState state;
    state.hasPage = tile.screen.has_value();
    // An unknown id leaves pluginView empty; value() alone would yield a default view and so a
    // false badge.
    if (tile.pluginId && inputs.pluginViews.contains(*tile.pluginId)) {
        state.pluginView = inputs.pluginViews.value(*tile.pluginId);
    }
    state.cameraReady = cameraReady(tile, inputs);
    // Neither a stopped plug-in nor a missing page makes a tile unusable; those show in
    // needsPluginHint and hasPage.
    state.usable = inputs.connected && state.cameraReady;
    // A missing camera outranks the plug-in's state in the status line. The badge below is filled
    // independently, so such a tile can still show its plug-in's status there.
    if (tile.requiresCamera && !state.cameraReady) {
        state.statusLine = cameraMissingLine(tile);
    } else if (state.needsPluginHint()) {
        // The label follows the words directly: "… · 能力包未安装".
        state.statusLine = tile.subtitle + QStringLiteral(" · 能力包") + statusLabel(*state.pluginView);
    } else {
        state.statusLine = tile.subtitle;
    }
    if (state.pluginView) {
        state.badgeText = QStringLiteral("能力包 · ") + statusLabel(*state.pluginView);
        state.badgeColor = kestrix::workstationPluginStatusColor(state.pluginView->status);
    }
    return state;
}

QString functionPanelPluginHint(const FunctionPanelTile &tile, const kestrix::WorkstationPluginView &view)
{
    return tile.title + QStringLiteral(" 的托管能力包当前为“") + statusLabel(view) +
           QStringLiteral("”，可先在能力中心安装或启动。");
}

} // namespace pelbay
