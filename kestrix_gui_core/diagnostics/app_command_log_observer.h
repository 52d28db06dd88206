#pragma once

#include "kestrix_gui_core/models/app_log_entry.h"
#include "kestrix_gui_core/diagnostics/app_log_observer.h"
#include "kestrix_gui_core/utils/bounded_ordered_map.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QMetaObject>
#include <QString>

#include <optional>

namespace kestrix {

// Logs under "arm_command" whether the controller admitted each motion or tool request that was
// sent, and how the operations it started ended, learning everything from the transport
// diagnostics stream so that no command path logs for itself. Created and owned by
// AppLogService::startCommandLogging; disposed with the log.
class AppCommandLogObserver final : public AppLogObserver {
public:
    static constexpr qsizetype kPendingRequestLimit = 512;
    static constexpr qsizetype kTrackedOperationLimit = 512;

    // Subscribes to the transport diagnostics stream at once.
    explicit AppCommandLogObserver(AppLogObserverCallback callback);
    ~AppCommandLogObserver() override;

    QCoro::Task<void> dispose() override;

    // One transport event ({"direction", "endpoint", "payload", …}).
    void handleTransportEvent(const QJsonObject &event);

private:
    // What is remembered of a sent request: its session identity and the details to log.
    struct Remembered {
        QJsonValue runtimeId;
        QJsonValue sessionId;
        QString method;
        AppLogDetailsInput details;
    };

    void _rememberSentRequest(const QJsonObject &payload);
    void _handleAdmission(const QJsonObject &payload);
    void _handleOperationEvent(const QJsonObject &payload);
    static bool _sameSession(const QJsonObject &payload, const Remembered &remembered);

    AppLogObserverCallback _callback;
    BoundedOrderedMap<Remembered> _pendingRequests{kPendingRequestLimit};
    BoundedOrderedMap<Remembered> _trackedOperations{kTrackedOperationLimit};
    QMetaObject::Connection _subscription;
};

// The key of an operation id: the compact JSON text of [runtime_id, sequence] when the value is an
// object whose two members are texts; none otherwise.
std::optional<QString> operationKeyOf(const QJsonValue &operationId);

} // namespace kestrix
