#pragma once

#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrix {

class RobotCommunicator;

// The shorter maintenance sequence for a controller that still runs the legacy updater: confirm its identity and
// product, then have it stop every arm's control service. Owns the gateway link and disposes of it when `prepare`
// ends, however it ends. Failures are FirmwareOtaExceptions with the operator's text, RobotLinkTimeoutExceptions
// for a reply that never came, and the link's errors.
class LegacyFirmwareMaintenanceService {
public:
    static constexpr std::chrono::milliseconds kReplyTimeout{20000};

    explicit LegacyFirmwareMaintenanceService(std::unique_ptr<RobotCommunicator> gateway,
                                              std::chrono::milliseconds replyTimeout = kReplyTimeout);
    ~LegacyFirmwareMaintenanceService();

    // The controller id the controller confirmed in its "arms_list" reply.
    QCoro::Task<QString> prepare(std::optional<QString> controllerId);

private:
    QCoro::Task<QString> _sequence(std::optional<QString> controllerId);
    QCoro::Task<QJsonObject> _request(OrderedJsonObject message, QString expectedType);

    std::unique_ptr<RobotCommunicator> _gateway;
    std::chrono::milliseconds _replyTimeout;
};

// Opens the controller's gateway link (port 8888, the controller id, or the empty text, as its serial) and runs
// the legacy sequence; returns the confirmed controller id.
QCoro::Task<QString> prepareLegacyFirmwareMaintenance(std::optional<QString> controllerId, QString host);

} // namespace kestrix
