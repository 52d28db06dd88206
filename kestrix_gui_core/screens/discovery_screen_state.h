#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/address_selection_dialog_state.h"
#include "kestrix_gui_core/screens/arm_binding_failure_dialog_state.h"
#include "kestrix_gui_core/screens/ble_provisioning_state.h"
#include "kestrix_gui_core/screens/connecting_dialog_state.h"
#include "kestrix_gui_core/screens/connection_page_notices.h"
#include "kestrix_gui_core/screens/device_config_dialog_state.h"
#include "kestrix_gui_core/screens/discovery_list_builder.h"
#include "kestrix_gui_core/screens/discovery_page_services.h"
#include "kestrix_gui_core/screens/firmware_result_dialog_state.h"
#include "kestrix_gui_core/screens/firmware_upgrade_confirm_dialog_state.h"
#include "kestrix_gui_core/screens/firmware_upgrade_flow.h"
#include "kestrix_gui_core/screens/firmware_upgrade_progress_dialog_state.h"
#include "kestrix_gui_core/screens/manual_ip_dialog_state.h"
#include "kestrix_gui_core/screens/mdns_discovery_state.h"
#include "kestrix_gui_core/screens/robot_alias_dialog_state.h"
#include "kestrix_gui_core/screens/robot_rename_flow.h"
#include "kestrix_gui_core/screens/single_arm_setup_dialog_state.h"
#include "kestrix_gui_core/services/manual_robot_discovery_service.h"
#include "kestrix_gui_core/services/robot_quick_access_store.h"
#include "kestrix_gui_core/widgets/connection_page_state.h"
#include "kestrix_gui_core/widgets/operation_preflight_dialog_state.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace kestrix {

// State of DiscoveryScreen, the connection page: the two task views and their section headers, the
// controller list of the search view with its banners, quick-connect card, empty states and favourites,
// the panel of connected arms, the Bluetooth LE provisioning view (BleProvisioningState), and the dialogs the
// page opens (manual address, device settings, naming, connecting, setup choice, binding failure, firmware update).
// Every connect button goes through connectToArmFromIps: the address probe, then the page's connect flow (built
// through discoveryPageServicesProvider). It owns only what ends with the page: its discovery, quick-access store,
// notices, connecting dialog, connect, rename and firmware flows; disposing it cancels running connect attempts
// and open questions, while a firmware run goes on without the page. Created by the page view (or a test) under
// the current provider scope.
class DiscoveryScreenState : public ConnectionPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentView READ currentView NOTIFY changed)
    Q_PROPERTY(bool searching READ searching NOTIFY changed)
    Q_PROPERTY(QVariantMap section READ section NOTIFY changed)
    Q_PROPERTY(bool listEmpty READ listEmpty NOTIFY changed)
    Q_PROPERTY(QVariantMap emptyState READ emptyState NOTIFY changed)
    Q_PROPERTY(bool unreachableBanner READ unreachableBanner NOTIFY changed)
    Q_PROPERTY(QVariantMap hintBanner READ hintBanner NOTIFY changed)
    Q_PROPERTY(QVariantMap quickConnect READ quickConnect NOTIFY changed)
    Q_PROPERTY(QVariantList controllers READ controllers NOTIFY changed)
    Q_PROPERTY(bool connectedPanelVisible READ connectedPanelVisible NOTIFY changed)
    Q_PROPERTY(QVariantList armChips READ armChips NOTIFY changed)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger CONSTANT)
    Q_PROPERTY(kestrix::ConnectingDialogState *connectingDialog READ connectingDialog CONSTANT)
    Q_PROPERTY(kestrix::OperationPreflightDialogState *preflight READ preflight CONSTANT)
    Q_PROPERTY(kestrix::FirmwareUpgradeProgressDialogState *firmwareProgress READ firmwareProgress CONSTANT)
    Q_PROPERTY(kestrix::FirmwareResultDialogState *firmwareResult READ firmwareResult CONSTANT)
    Q_PROPERTY(kestrix::BleProvisioningState *ble READ ble CONSTANT)

public:
    enum class View { searching, provisioning };

    static inline const QString kUnreachableBannerText = QStringLiteral("控制端口暂未确认，可尝试连接或重新搜索");
    static inline const QString kFavoriteNoticeFamily = QStringLiteral("discovery.favorite-notice");
    static inline const QString kConnectionNoticeFamily = QStringLiteral("discovery.connection-notice");
    static inline const QString kProbeNoticeFamily = QStringLiteral("discovery.connection-failure-notice");
    static inline const QString kFirmwareNoticeFamily = QStringLiteral("discovery.firmware-notice");
    static inline const QString kAddressesChangedMessage = QStringLiteral("设备地址已更新，正在尝试最新连接...");

    // Under the current provider scope (the page view).
    explicit DiscoveryScreenState(QObject *parent = nullptr);
    explicit DiscoveryScreenState(ProviderContainer &container, QObject *parent = nullptr);
    ~DiscoveryScreenState() override;

    View view() const { return _view; }
    QString currentView() const;
    bool searching() const { return _discovery->searching(); }
    QVariantMap section() const;
    bool listEmpty() const { return _listEmpty; }
    QVariantMap emptyState() const;
    bool unreachableBanner() const { return _unreachableBanner; }
    QVariantMap hintBanner() const;
    const QVariantMap &quickConnect() const { return _quickConnect; }
    const QVariantList &controllers() const { return _controllers; }
    bool connectedPanelVisible() const;
    QVariantList armChips() const;
    SnackBarMessenger *messenger() { return &_messenger; }
    ConnectingDialogState *connectingDialog() { return &_connectingDialog; }
    OperationPreflightDialogState *preflight() { return &_preflight; }
    FirmwareUpgradeProgressDialogState *firmwareProgress() { return &_firmwareProgress; }
    FirmwareResultDialogState *firmwareResult() { return &_firmwareResult; }
    // None when this build has no firmware update client.
    FirmwareUpgradeFlow *firmwareFlow() { return _firmwareFlow; }
    MdnsDiscoveryState &discovery() { return *_discovery; }
    BleProvisioningState *ble() { return _ble.get(); }
    RobotQuickAccessStore &quickAccess() { return _quickAccess; }
    bool disposed() const { return _disposed; }
    // Connect attempts still running (probing an address or in the connect flow).
    int runningConnectAttempts() const { return _attemptsRunning; }
    bool canConnect() const { return _connectFlow != nullptr; }

    Q_INVOKABLE void refreshDiscovery() override;
    Q_INVOKABLE void activateView(const QString &viewName);
    void activateView(View view);
    Q_INVOKABLE void toggleFavorite(const QString &serial);
    // The connect action of a card, a row or the quick-connect card.
    Q_INVOKABLE void connectArm(const QString &controllerId, const QString &serial);
    // A chip of the connected-arms panel: make that arm active and go to the control pages.
    Q_INVOKABLE void activateConnectedArm(const QString &slotName);
    Q_INVOKABLE void openDeviceConfig(const QString &controllerId, const QString &serial);
    Q_INVOKABLE void openManualIpDialog();
    // The naming button of a card or row.
    Q_INVOKABLE void renameArm(const QString &controllerId, const QString &serial);
    // The firmware button of a controller: the update run, or the notice that this build cannot update.
    Q_INVOKABLE void startFirmwareUpgrade(const QString &controllerId);
    Q_INVOKABLE bool firmwareAvailable() const { return _firmwareFlow != nullptr; }

    QCoro::Task<void> toggleFavoriteSerial(QString serial);
    QCoro::Task<void> setFavoriteSerial(QString serial, bool favorite);
    // Finds the address of the controller that answers for the arm, then runs the connect flow on it; reports
    // through the connecting dialog, notices and providers, never to the caller.
    QCoro::Task<void> connectToArmFromIps(DiscoveryConnectRequest request);
    // The controller's addresses as the page lists them now, in preference order; `fallback` when the
    // controller is no longer listed.
    QStringList latestAddresses(const QString &controllerId, const QStringList &fallback) const;
    // Opens the settings dialog of one serial (the dialog view shows it on deviceConfigDialogRequested).
    DeviceConfigDialogState *showDeviceConfigDialog(const QString &displayName, const std::optional<QString> &address,
                                                    const QString &serial);
    ManualRobotDiscoveryService manualDiscovery() const;
    // The page goes away: attempts, timers and the browse end here.
    void dispose();

signals:
    void changed();
    // A connection was published, or a connected arm was chosen: the shell goes to the control pages.
    void connected();
    void deviceConfigDialogRequested(kestrix::DeviceConfigDialogState *dialog);
    void manualIpDialogRequested(kestrix::ManualIpDialogState *dialog);
    void addressSelectionDialogRequested(kestrix::AddressSelectionDialogState *dialog);
    void robotAliasDialogRequested(kestrix::RobotAliasDialogState *dialog);
    void singleArmSetupDialogRequested(kestrix::SingleArmSetupDialogState *dialog);
    void bindingFailureDialogRequested(kestrix::ArmBindingFailureDialogState *dialog);
    // The view shows the confirmation and calls its release() once it has closed.
    void firmwareConfirmDialogRequested(kestrix::FirmwareUpgradeConfirmDialogState *dialog);
    // A connect button started an attempt (before its address probe).
    void connectAttemptStarted(const kestrix::DiscoveryConnectRequest &request);

private:
    void _subscribe();
    void _buildFlows();
    void _buildFirmwareFlow();
    ArmConnectFlow::Dependencies _connectFlowDependencies();
    QCoro::Task<std::optional<ManualRobotEndpoint>> _probeForConnect(DiscoveryConnectRequest request);
    void _closeOpenQuestions();
    void _rebuild();
    DiscoveryListInputs _inputs() const;
    std::optional<MdnsService> _serviceById(const QString &controllerId) const;
    QString _resolveDisplayName(const std::optional<QString> &remoteName, const QString &serial) const;

    ProviderContainer &_container;
    DiscoveryPageServices _services;
    View _view = View::searching;
    bool _disposed = false;
    std::unique_ptr<MdnsDiscoveryState> _discovery;
    RobotQuickAccessStore _quickAccess;
    SnackBarMessenger _messenger;
    ConnectionPageNotices _connectNotices{_messenger};
    ConnectingDialogState _connectingDialog;
    ArmConnectFlow *_connectFlow = nullptr;
    RobotRenameFlow *_renameFlow = nullptr;
    OperationPreflightDialogState _preflight;
    FirmwareUpgradeProgressDialogState _firmwareProgress;
    FirmwareResultDialogState _firmwareResult;
    FirmwareUpgradeFlow *_firmwareFlow = nullptr;
    std::vector<ProviderSubscription> _subscriptions;
    // Questions the page asked and nobody answered yet; they answer none when the page goes away.
    QList<QPointer<SingleArmSetupDialogState>> _setupQuestions;
    QList<QPointer<ArmBindingFailureDialogState>> _failureDialogs;
    int _attemptsRunning = 0;
    bool _listEmpty = true;
    bool _unreachableBanner = false;
    QVariantMap _quickConnect;
    QVariantList _controllers;
    // Last, so that it goes first: its flows refer to the discovery and the notices.
    std::unique_ptr<BleProvisioningState> _ble;
};

} // namespace kestrix
