/*
 * Opens, describes and closes a temporary control session on an arm's bridge port.
 * `connectMaintenanceRuntime` creates the link, waits for the session, builds the coordinator on
 * top and hands both to a FirmwareMaintenanceRuntime, with `maintenanceConnection` supplying the
 * arm's details. The coordinator is given a plain pointer to the link, so the link has to outlive
 * it, both in `close` and on destruction.
 */
#include "kestrix_gui_core/services/firmware_maintenance_runtime.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/operational_session_handshake.h"
#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/operational_session_fields.h"

#include <exception>

namespace kestrix {

FirmwareMaintenanceRuntime::FirmwareMaintenanceRuntime(std::unique_ptr<RobotCommunicator> link,
                                                       std::unique_ptr<ArmCommandCoordinator> coordinator)
    : _link(std::move(link)), _coordinator(std::move(coordinator))
{
}

// Defined here, where ArmCommandCoordinator is complete and unique_ptr can delete it. Members go
// in reverse order, the coordinator before the link.
FirmwareMaintenanceRuntime::~FirmwareMaintenanceRuntime() = default;

QCoro::Task<> FirmwareMaintenanceRuntime::close()
{
    if (_closed) {
        co_return;
    }
    // Set before the first suspension, so a second call made while disposal is still under way
    // returns at once.
    _closed = true;
    std::exception_ptr coordinatorFailure;
    if (_coordinator) {
        try {
            co_await _coordinator->dispose();
        } catch (...) {
            coordinatorFailure = std::current_exception();
        }
    }
    if (_link) {
        co_await _link->dispose();
    }
    if (coordinatorFailure) {
        std::rethrow_exception(coordinatorFailure);
    }
}

ArmConnection maintenanceConnection(const ProductArm &arm, const QString &host, const ArmOperationalSession &session)
{
    ArmConnection::Fields fields;
    fields.slot = armSlotFromName(arm.sdkSlot().value_or(QString()));
    fields.ip = host;
    fields.serial = arm.serial();
    fields.wsPort = arm.bridgePort();
    fields.armModel = armModelFromName(arm.model());
    fields.mountMode = mountModeFromName(arm.mount());
    fields.cameraConnectionMode = CameraConnectionMode::disconnected;
    fields.displayName = arm.armId();
    fields.armId = arm.armId();
    fillOperationalSessionFields(fields, session);
    return ArmConnection(std::move(fields));
}

QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>>
connectMaintenanceRuntime(ProductArm arm, QString host, WsCommunicator::Timings linkTimings,
                          std::chrono::milliseconds sessionTimeout)
{
    std::unique_ptr<RobotCommunicator> link =
        co_await createCommunicator(robotLinkRecord(host, arm.bridgePort(), arm.serial()), true, linkTimings);
    std::exception_ptr failure;
    try {
        const ArmOperationalSession session =
            co_await waitForOperationalArmSession(link.get(), arm.serial(), sessionTimeout);
        // Moving the unique_ptr afterwards does not move the link itself, so the coordinator's
        // pointer stays valid.
        auto coordinator = std::make_unique<ArmCommandCoordinator>(
            link.get(), maintenanceConnection(arm, host, session), [] { return true; });
        co_return std::make_shared<FirmwareMaintenanceRuntime>(std::move(link), std::move(coordinator));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only after a failure; co_await is not allowed in the handler above.
    co_await link->dispose();
    std::rethrow_exception(failure);
}

} // namespace kestrix
