/*
 * Keeps a health state and a failure count per controller id in one hash, moved by probe results
 * and read back by the queries. An id must be observed before its probe results count, so a result
 * arriving after the id was removed or the table cleared changes nothing.
 */
#include "kestrix_gui_core/services/mdns_endpoint_health_tracker.h"

#include <algorithm>

namespace kestrix {

void MdnsEndpointHealthTracker::observeCandidate(const QString &controllerId)
{
    if (!_entries.contains(controllerId)) {
        _entries.insert(controllerId, Entry{});
    }
}

bool MdnsEndpointHealthTracker::recordProbeResult(const QString &controllerId, bool reachable)
{
    const auto found = _entries.find(controllerId);
    if (found == _entries.end()) {
        return false;
    }
    const Entry previous = *found;
    if (reachable) {
        *found = Entry{MdnsEndpointHealth::reachable, 0};
        return previous.health != MdnsEndpointHealth::reachable;
    }
    const int failures = previous.failures + 1;
    // From checking, one failure gives unreachable with count 1. From reachable with count 0, the
    // first failure keeps reachable with count 1 and returns false; the second meets the threshold
    // of 2 and returns true.
    const bool turnsUnreachable = previous.health == MdnsEndpointHealth::checking || failures >= kFailureThreshold;
    const MdnsEndpointHealth health = turnsUnreachable ? MdnsEndpointHealth::unreachable : previous.health;
    *found = Entry{health, failures};
    return health != previous.health;
}

MdnsEndpointHealth MdnsEndpointHealthTracker::statusFor(const QString &controllerId) const
{
    const auto found = _entries.constFind(controllerId);
    return found == _entries.constEnd() ? MdnsEndpointHealth::checking : found->health;
}

bool MdnsEndpointHealthTracker::anyUnreachable() const
{
    return std::any_of(_entries.cbegin(), _entries.cend(),
                       [](const Entry &entry) { return entry.health == MdnsEndpointHealth::unreachable; });
}

} // namespace kestrix
