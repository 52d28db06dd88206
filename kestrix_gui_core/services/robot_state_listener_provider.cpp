/*
 * Connects the state signal of the published links to one RobotStateSubscription per link. A build
 * picks the links, creates a subscription with its hooks for each and registers its teardown with
 * the Ref. From then on frames go from the link's signal straight into the subscription, which
 * reports runtime changes to the arm's command coordinator and dropped frames to the log. The
 * values watched during the build decide what triggers the next one.
 */
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QList>

#include <memory>
#include <optional>

namespace kestrix {

namespace {

const QString kLogCategory = QStringLiteral("robot_state");

struct Target {
    RobotCommunicator *link;
    ArmSlot slot;
    std::optional<QString> armId;
};

// Uses the most specific source that has entries: links by arm id, then links by slot, then the
// single link. Each source is watched only when the ones before it are empty, so a change of the
// active slot does not rebuild the fan-out while links are published by arm id or by slot.
QList<Target> chooseLinks(Ref &ref)
{
    QList<Target> targets;
    const ByArmId<RobotCommunicator *> byArmId = ref.watch(communicatorByArmIdProvider);
    if (!byArmId.isEmpty()) {
        const ByArmId<ArmConnection> instances = ref.watch(connectedArmInstancesProvider);
        for (const auto &[armId, link] : byArmId) {
            // An arm whose connection is not published yet is skipped, because its slot comes from
            // there. The watched instances cause a new build once it appears. There is no fallback
            // to the slot links, even if no arm qualifies.
            if (const std::optional<ArmConnection> connection = instances.get(armId); connection && link) {
                targets << Target{link, connection->slot(), armId};
            }
        }
        return targets;
    }
    const BySlot<RobotCommunicator *> bySlot = ref.watch(communicatorBySlotProvider);
    if (!bySlot.isEmpty()) {
        for (const auto &[slot, link] : bySlot) {
            if (link) {
                targets << Target{link, slot, std::nullopt};
            }
        }
        return targets;
    }
    if (RobotCommunicator *link = ref.watch(communicatorProvider)) {
        targets << Target{link, ref.watch(activeArmSlotProvider), std::nullopt};
    }
    return targets;
}

// A coordinator that was never built is not told: building one here would open a session.
ArmCommandCoordinator *builtCoordinator(ProviderContainer &container, const Target &target)
{
    if (target.armId) {
        const auto member = armCommandCoordinatorForArmIdProvider(*target.armId);
        return container.exists(member) ? container.read(member) : nullptr;
    }
    const auto member = armCommandCoordinatorForSlotProvider(target.slot);
    return container.exists(member) ? container.read(member) : nullptr;
}

// The hooks run long after this call, so they hold the target by value and the container by
// pointer; the container has to outlive the subscription. The coordinator is looked up on each
// call, which finds one built after the subscription.
RobotStateSubscription::Hooks hooksFor(ProviderContainer &container, const Target &target)
{
    ProviderContainer *scope = &container;
    RobotStateSubscription::Hooks hooks;
    hooks.runtimeChanged = [scope, target](const QString &runtimeId, const QString &stateEpoch) {
        if (ArmCommandCoordinator *coordinator = builtCoordinator(*scope, target)) {
            coordinator->invalidateForRuntimeChange(runtimeId, stateEpoch);
        }
    };
    hooks.malformedFrame = [scope, target](const QString &field, qint64 suppressed) {
        scope->read(appLogServiceProvider)
            ->warning(kLogCategory, QStringLiteral("状态帧字段类型错误，已丢弃该帧"),
                      {{QStringLiteral("field"), field},
                       {QStringLiteral("slot"), enumName(target.slot)},
                       {QStringLiteral("arm_id"), target.armId.value_or(QString())},
                       {QStringLiteral("suppressed_since_last"), suppressed}});
    };
    hooks.implausibleSequenceJump = [scope, target](qint64 lastAcceptedSeq, qint64 refusedSeq) {
        scope->read(appLogServiceProvider)
            ->warning(kLogCategory, QStringLiteral("状态帧序号跳变过大，已丢弃该帧"),
                      {{QStringLiteral("state_seq"), refusedSeq},
                       {QStringLiteral("last_state_seq"), lastAcceptedSeq},
                       {QStringLiteral("max_step"), ArmStateSessionGuard::kMaxStateSeqStep},
                       {QStringLiteral("slot"), enumName(target.slot)},
                       {QStringLiteral("arm_id"), target.armId.value_or(QString())}});
    };
    return hooks;
}

void subscribe(Ref &ref, const Target &target, const RobotStateFanOutTimings &timings)
{
    auto subscription = std::make_shared<RobotStateSubscription>(ref.container(), target.slot, target.armId, timings,
                                                                 hooksFor(ref.container(), target));
    // The slot holds a weak pointer, so the dispose callback below is the lasting owner of the
    // subscription. With the link as context object, Qt drops the connection by itself if the link
    // is destroyed first.
    const std::weak_ptr<RobotStateSubscription> weak = subscription;
    const QMetaObject::Connection connection =
        QObject::connect(target.link, &RobotCommunicator::stateReceived, target.link, [weak](const QJsonObject &map) {
            // Held for the whole frame: a provider write may rebuild the fan-out meanwhile.
            if (const std::shared_ptr<RobotStateSubscription> current = weak.lock()) {
                runGuarded([&] { current->handleStateMap(map); });
            }
        });
    // Disconnecting first keeps new frames out; stop() then ends the watchdog and makes a
    // subscription still held by a running frame ignore later ones.
    ref.onDispose([subscription, connection] {
        QObject::disconnect(connection);
        subscription->stop();
    });
}

} // namespace

namespace detail {

int buildRobotStateListener(Ref &ref)
{
    // Watched, not just read, so that replacing the timings or their clock starts the
    // subscriptions again with the new values.
    const RobotStateFanOutTimings timings = ref.watch(robotStateFanOutTimingsProvider);
    const QList<Target> targets = chooseLinks(ref);
    for (const Target &target : targets) {
        subscribe(ref, target, timings);
    }
    return int(targets.size());
}

} // namespace detail

} // namespace kestrix
