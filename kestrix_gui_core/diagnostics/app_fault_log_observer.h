#pragma once

#include "kestrix_gui_core/diagnostics/app_log_observer.h"
#include "kestrix_gui_core/utils/bounded_ordered_map.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaObject>
#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <variant>

namespace kestrix {

// Logs under "device_fault" each native diagnostic event of a controller once, and every change
// of the fault flags an arm reports in its state frames (a fault appearing or changing, and its
// clearing), from the transport diagnostics stream (the states decoded, without their frames' text).
// Created and owned by AppLogService::startCommandLogging; disposed with the log.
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
    // A received state frame's decoded state and the redacted endpoint of its link.
    void handleState(const QString &endpoint, const QJsonObject &state);

private:
    // What a state frame tells of an arm's faults; a frame is logged when it differs from the arm's last one.
    struct StateFaultSignature {
        std::optional<qint64> fault;
        std::optional<qint64> driverFault;
        std::optional<qint64> driverActive;
        QJsonValue reason;
        QJsonValue stop;
        QJsonValue fresh;
        QList<QJsonValue> invalidJoints;
        QJsonValue endEffectorType;
        QJsonValue endEffectorCanId;
        QJsonValue firstFaultRuntimeId;
        QJsonValue firstFaultCapturedNs;
        QJsonArray nativeErrors;

        bool operator==(const StateFaultSignature &) const = default;
    };

    void _unsubscribe();
    // A native diagnostic's delivery mark ("timestamp:sequence") or a state's fault signature.
    using Observation = std::variant<QString, StateFaultSignature>;

    void _handleNativeDiagnostic(const QJsonObject &payload, const QJsonValue &endpoint);
    void _handleState(const QJsonObject &state, const QJsonValue &endpoint);
    // The key of an arm's state observations; the texts of the last frame's arm are reused.
    const QString &_stateKey(const std::array<QJsonValue, 4> &identity);
    // Stores the observation; returns the previous one, if any.
    std::optional<Observation> _storeObservation(const QString &key, Observation observation);

    AppLogObserverCallback _callback;
    BoundedOrderedMap<Observation> _observations{kObservationLimit};
    std::array<QJsonValue, 4> _lastStateIdentity;
    QString _lastStateKey;
    QSet<QString> _active;
    std::array<QMetaObject::Connection, 2> _subscriptions;
};

} // namespace kestrix
