#pragma once

#include "kestrix_gui_core/models/product_arm.h"
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrix {

class FirmwareMaintenanceRuntime;
class RobotCommunicator;

// Makes the arm runtime on a controller drive the end effector that the operator configured for the arm
// on this computer. Asks the gateway what the runtime drives now and, only when that differs, takes a
// running runtime down inside a maintenance window, sends the wanted configuration and checks that the
// controller confirms exactly it. Used by the connect flow (before the arm is selected) and by the device
// settings dialog (for a connected arm); each caller opens the gateway link, hands it over and disposes of
// it afterwards. Keeps nothing between calls; two calls must not share a link at the same time.
//
// Failures of the exchange itself are EndEffectorConfigurationExceptions whose text is the snake_case
// reason; a reply that never comes fails with a RobotLinkTimeoutException, a frame that is not JSON with a
// FormatException, and the link's, the stop step's and the maintenance runtime's errors pass on unchanged.
class EndEffectorConfigurationService {
public:
    // Stops and disables the running arm before its runtime is shut down; awaited at most once.
    using StopRuntime = std::function<QCoro::Task<>()>;
    // Opens a maintenance runtime on an arm's bridge port (connectMaintenanceRuntime at the arm's host).
    using RuntimeConnector = std::function<QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>>(ProductArm arm)>;

    static constexpr std::chrono::milliseconds kReplyTimeout{15000};

    explicit EndEffectorConfigurationService(RobotCommunicator *gateway,
                                             std::chrono::milliseconds replyTimeout = kReplyTimeout);

    // Completes once the arm's runtime drives `wanted` (nothing is sent beyond the two queries when it
    // already does).
    QCoro::Task<> apply(QString armId, QString controllerId, QString sn, QJsonObject wanted, StopRuntime stopRuntime);

    // `apply` for an arm that is not connected here: a running runtime is taken over through a
    // maintenance runtime of its own, which is closed at the end whatever the outcome.
    QCoro::Task<> applyBeforeConnect(ProductArm arm, QJsonObject wanted, RuntimeConnector connectMaintenanceRuntime,
                                     QString controllerId);

    // Whether a reported end effector equals the wanted one on the keys that count for its type.
    static bool matchesConfiguration(const QJsonValue &reported, const QJsonObject &wanted);

private:
    using HeldRuntime = std::shared_ptr<std::shared_ptr<FirmwareMaintenanceRuntime>>;

    // One request and its reply of `expectedType`; a non-null "request_id" of the message must be echoed.
    QCoro::Task<QJsonObject> _request(OrderedJsonObject message, QString expectedType);
    QCoro::Task<> _maintenanceWindow(QString armId, QString controllerId, QString sn, StopRuntime stopRuntime);
    QCoro::Task<> _shutDownRuntime(QString armId, QString controllerId, QString sn, QJsonObject resourceStates);
    QCoro::Task<> _configure(QString armId, QString controllerId, QString sn, QJsonObject wanted);
    QCoro::Task<> _takeOverRuntime(ProductArm arm, QString controllerId, RuntimeConnector connect, HeldRuntime held);

    QPointer<RobotCommunicator> _gateway;
    std::chrono::milliseconds _replyTimeout;
};

} // namespace kestrix
