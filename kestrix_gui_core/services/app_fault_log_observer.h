#pragma once

#include "kestrix_gui_core/services/app_log_observer.h"
#include "kestrix_gui_core/utils/bounded_ordered_map.h"

#include <QJsonObject>
#include <QMetaObject>
#include <QSet>
#include <QString>

namespace kestrix {

// Logs under "device_fault" each native diagnostic event of a controller once, and every change
// of the fault flags an arm reports in its state frames (a fault appearing or changing, and its
// clearing), from the transport diagnostics stream. Created and owned by
// AppLogService::startCommandLogging; disposed with the log.
class AppFaultLogObserver final : public AppLogObserver {
public:
    static constexpr qsizetype kObservationLimit = 128;

    // Subscribes to the transport diagnostics stream at once.
    explicit AppFaultLogObserver(AppLogObserverCallback callback);
    ~AppFaultLogObserver() override;

    QCoro::Task<void> dispose() override;

    // One transport event ({"direction", "endpoint", "payload", …}) and, for a state frame, its decoded
    // state as the transport diagnostics hand it on (empty: read from the payload).
    void handleTransportEvent(const QJsonObject &event, const QJsonObject &state = {});

private:
    void _handleNativeDiagnostic(const QJsonObject &payload, const QJsonValue &endpoint);
    void _handleState(const QJsonObject &state, const QJsonValue &endpoint);
    // Stores the signature; returns the previous one, if any.
    std::optional<QString> _storeSignature(const QString &key, const QString &signature);

    AppLogObserverCallback _callback;
    BoundedOrderedMap<QString> _signatures{kObservationLimit};
    QSet<QString> _active;
    QMetaObject::Connection _subscription;
};

} // namespace kestrix
