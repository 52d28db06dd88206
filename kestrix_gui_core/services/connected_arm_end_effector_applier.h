#pragma once

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/models/end_effector_apply_request.h"
#include "kestrix_gui_core/services/end_effector_configuration_service.h"

#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrix {

class ArmConnection;
class ProviderContainer;
class RobotCommunicator;

// What ConnectedArmEndEffectorApplier uses beyond the providers; tests and the page wiring replace parts.
struct ConnectedArmEndEffectorApplierDependencies {
    // Opens the controller's gateway link; by default createCommunicator on port 8888 without the serial.
    std::function<QCoro::Task<std::unique_ptr<RobotCommunicator>>(QString ip, QString serial)> openGatewayLink;
    // Runs once the arm has been released; empty when the caller reconnects the arm itself (the dialog
    // does, after it has stored the settings without the pending mark).
    std::function<void(const EndEffectorApplyRequest &request)> reconnect;
    std::chrono::milliseconds replyTimeout = EndEffectorConfigurationService::kReplyTimeout;
    WsCommunicator::Timings linkTimings{};
};

// Brings a changed end effector to an arm that is connected right now: applies it on the controller over a
// gateway link of its own (stopping and disabling the arm through its coordinator when its runtime must go
// down), then releases the arm locally so that its next connection starts from the new configuration. The
// device settings dialog runs it through DiscoveryPageServices::applyEndEffector; it stores the settings
// without the pending mark and reconnects the arm afterwards. One per application, owned by whoever builds
// the connection page's services; reads the container's providers at the moment of use.
class ConnectedArmEndEffectorApplier {
public:
    using Dependencies = ConnectedArmEndEffectorApplierDependencies;

    explicit ConnectedArmEndEffectorApplier(ProviderContainer &container, Dependencies dependencies = {});

    // Completes once the controller drives the request's end effector and the arm is released here; fails
    // with the reason the settings could not be applied (the arm then stays connected unless the failure
    // came from releasing it). The gateway link is closed in every case.
    QCoro::Task<void> apply(EndEffectorApplyRequest request);

private:
    QCoro::Task<void> _applyOverGateway(EndEffectorApplyRequest request, QString controllerId);
    QCoro::Task<void> _release(ArmConnection connection);

    ProviderContainer &_container;
    Dependencies _dependencies;
};

} // namespace kestrix
