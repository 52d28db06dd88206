/*
 * Applies an end effector setting to a connected arm and then drops the arm's local state. The
 * public method checks the providers first, then runs the gateway step, the release and the
 * reconnect callback in that order, and an exception in one step skips those after it. The order
 * matters because the controller may ask for the arm to be stopped through the coordinator, which
 * the release removes from the cache. The connection is looked up again after the gateway step,
 * since it may have changed during the wait.
 */
#include "kestrix_gui_core/services/connected_arm_end_effector_applier.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/providers/connected_arm_removal.h"
#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QPointer>

#include <exception>
#include <optional>

namespace kestrix {

namespace {

const QString kArmGoneText = QStringLiteral("机械臂已不在连接中，末端配置将在下次连接时应用。");
const QString kNotReadyText = QStringLiteral("尚未取得控制器档案或机械臂的指令通道，末端配置将在下次连接时应用。");

std::optional<ArmConnection> connectedArm(ProviderContainer &container, const EndEffectorApplyRequest &request)
{
    const std::optional<ArmConnection> connection = container.read(connectedArmInstancesProvider).get(request.armId);
    // The id alone is not enough: when the connection under this id has another serial, the
    // request does not concern it.
    if (!connection || connection->serial() != request.serial) {
        return std::nullopt;
    }
    return connection;
}

} // namespace

ConnectedArmEndEffectorApplier::ConnectedArmEndEffectorApplier(ProviderContainer &container, Dependencies dependencies)
    : _container(container), _dependencies(std::move(dependencies))
{
    if (!_dependencies.openGatewayLink) {
        // Copied into the lambda so that the opener does not refer back to this object. An opener
        // supplied by the caller never sees these timings.
        const WsCommunicator::Timings timings = _dependencies.linkTimings;
        _dependencies.openGatewayLink = [timings](QString ip, QString serial) {
            return createCommunicator(robotLinkRecord(ip, kControllerGatewayPort, serial), false, timings);
        };
    }
}

QCoro::Task<void> ConnectedArmEndEffectorApplier::apply(EndEffectorApplyRequest request)
{
    const std::optional<ArmConnection> connection = connectedArm(_container, request);
    if (!connection) {
        throw KestrixException(kArmGoneText);
    }
    const std::optional<ProductProfile> profile = _container.read(connectedProductProfileProvider);
    // The coordinator is needed only if the controller asks for a stop, but checking it here fails
    // the request before a link is opened or anything is sent.
    if (!profile || !_container.read(armCommandCoordinatorForArmIdProvider(request.armId))) {
        throw KestrixException(kNotReadyText);
    }
    QCoro::Task<void> applying = _applyOverGateway(request, profile->controllerId());
    co_await std::move(applying);
    // The arm may have gone while the controller worked; then there is nothing left to release.
    if (const std::optional<ArmConnection> stillConnected = connectedArm(_container, request)) {
        QCoro::Task<void> releasing = _release(*stillConnected);
        co_await std::move(releasing);
    }
    // Also reached when the arm vanished during the gateway step and the release was skipped.
    if (_dependencies.reconnect) {
        _dependencies.reconnect(request);
    }
}

QCoro::Task<void> ConnectedArmEndEffectorApplier::_applyOverGateway(EndEffectorApplyRequest request,
                                                                    QString controllerId)
{
    QCoro::Task<std::unique_ptr<RobotCommunicator>> opening = _dependencies.openGatewayLink(request.ip, request.serial);
    std::unique_ptr<RobotCommunicator> link = co_await std::move(opening);
    // Holds the exception until the link is disposed, because a catch handler cannot contain
    // co_await.
    std::exception_ptr failure;
    try {
        // Lives inside the try block, so it is destroyed before the link it points to is disposed.
        EndEffectorConfigurationService service(link.get(), _dependencies.replyTimeout);
        ProviderContainer *container = &_container;
        const QString armId = request.armId;
        // Looked up when the controller asks for it: the coordinator in use then is the one that must stop.
        EndEffectorConfigurationService::StopRuntime stopRuntime = [container, armId]() -> QCoro::Task<> {
            // The lambda is a plain function that returns the coordinator's task, not a coroutine,
            // so this lookup and the throw below happen at the call and not at the await.
            QPointer<ArmCommandCoordinator> coordinator = container->read(armCommandCoordinatorForArmIdProvider(armId));
            if (!coordinator) {
                throw KestrixException(kArmGoneText);
            }
            return coordinator->stopAndDisable();
        };
        QCoro::Task<> applying =
            service.apply(request.armId, controllerId, request.serial, request.endEffector, std::move(stopRuntime));
        co_await std::move(applying);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await link->dispose();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> ConnectedArmEndEffectorApplier::_release(ArmConnection connection)
{
    const QString armId = connection.armId();
    const ArmSlot slot = connection.slot();
    // The QPointer turns null if the communicator is deleted during the wait below, so the check
    // at the end does not touch a dead object.
    const QPointer<RobotCommunicator> link = _container.read(communicatorByArmIdProvider).value(armId, nullptr);
    if (link) {
        QCoro::Task<void> disposing = link->dispose();
        co_await std::move(disposing);
    }
    const std::shared_ptr<ArmCommandCoordinatorCache> cache = _container.read(armCommandCoordinatorCacheProvider);
    // The cache is cleared by arm id and by slot separately, so both calls are needed for this
    // arm.
    cache->removeArm(armId);
    cache->removeSlot(slot);

    // These removals, and the clearing of the selection below, must come before the
    // publishedCommunicators check: while a provider still names the link, it is not deleted here.
    removeArmIdsFromConnectionMaps(_container, {armId});
    removeSlotsFromConnectionMaps(_container, {slot});
    _container.set(armSessionStatusBySlotProvider, _container.read(armSessionStatusBySlotProvider).without({slot}));

    const std::optional<OrderedTextMap> selected = _container.read(selectedRobotProvider);
    // Compared by serial, so a selection of another arm keeps both its entry and its communicator.
    if (selected && selected->value(QStringLiteral("serial")) == connection.serial()) {
        _container.set(selectedRobotProvider, std::optional<OrderedTextMap>{});
        _container.set(communicatorProvider, static_cast<RobotCommunicator *>(nullptr));
    }
    // Published links belong to the providers; once none names this one it is ours to delete.
    if (link && !publishedCommunicators(_container).contains(link)) {
        // Deletion waits for the event loop, so code still running inside one of the link's
        // signals does not lose the object under it.
        link->deleteLater();
    }
}

} // namespace kestrix
