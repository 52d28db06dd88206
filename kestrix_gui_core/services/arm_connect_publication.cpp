// Publishing a connected arm into the robot state providers, the last steps of ArmConnectFlow.

#include "kestrix_gui_core/services/arm_connect_flow.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/providers/robot_latency_provider.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_connect_attempt.h"
#include "kestrix_gui_core/services/arm_connect_plan.h"
#include "kestrix_gui_core/services/arm_connect_progress.h"
#include "kestrix_gui_core/services/operational_session_fields.h"

#include <QDateTime>
#include <QPointer>

namespace kestrix {

namespace {

ArmConnection connectionOf(const ArmConnectPlan &plan, const ArmConnectAttempt &attempt, const ProductProfile &profile)
{
    const ProductArm &arm = *plan.arm;
    const ArmOperationalSession &session = *plan.session;
    ArmConnection::Fields fields;
    fields.slot = plan.slot;
    fields.ip = plan.request.host;
    fields.serial = plan.request.serial;
    fields.wsPort = attempt.bridgePort();
    fields.armModel = armModelFromName(arm.model());
    fields.mountMode = mountModeFromName(arm.mount());
    fields.cameraConnectionMode = plan.config.cameraConnectionMode();
    fields.displayName = plan.displayName;
    fields.armId = arm.armId();
    // An arm without an RGB camera in the profile keeps the default camera id.
    if (const std::optional<ProductPeripheral> camera = profile.rgbCameraForArm(arm.armId())) {
        fields.cameraId = camera->peripheralId();
    }
    fields.remoteDisplayName = plan.request.remoteDisplayName;
    fields.hostDisplayName = plan.request.hostDisplayName;
    fields.swVersion = plan.swVersion;
    // Runs last, so a field that it also sets replaces the value assigned above.
    fillOperationalSessionFields(fields, session);
    return ArmConnection(std::move(fields));
}

} // namespace

// Has no suspension point, so no other coroutine on this thread is scheduled between the writes by
// an await here. The attempt's profile must be present.
void ArmConnectFlow::_publish(ArmConnectAttempt &attempt, ArmConnectPlan &plan)
{
    const ArmConnection connection = connectionOf(plan, attempt, *attempt.profile());
    const QString armId = connection.armId();
    // Ownership leaves the attempt here. Without this step, the closing of links at the end of
    // connectToArm would also close the link that the providers are about to hand out.
    RobotCommunicator *link = attempt.publishOperationalLink();
    ArmSessionStatus::Details details;
    details.stateSeq = plan.session->stateSeq;
    details.updatedAt = QDateTime::currentDateTime();
    const ArmSessionStatus operational(ArmConnectionPhase::operational, QStringLiteral("operational"), details);

    _container.set(activeArmSlotProvider, plan.slot);
    // Arm, link and status are each stored twice, by slot and by arm id. Both entries must be
    // written together, or lookups by slot and by id would disagree about the same arm.
    _container.set(connectedArmsProvider, _container.read(connectedArmsProvider).with(plan.slot, connection));
    _container.set(activeArmIdProvider, std::optional<QString>(armId));
    _container.set(connectedArmInstancesProvider,
                   _container.read(connectedArmInstancesProvider).with(armId, connection));
    _container.set(communicatorBySlotProvider, _container.read(communicatorBySlotProvider).with(plan.slot, link));
    _container.set(communicatorByArmIdProvider, _container.read(communicatorByArmIdProvider).with(armId, link));
    _container.set(selectedRobotProvider, std::optional<OrderedTextMap>(connection.toSelectedRobotMap()));
    _container.set(communicatorProvider, link);
    // Replaces the connecting status, so a late _restoreAfterCancel finds no match and leaves the
    // published slot alone.
    _container.set(armSessionStatusBySlotProvider,
                   _container.read(armSessionStatusBySlotProvider).with(plan.slot, operational));
    _container.set(armSessionStatusByArmIdProvider,
                   _container.read(armSessionStatusByArmIdProvider).with(armId, operational));
    // Written last, so the maps already hold the arm and its link when the text says connected.
    _container.set(connectionStatusProvider, QStringLiteral("已连接"));
}

QCoro::Task<> ArmConnectFlow::_afterPublish(std::shared_ptr<ArmConnectAttempt> attempt, ArmConnectPlan &plan)
{
    const QPointer<ArmConnectFlow> self(this);
    if (_dependencies.markLastConnected) {
        try {
            QCoro::Task<> marking = _dependencies.markLastConnected(plan.request.serial, plan.request.controllerId);
            co_await std::move(marking);
        } catch (...) {
            // The arm is connected; failing to remember it as the last one changes nothing of that.
        }
    }
    // The wait above may outlast the flow or its page, so self is tested before isMounted() and
    // any other member is used.
    if (!self || !isMounted()) {
        co_return;
    }
    // The link is looked up again instead of being kept across the wait, because the arm may have
    // been removed meanwhile; the lookup then gives null and no heartbeat starts.
    if (RobotCommunicator *link = _container.read(communicatorByArmIdProvider).value(plan.arm->armId(), nullptr)) {
        link->startHeartbeat(robotLatencySink(_container, plan.request.host));
    }
    _showConnectedNotice(plan.displayName, plan.request.serial);
    // The connecting dialog is closed before control is entered, so it does not stay open over the
    // next view.
    _progress.dismissProgress();
    if (_dependencies.enterControl) {
        _dependencies.enterControl();
    }
    Q_UNUSED(attempt);
}

} // namespace kestrix
