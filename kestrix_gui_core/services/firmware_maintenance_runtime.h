#pragma once

#include "kestrix_gui_core/communication/arm_operational_session.h"
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/product_arm.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace kestrix {

class ArmCommandCoordinator;
class RobotCommunicator;

// A temporary control session on one arm, opened straight on its bridge port for maintenance (firmware
// update, end-effector configuration before connecting) and never published to the robot state providers.
// Whoever receives it closes it; closing disposes the coordinator and then the link (the link even when the
// coordinator's disposal fails, whose error then passes on).
class FirmwareMaintenanceRuntime {
public:
    FirmwareMaintenanceRuntime(std::unique_ptr<RobotCommunicator> link,
                               std::unique_ptr<ArmCommandCoordinator> coordinator);
    ~FirmwareMaintenanceRuntime();
    FirmwareMaintenanceRuntime(const FirmwareMaintenanceRuntime &) = delete;
    FirmwareMaintenanceRuntime &operator=(const FirmwareMaintenanceRuntime &) = delete;

    ArmCommandCoordinator *coordinator() const { return _coordinator.get(); }
    RobotCommunicator *link() const { return _link.get(); }
    bool isClosed() const { return _closed; }

    QCoro::Task<> close();

private:
    std::unique_ptr<RobotCommunicator> _link;
    std::unique_ptr<ArmCommandCoordinator> _coordinator;
    bool _closed = false;
};

// The ArmConnection of a maintenance runtime: identity from the arm, the rest from the session.
ArmConnection maintenanceConnection(const ProductArm &arm, const QString &host, const ArmOperationalSession &session);

// Opens the arm's bridge link at `host` with its serial sent, waits for the operational session (10 s by
// default) and builds the runtime's coordinator; on any failure the link is disposed first.
QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>>
connectMaintenanceRuntime(ProductArm arm, QString host, WsCommunicator::Timings linkTimings = {},
                          std::chrono::milliseconds sessionTimeout = std::chrono::milliseconds(10000));

} // namespace kestrix
