/*
 * Connects the state signal of published links to subscriptions that handle the decoded frames.
 * The build uses the first non-empty layer: links by arm id, then by slot, then the single link,
 * so an arm published in several layers is not subscribed once per layer.
 */
#include "kestrix_gui_core/providers/robot_state_listener_provider.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"

namespace kestrix {

RobotStateListener::RobotStateListener(ProviderContainer &container) : _container(container) {}

RobotStateListener::~RobotStateListener()
{
    for (const auto &subscription : _subscriptions) {
        subscription->stop();
    }
}

void RobotStateListener::subscribe(RobotCommunicator *link, ArmSlot slot, std::optional<QString> armId)
{
    if (!link) {
        return;
    }
    auto subscription = std::make_unique<RobotStateSubscription>(_container, slot, std::move(armId));
    // The lambda can keep this raw pointer while the vector grows: reallocation moves the
    // unique_ptr, not the subscription it owns.
    RobotStateSubscription *target = subscription.get();
    QObject::connect(link, &RobotCommunicator::stateReceived, &_context,
                     [target](const QJsonObject &state) { target->handleStateMap(state); });
    _subscriptions.push_back(std::move(subscription));
}

std::shared_ptr<RobotStateListener> buildRobotStateListener(Ref &ref)
{
    auto listener = std::make_shared<RobotStateListener>(ref.container());
    const ByArmId<RobotCommunicator *> byArmId = ref.watch(communicatorByArmIdProvider);
    if (byArmId.size() > 0) {
        const ByArmId<ArmConnection> instances = ref.watch(connectedArmInstancesProvider);
        for (const auto &[armId, link] : byArmId) {
            // An arm id without a connection entry is skipped; because the instances are watched,
            // adding the entry later rebuilds the listener and subscribes the link.
            if (const std::optional<ArmConnection> connection = instances.get(armId)) {
                listener->subscribe(link, connection->slot(), armId);
            }
        }
        // Returns even when every arm was skipped, so a non-empty arm-id map never falls back to
        // the slot or single link.
        return listener;
    }
    const BySlot<RobotCommunicator *> bySlot = ref.watch(communicatorBySlotProvider);
    if (bySlot.size() > 0) {
        for (const auto &[slot, link] : bySlot) {
            listener->subscribe(link, slot, std::nullopt);
        }
        return listener;
    }
    if (RobotCommunicator *link = ref.watch(communicatorProvider)) {
        listener->subscribe(link, ref.watch(activeArmSlotProvider), std::nullopt);
    }
    return listener;
}

} // namespace kestrix
