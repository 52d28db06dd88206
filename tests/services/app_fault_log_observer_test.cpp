/*
 * Sends controller states and native diagnostic events to the fault log observer and checks when a
 * fault earns an entry. The observer compares each state with what it last saw for that endpoint:
 * a new or changed fault is logged, a repeat is not, and a return to zero flags gives one clearing
 * entry. Native events are told apart by their sequence. Remembered observations are limited in
 * number, and the last test changes one value at a time to fix which of them count as a change.
 */
#include "kestrix_gui_core/diagnostics/app_fault_log_observer.h"

#include "kestrix_gui_core/models/controller_fault_description.h"
#include "kestrix_gui_core/utils/value_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrix;

namespace {

// Keeps only the names of the details, since these tests check which ones are logged and in what
// order.
struct LoggedEntry {
    AppLogLevel level;
    QString message;
    QStringList keys;
};

// Builds a full state with its three flag words: state(4) sets the operational word and leaves
// both driver words zero, while state(0) is free of faults.
QJsonObject state(qint64 fault, qint64 driverFault = 0, qint64 driverActive = 0)
{
    return QJsonObject{
        {"type", "full_arm_state"},
        {"serial_number", "SN-1"},
        {"runtime_id", "0123456789abcdef0123456789abcdef"},
        {"state_epoch", "e1"},
        {"state_reason", "fault"},
        {"operational_detail", QJsonObject{{"fault_flags", fault}, {"feedback_fresh", true}}},
        {"driver", QJsonObject{{"fault_flags", driverFault}, {"active_fault_flags", driverActive}}},
        {"execution", QJsonObject{{"stop_state", "CONFIRMED"}}},
        {"joints", QJsonArray{QJsonObject{{"can_id", 1}, {"valid", true}}}},
    };
}

QJsonObject received(const QJsonObject &payload, const QString &endpoint = QStringLiteral("ws://10.0.0.5:8889"))
{
    return QJsonObject{{"direction", "received"}, {"endpoint", endpoint}, {"payload", payload}};
}

// Wraps a state the way a state_frame carries it, as compact JSON text inside a string, so the
// observer has to parse it again.
QJsonObject envelope(const QJsonObject &inner)
{
    return QJsonObject{{"type", "state_frame"},
                       {"frame", QString::fromUtf8(QJsonDocument(inner).toJson(QJsonDocument::Compact))}};
}

// Only the sequence varies, so two events with the same number are the same event delivered twice.
QJsonObject nativeEvent(qint64 sequence)
{
    return received(QJsonObject{{"type", "diagnostic_event"},
                                {"serial_number", "SN-1"},
                                {"event", QJsonObject{{"layer", "com_layer"},
                                                      {"code", "CAN_TIMEOUT"},
                                                      {"severity", "critical"},
                                                      {"can_id", 3},
                                                      {"timestamp_us", 1000},
                                                      {"sequence", sequence}}}});
}

class AppFaultLogObserverTest : public ::testing::Test {
protected:
    // Runs inside handleTransportEvent, so entries can be checked right after each call.
    AppFaultLogObserver observer{[this](AppLogLevel level, const QString &message, const AppLogDetailsInput &details) {
        LoggedEntry entry{level, message, {}};
        for (const auto &detail : details) {
            entry.keys << detail.first;
        }
        entries.append(entry);
    }};
    QList<LoggedEntry> entries;
};

} // namespace

TEST_F(AppFaultLogObserverTest, FaultSetThenClearedGivesOneEntryEach)
{
    observer.handleTransportEvent(received(state(0)));
    EXPECT_TRUE(entries.isEmpty()) << "no fault and none before";

    // The fault arrives first wrapped and then bare; both forms have to count as the same
    // observation.
    observer.handleTransportEvent(received(envelope(state(4))));
    observer.handleTransportEvent(received(state(4)));
    ASSERT_EQ(entries.size(), 1) << "the same fault again is not logged";
    EXPECT_EQ(entries[0].level, AppLogLevel::error);
    // The expected text comes from the same describing function, so this checks that the observer
    // uses it and not the wording itself.
    EXPECT_EQ(entries[0].message, describeControllerFault(QJsonObject(), QStringLiteral("fault"), 4));
    // feedback_age_ns and end_effector are listed although state() supplies neither, so absent
    // values still get their key.
    EXPECT_EQ(entries[0].keys,
              QStringList({"endpoint", "serial", "runtime_id", "state_epoch", "state_reason", "fault_flags",
                           "driver_fault_flags", "driver_active_fault_flags", "feedback_fresh", "feedback_age_ns",
                           "stop_state", "joints", "end_effector"}));

    // The change from 4 to 0 gives the clearing entry; the second zero state has no fault before
    // it and gives none.
    observer.handleTransportEvent(received(state(0)));
    observer.handleTransportEvent(received(state(0)));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].level, AppLogLevel::info);
    EXPECT_EQ(entries[1].message, QStringLiteral("观察到控制器故障位清零"));
}

TEST_F(AppFaultLogObserverTest, AChangedFaultIsLoggedAgain)
{
    QJsonObject faulted = state(4);
    observer.handleTransportEvent(received(faulted));
    QJsonObject detail = faulted["operational_detail"].toObject();
    // The flag word stays 4 throughout. Freshness and the diagnostic change together in one frame,
    // which gives one further entry.
    detail.insert("feedback_fresh", false);
    faulted.insert("operational_detail", detail);
    faulted.insert("fault_diagnostic", QJsonObject{{"runtime_id", "r"}, {"captured_monotonic_ns", 5}});
    observer.handleTransportEvent(received(faulted));
    ASSERT_EQ(entries.size(), 2);
    // This key was not in the list for a state without a fault_diagnostic, so it is added, at the
    // end, only when the state has one.
    EXPECT_EQ(entries[1].keys.last(), QStringLiteral("fault_diagnostic"));
}

TEST_F(AppFaultLogObserverTest, StatesWithoutAllFlagWordsOrThatAreNotStatesAreIgnored)
{
    // Four messages that must leave no trace: a zero state lacking its driver words, a frame whose
    // text is not JSON, a faulted state that was sent and not received, and a faulted payload of
    // another type.
    QJsonObject partial = state(0);
    partial.remove("driver");
    observer.handleTransportEvent(received(partial));
    observer.handleTransportEvent(received(QJsonObject{{"type", "state_frame"}, {"frame", "{not json"}}));
    observer.handleTransportEvent(QJsonObject{{"direction", "sent"}, {"payload", state(4)}});
    QJsonObject other = state(4);
    other.insert("type", "partial_state");
    observer.handleTransportEvent(received(other));
    EXPECT_TRUE(entries.isEmpty());

    // The active driver word is 2 and the operational word is gone. One nonzero word proves a
    // fault, even though the others are not all present.
    QJsonObject driverOnly = state(0, 0, 2);
    driverOnly.remove("operational_detail");
    observer.handleTransportEvent(received(driverOnly));
    EXPECT_EQ(entries.size(), 1) << "a faulted state needs only one present word";
}

TEST_F(AppFaultLogObserverTest, NativeDiagnosticIsLoggedOncePerDelivery)
{
    observer.handleTransportEvent(nativeEvent(1));
    observer.handleTransportEvent(nativeEvent(1));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, AppLogLevel::critical);
    EXPECT_EQ(entries[0].keys, QStringList({"endpoint", "serial", "observed_runtime_id", "controller_diagnostic"}));
    observer.handleTransportEvent(nativeEvent(2));
    EXPECT_EQ(entries.size(), 2);
    // The nested objects are copies, so the changed event goes back into the payload and the
    // payload into the message. The sequence becomes the text "3", which would have been new as a
    // number.
    QJsonObject unsequenced = nativeEvent(3);
    QJsonObject payload = unsequenced["payload"].toObject();
    QJsonObject event = payload["event"].toObject();
    event.insert("sequence", "3");
    payload.insert("event", event);
    unsequenced.insert("payload", payload);
    observer.handleTransportEvent(unsequenced);
    EXPECT_EQ(entries.size(), 2) << "a sequence that is not an integer is ignored";
}

TEST_F(AppFaultLogObserverTest, TheOldestObservationIsForgottenBeyondTheLimit)
{
    // This fault is the oldest observation, and the loop below has to push it out.
    observer.handleTransportEvent(received(state(4), QStringLiteral("endpoint-0")));
    for (int index = 1; index <= AppFaultLogObserver::kObservationLimit; ++index) {
        observer.handleTransportEvent(nativeEvent(index));
        QJsonObject native = nativeEvent(index);
        // A fresh endpoint in each round makes a new observation, so native events and states must
        // share one limit for endpoint-0 to be evicted.
        native.insert("endpoint", QStringLiteral("native-%1").arg(index));
        observer.handleTransportEvent(native);
    }
    // The loop logs entries of its own, so the checks below compare with this count and not with a
    // fixed number.
    const qsizetype before = entries.size();
    observer.handleTransportEvent(received(state(0), QStringLiteral("endpoint-0")));
    EXPECT_EQ(entries.size(), before) << "the evicted key counts as never seen: no clearing entry";
    // The fault is logged as new, one above the earlier count, because the zero state before it
    // left no entry.
    observer.handleTransportEvent(received(state(4), QStringLiteral("endpoint-0")));
    EXPECT_EQ(entries.size(), before + 1);
}

// A fault stays one entry while the arm's frames repeat it, however else the frames change; each value the
// fault is told by changing alone makes a new entry.
TEST_F(AppFaultLogObserverTest, AFaultIsLoggedAgainOnlyWhenOneOfItsValuesChanges)
{
    using Edit = std::function<void(QJsonObject &)>;
    // Returns an edit that sets one key inside a nested object. It captures by value because the
    // edit outlives these parameters. A member the frame lacks, such as end_effector, reads as an
    // empty object and is thereby created.
    const auto inObject = [](QString member, QString key, QJsonValue value) -> Edit {
        return [=](QJsonObject &frame) {
            QJsonObject inner = frame[member].toObject();
            inner.insert(key, value);
            frame.insert(member, inner);
        };
    };
    // Replaces the joints with a valid joint 1 and an invalid one, so the id of the invalid joint
    // is all that differs between two edits.
    const auto invalidJoint = [](QJsonValue canId) -> Edit {
        return [=](QJsonObject &frame) {
            frame.insert("joints", QJsonArray{QJsonObject{{"can_id", 1}, {"valid", true}},
                                              QJsonObject{{"can_id", canId}, {"valid", false}}});
        };
    };
    const auto nativeError = [](qint64 sequence) -> Edit {
        return [=](QJsonObject &frame) {
            frame.insert("controller_diagnostics",
                         QJsonArray{QJsonObject{{"severity", "error"}, {"layer", "can"}, {"sequence", sequence}}});
        };
    };
    // Each row shapes a fault with first, changes it with second, and says whether that change
    // must be logged. In the "fault word" row the flags go from 4 to 8, so two entries are
    // expected; in the first row only the state number and a valid joint's position change, so one
    // is.
    const struct {
        const char *name;
        Edit first;
        Edit second;
        bool loggedAgain;
    } cases[] = {
        {"sequence and positions", [](QJsonObject &f) { f.insert("state_seq", 1); },
         [](QJsonObject &f) {
             f.insert("state_seq", 2);
             f.insert("joints", QJsonArray{QJsonObject{{"can_id", 1}, {"valid", true}, {"position", 0.5}}});
         },
         false},
        {"same invalid joint", invalidJoint(2), invalidJoint(2), false},
        {"same native error", nativeError(7), nativeError(7), false},
        {"fault word", inObject("operational_detail", "fault_flags", 4),
         inObject("operational_detail", "fault_flags", 8), true},
        {"driver word", inObject("driver", "fault_flags", 0), inObject("driver", "fault_flags", 1), true},
        {"reason", [](QJsonObject &f) { f.insert("state_reason", "a"); },
         [](QJsonObject &f) { f.insert("state_reason", "b"); }, true},
        {"stop state", inObject("execution", "stop_state", "CONFIRMED"), inObject("execution", "stop_state", "NONE"),
         true},
        {"freshness", inObject("operational_detail", "feedback_fresh", true),
         inObject("operational_detail", "feedback_fresh", false), true},
        {"invalid joint", invalidJoint(2), invalidJoint(3), true},
        {"end effector", inObject("end_effector", "can_id", 7), inObject("end_effector", "can_id", 8), true},
        {"first fault", inObject("fault_diagnostic", "captured_monotonic_ns", 1),
         inObject("fault_diagnostic", "captured_monotonic_ns", 2), true},
        {"native error", nativeError(7), nativeError(8), true},
    };
    for (const auto &row : cases) {
        entries.clear();
        // The observer is shared by all rows and clearing entries does not reset its memory, so
        // each row uses its own endpoint to start unseen.
        const QString endpoint = QStringLiteral("ws://10.0.0.9:8889/") + row.name;
        QJsonObject frame = state(4);
        row.first(frame);
        observer.handleTransportEvent(received(frame, endpoint));
        observer.handleTransportEvent(received(frame, endpoint));
        EXPECT_EQ(entries.size(), 1) << row.name << ": a repeated fault is logged once";
        // Applied on top of the first edit, so everything second does not touch stays as it was.
        row.second(frame);
        // The changed state comes wrapped, with its decoded form passed as the second argument,
        // and is compared with the bare frames sent before it.
        observer.handleTransportEvent(received(envelope(frame), endpoint), frame);
        EXPECT_EQ(entries.size(), row.loggedAgain ? 2 : 1) << row.name;
    }
}
