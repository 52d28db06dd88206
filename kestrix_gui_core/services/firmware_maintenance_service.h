#pragma once

#include "kestrix_gui_core/models/product_arm.h"
#include "kestrix_gui_core/models/product_profile.h"
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class Clock;
class FirmwareMaintenanceRuntime;
class RobotCommunicator;

// The bounds of one maintenance handshake: each wait, and the whole handshake from its start.
struct FirmwareMaintenanceTimings {
    std::chrono::milliseconds stepLimit{40000};
    std::chrono::milliseconds deadline{90000};
};

// One maintenance handshake on one controller before a firmware update, over its gateway link: checks the
// controller's identity and inventory, opens a maintenance runtime on every running arm, stops and disables each
// arm through it, has the controller shut each arm's control service down and checks every answer. Every wait is
// bounded by the step limit and by what is left of the overall deadline. Owns the gateway link and every runtime
// it opens; both are gone when `prepare` ends, however it ends. May run once.
//
// Failures: FirmwareMaintenanceException with its reason code, RobotLinkTimeoutException for an expired wait, and
// the errors of the link, of a runtime and of the arm's coordinator unchanged.
class FirmwareMaintenanceService {
public:
    using RuntimeConnector = std::function<QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>>(ProductArm arm)>;

    using Timings = FirmwareMaintenanceTimings;

    FirmwareMaintenanceService(RuntimeConnector connector, std::unique_ptr<RobotCommunicator> gateway,
                               Timings timings = {});
    FirmwareMaintenanceService(RuntimeConnector connector, std::unique_ptr<RobotCommunicator> gateway, Timings timings,
                               Clock &clock);
    ~FirmwareMaintenanceService();
    FirmwareMaintenanceService(const FirmwareMaintenanceService &) = delete;
    FirmwareMaintenanceService &operator=(const FirmwareMaintenanceService &) = delete;

    QCoro::Task<> prepare(QString controllerId);

    // The limit of the next wait: the step limit, or what is left of the deadline when that is less. Raises
    // "maintenance_deadline_expired" when nothing is left.
    std::chrono::milliseconds waitLimit() const;

private:
    struct RunningArm {
        ProductArm arm;
        QMap<QString, QString> evidence;
    };

    QCoro::Task<> _handshake(QString controllerId);
    QCoro::Task<QJsonObject> _request(OrderedJsonObject message, QString expectedType);
    QCoro::Task<QJsonObject> _request(OrderedJsonObject message, QString expectedType, std::chrono::milliseconds limit);
    QList<RunningArm> _checkInventory(const ProductProfile &profile, const QJsonObject &ack) const;
    QCoro::Task<> _selectAndOpen(QString controllerId, RunningArm running);
    QCoro::Task<> _shutDown(QString controllerId, RunningArm running);
    QCoro::Task<> _bounded(std::function<QCoro::Task<>()> startStep, QString what);
    QCoro::Task<> _endAfterFailure();
    QCoro::Task<> _cleanUp(std::exception_ptr &firstFailure);

    RuntimeConnector _connector;
    std::unique_ptr<RobotCommunicator> _gateway;
    Timings _timings;
    Clock &_clock;
    bool _attempted = false;
    qint64 _startMicros = 0;
    bool _maintenanceBegun = false;
    bool _maintenanceEnded = false;
    QList<std::shared_ptr<FirmwareMaintenanceRuntime>> _runtimes;
};

// Opens the controller's gateway link (port 8888, `controllerId` as its serial, no serial frame) and runs the
// handshake, with a maintenance runtime on each running arm at the same address. Fails with
// "controller_identity_missing" before any link is opened when the id is empty.
QCoro::Task<> prepareFirmwareMaintenance(QString controllerId, QString host,
                                         FirmwareMaintenanceService::Timings timings = {});

} // namespace kestrix
