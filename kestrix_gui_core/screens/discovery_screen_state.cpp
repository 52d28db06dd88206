/*
 * Drives the connection page: it holds the current view, runs network discovery or Bluetooth
 * provisioning, and offers their state to the view as maps, flags and signals. Changes in
 * discovery, quick access, the watched providers and running upgrades all lead to _rebuild, which
 * takes a snapshot, runs DiscoveryListBuilder on it and emits changed. Connect, rename and
 * firmware actions look the controller up by id in the current service list and then start a flow.
 * Flows and coroutines can outlast the page, so they hold a QPointer and, before most uses of the
 * page, also test _disposed.
 */
#include "kestrix_gui_core/screens/discovery_screen_state.h"

#include "kestrix_gui_core/models/error_text.h"
#include "kestrix_gui_core/models/robot_display_name.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/discovery_page_services_provider.h"
#include "kestrix_gui_core/screens/mdns_service_readers.h"
#include "kestrix_gui_core/services/manual_robot_discovery_exception.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/robot_name_providers.h"
#include "kestrix_gui_core/utils/developer_console.h"
#include "kestrix_gui_core/utils/event_loop_turn.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

namespace kestrix {

using namespace mdns_service_readers;

namespace {

// These names travel both ways: currentView and switchTo hand them out, and activateView takes
// them back.
const QString kSearchViewName = QStringLiteral("searching");
const QString kProvisionViewName = QStringLiteral("provisioning");

// Describes a button of the empty state. command is a plain string, here either "refresh" or the
// name of the view to switch to.
QVariantMap action(const QString &label, const QString &key, const QString &command)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("key"), key}, {QStringLiteral("command"), command}};
}

} // namespace

DiscoveryScreenState::DiscoveryScreenState(QObject *parent)
    : DiscoveryScreenState(ProviderScope::requireContainer(), parent)
{
}

// _quickAccess is built from a member of _services, and members are initialised in the order of
// their declaration, so _services must be declared before it.
DiscoveryScreenState::DiscoveryScreenState(ProviderContainer &container, QObject *parent)
    : ConnectionPageState(parent), _container(container), _services(container.read(discoveryPageServicesProvider)),
      _quickAccess(RobotQuickAccessService(_services.quickAccessFolder))
{
    MdnsDiscoveryState::Dependencies dependencies;
    dependencies.container = &_container;
    dependencies.probe = _services.livenessProbe;
    // Discovery and provisioning refer to each other, and _ble does not exist yet at this point.
    // The callback therefore looks at _ble when it is called and does nothing while it is null.
    dependencies.stopBluetoothScan = [this] {
        if (_ble) {
            _ble->stopBleScan();
        }
    };
    _discovery = std::make_unique<MdnsDiscoveryState>(std::move(dependencies), _services.discoveryTimings);
    // Built after discovery because it keeps a plain pointer to it; dispose takes the two down in
    // the opposite order.
    BleProvisioningState::Dependencies bleDependencies;
    bleDependencies.discovery = _discovery.get();
    bleDependencies.messenger = &_messenger;
    bleDependencies.showSearchView = [this] { activateView(View::searching); };
    _ble = std::make_unique<BleProvisioningState>(std::move(bleDependencies), _services.bleTimings);
    connect(_discovery.get(), &MdnsDiscoveryState::changed, this, &DiscoveryScreenState::_rebuild);
    connect(&_quickAccess, &RobotQuickAccessStore::changed, this, &DiscoveryScreenState::_rebuild);
    _subscribe();
    // The flows must exist before refreshDiscovery, whose rebuild reads _connectFlow for
    // canConnect; the other way round the first list would have its connect buttons disabled.
    _buildFlows();
    _quickAccess.startLoad();
    refreshDiscovery();
    _rebuild();
}

DiscoveryScreenState::~DiscoveryScreenState()
{
    // Returns at once if the page was already disposed explicitly.
    dispose();
    // The flow refers to the page's connecting dialog, so it goes before the page's members do.
    delete _connectFlow;
    _connectFlow = nullptr;
}

// The listeners ignore the value they receive, since _rebuild reads everything it needs itself.
// Session status and active slot are not part of the builder's inputs; they are watched because
// armChips reads them and changed is the signal that announces new chips.
void DiscoveryScreenState::_subscribe()
{
    auto rebuild = [this](const auto &) { _rebuild(); };
    _subscriptions.push_back(_container.listen(robotAliasesProvider, rebuild));
    _subscriptions.push_back(_container.listen(acknowledgedRobotNamesProvider, rebuild));
    _subscriptions.push_back(_container.listen(robotDeviceConfigsProvider, rebuild));
    _subscriptions.push_back(_container.listen(connectedArmsProvider, rebuild));
    _subscriptions.push_back(_container.listen(armSessionStatusBySlotProvider, rebuild));
    _subscriptions.push_back(_container.listen(activeArmSlotProvider, rebuild));
}

// The connect and firmware flows are optional and may stay null, while the rename flow is always
// built; that is why dispose and renameArm use _renameFlow without a test.
void DiscoveryScreenState::_buildFlows()
{
    if (_services.createConnectFlow) {
        _connectFlow = _services.createConnectFlow(_container, _connectingDialog, _connectFlowDependencies(), this);
    }
    RobotRenameFlow::Dependencies rename;
    rename.container = &_container;
    rename.messenger = &_messenger;
    QPointer<DiscoveryScreenState> self(this);
    // The presenters hand a dialog to the view through a signal. When the page is gone nobody
    // would ever answer it, so the dialog is dismissed at once instead of being left open.
    rename.presentAddressDialog = [self](AddressSelectionDialogState &dialog) {
        if (self && !self->_disposed) {
            emit self->addressSelectionDialogRequested(&dialog);
        } else {
            dialog.dismiss();
        }
    };
    rename.presentNameDialog = [self](RobotAliasDialogState &dialog) {
        if (self && !self->_disposed) {
            emit self->robotAliasDialogRequested(&dialog);
        } else {
            dialog.dismiss();
        }
    };
    _renameFlow = new RobotRenameFlow(std::move(rename), this);
    _buildFirmwareFlow();
}

void DiscoveryScreenState::_buildFirmwareFlow()
{
    const DiscoveryPageServices::FirmwareUpgrade &firmware = _services.firmware;
    // _firmwareFlow then stays null, which startFirmwareUpgrade takes as the cue to show its
    // notice instead of running an update.
    if (!firmware.createService) {
        return;
    }
    FirmwareUpgradeFlow::Dependencies dependencies;
    dependencies.container = &_container;
    dependencies.messenger = &_messenger;
    dependencies.preflight = &_preflight;
    dependencies.progressDialog = &_firmwareProgress;
    dependencies.resultDialog = &_firmwareResult;
    QPointer<DiscoveryScreenState> self(this);
    dependencies.presentConfirmation = [self](FirmwareUpgradeConfirmDialogState *dialog) {
        if (self && !self->_disposed) {
            emit self->firmwareConfirmDialogRequested(dialog);
        } else {
            dialog->dismiss();
        }
    };
    dependencies.refreshDiscovery = [self] {
        if (self && !self->_disposed) {
            self->refreshDiscovery();
        }
    };
    // The client is created once here and handed to the flow, so all upgrades started from this
    // page go through the same one.
    dependencies.service = firmware.createService(_container);
    dependencies.maintenance = firmware.maintenance;
    dependencies.legacyMaintenance = firmware.legacyMaintenance;
    dependencies.timings = firmware.timings;
    dependencies.clock = firmware.clock;
    _firmwareFlow = new FirmwareUpgradeFlow(std::move(dependencies), this);
    // A change in the set of running upgrades alters the firmware buttons' label and enabled flag,
    // which only a rebuild brings up to date.
    connect(_firmwareFlow, &FirmwareUpgradeFlow::runningChanged, this, &DiscoveryScreenState::_rebuild);
}

// Connects the flow's questions and results to this page. The callbacks capture a QPointer and not
// this, because the flow may call them after the page has been disposed or destroyed.
ArmConnectFlow::Dependencies DiscoveryScreenState::_connectFlowDependencies()
{
    QPointer<DiscoveryScreenState> self(this);
    ArmConnectFlow::Dependencies dependencies;
    dependencies.notices = &_connectNotices;
    dependencies.chooseSingleArmSetup = [self](QString serial) {
        return chooseSingleArmSetup(std::move(serial), [self](SingleArmSetupDialogState &dialog) {
            if (!self || self->_disposed) {
                dialog.cancel();
                return;
            }
            // Remembered so that dispose can cancel a question that is still open; emitting the
            // signal alone would leave the page without a handle on it.
            self->_setupQuestions.append(&dialog);
            emit self->singleArmSetupDialogRequested(&dialog);
        });
    };
    dependencies.showBindingFailure = [self](QString body) {
        return showArmBindingFailure(std::move(body), [self](ArmBindingFailureDialogState &dialog) {
            if (!self || self->_disposed) {
                dialog.close();
                return;
            }
            self->_failureDialogs.append(&dialog);
            emit self->bindingFailureDialogRequested(&dialog);
        });
    };
    dependencies.enterControl = [self] {
        if (self && !self->_disposed) {
            emit self->connected();
        }
    };
    // Not a coroutine itself: it returns the store's task, or an empty one when the page no longer
    // exists, so the flow has a task to await in both cases. Only the page's existence is tested
    // here, so a call after dispose still reaches the store while the object lives.
    dependencies.markLastConnected = [self](QString serial, QString controllerId) -> QCoro::Task<> {
        if (!self) {
            return []() -> QCoro::Task<> { co_return; }();
        }
        return self->_quickAccess.markLastConnected(std::move(serial), std::move(controllerId));
    };
    return dependencies;
}

// std::exchange empties each member list before the loop starts, so a handler that runs while a
// dialog closes cannot change the list being walked. The QPointers turn null for dialogs that were
// deleted in the meantime, and those are skipped.
void DiscoveryScreenState::_closeOpenQuestions()
{
    for (const QPointer<SingleArmSetupDialogState> &question : std::exchange(_setupQuestions, {})) {
        if (question) {
            question->cancel();
        }
    }
    for (const QPointer<ArmBindingFailureDialogState> &dialog : std::exchange(_failureDialogs, {})) {
        if (dialog) {
            dialog->close();
        }
    }
}

void DiscoveryScreenState::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before anything is taken down: signals and callbacks set off by the steps below then
    // find the page disposed, and _rebuild, refreshDiscovery and the presenters leave it alone.
    _disposed = true;
    if (_connectFlow) {
        _connectFlow->dispose();
    }
    // The connect flow is disposed first, so the cancelled answers arrive at a flow that has
    // already been told to stop.
    _closeOpenQuestions();
    _renameFlow->dispose();
    if (_firmwareFlow) {
        _firmwareFlow->dispose();
    }
    _connectingDialog.dispose();
    _subscriptions.clear();
    // Provisioning holds a pointer to discovery and therefore goes first.
    _ble->dispose();
    _discovery->dispose();
}

QString DiscoveryScreenState::currentView() const
{
    return _view == View::searching ? kSearchViewName : kProvisionViewName;
}

// Serves the constructor, the refresh action and each view switch: the current view decides which
// of the two searches is started. The discovery coroutine is started without waiting for it, so
// the rebuild below shows the state right after the start and later results arrive through the
// changed signal of discovery.
void DiscoveryScreenState::refreshDiscovery()
{
    if (_disposed) {
        return;
    }
    if (_view == View::searching) {
        startGuarded(_discovery->startMdnsDiscovery());
    } else {
        // The device scan stops the browse first: the two never run side by side.
        _ble->startBleScan();
    }
    _rebuild();
}

// Any name other than "provisioning" selects the search view, so an unknown name does not leave
// the page without a view.
void DiscoveryScreenState::activateView(const QString &viewName)
{
    activateView(viewName == kProvisionViewName ? View::provisioning : View::searching);
}

void DiscoveryScreenState::activateView(View view)
{
    if (_disposed) {
        return;
    }
    _view = view;
    // Announces the new view before its search is started; refreshDiscovery then emits changed
    // once more through _rebuild.
    emit changed();
    refreshDiscovery();
}

// Both views return the same set of keys, so the view can bind to them without asking which one is
// current. switchTo names the opposite view, and a running search alters only title and
// description.
QVariantMap DiscoveryScreenState::section() const
{
    if (_view == View::searching) {
        const bool busy = searching();
        return {{QStringLiteral("title"), busy ? QStringLiteral("正在搜索已联网设备") : QStringLiteral("搜索并连接")},
                {QStringLiteral("description"), busy ? QStringLiteral("请确保机械臂已开机，并与当前电脑连接到同一网络")
                                                     : QStringLiteral("找到设备后，直接选择要连接的机械臂")},
                {QStringLiteral("switchLabel"), QStringLiteral("首次配网")},
                {QStringLiteral("switchKey"), QStringLiteral("discovery.provision.alternate")},
                {QStringLiteral("switchTo"), kProvisionViewName},
                {QStringLiteral("refreshLabel"), QStringLiteral("重新搜索")},
                {QStringLiteral("refreshKey"), QStringLiteral("discovery.search")}};
    }
    return {{QStringLiteral("title"), QStringLiteral("首次配网")},
            {QStringLiteral("description"), QStringLiteral("新设备第一次使用时，先连接 Wi-Fi，成功后再回到搜索")},
            {QStringLiteral("switchLabel"), QStringLiteral("返回搜索")},
            {QStringLiteral("switchKey"), QStringLiteral("discovery.search.return")},
            {QStringLiteral("switchTo"), kSearchViewName},
            {QStringLiteral("refreshLabel"), QStringLiteral("重新扫描")},
            {QStringLiteral("refreshKey"), QStringLiteral("discovery.ble.scan")}};
}

// Text for an empty list. A provisioning hint replaces the standard description whether or not a
// search is running, and the action buttons are offered only once the search has ended.
QVariantMap DiscoveryScreenState::emptyState() const
{
    const QString &hint = _discovery->provisioningHint();
    if (searching()) {
        return {{QStringLiteral("busy"), true},
                {QStringLiteral("title"), QStringLiteral("正在搜索并确认设备...")},
                {QStringLiteral("description"),
                 hint.isEmpty() ? QStringLiteral("请稍候，系统正在同一网络中查找可连接设备") : hint},
                {QStringLiteral("actions"), QVariantList()}};
    }
    return {{QStringLiteral("busy"), false},
            {QStringLiteral("title"), QStringLiteral("暂时没有找到可连接的机械臂")},
            {QStringLiteral("description"),
             hint.isEmpty() ? QStringLiteral("请确认机械臂已开机，并与当前设备处于同一网络") : hint},
            {QStringLiteral("actions"),
             QVariantList{action(QStringLiteral("重新搜索"), QStringLiteral("discovery.search.empty"),
                                 QStringLiteral("refresh")),
                          action(QStringLiteral("新设备先去配网"), QStringLiteral("discovery.provision.empty"),
                                 kProvisionViewName)}}};
}

// An empty map means no banner. The highlight follows justProvisionedKey, so a hint without a
// freshly provisioned controller appears in the plain style.
QVariantMap DiscoveryScreenState::hintBanner() const
{
    const QString &hint = _discovery->provisioningHint();
    if (hint.isEmpty()) {
        return {};
    }
    return {{QStringLiteral("text"), hint},
            {QStringLiteral("highlighted"), _discovery->justProvisionedKey().has_value()}};
}

// Gathers a fresh snapshot on each call, so one rebuild works on a single set of values even if a
// provider changes later.
DiscoveryListInputs DiscoveryScreenState::_inputs() const
{
    DiscoveryListInputs inputs;
    inputs.services = _discovery->services();
    inputs.health = _discovery->healthTracker();
    inputs.quickAccess = _quickAccess.state();
    inputs.justProvisionedKey = _discovery->justProvisionedKey();
    inputs.provisioningHint = _discovery->provisioningHint();
    inputs.deviceConfigs = _container.read(robotDeviceConfigsProvider);
    inputs.connectedArms = _container.read(connectedArmsProvider);
    inputs.aliases = _container.read(robotAliasesProvider);
    inputs.acknowledgedNames = _container.read(acknowledgedRobotNamesProvider);
    // Matches the guard in connectToArmFromIps, which returns without doing anything when there is
    // no flow.
    inputs.canConnect = _connectFlow != nullptr;
    // The firmware button stays usable without an update client: it then says so instead of running one.
    inputs.canStartFirmware = true;
    // Without a flow the set stays empty, so no button claims that an upgrade is running.
    if (_firmwareFlow) {
        inputs.firmwareUpgradesRunning = _firmwareFlow->running();
    }
    inputs.canRename = true;
    return inputs;
}

void DiscoveryScreenState::_rebuild()
{
    if (_disposed) {
        return;
    }
    // Must stay a named local: the builder stores a reference, and a temporary passed to its
    // constructor would be destroyed at the end of that statement.
    const DiscoveryListInputs inputs = _inputs();
    const DiscoveryListBuilder builder(inputs);
    // The empty flag, the quick-connect match and the cards all use this one list, so they cannot
    // disagree about which controllers are shown.
    const QList<MdnsService> ordered = builder.sortedForDisplay();
    _listEmpty = ordered.isEmpty();
    _unreachableBanner = builder.showUnreachableBanner();
    const auto match = builder.findLastConnectedMatch(ordered);
    // An empty map stands for having no quick-connect card.
    _quickConnect = match ? builder.quickConnectCard(match->first, match->second) : QVariantMap();
    _controllers = builder.controllerCards(ordered);
    emit changed();
}

bool DiscoveryScreenState::connectedPanelVisible() const
{
    return _container.read(connectedArmsProvider).size() > 0;
}

// Returns two chips, left and then right, whether or not arms are connected, so their places stay
// fixed. The values are read from the providers at the time of the call and not kept by _rebuild.
QVariantList DiscoveryScreenState::armChips() const
{
    const BySlot<ArmConnection> arms = _container.read(connectedArmsProvider);
    const BySlot<ArmSessionStatus> statuses = _container.read(armSessionStatusBySlotProvider);
    const ArmSlot active = _container.read(activeArmSlotProvider);
    QVariantList chips;
    for (ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
        const QString slotName = enumName(slot);
        const std::optional<ArmConnection> connection = arms.get(slot);
        // A slot without an arm gets its own key ending in "-unavailable" and is reported as
        // inactive, even if it is the active slot.
        if (!connection) {
            chips.append(QVariantMap{
                {QStringLiteral("slot"), slotName},
                {QStringLiteral("key"), QStringLiteral("connected-arm-") + slotName + QStringLiteral("-unavailable")},
                {QStringLiteral("label"), label(slot) + QStringLiteral("未连接")},
                {QStringLiteral("connected"), false},
                {QStringLiteral("active"), false}});
            continue;
        }
        chips.append(QVariantMap{{QStringLiteral("slot"), slotName},
                                 {QStringLiteral("key"), QStringLiteral("connected-arm-") + slotName},
                                 {QStringLiteral("label"), label(slot) + QStringLiteral(" · ") +
                                                               connection->displayName() + QStringLiteral(" · ") +
                                                               armSessionStatusLabel(statuses.get(slot))},
                                 {QStringLiteral("connected"), true},
                                 {QStringLiteral("active"), slot == active}});
    }
    return chips;
}

// Makes the arm in the given slot the selected one and enters control. Connection and link are
// both required before any provider is written, so the selection is not switched by halves; if
// either is missing, the earlier selection stays and connected is still emitted.
void DiscoveryScreenState::activateConnectedArm(const QString &slotName)
{
    const ArmSlot slot = armSlotFromName(slotName);
    const std::optional<ArmConnection> connection = _container.read(connectedArmsProvider).get(slot);
    RobotCommunicator *link = _container.read(communicatorBySlotProvider).value(slot, nullptr);
    if (connection && link) {
        _container.set(activeArmSlotProvider, slot);
        _container.set(selectedRobotProvider, std::optional<OrderedTextMap>(connection->toSelectedRobotMap()));
        _container.set(communicatorProvider, link);
        // Read only after activeArmSlotProvider was set, so that a status which follows the active
        // slot belongs to the arm just chosen and not to the previous one.
        _container.set(connectionStatusProvider, _container.read(activeArmConnectionStatusProvider));
    }
    emit connected();
}

void DiscoveryScreenState::toggleFavorite(const QString &serial)
{
    startGuarded(toggleFavoriteSerial(serial));
}

// The serial is taken by value because the coroutine suspends, and a reference from
// toggleFavorite's caller could be gone by the time it resumes.
QCoro::Task<void> DiscoveryScreenState::toggleFavoriteSerial(QString serial)
{
    QPointer<DiscoveryScreenState> self(this);
    // A toggle before the file was read waits for it, so that the file cannot undo the toggle.
    QCoro::Task<void> loading = _quickAccess.loaded();
    co_await std::move(loading);
    // self has to be tested first: _disposed is read through this, which may have been destroyed
    // during the wait.
    if (!self || _disposed) {
        co_return;
    }
    // Worked out only now, from the loaded state. If the file already lists the serial, a click
    // made before loading removes it, where the still empty state would have led to adding it
    // again.
    const bool favorite = !_quickAccess.state().favoriteSerials.contains(serial);
    QCoro::Task<void> setting = setFavoriteSerial(serial, favorite);
    co_await std::move(setting);
}

// Saves the flag and reports the outcome as a notice. A failed save ends here as an error message
// and is not passed on to the caller.
QCoro::Task<void> DiscoveryScreenState::setFavoriteSerial(QString serial, bool favorite)
{
    QPointer<DiscoveryScreenState> self(this);
    // The exception is carried out of the catch block so that success and failure go through the
    // same page check before a notice is shown.
    std::exception_ptr failure;
    try {
        // The store queues the write behind every earlier one, so overlapping toggles land in order.
        QCoro::Task<void> saving = _quickAccess.setFavoriteSerial(serial, favorite);
        co_await std::move(saving);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _disposed) {
        co_return;
    }
    if (failure) {
        showDiagnosticNotice(_messenger, kFavoriteNoticeFamily,
                             QStringLiteral("常用设备保存失败：") + errorText(failure), std::chrono::milliseconds(4000),
                             QStringLiteral("error"));
        co_return;
    }
    showDiagnosticNotice(_messenger, kFavoriteNoticeFamily,
                         favorite ? QStringLiteral("已加入常用设备") : QStringLiteral("已移出常用设备"),
                         std::chrono::milliseconds(2000),
                         favorite ? QStringLiteral("success") : QStringLiteral("info"));
}

// Searches the current discovery list, so a controller that has disappeared since the card was
// drawn gives no result. The service is returned as a copy and stays usable when the list changes
// afterwards.
std::optional<MdnsService> DiscoveryScreenState::_serviceById(const QString &controllerId) const
{
    for (const MdnsService &service : _discovery->services()) {
        if (controllerIdOf(service) == controllerId) {
            return service;
        }
    }
    return std::nullopt;
}

// Feeds the same names and aliases into resolveRobotDisplayName as armFacts does, so dialogs and
// cards call an arm by the same name.
QString DiscoveryScreenState::_resolveDisplayName(const std::optional<QString> &remoteName, const QString &serial) const
{
    return resolveRobotDisplayName(_container.read(acknowledgedRobotNamesProvider),
                                   _container.read(robotAliasesProvider), remoteName, serial);
}

// Turns a click on a card or row into a full request. If the controller is no longer listed, the
// click has no effect.
void DiscoveryScreenState::connectArm(const QString &controllerId, const QString &serial)
{
    const std::optional<MdnsService> service = _serviceById(controllerId);
    if (!service) {
        return;
    }
    const std::optional<QString> remote = getRemoteRobotDisplayName(*service, serial);
    // The fields are filled by position, and several neighbours are plain strings, so two swapped
    // values would still compile. The order is addresses, serial, controller id, display name,
    // host name, remote name.
    DiscoveryConnectRequest request{getIpsFromService(*service),
                                    serial,
                                    controllerId,
                                    _resolveDisplayName(remote, serial),
                                    getServiceDisplayName(*service, getPrimaryIpFromService(*service)),
                                    remote};
    startGuarded(connectToArmFromIps(std::move(request)));
}

// The fallback is used only when the controller is not listed. A listed controller that has no
// address at the moment gives an empty list, not the fallback.
QStringList DiscoveryScreenState::latestAddresses(const QString &controllerId, const QStringList &fallback) const
{
    const std::optional<MdnsService> service = _serviceById(controllerId);
    return service ? getIpsFromService(*service) : fallback;
}

// Runs one attempt from start to end: show the dialog, find an address that answers for this arm,
// pass it to the connect flow, then clean up. After each wait the page is tested again, because it
// may have been closed meanwhile.
QCoro::Task<void> DiscoveryScreenState::connectToArmFromIps(DiscoveryConnectRequest request)
{
    // Tested before the signal and the counter, so a page without a connect flow never reports an
    // attempt.
    if (_disposed || !_connectFlow) {
        co_return;
    }
    emit connectAttemptStarted(request);
    QPointer<DiscoveryScreenState> self(this);
    // Tracked separately from the page, since the destructor deletes the flow while this coroutine
    // may be suspended.
    QPointer<ArmConnectFlow> flow(_connectFlow);
    ++_attemptsRunning;
    _connectingDialog.show(request.displayName, request.serial, ConnectingDialogState::kAddressCheckMessage);
    // Let the dialog be drawn before the probe starts.
    QCoro::Task<void> turn = nextEventLoopTurn();
    co_await std::move(turn);
    std::optional<ManualRobotEndpoint> endpoint;
    if (self && !_disposed) {
        QCoro::Task<std::optional<ManualRobotEndpoint>> probing = _probeForConnect(request);
        endpoint = co_await std::move(probing);
    }
    if (endpoint && self && !_disposed && flow) {
        _connectingDialog.updateMessage(
            QStringLiteral("已通过") +
            (endpoint->ip.startsWith(QLatin1String("169.254.")) ? QStringLiteral("有线") : QStringLiteral("网络")) +
            QStringLiteral("地址 ") + endpoint->ip + QStringLiteral(" 找到设备\n正在启动机械臂驱动进程..."));
        ArmConnectRequest connect;
        connect.host = endpoint->ip;
        connect.serial = request.serial;
        // Takes the id the probe reported and not the one requested, which can be empty when a
        // reconnect found no listed controller for the arm.
        connect.controllerId = endpoint->controllerId;
        connect.displayName = request.displayName;
        // Tells the flow that the dialog is already on screen from the address check.
        connect.connectingDialogAlreadyShown = true;
        connect.hostDisplayName = request.hostDisplayName;
        connect.remoteDisplayName = request.remoteDisplayName;
        QCoro::Task<> connecting = flow->connectToArm(std::move(connect));
        co_await std::move(connecting);
    }
    // Only the page's existence matters here, not _disposed, so the counter is also brought back
    // down when the page was disposed during the attempt. A failed probe takes this path too.
    if (self) {
        --_attemptsRunning;
        _connectingDialog.dismiss();
    }
}

// Returns the endpoint that answered, or nullopt after the failure was reported or the page went
// away. A second try is made only if discovery changed the addresses meanwhile: probing [a] fails,
// the list now says [a, b], so [a, b] is probed once. With [a] unchanged the first failure stands.
QCoro::Task<std::optional<ManualRobotEndpoint>> DiscoveryScreenState::_probeForConnect(DiscoveryConnectRequest request)
{
    QPointer<DiscoveryScreenState> self(this);
    // The probe runs on its own copy: it may outlive the page, which then only drops its answer.
    const ManualRobotDiscoveryService probe = manualDiscovery();
    // Starts from what discovery lists now. The addresses in the request, such as the single one
    // from the manual dialog, count only while the controller is not listed.
    QStringList probed = latestAddresses(request.controllerId, request.addresses);
    std::exception_ptr failure;
    bool canRetry = false;
    try {
        QCoro::Task<ManualRobotEndpoint> probing =
            probe.probeArmOnCandidates(probed, request.controllerId, request.serial);
        co_return co_await std::move(probing);
    } catch (const ManualRobotDiscoveryException &) {
        failure = std::current_exception();
        // Only a discovery failure can be cured by new addresses; any other exception goes
        // straight to the error report.
        canRetry = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The failure is dropped without a notice when the page is gone, since there is no one left to
    // show it to.
    if (!self || _disposed) {
        co_return std::nullopt;
    }
    const QStringList latest = latestAddresses(request.controllerId, request.addresses);
    // The comparison is sensitive to order, so the same addresses in a new order also count as a
    // change.
    if (canRetry && latest != probed) {
        writeDeveloperConsoleLine(QStringLiteral("Controller ") + request.controllerId +
                                  QStringLiteral(" endpoints changed from ") + probed.join(QLatin1Char(',')) +
                                  QStringLiteral(" to ") + latest.join(QLatin1Char(',')) + QStringLiteral("; retrying"));
        _connectingDialog.updateMessage(kAddressesChangedMessage);
        // Also makes the failure log below name the addresses of the second try.
        probed = latest;
        failure = nullptr;
        try {
            QCoro::Task<ManualRobotEndpoint> probing =
                probe.probeArmOnCandidates(probed, request.controllerId, request.serial);
            co_return co_await std::move(probing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || _disposed) {
            co_return std::nullopt;
        }
    }
    // Both success paths have returned by now, so failure holds the exception of the last try. The
    // dialog is closed before the notice is shown, and nullopt makes the caller skip the connect
    // flow.
    const QString message = errorText(failure);
    _connectingDialog.dismiss();
    writeDeveloperConsoleLine(QStringLiteral("Arm preflight failed for controller ") + request.controllerId +
                              QStringLiteral(" at ") + probed.join(QLatin1Char(',')) + QStringLiteral(": ") + message);
    showDiagnosticNotice(_messenger, kProbeNoticeFamily, message, std::chrono::milliseconds(6000),
                         QStringLiteral("error"));
    co_return std::nullopt;
}

// Works for a controller that is no longer listed too: the remote name and address are then
// absent, and the settings are opened by serial alone.
void DiscoveryScreenState::openDeviceConfig(const QString &controllerId, const QString &serial)
{
    const std::optional<MdnsService> service = _serviceById(controllerId);
    const std::optional<QString> remote = service ? getRemoteRobotDisplayName(*service, serial) : std::nullopt;
    showDeviceConfigDialog(_resolveDisplayName(remote, serial),
                           service ? getPrimaryIpFromService(*service) : std::nullopt, serial);
}

// The dialog becomes a child of the page and is also returned, so that a caller can attach to its
// signals, as openManualIpDialog does with closed.
DeviceConfigDialogState *DiscoveryScreenState::showDeviceConfigDialog(const QString &displayName,
                                                                      const std::optional<QString> &address,
                                                                      const QString &serial)
{
    auto *dialog = new DeviceConfigDialogState(_container, displayName, address, serial, _services, &_messenger, this);
    QPointer<DiscoveryScreenState> self(this);
    dialog->setReconnect([self](DiscoveryConnectRequest request) {
        if (!self) {
            return;
        }
        // Without a stored product profile the reconnect does not know its controller: the probe must still
        // expect the controller that lists the arm, or it would refuse the right one.
        if (request.controllerId.isEmpty()) {
            for (const MdnsService &service : self->_discovery->services()) {
                // The first service that lists the arm and has an id supplies it. If there is
                // none, the id stays empty and the request continues with its own addresses.
                if (getAvailableSerials(service).contains(request.serial) && controllerIdOf(service)) {
                    request.controllerId = *controllerIdOf(service);
                    break;
                }
            }
        }
        startGuarded(self->connectToArmFromIps(std::move(request)));
    });
    emit deviceConfigDialogRequested(dialog);
    return dialog;
}

// Makes a new service for each use, so a dialog or a running probe has its own and does not depend
// on the page for it.
ManualRobotDiscoveryService DiscoveryScreenState::manualDiscovery() const
{
    return ManualRobotDiscoveryService(_services.probeLinkOpener);
}

void DiscoveryScreenState::openManualIpDialog()
{
    QPointer<DiscoveryScreenState> self(this);
    ManualIpDialogState::Describers describers;
    // The describers can be called after the page is gone; they then fall back to the bare serial
    // and an empty summary.
    describers.displayName = [self](const ManualRobotEndpoint &endpoint) {
        return self ? self->_resolveDisplayName(endpoint.displayName, endpoint.serial) : endpoint.serial;
    };
    describers.configSummary = [self](const QString &serial) {
        return self
                   ? describeDeviceConfig(self->_container.notifier(robotDeviceConfigsProvider).configForSerial(serial))
                   : QString();
    };
    auto *dialog = new ManualIpDialogState(manualDiscovery(), std::move(describers), this);
    connect(dialog, &ManualIpDialogState::deviceConfigRequested, this,
            [this, dialog](const QString &name, const QString &address, const QString &serial) {
                DeviceConfigDialogState *settings = showDeviceConfigDialog(name, address, serial);
                // Closing the settings refreshes the address dialog, whose configuration summary
                // may have changed. With the dialog as receiver, the connection ends by itself if
                // the dialog is destroyed first.
                connect(settings, &DeviceConfigDialogState::closed, dialog, &ManualIpDialogState::refresh);
            });
    connect(dialog, &ManualIpDialogState::connectRequested, this, [this, dialog] {
        // The endpoint is dereferenced without a test, so connectRequested may be emitted only
        // while the dialog holds one.
        const ManualRobotEndpoint endpoint = *dialog->endpoint();
        // There need not be a discovered service behind this request, so the endpoint's address
        // serves both as the only candidate and as the host name.
        DiscoveryConnectRequest request{{endpoint.ip},         endpoint.serial, endpoint.controllerId,
                                        dialog->displayName(), endpoint.ip,     endpoint.displayName};
        startGuarded(connectToArmFromIps(std::move(request)));
    });
    emit manualIpDialogRequested(dialog);
}

// With an update flow, a controller that is no longer listed is ignored. Without one, the click is
// answered by a notice that nothing was changed, giving the device's firmware version, or 未知 if
// the controller is not listed.
void DiscoveryScreenState::startFirmwareUpgrade(const QString &controllerId)
{
    if (_disposed) {
        return;
    }
    const std::optional<MdnsService> service = _serviceById(controllerId);
    if (_firmwareFlow) {
        if (service) {
            _firmwareFlow->start(*service);
        }
        return;
    }
    const QString version = service ? getServiceFirmwareVersion(*service) : QStringLiteral("未知");
    showDiagnosticNotice(_messenger, kFirmwareNoticeFamily,
                         QStringLiteral("当前版本的应用暂不支持在线升级固件，未做任何更改（设备固件：") + version +
                             QStringLiteral("）"),
                         std::chrono::milliseconds(4000), QStringLiteral("info"));
}

// Needs a listed controller because the rename flow is given its addresses, unlike
// openDeviceConfig, which can do without them. The name passed first is the one currently
// displayed, resolved as on the cards.
void DiscoveryScreenState::renameArm(const QString &controllerId, const QString &serial)
{
    if (_disposed) {
        return;
    }
    const std::optional<MdnsService> service = _serviceById(controllerId);
    if (!service) {
        return;
    }
    const std::optional<QString> remote = getRemoteRobotDisplayName(*service, serial);
    const QString hostName = getServiceDisplayName(*service, getPrimaryIpFromService(*service));
    startGuarded(
        _renameFlow->renameRobotFromIps(_resolveDisplayName(remote, serial), hostName, getIpsFromService(*service),
                                        serial));
}

} // namespace kestrix
