#pragma once

#include "kestrix_gui_core/platform/mdns_service.h"
#include "kestrix_gui_core/services/firmware_maintenance_service.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class Clock;
class FirmwareOtaService;
class FirmwareResultDialogState;
class FirmwareUpgradeConfirmDialogState;
class FirmwareUpgradeProgressDialogState;
class OperationPreflightDialogState;
class ProviderContainer;
class SnackBarMessenger;

// The firmware update runs of the connection page: the checks before anything changes, the release check and
// confirmation, the maintenance handshake, preflight, download, check, upload and apply of the package, the
// bounded polling of the device's state and the dialogs that report it. Owned by the page state; a run may
// outlive the page: it holds the update client until it ends and touches the page only while it is still shown.
class FirmwareUpgradeFlow : public QObject {
    Q_OBJECT

public:
    struct Timings {
        std::chrono::milliseconds pollInterval{2000};
        // Failed state queries in a row that a rebooting device may cause before the run gives up.
        int maxFailedPolls = 20;
        // How long a device may report itself busy after "apply" before the run stops waiting for it: a real
        // install with its reboot takes minutes, never this long.
        std::chrono::milliseconds applyWaitLimit{std::chrono::minutes(20)};
    };

    using Maintenance = std::function<QCoro::Task<>(QString controllerId, QString host)>;
    using LegacyMaintenance = std::function<QCoro::Task<QString>(std::optional<QString> controllerId, QString host)>;

    // What the runs use of the page; the pointers are the page's own and live as long as it.
    struct Dependencies {
        ProviderContainer *container = nullptr;
        SnackBarMessenger *messenger = nullptr;
        OperationPreflightDialogState *preflight = nullptr;
        FirmwareUpgradeProgressDialogState *progressDialog = nullptr;
        FirmwareResultDialogState *resultDialog = nullptr;
        // Shows a confirmation whose state the page owns; the view releases it once closed.
        std::function<void(FirmwareUpgradeConfirmDialogState *)> presentConfirmation;
        std::function<void()> refreshDiscovery;
        std::shared_ptr<FirmwareOtaService> service;
        // Empty: the real handshakes at the controller's address.
        Maintenance maintenance;
        LegacyMaintenance legacyMaintenance;
        Timings timings;
        // Empty: the system clock.
        Clock *clock = nullptr;
    };

    static inline const QString kNoticeFamily = QStringLiteral("discovery.firmware-notice");

    FirmwareUpgradeFlow(Dependencies dependencies, QObject *parent = nullptr);
    ~FirmwareUpgradeFlow() override;

    // Starts the run of a listed controller; never fails towards the caller.
    void start(const MdnsService &record);
    // The run itself; completes when the run has ended, whatever its outcome.
    QCoro::Task<> _startFirmwareUpgrade(MdnsService record);

    // Keys of the controllers whose run is between its first checks and its end.
    const QSet<QString> &running() const { return _running; }
    // Whether the application holds any arm connection.
    static bool _hasActiveRobotConnection(ProviderContainer &container);
    // The port of the controller's update service: its trimmed "ota_http_port", else 8890.
    static int _getOtaHttpPort(const MdnsService &record);

    // The page goes away: runs go on without it, and the update client closes when the last run lets it go.
    void dispose();
    bool disposed() const { return _disposed; }

signals:
    void runningChanged();

private:
    struct Run;

    bool _blockedByNotices(const MdnsService &record);
    void _setRunning(const QString &key, bool running);

    Dependencies _dependencies;
    QSet<QString> _running;
    int _nextRunId = 1;
    bool _disposed = false;
};

} // namespace kestrix
