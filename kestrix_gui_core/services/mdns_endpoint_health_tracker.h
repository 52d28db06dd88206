#pragma once

#include "kestrix_gui_core/models/mdns_endpoint_health.h"

#include <QHash>
#include <QString>

namespace kestrix {

// The reachability of each listed controller, by controller id, as the liveness probes found it. A
// controller never reached turns unreachable at its first failed probe, a reachable one only after two
// failed probes in a row. Owned by the connection page's discovery and cleared at every new browse.
class MdnsEndpointHealthTracker {
public:
    static constexpr int kFailureThreshold = 2;

    // Adds an entry (checking, no failures) unless the id already has one.
    void observeCandidate(const QString &controllerId);
    // Updates the entry; returns whether its health changed. An id without an entry is left alone.
    bool recordProbeResult(const QString &controllerId, bool reachable);
    // The entry's health; checking for an id without an entry.
    MdnsEndpointHealth statusFor(const QString &controllerId) const;
    bool contains(const QString &controllerId) const { return _entries.contains(controllerId); }
    int consecutiveFailures(const QString &controllerId) const { return _entries.value(controllerId).failures; }
    bool anyUnreachable() const;
    void remove(const QString &controllerId) { _entries.remove(controllerId); }
    void clear() { _entries.clear(); }

private:
    struct Entry {
        MdnsEndpointHealth health = MdnsEndpointHealth::checking;
        int failures = 0;
    };

    QHash<QString, Entry> _entries;
};

} // namespace kestrix
