#pragma once

#include "kestrix_gui_core/platform/mdns_browser.h"
#include "kestrix_gui_core/platform/mdns_service.h"
#include "kestrix_gui_core/platform/mdns_service_event.h"
#include "kestrix_gui_core/services/mdns_endpoint_health_tracker.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class ProviderContainer;

// The connection page's multicast DNS discovery: browses "_armcontrol._tcp" through the platform's
// mDNS plug-in, keeps the list of controllers (one entry per controller id, in first-seen order), the
// searching flag of the search window, the liveness of each listed controller and the hint shown after
// a Wi-Fi provisioning. Every start and stop advances a generation; results of an older generation or
// of a browser that is no longer current are dropped. Owned by the connection page, which forwards
// `changed` as its rebuild. UI thread only.
class MdnsDiscoveryState : public QObject {
    Q_OBJECT

public:
    static inline const QString kServiceType = QStringLiteral("_armcontrol._tcp");
    static inline const QString kNewControllerFoundHint =
        QStringLiteral("已找到新加入网络的机械臂，请在列表中选择后连接");

    struct Timings {
        std::chrono::milliseconds searchWindow{12000};
        std::chrono::milliseconds provisioningSearchWindow{45000};
        std::chrono::milliseconds livenessPeriod{5000};
    };

    using LivenessProbe = std::function<QCoro::Task<bool>(QStringList addresses, int port)>;
    using EventRecorder = std::function<void(const QString &kind, const QVariantMap &data)>;

    struct Dependencies {
        // Where the names that controllers advertise are handed to the aliases notifier; none skips that.
        ProviderContainer *container = nullptr;
        // TCP probe of a controller's gateway port; MdnsEndpointLivenessService by default.
        LivenessProbe probe;
        // Diagnostics events; GuiDiagnostics by default.
        EventRecorder record;
        // Stops the provisioning view's Bluetooth scan before a browse starts.
        std::function<void()> stopBluetoothScan;
    };

    explicit MdnsDiscoveryState(QObject *parent = nullptr);
    MdnsDiscoveryState(Dependencies dependencies, Timings timings, QObject *parent = nullptr);
    ~MdnsDiscoveryState() override;

    // Starts a new browse, replacing the current one; completes once it runs or has failed (failures
    // are recorded as "discovery_error" and clear the searching flag).
    QCoro::Task<void> startMdnsDiscovery();
    void stopMdnsDiscovery();
    // The page goes away: nothing is browsed, probed or changed any more.
    void dispose();

    const QList<MdnsService> &services() const { return _services; }
    bool searching() const { return _searching; }
    int generation() const { return _generation; }
    bool disposed() const { return _disposed; }
    const MdnsEndpointHealthTracker &healthTracker() const { return _health; }
    const QSet<QString> &probesInFlight() const { return _probesInFlight; }
    MdnsBrowser *currentBrowser() const { return _browser.get(); }

    // Set by the provisioning flow after a Wi-Fi provisioning: the next controller that was never listed
    // before becomes the newly joined one and the hint then says it was found.
    void showProvisioningHint(const QString &hint);
    void clearProvisioningHint();
    const QString &provisioningHint() const { return _provisioningHint; }
    const std::optional<QString> &justProvisionedKey() const { return _justProvisionedKey; }

    // Probes one controller's gateway port for this generation, at most once at a time per controller.
    QCoro::Task<void> probeMdnsService(MdnsService service, int generation);
    // Probes every listed controller (the 5 s schedule).
    void probeAllMdnsServices(int generation);

signals:
    void changed();

private:
    struct DeleteLater {
        void operator()(QObject *object) const { object->deleteLater(); }
    };
    using BrowserHandle = std::unique_ptr<MdnsBrowser, DeleteLater>;

    bool _isCurrent(int generation) const { return !_disposed && generation == _generation; }
    void _disposeMdnsResources();
    void _handleEvent(MdnsBrowser *browser, int generation, const MdnsServiceEvent &event);
    void _onEventStreamFailed(MdnsBrowser *browser, int generation, const QString &error);
    QCoro::Task<void> _resolve(QPointer<MdnsBrowser> browser, int generation, MdnsService service);
    void _upsertResolvedService(const MdnsService &service);
    void _removeLostService(const MdnsService &service);
    void _observeRemoteNames(const MdnsService &service);
    void _record(const QString &kind, const QVariantMap &data) const;
    void _startTimers(int generation, MdnsBrowser *browser);

    Dependencies _dependencies;
    Timings _timings;
    int _generation = 0;
    bool _disposed = false;
    bool _searching = false;
    BrowserHandle _browser;
    QList<QMetaObject::Connection> _subscription;
    QList<MdnsService> _services;
    QSet<QString> _everListedIds;
    MdnsEndpointHealthTracker _health;
    QSet<QString> _probesInFlight;
    QTimer _searchWindowTimer;
    QTimer _livenessTimer;
    int _timerGeneration = 0;
    QPointer<MdnsBrowser> _timerBrowser;
    QString _provisioningHint;
    std::optional<QString> _justProvisionedKey;
    QSet<QString> _idsListedBeforeProvisioning;
};

} // namespace kestrix
