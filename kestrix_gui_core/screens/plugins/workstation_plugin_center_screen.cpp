/*
 * Maps the plug-in manager's state to display cards and passes the operator's commands to its
 * notifier. Each state that arrives is stored, converted card by card and given to the list model
 * before stateChanged is emitted. Commands don't alter the cards themselves; their effect shows
 * when the manager publishes a new state. Install and update first park a manifest as the pending
 * confirmation, and the notifier is called only once that is answered with yes.
 */
#include "kestrix_gui_core/screens/plugins/workstation_plugin_center_screen.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_category.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/workstation_plugin_status_color.h"

namespace kestrix {

namespace {

// The Material accents the page's colour table names.
const QColor kLightBlueAccent(0x40, 0xC4, 0xFF);
const QColor kGreenAccent(0x69, 0xF0, 0xAE);
const QColor kOrangeAccent(0xFF, 0xAB, 0x40);
const QColor kOrange(0xFF, 0x98, 0x00);
// An alpha of 179 out of 255 is about 70 percent opacity.
const QColor kWhite70(255, 255, 255, 179);

// A plug-in without a manifest has no category to colour and gets the neutral white.
QColor categoryColor(const std::optional<WorkstationPluginManifest> &manifest)
{
    if (!manifest) {
        return kWhite70;
    }
    switch (manifest->category) {
    case WorkstationPluginCategory::coreWorkstation:
        return kLightBlueAccent;
    case WorkstationPluginCategory::nativeHelper:
        return kGreenAccent;
    case WorkstationPluginCategory::optionalBackend:
        return kOrangeAccent;
    }
    // Reached only by a category value outside the cases above.
    return kWhite70;
}

// Flattens one view into the map the delegate reads. Texts come from the manifest when there is
// one; otherwise the title is the plug-in id and the version is the installed one, so a view
// without a manifest must carry an installed record.
QVariantMap cardOf(const WorkstationPluginView &view)
{
    const auto &manifest = view.manifest;
    const auto &record = view.installedRecord;
    QString description = QStringLiteral("已安装的本地插件");
    if (manifest) {
        // The short summary is preferred, and the full description stands in when no summary is
        // set.
        description = manifest->summary ? *manifest->summary : manifest->description;
    }
    // Trimmed only to detect a blank message; the card gets the original text.
    const QString message = view.message ? view.message->trimmed() : QString();
    return QVariantMap{
        {QStringLiteral("pluginId"), view.pluginId()},
        {QStringLiteral("title"), manifest ? manifest->name : view.pluginId()},
        {QStringLiteral("description"), description},
        {QStringLiteral("categoryLabel"),
         manifest ? workstationPluginCategoryLabel(manifest->category) : QStringLiteral("本地插件")},
        {QStringLiteral("categoryColor"), categoryColor(manifest)},
        {QStringLiteral("versionText"), QStringLiteral("版本 ") + (manifest ? manifest->version : record->version)},
        {QStringLiteral("installedText"), record ? QStringLiteral("已安装 ") + record->version : QString()},
        {QStringLiteral("message"), message.isEmpty() ? QString() : *view.message},
        {QStringLiteral("status"), workstationPluginRuntimeStatusName(view.status)},
        {QStringLiteral("statusLabel"), workstationPluginRuntimeStatusLabel(view.status)},
        {QStringLiteral("statusColor"), workstationPluginStatusColor(view.status)},
        {QStringLiteral("hasManifest"), manifest.has_value()},
        {QStringLiteral("canInstall"), view.canInstall},
        {QStringLiteral("canStart"), view.canStart},
        {QStringLiteral("canStop"), view.canStop},
        {QStringLiteral("canUninstall"), view.canUninstall},
        {QStringLiteral("canUpdate"), view.canUpdate},
    };
}

} // namespace

WorkstationPluginCenterScreenState::WorkstationPluginCenterScreenState(QObject *parent)
    : WorkstationPluginCenterScreenState(ProviderScope::requireContainer(), parent)
{
}

// Container and notifier are held by reference, so both must outlive this object.
WorkstationPluginCenterScreenState::WorkstationPluginCenterScreenState(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container), _notifier(container.notifier(workstationPluginManagerProvider))
{
    _subscription = container.listen(
        workstationPluginManagerProvider, [this](const WorkstationPluginManagerState &state) { _onState(state); },
        true);
}

WorkstationPluginCenterScreenState::~WorkstationPluginCenterScreenState() = default;

void WorkstationPluginCenterScreenState::_onState(const WorkstationPluginManagerState &state)
{
    // Stored before the cards change and the signal goes out, so a getter called from either
    // already sees the new state.
    _state = state;
    QList<QVariantMap> cards;
    for (const WorkstationPluginView &view : state.plugins) {
        cards.append(cardOf(view));
    }
    _cards.setCards(std::move(cards));
    emit stateChanged();
}

QString WorkstationPluginCenterScreenState::errorMessage() const
{
    const QString text = _state.errorMessage.value_or(QString());
    // A blank error counts as none; any other is returned untrimmed.
    return text.trimmed().isEmpty() ? QString() : text;
}

QString WorkstationPluginCenterScreenState::confirmationTitle() const
{
    return _pendingManifest ? _pendingAction + QLatin1Char(' ') + _pendingManifest->name : QString();
}

QColor WorkstationPluginCenterScreenState::headerIconColor() const
{
    return kLightBlueAccent;
}

QColor WorkstationPluginCenterScreenState::warningColor() const
{
    return kOrange;
}

QColor WorkstationPluginCenterScreenState::installedColor() const
{
    return kGreenAccent;
}

QColor WorkstationPluginCenterScreenState::mutedColor() const
{
    return kWhite70;
}

// The result points into _state and becomes invalid when the next state replaces it, so it must
// not be kept across a state change.
const WorkstationPluginView *WorkstationPluginCenterScreenState::_view(const QString &pluginId) const
{
    for (const WorkstationPluginView &view : _state.plugins) {
        if (view.pluginId() == pluginId) {
            return &view;
        }
    }
    return nullptr;
}

void WorkstationPluginCenterScreenState::refresh()
{
    startGuarded(_notifier.refresh(true));
}

void WorkstationPluginCenterScreenState::_askToInstall(const QString &pluginId, const QString &action)
{
    const WorkstationPluginView *view = _view(pluginId);
    // Without a manifest there is nothing to install from. A question that is already open is
    // kept, so a second request can't swap the plug-in under the dialog.
    if (!view || !view->manifest || _pendingManifest) {
        return;
    }
    // A copy, so the answer applies to the manifest that was shown even if the manager's state
    // changes meanwhile.
    _pendingManifest = view->manifest;
    _pendingAction = action;
    emit confirmationChanged();
}

void WorkstationPluginCenterScreenState::install(const QString &pluginId)
{
    _askToInstall(pluginId, QStringLiteral("安装"));
}

void WorkstationPluginCenterScreenState::update(const QString &pluginId)
{
    _askToInstall(pluginId, QStringLiteral("更新"));
}

void WorkstationPluginCenterScreenState::answerConfirmation(bool confirmed)
{
    if (!_pendingManifest) {
        return;
    }
    // Copied out because the pending one is cleared before the installation starts.
    const WorkstationPluginManifest manifest = *_pendingManifest;
    // Closed before the signal and the install call, so a second answer finds nothing pending and
    // can't install twice.
    _pendingManifest.reset();
    _pendingAction.clear();
    emit confirmationChanged();
    if (confirmed) {
        startGuarded(_notifier.installPlugin(manifest.pluginId, manifest));
    }
}

void WorkstationPluginCenterScreenState::start(const QString &pluginId)
{
    startGuarded(_notifier.startPlugin(pluginId));
}

void WorkstationPluginCenterScreenState::stop(const QString &pluginId)
{
    startGuarded(_notifier.stopPlugin(pluginId));
}

void WorkstationPluginCenterScreenState::restart(const QString &pluginId)
{
    startGuarded(_notifier.restartPlugin(pluginId));
}

void WorkstationPluginCenterScreenState::uninstall(const QString &pluginId)
{
    startGuarded(_notifier.uninstallPlugin(pluginId));
}

void WorkstationPluginCenterScreenState::rollback(const QString &pluginId)
{
    startGuarded(_notifier.rollbackPlugin(pluginId));
}

} // namespace kestrix
