/*
 * Stores controller latencies by copying the whole map, changing one key and publishing the copy;
 * the sink wraps that write as a callback bound to one IP.
 */
#include "kestrix_gui_core/providers/robot_latency_provider.h"

namespace kestrix {

void setRobotLatency(ProviderContainer &container, const QString &ip, const RobotLatency &latency)
{
    container.update<QMap<QString, RobotLatency>>(robotLatencyEntriesProvider,
                                                  [&ip, &latency](const QMap<QString, RobotLatency> &entries) {
                                                      QMap<QString, RobotLatency> next = entries;
                                                      next.insert(ip, latency);
                                                      return next;
                                                  });
}

std::function<void(const RobotLatency &)> robotLatencySink(ProviderContainer &container, const QString &ip)
{
    // `ip` is captured by value because the callback outlives this call, while the container is
    // held only by reference.
    return [&container, ip](const RobotLatency &latency) { setRobotLatency(container, ip, latency); };
}

} // namespace kestrix
