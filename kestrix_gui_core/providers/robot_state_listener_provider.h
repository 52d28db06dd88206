#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/robot_state_subscription.h"

#include <QObject>

#include <memory>
#include <vector>

namespace kestrix {

class RobotCommunicator;

// The live subscriptions of one build of robotStateListenerProvider: one RobotStateSubscription per
// published link, fed by the link's decoded state stream. Destroying it cuts every stream and stops
// every watchdog. Owned by the provider's value.
class RobotStateListener {
public:
    explicit RobotStateListener(ProviderContainer &container);
    ~RobotStateListener();
    RobotStateListener(const RobotStateListener &) = delete;
    RobotStateListener &operator=(const RobotStateListener &) = delete;

    void subscribe(RobotCommunicator *link, ArmSlot slot, std::optional<QString> armId);
    qsizetype subscriptionCount() const { return static_cast<qsizetype>(_subscriptions.size()); }

private:
    ProviderContainer &_container;
    // Connections of the streams live and die with this context.
    QObject _context;
    std::vector<std::unique_ptr<RobotStateSubscription>> _subscriptions;
};

// Subscribes every published link to the state fan-out; rebuilt (all subscriptions afresh) whenever a
// link, a connection or, on the single-link path, the active slot changes. Whoever shows live arms keeps
// it watched while an arm is connected.
std::shared_ptr<RobotStateListener> buildRobotStateListener(Ref &ref);

inline const Provider<std::shared_ptr<RobotStateListener>> robotStateListenerProvider{"robotStateListener",
                                                                                      buildRobotStateListener};

} // namespace kestrix
