#pragma once

#include "kestrix_gui_core/models/ble_wifi_diagnostic.h"
#include "kestrix_gui_core/models/ble_wifi_network.h"
#include "kestrix_gui_core/platform/ble_central.h"
#include "kestrix_gui_core/utils/completer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class MdnsDiscoveryState;
class SnackBarMessenger;

// The characteristics of a device's own Wi-Fi scan; only a device that offers both has one.
struct BleWifiScanContext {
    QString deviceId;
    QString serviceUuid;
    QString scanCommandUuid;
    QString scanResultUuid;
};

// What the Wi-Fi dialog answers: the network and the password exactly as typed.
struct WifiCredentials {
    QString ssid;
    QString password;
};

// A device that advertises the provisioning name.
struct ProvisionableDevice {
    QString deviceId;
    QString name;
};

// The text of a device-reported provisioning failure: the diagnostic's trimmed message when it has one.
QString formatBleProvisioningFailure(const std::optional<BleWifiDiagnostic> &diagnostic);

// The connection page's Bluetooth LE provisioning: the scan for new controllers that wait for a network, the
// provisioning run that gives one the site's Wi-Fi (the network from the controller's own scan, the password as
// typed) and the hint that follows. The password goes only to the device: it is never logged, recorded or kept
// beyond the dialog's field. Owned by DiscoveryScreenState, which disposes it with the page; the Bluetooth
// central is the platform's ("kestrix/ble"). UI thread only.
class BleProvisioningState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the connection page")
    Q_PROPERTY(QString viewState READ viewState NOTIFY changed)
    Q_PROPERTY(QVariantList devices READ deviceEntries NOTIFY changed)
    Q_PROPERTY(bool deviceScanning READ deviceScanning NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    Q_PROPERTY(bool wifiScanning READ wifiScanning NOTIFY wifiChanged)
    Q_PROPERTY(bool wifiRefreshAvailable READ wifiRefreshAvailable NOTIFY wifiChanged)
    Q_PROPERTY(bool manualWifiInput READ shouldUseManualWifiInput NOTIFY wifiChanged)
    Q_PROPERTY(QVariantList networkEntries READ networkEntries NOTIFY wifiChanged)
    Q_PROPERTY(QString selectedSsid READ selectedSsidText NOTIFY wifiChanged)

public:
    static inline const QString kProvisioningServiceUuid = QStringLiteral("cebf6740-ce81-426d-84a8-a7db7724b289");
    static inline const QString kSsidUuid = QStringLiteral("2834e29d-fdb8-43f5-b900-83a5cf9b7e49");
    static inline const QString kPasswordUuid = QStringLiteral("466c122f-23df-474c-a344-c0bdb73e1ab0");
    static inline const QString kStatusUuid = QStringLiteral("5cd0c984-c497-4eac-b56d-263b71e73bb9");
    static inline const QString kWifiScanCommandUuid = QStringLiteral("89ec35b2-62d4-4f7f-9f41-6b7d3f8e4b10");
    static inline const QString kWifiScanResultUuid = QStringLiteral("60c4c3cf-7d42-4a9e-8c0f-2f6b5d8fd5e4");
    static inline const QString kWifiDiagnosticUuid = QStringLiteral("fce27f4c-951c-4a02-9b2f-168a50db99a6");
    static inline const QString kMissingPluginMessage = QStringLiteral("蓝牙插件不可用");
    static inline const QString kDeviceNameFilter = QStringLiteral("arm_driver_wifi_setup");
    static inline const QString kProvisioningHint = QStringLiteral("已完成配网，正在等待 mDNS 发现机械臂...");
    static inline const QString kSuccessMessage = QStringLiteral("Wi-Fi 配网成功！设备已连接网络");
    static inline const QString kScanNoticeFamily = QStringLiteral("discovery.ble.scan-notice");
    static inline const QString kProvisionNoticeFamily = QStringLiteral("discovery.ble.provision-notice");
    static inline const QString kWifiScanNoticeFamily = QStringLiteral("discovery.wifi.scan-notice");

    // The waits of the flows. The peer is a device over the air: every step has its own bound.
    struct Timings {
        std::chrono::milliseconds deviceScan{12000};
        std::chrono::milliseconds finalStatus{30000};
        std::chrono::milliseconds wifiScan{30000};
        std::chrono::milliseconds connect{15000};
        std::chrono::milliseconds serviceDiscovery{15000};
        // Each write, read, subscription change and disconnect.
        std::chrono::milliseconds operation{10000};
        std::chrono::milliseconds searchHint{45000};
    };

    struct Dependencies {
        // The page's multicast DNS search: stopped before a device scan, given the hint after a success.
        MdnsDiscoveryState *discovery = nullptr;
        SnackBarMessenger *messenger = nullptr;
        // Switches the page to its searching view (which starts the search).
        std::function<void()> showSearchView;
    };

    BleProvisioningState(Dependencies dependencies, Timings timings, QObject *parent = nullptr);
    ~BleProvisioningState() override;

    // "scanning", "devices" or "empty": the three states of the provisioning view.
    QString viewState() const;
    const QList<ProvisionableDevice> &devices() const { return _devices; }
    QVariantList deviceEntries() const;
    bool deviceScanning() const { return _deviceScanning; }
    const QString &progressText() const { return _progressText; }
    bool wifiScanning() const { return _wifiScanning; }
    bool wifiRefreshAvailable() const { return _dialogContext.has_value(); }
    const QStringList &networkList() const { return _networkList; }
    QVariantList networkEntries() const;
    const std::optional<QString> &selectedSsid() const { return _selectedSsid; }
    QString selectedSsidText() const { return _selectedSsid.value_or(QString()); }
    bool shouldUseManualWifiInput() const { return _networkList.isEmpty() || _networkMap.isEmpty(); }
    bool wifiDialogOpen() const { return _wifiAnswer != nullptr; }
    bool disposed() const { return _disposed; }

    // The device scan of the provisioning view (12 s); replaces a running one.
    void startBleScan();
    void stopBleScan();
    QCoro::Task<void> runBleScan();
    // The provisioning run of one listed device; reports through the page's notices, never to the caller.
    QCoro::Task<void> provisionViaBle(ProvisionableDevice device);
    void showProvisioningSearchHint();

    QCoro::Task<std::optional<WifiCredentials>> showWifiInputDialog(std::optional<BleWifiScanContext> context);
    QCoro::Task<void> scanWifiNetworks(std::optional<BleWifiScanContext> context);
    QCoro::Task<void> scanWifiNetworksFromBleDevice(BleWifiScanContext context);

    // The view's actions.
    Q_INVOKABLE void provision(const QString &deviceId);
    Q_INVOKABLE void selectSsid(const QString &ssid);
    // "确认": false (and the dialog stays) when no network is chosen or typed.
    Q_INVOKABLE bool confirmWifiInput(const QString &ssidText, const QString &passwordText);
    Q_INVOKABLE void cancelWifiInput();
    Q_INVOKABLE void refreshWifiNetworks();

    // The page goes away: the scan stops, an open dialog answers none, running flows end silently.
    void dispose();

    static std::optional<BleCharacteristic> _findCharacteristic(const BleService &service, const QString &uuid,
                                                                BleCharacteristicProperties properties);

signals:
    void changed();
    void progressChanged();
    void wifiChanged();
    void wifiDialogOpenRequested();
    void wifiDialogCloseRequested();

private:
    BleCentral *_central() const;
    void _onScanResult(const BleScanResult &result);
    void _setDeviceScanning(bool scanning);
    void _setProgress(const QString &text);
    void _notify(const QString &family, const QString &message, std::chrono::milliseconds duration,
                 const QString &tone);
    void _closeWifiDialog(std::optional<WifiCredentials> answer);

    Dependencies _dependencies;
    Timings _timings;
    bool _disposed = false;
    QList<ProvisionableDevice> _devices;
    bool _deviceScanning = false;
    int _scanGeneration = 0;
    QMetaObject::Connection _scanSubscription;
    QString _progressText;
    bool _provisioning = false;
    QTimer _hintTimer;
    // The Wi-Fi dialog and the network list it offers.
    bool _wifiScanning = false;
    QStringList _networkList;
    QHash<QString, BleWifiNetwork> _networkMap;
    std::optional<QString> _selectedSsid;
    std::optional<BleWifiScanContext> _dialogContext;
    std::shared_ptr<Completer<std::optional<WifiCredentials>>> _wifiAnswer;
};

} // namespace kestrix
