#include "kestrix_gui_core/screens/discovery_screen_state.h"

#include "kestrix_gui_core/models/robot_display_name.h"
#include "kestrix_gui_core/providers/discovery_page_services_provider.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_device_config_providers.h"
#include "kestrix_gui_core/providers/robot_name_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/mdns_service_readers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

namespace kestrix {

using namespace mdns_service_readers;

namespace {

const QString kSearchViewName = QStringLiteral("searching");
const QString kProvisionViewName = QStringLiteral("provisioning");

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return displayErrorText(failure);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QVariantMap action(const QString &label, const QString &key, const QString &command)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("key"), key}, {QStringLiteral("command"), command}};
}

} // namespace

DiscoveryScreenState::DiscoveryScreenState(QObject *parent)
    : DiscoveryScreenState(ProviderScope::requireContainer(), parent)
{
}

DiscoveryScreenState::DiscoveryScreenState(ProviderContainer &container, QObject *parent)
    : ConnectionPageState(parent), _container(container), _services(container.read(discoveryPageServicesProvider)),
      _quickAccess(RobotQuickAccessService(_services.quickAccessFolder))
{
    MdnsDiscoveryState::Dependencies dependencies;
    dependencies.container = &_container;
    dependencies.probe = _services.livenessProbe;
    _discovery = std::make_unique<MdnsDiscoveryState>(std::move(dependencies), _services.discoveryTimings);
    connect(_discovery.get(), &MdnsDiscoveryState::changed, this, &DiscoveryScreenState::_rebuild);
    connect(&_quickAccess, &RobotQuickAccessStore::changed, this, &DiscoveryScreenState::_rebuild);
    _subscribe();
    _quickAccess.startLoad();
    refreshDiscovery();
    _rebuild();
}

DiscoveryScreenState::~DiscoveryScreenState()
{
    dispose();
}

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

void DiscoveryScreenState::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    const QList<QPointer<ConnectAttemptCancellation>> running = _cancellations;
    _cancellations.clear();
    for (const QPointer<ConnectAttemptCancellation> &cancellation : running) {
        if (cancellation) {
            cancellation->cancel();
        }
    }
    _subscriptions.clear();
    _discovery->dispose();
}

QString DiscoveryScreenState::currentView() const
{
    return _view == View::searching ? kSearchViewName : kProvisionViewName;
}

void DiscoveryScreenState::refreshDiscovery()
{
    if (_disposed) {
        return;
    }
    if (_view == View::searching) {
        startGuarded(_discovery->startMdnsDiscovery());
    } else {
        // The provisioning view scans over Bluetooth LE, which never runs next to a browse.
        _discovery->stopMdnsDiscovery();
    }
    _rebuild();
}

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
    emit changed();
    refreshDiscovery();
}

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

QVariantMap DiscoveryScreenState::hintBanner() const
{
    const QString &hint = _discovery->provisioningHint();
    if (hint.isEmpty()) {
        return {};
    }
    return {{QStringLiteral("text"), hint},
            {QStringLiteral("highlighted"), _discovery->justProvisionedKey().has_value()}};
}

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
    inputs.canConnect = bool(_services.connectToArm);
    inputs.canStartFirmware = bool(_services.startFirmwareUpgrade);
    return inputs;
}

void DiscoveryScreenState::_rebuild()
{
    if (_disposed) {
        return;
    }
    const DiscoveryListInputs inputs = _inputs();
    const DiscoveryListBuilder builder(inputs);
    const QList<MdnsService> ordered = builder.sortedForDisplay();
    _listEmpty = ordered.isEmpty();
    _unreachableBanner = builder.showUnreachableBanner();
    const auto match = builder.findLastConnectedMatch(ordered);
    _quickConnect = match ? builder.quickConnectCard(match->first, match->second) : QVariantMap();
    _controllers = builder.controllerCards(ordered);
    emit changed();
}

bool DiscoveryScreenState::connectedPanelVisible() const
{
    return _container.read(connectedArmsProvider).size() > 0;
}

QVariantList DiscoveryScreenState::armChips() const
{
    const BySlot<ArmConnection> arms = _container.read(connectedArmsProvider);
    const BySlot<ArmSessionStatus> statuses = _container.read(armSessionStatusBySlotProvider);
    const ArmSlot active = _container.read(activeArmSlotProvider);
    QVariantList chips;
    for (ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
        const QString slotName = enumName(slot);
        const std::optional<ArmConnection> connection = arms.get(slot);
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

void DiscoveryScreenState::activateConnectedArm(const QString &slotName)
{
    const ArmSlot slot = armSlotFromName(slotName);
    const std::optional<ArmConnection> connection = _container.read(connectedArmsProvider).get(slot);
    RobotCommunicator *link = _container.read(communicatorBySlotProvider).value(slot, nullptr);
    if (connection && link) {
        _container.set(activeArmSlotProvider, slot);
        _container.set(selectedRobotProvider, std::optional<OrderedTextMap>(connection->toSelectedRobotMap()));
        _container.set(communicatorProvider, link);
        _container.set(connectionStatusProvider, _container.read(activeArmConnectionStatusProvider));
    }
    emit connected();
}

void DiscoveryScreenState::toggleFavorite(const QString &serial)
{
    startGuarded(toggleFavoriteSerial(serial));
}

QCoro::Task<void> DiscoveryScreenState::toggleFavoriteSerial(QString serial)
{
    QPointer<DiscoveryScreenState> self(this);
    // A toggle before the file was read waits for it, so that the file cannot undo the toggle.
    QCoro::Task<void> loading = _quickAccess.loaded();
    co_await std::move(loading);
    if (!self || _disposed) {
        co_return;
    }
    const bool favorite = !_quickAccess.state().favoriteSerials.contains(serial);
    QCoro::Task<void> setting = setFavoriteSerial(serial, favorite);
    co_await std::move(setting);
}

QCoro::Task<void> DiscoveryScreenState::setFavoriteSerial(QString serial, bool favorite)
{
    QPointer<DiscoveryScreenState> self(this);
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

std::optional<MdnsService> DiscoveryScreenState::_serviceById(const QString &controllerId) const
{
    for (const MdnsService &service : _discovery->services()) {
        if (controllerIdOf(service) == controllerId) {
            return service;
        }
    }
    return std::nullopt;
}

QString DiscoveryScreenState::_resolveDisplayName(const std::optional<QString> &remoteName, const QString &serial) const
{
    return resolveRobotDisplayName(_container.read(acknowledgedRobotNamesProvider),
                                   _container.read(robotAliasesProvider), remoteName, serial);
}

void DiscoveryScreenState::connectArm(const QString &controllerId, const QString &serial)
{
    const std::optional<MdnsService> service = _serviceById(controllerId);
    if (!service) {
        return;
    }
    const std::optional<QString> remote = getRemoteRobotDisplayName(*service, serial);
    DiscoveryConnectRequest request{getIpsFromService(*service),
                                    serial,
                                    controllerId,
                                    _resolveDisplayName(remote, serial),
                                    getServiceDisplayName(*service, getPrimaryIpFromService(*service)),
                                    remote};
    startGuarded(connectToArmFromIps(std::move(request)));
}

QCoro::Task<void> DiscoveryScreenState::connectToArmFromIps(DiscoveryConnectRequest request)
{
    if (_disposed || !_services.connectToArm) {
        co_return;
    }
    auto *cancellation = new ConnectAttemptCancellation(this);
    _cancellations.append(cancellation);
    QPointer<DiscoveryScreenState> self(this);
    QPointer<ConnectAttemptCancellation> guard(cancellation);
    bool published = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> connecting = _services.connectToArm(std::move(request), guard);
        published = co_await std::move(connecting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    _cancellations.removeAll(guard);
    const bool cancelled = !guard || guard->cancelled();
    if (guard) {
        guard->deleteLater();
    }
    if (_disposed || cancelled) {
        co_return;
    }
    if (failure) {
        showDiagnosticNotice(_messenger, kConnectionNoticeFamily, errorText(failure), std::chrono::milliseconds(4000),
                             QStringLiteral("error"));
        co_return;
    }
    if (published) {
        emit connected();
    }
}

void DiscoveryScreenState::openDeviceConfig(const QString &controllerId, const QString &serial)
{
    const std::optional<MdnsService> service = _serviceById(controllerId);
    const std::optional<QString> remote = service ? getRemoteRobotDisplayName(*service, serial) : std::nullopt;
    showDeviceConfigDialog(_resolveDisplayName(remote, serial),
                           service ? getPrimaryIpFromService(*service) : std::nullopt, serial);
}

DeviceConfigDialogState *DiscoveryScreenState::showDeviceConfigDialog(const QString &displayName,
                                                                      const std::optional<QString> &address,
                                                                      const QString &serial)
{
    auto *dialog = new DeviceConfigDialogState(_container, displayName, address, serial, _services, &_messenger, this);
    QPointer<DiscoveryScreenState> self(this);
    dialog->setReconnect([self](DiscoveryConnectRequest request) {
        if (self) {
            startGuarded(self->connectToArmFromIps(std::move(request)));
        }
    });
    emit deviceConfigDialogRequested(dialog);
    return dialog;
}

ManualRobotDiscoveryService DiscoveryScreenState::manualDiscovery() const
{
    return ManualRobotDiscoveryService(_services.probeLinkOpener);
}

void DiscoveryScreenState::openManualIpDialog()
{
    QPointer<DiscoveryScreenState> self(this);
    ManualIpDialogState::Describers describers;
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
                connect(settings, &DeviceConfigDialogState::closed, dialog, &ManualIpDialogState::refresh);
            });
    connect(dialog, &ManualIpDialogState::connectRequested, this, [this, dialog] {
        const ManualRobotEndpoint endpoint = *dialog->endpoint();
        DiscoveryConnectRequest request{{endpoint.ip},         endpoint.serial, endpoint.controllerId,
                                        dialog->displayName(), endpoint.ip,     endpoint.displayName};
        startGuarded(connectToArmFromIps(std::move(request)));
    });
    emit manualIpDialogRequested(dialog);
}

void DiscoveryScreenState::startFirmwareUpgrade(const QString &controllerId)
{
    if (_services.startFirmwareUpgrade && !_disposed) {
        _services.startFirmwareUpgrade(controllerId);
    }
}

} // namespace kestrix
