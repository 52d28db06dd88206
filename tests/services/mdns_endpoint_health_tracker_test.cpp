/*
 * Drives a health tracker by hand, with no network or timer: an id is first observed as a
 * candidate, then fed probe results, while the tests read back its status, its failure count and
 * the returned change flag. One test replays tables of steps against a fresh tracker per row, the
 * other takes a single tracker through removal and clearing. The order of calls matters, because a
 * result only counts for an id that is currently observed.
 */
#include "kestrix_gui_core/services/mdns_endpoint_health_tracker.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;

namespace {

const QString kId = QStringLiteral("rdk-0123456789abcdef");

} // namespace

TEST(MdnsEndpointHealthTracker, FollowsTheProbeResultsOfEachController)
{
    struct Step {
        bool reachable;
        MdnsEndpointHealth health;
        int failures;
        // Follows the health, not the count: after a success, the first failure moves the count
        // from 0 to 1 yet returns false, and the second moves it to 2 and returns true.
        bool changed;
    };
    struct Row {
        const char *name;
        std::vector<Step> steps;
    };
    const std::vector<Row> rows{
        {"never reached: unreachable at the first failure",
         {{false, MdnsEndpointHealth::unreachable, 1, true}, {false, MdnsEndpointHealth::unreachable, 2, false}}},
        {"reachable: unreachable only after two failures in a row",
         {{true, MdnsEndpointHealth::reachable, 0, true},
          {false, MdnsEndpointHealth::reachable, 1, false},
          {false, MdnsEndpointHealth::unreachable, 2, true}}},
        {"a success resets the failure count",
         {{true, MdnsEndpointHealth::reachable, 0, true},
          {false, MdnsEndpointHealth::reachable, 1, false},
          {true, MdnsEndpointHealth::reachable, 0, false},
          {false, MdnsEndpointHealth::reachable, 1, false}}},
        {"back to reachable at the first success",
         {{false, MdnsEndpointHealth::unreachable, 1, true}, {true, MdnsEndpointHealth::reachable, 0, true}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        MdnsEndpointHealthTracker tracker;
        tracker.observeCandidate(kId);
        EXPECT_EQ(tracker.statusFor(kId), MdnsEndpointHealth::checking);
        for (const Step &step : row.steps) {
            EXPECT_EQ(tracker.recordProbeResult(kId, step.reachable), step.changed);
            EXPECT_EQ(tracker.statusFor(kId), step.health);
            EXPECT_EQ(tracker.consecutiveFailures(kId), step.failures);
        }
    }
}

TEST(MdnsEndpointHealthTracker, KeepsExistingEntriesAndNeverRecreatesDroppedOnes)
{
    MdnsEndpointHealthTracker tracker;
    tracker.observeCandidate(kId);
    tracker.recordProbeResult(kId, true);
    // Seeing a known id again must leave its result alone, or each repeated sighting would throw
    // it back to checking.
    tracker.observeCandidate(kId);
    EXPECT_EQ(tracker.statusFor(kId), MdnsEndpointHealth::reachable);

    tracker.remove(kId);
    EXPECT_FALSE(tracker.recordProbeResult(kId, false));
    EXPECT_FALSE(tracker.contains(kId));
    // An unknown id also reads as checking, so contains() is what tells a dropped entry from one
    // not yet probed.
    EXPECT_EQ(tracker.statusFor(kId), MdnsEndpointHealth::checking);

    tracker.observeCandidate(kId);
    // The earlier success went with the removed entry, so a single failure is enough here; with
    // that history it would still be reachable at count 1.
    tracker.recordProbeResult(kId, false);
    EXPECT_TRUE(tracker.anyUnreachable());
    tracker.clear();
    EXPECT_FALSE(tracker.anyUnreachable());
    EXPECT_FALSE(tracker.contains(kId));
}
