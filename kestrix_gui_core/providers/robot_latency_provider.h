#pragma once

#include "kestrix_gui_core/communication/robot_latency.h"
#include "kestrix_gui_core/providers/provider_container.h"

#include <QMap>
#include <QString>

#include <functional>

namespace kestrix {

// The latency entries of all controllers, keyed by the controller's IP text. Written only by the owners
// of links, from their heartbeats' reports (through `robotLatencySink`); replaced whole on every write.
inline const StateProvider<QMap<QString, RobotLatency>> robotLatencyEntriesProvider{
    "robotLatencyEntries", [](Ref &) { return QMap<QString, RobotLatency>{}; }};

// The latency of one controller, keyed by its IP text, so two arms on one controller share one entry.
// "检测中" until its heartbeat measures a round trip. The status bar reads the active arm's entry.
inline const FamilyProvider<QString, RobotLatency> robotLatencyProvider{
    "robotLatency", [](Ref &ref, const QString &ip) {
        return ref.watch(robotLatencyEntriesProvider).value(ip, RobotLatency::measuring());
    }};

// Sets the entry of `ip` (creating it when missing).
void setRobotLatency(ProviderContainer &container, const QString &ip, const RobotLatency &latency);

// The writer a link's owner hands to the link's heartbeat: every report replaces the entry of `ip`. The
// container must outlive the heartbeat (the application's root container does; links stop it when disposed).
std::function<void(const RobotLatency &)> robotLatencySink(ProviderContainer &container, const QString &ip);

} // namespace kestrix
