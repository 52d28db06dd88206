/*
 * Turns provider values into tile maps for the view, and a tap into notices, a dialog or a page
 * request. Each provider callback stores its value in the shared `_inputs` and calls _rebuild,
 * which computes every tile again from it. A tap evaluates its tile from the same `_inputs`, so
 * its gates agree with what the tiles last showed. No page is created here: _open emits
 * pageRequested and leaves the push to the view.
 */
#include "pelbay_gui/screens/function_panel_screen.h"

#include "kestrix_gui_core/providers/active_camera_capabilities_provider.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/operation_preflight_service_provider.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/app_theme.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

namespace pelbay {

using namespace kestrix;

namespace {

// The trailing slash is needed because pageUrl appends a path such as
// "kestrix_gui_core/screens/store/AppStoreScreen.qml" directly.
constexpr auto kModuleRoot = "qrc:/qt/qml/Kestrix/";

// An unusable tile loses its own colour for both icon and title, while its badge text and colour
// pass through unchanged.
QVariantMap tileMap(const FunctionPanelTile &tile, const FunctionPanelTileState &state)
{
    const QColor grey = AppTheme::bodyText();
    return QVariantMap{
        {QStringLiteral("id"), tile.id},
        {QStringLiteral("key"), QStringLiteral("app.") + tile.id},
        {QStringLiteral("title"), tile.title},
        {QStringLiteral("icon"), tile.icon},
        {QStringLiteral("iconColor"), state.usable ? tile.color : grey},
        {QStringLiteral("titleColor"), state.usable ? AppTheme::textOnSurface() : grey},
        {QStringLiteral("usable"), state.usable},
        {QStringLiteral("statusLine"), state.statusLine},
        {QStringLiteral("hasBadge"), state.pluginView.has_value()},
        {QStringLiteral("badgeText"), state.badgeText},
        {QStringLiteral("badgeColor"), state.badgeColor},
    };
}

// If two views share an id, the later one stays, because QHash::insert replaces the value.
QHash<QString, WorkstationPluginView> viewsById(const WorkstationPluginManagerState &state)
{
    QHash<QString, WorkstationPluginView> views;
    for (const WorkstationPluginView &view : state.plugins) {
        views.insert(view.pluginId(), view);
    }
    return views;
}

} // namespace

FunctionPanelScreenState::FunctionPanelScreenState(QObject *parent)
    : FunctionPanelScreenState(ProviderScope::requireContainer(), parent)
{
}

FunctionPanelScreenState::FunctionPanelScreenState(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container), _tiles(functionPanelTiles())
{
    // The callbacks capture `this` and use `_inputs` and `_tileModel`. `_subscriptions` is
    // declared after both, so it is destroyed before them; keep that member order.
    _subscriptions.push_back(container.listen(activeCommunicatorProvider, [this](RobotCommunicator *link) {
        _inputs.connected = link != nullptr;
        _rebuild();
    }));
    _subscriptions.push_back(
        container.listen(selectedRobotProvider, [this](const std::optional<OrderedTextMap> &robot) {
            _inputs.selectedRobot = robot;
            _rebuild();
        }));
    _subscriptions.push_back(container.listen(activeCameraCapabilitiesProvider, [this](const QSet<QString> &names) {
        _inputs.cameraCapabilities = names;
        _rebuild();
    }));
    // The first read of the plug-in manager starts its first refresh.
    _subscriptions.push_back(
        container.listen(workstationPluginManagerProvider, [this](const WorkstationPluginManagerState &state) {
            _inputs.pluginViews = viewsById(state);
            _rebuild();
        }));
    // The values are read here so that the first _rebuild has complete inputs whether or not
    // listen calls back at once. Reading after subscribing also means that a change between the
    // two steps is not lost.
    _inputs.connected = container.read(activeCommunicatorProvider) != nullptr;
    _inputs.selectedRobot = container.read(selectedRobotProvider);
    _inputs.cameraCapabilities = container.read(activeCameraCapabilitiesProvider);
    _inputs.pluginViews = viewsById(container.read(workstationPluginManagerProvider));
    _rebuild();
}

FunctionPanelScreenState::~FunctionPanelScreenState() = default;

// Null goes back to the panel's own messenger. The pointer is a QPointer, so messenger() also
// falls back to it once the given messenger has been destroyed.
void FunctionPanelScreenState::setMessenger(SnackBarMessenger *messenger)
{
    if (_messenger == messenger) {
        return;
    }
    _messenger = messenger;
    emit messengerChanged();
}

// `index` must be a valid position, since QList::at has no fallback for others; tapTile checks the
// range before _tap gets here.
FunctionPanelTileState FunctionPanelScreenState::tileState(int index) const
{
    return functionPanelTileState(_tiles.at(index), _inputs);
}

void FunctionPanelScreenState::_rebuild()
{
    QList<QVariantMap> maps;
    for (const FunctionPanelTile &tile : _tiles) {
        maps.append(tileMap(tile, functionPanelTileState(tile, _inputs)));
    }
    _tileModel.setTiles(std::move(maps));
    // Notifies `connected`, even if its value stayed the same. The `tiles` property is CONSTANT,
    // so the view learns of new tile contents through the model instead.
    emit changed();
}

void FunctionPanelScreenState::tapTile(int index)
{
    // The preflight dialog is modal; a tap that still reaches a tile while it is open waits for nothing.
    if (index < 0 || index >= _tiles.size() || _preflight.isOpen()) {
        return;
    }
    startGuarded(_tap(index));
}

// The first gate that fails ends the tap, so at most one of the camera notice and the preflight
// dialog appears. The plug-in hint is no gate: it is shown and the tap goes on.
QCoro::Task<> FunctionPanelScreenState::_tap(int index)
{
    const FunctionPanelTile tile = _tiles.at(index);
    const FunctionPanelTileState state = tileState(index);
    if (!state.cameraReady) {
        showDiagnosticNotice(*messenger(), kCameraNoticeFamily, kCameraNotice, kCameraNoticeDuration);
        co_return;
    }
    const std::optional<OperationPreflightBlocker> blocker =
        _container.read(operationPreflightServiceProvider)
            .checkFeatureEntry(_inputs.cameraMode(), tile.title, _inputs.connected, tile.requiresCamera,
                               tile.requiresConnection);
    // The coroutine stays suspended while the dialog runs and then ends, so this tap does not go
    // on to the page afterwards.
    if (blocker) {
        co_await showOperationPreflightDialog(_preflight, _container, *blocker);
        co_return;
    }
    // needsPluginHint() may be true only when pluginView holds a value, because the optional is
    // dereferenced without another check.
    if (state.needsPluginHint()) {
        _showPluginHint(tile, *state.pluginView);
    }
    // A tile without a page, such as "pose-planning", falls through to the development notice once
    // the gates above let it pass.
    if (tile.screen) {
        _open(*tile.screen);
        co_return;
    }
    showDiagnosticNotice(*messenger(), kDevelopmentNoticeFamily, tile.title + QStringLiteral(" 功能开发中..."),
                         kDevelopmentNoticeDuration);
}

void FunctionPanelScreenState::_showPluginHint(const FunctionPanelTile &tile, const WorkstationPluginView &view)
{
    SnackBar hint;
    hint.key = kPluginHintKey;
    hint.content.lines = {functionPanelPluginHint(tile, view)};
    hint.duration = kPluginHintDuration;
    hint.persistent = true;
    hint.actionLabel = kOpenCapabilityCenter;
    // The hint may stay in the shell's notice area after the panel is gone (another tab); its action then does
    // nothing.
    const QPointer<FunctionPanelScreenState> self(this);
    hint.onAction = [self] {
        if (self) {
            self->openCapabilityCenter();
        }
    };
    // The messenger queues the hint if another notice is showing; _tap does not wait for it and
    // requests the page straight away.
    messenger()->showSnackBar(std::move(hint));
}

void FunctionPanelScreenState::openAppStore()
{
    _open(appStorePage());
}

void FunctionPanelScreenState::openCapabilityCenter()
{
    _open(capabilityCenterPage());
}

void FunctionPanelScreenState::_open(const FunctionPanelPage &page)
{
    emit pageRequested(page.title, pageUrl(page));
}

QUrl FunctionPanelScreenState::pageUrl(const FunctionPanelPage &page)
{
    return QUrl(QString::fromUtf8(kModuleRoot) + page.file);
}

} // namespace pelbay
