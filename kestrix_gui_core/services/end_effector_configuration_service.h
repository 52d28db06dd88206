#pragma once

#include "kestrix_gui_core/models/product_arm.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrix {

class FirmwareMaintenanceRuntime;
class RobotCommunicator;

// Brings an arm's end effector on its controller in line with the configuration the operator chose
// locally, before the connect flow selects the arm. Talks over a gateway link that its caller opens and
// disposes. Failures are ControllerContractExceptions with snake_case codes; the connect flow reports them as
// connection failures.
class EndEffectorConfigurationService {
public:
    using RuntimeConnector = std::function<QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>>(ProductArm arm)>;

    static constexpr std::chrono::milliseconds kReplyTimeout{15000};

    explicit EndEffectorConfigurationService(RobotCommunicator *gateway) : _gateway(gateway) {}

    // Completes when the controller already reports the payload as the arm's end effector. Rewriting a
    // different end effector needs the end-effector maintenance exchange, which this build does not speak
    // yet: such an arm is refused with "end_effector_configuration_mismatch" before anything is changed.
    QCoro::Task<> applyBeforeConnect(ProductArm arm, QJsonObject payload, RuntimeConnector connectRuntime,
                                     QString controllerId);

private:
    RobotCommunicator *_gateway;
};

} // namespace kestrix
