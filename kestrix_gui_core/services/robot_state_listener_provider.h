#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/robot_state_subscription.h"

// The state fan-out: subscribes the state stream of every published link and keeps the robot
// state providers live from it. The shell watches it while an arm is connected.

namespace kestrix {

// Timings of the fan-out; tests replace the clock.
inline const StateProvider<RobotStateFanOutTimings> robotStateFanOutTimingsProvider{
    "robotStateFanOutTimings", [](Ref &) { return RobotStateFanOutTimings{}; }};

namespace detail {
int buildRobotStateListener(Ref &ref);
} // namespace detail

// Its value is the number of subscribed links. Any change of the links, the connections (or, with
// a single link, the active slot) starts every subscription afresh; the old ones and their
// watchdogs end with the previous build.
inline const Provider<int> robotStateListenerProvider{"robotStateListener",
                                                      [](Ref &ref) { return detail::buildRobotStateListener(ref); }};

} // namespace kestrix
