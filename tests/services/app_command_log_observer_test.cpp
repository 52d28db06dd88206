/*
 * Feeds hand-built transport messages to the command log observer and checks which log entries
 * come out. Sent requests are remembered silently; a later admission result with the same request,
 * runtime and session produces an entry, and a terminal operation event produces another that
 * names the request which started the operation. The fixture's callback stores each entry as text,
 * so tests can check count, level, message and details straight after each call.
 */
#include "kestrix_gui_core/diagnostics/app_command_log_observer.h"

#include "kestrix_gui_core/utils/value_text.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

// Used by both the sent and the received builders, so a request and its result agree on the
// runtime unless a test changes one.
const QString kRuntime = QStringLiteral("0123456789abcdef0123456789abcdef");

struct LoggedEntry {
    AppLogLevel level;
    QString message;
    QList<std::pair<QString, QString>> details;

    // Gives the first match, or "<absent>", so that a detail left out cannot be mistaken for one
    // with empty text.
    QString detail(const QString &key) const
    {
        for (const auto &[name, value] : details) {
            if (name == key) {
                return value;
            }
        }
        return QStringLiteral("<absent>");
    }
    // Keeps the logged order, which the tests compare along with the names.
    QStringList keys() const
    {
        QStringList result;
        for (const auto &entry : details) {
            result << entry.first;
        }
        return result;
    }
};

// The endpoint here differs from the one in received(), and requests still find their results, so
// matching does not need equal endpoints.
QJsonObject sent(const QString &method, const QString &requestId, const QJsonObject &params = {})
{
    return QJsonObject{{"direction", "sent"},
                       {"endpoint", "SN-1"},
                       {"payload", QJsonObject{{"type", "api_request"},
                                               {"method", method},
                                               {"params", params},
                                               {"request_id", requestId},
                                               {"runtime_id", kRuntime},
                                               {"session_id", "s-1"}}}};
}

QJsonObject received(const QJsonObject &payload)
{
    return QJsonObject{{"direction", "received"}, {"endpoint", "ws://10.0.0.5:8889"}, {"payload", payload}};
}

QJsonObject operationId(const QString &sequence)
{
    return QJsonObject{{"runtime_id", kRuntime}, {"sequence", sequence}};
}

// The disposition is a QJsonValue so that a test can pass null. Without a sequence the result has
// no operation_id, as for a request that started no tracked operation.
QJsonObject admission(const QString &requestId, const QJsonValue &disposition, const QString &sequence = {})
{
    QJsonObject payload{{"kind", "admission_result"}, {"request_id", requestId}, {"runtime_id", kRuntime},
                        {"session_id", "s-1"},        {"disposition", disposition}};
    if (!sequence.isEmpty()) {
        payload.insert("operation_id", operationId(sequence));
    }
    return received(payload);
}

// The reason is "done" in each event, and the terminal entry is expected to repeat it.
QJsonObject operationEvent(const QString &sequence, const QString &state)
{
    return received(QJsonObject{{"type", "operation_event"}, {"operation_id", operationId(sequence)},
                                {"runtime_id", kRuntime}, {"state", state}, {"reason", "done"}});
}

class AppCommandLogObserverTest : public ::testing::Test {
protected:
    // The callback writes to entries, which is constructed after the observer, so it relies on the
    // observer logging nothing while it is being built. Values pass through valueText, so numbers
    // and objects are compared as text.
    AppCommandLogObserver observer{[this](AppLogLevel level, const QString &message, const AppLogDetailsInput &input) {
        LoggedEntry entry{level, message, {}};
        for (const auto &[key, value] : input) {
            entry.details.append({key, valueText(value)});
        }
        entries.append(entry);
    }};
    QList<LoggedEntry> entries;
};

} // namespace

TEST_F(AppCommandLogObserverTest, AcceptedRequestGivesOneInfoEntryWithItsDetails)
{
    observer.handleTransportEvent(sent("move_once", "r-1"));
    EXPECT_TRUE(entries.isEmpty()) << "nothing is logged for a sent request";
    observer.handleTransportEvent(admission("r-1", "accepted"));
    observer.handleTransportEvent(admission("r-1", "accepted"));
    ASSERT_EQ(entries.size(), 1) << "a repeated result is not logged again";
    EXPECT_EQ(entries[0].level, AppLogLevel::info);
    EXPECT_EQ(entries[0].message, QStringLiteral("控制器已准入指令"));
    EXPECT_EQ(entries[0].keys(), QStringList({"method", "request_id", "runtime_id", "session_id", "phase", "result"}));
    EXPECT_EQ(entries[0].detail("method"), QStringLiteral("move_once"));
    EXPECT_EQ(entries[0].detail("request_id"), QStringLiteral("r-1"));
    EXPECT_EQ(entries[0].detail("runtime_id"), kRuntime);
    EXPECT_EQ(entries[0].detail("session_id"), QStringLiteral("s-1"));
    EXPECT_EQ(entries[0].detail("phase"), QStringLiteral("admission"));
    // The message said "accepted" in lower case; the logged result is in upper case.
    EXPECT_EQ(entries[0].detail("result"), QStringLiteral("ACCEPTED"));
}

TEST_F(AppCommandLogObserverTest, UnknownOrForeignResultsAreIgnored)
{
    observer.handleTransportEvent(sent("move_once", "r-1"));
    // Even an accepted result for get_operation leaves no entry, unlike one for move_once.
    observer.handleTransportEvent(sent("get_operation", "r-2"));
    observer.handleTransportEvent(admission("r-9", "accepted"));
    observer.handleTransportEvent(admission("r-2", "accepted"));
    // Results for r-1 that differ only in the runtime, and then only in the session, must not use
    // up the pending request. toObject() returns a copy, so the edited payload has to be inserted
    // back.
    QJsonObject otherRuntime = admission("r-1", "accepted");
    QJsonObject payload = otherRuntime["payload"].toObject();
    payload.insert("runtime_id", "ffffffffffffffffffffffffffffffff");
    otherRuntime.insert("payload", payload);
    observer.handleTransportEvent(otherRuntime);
    payload.insert("runtime_id", kRuntime);
    payload.insert("session_id", "s-2");
    otherRuntime.insert("payload", payload);
    observer.handleTransportEvent(otherRuntime);
    EXPECT_TRUE(entries.isEmpty());

    observer.handleTransportEvent(admission("r-1", "submitted"));
    EXPECT_TRUE(entries.isEmpty()) << "a result that is not final keeps the request pending";
    // Builds a rejection that names its outcome in "result" instead of "disposition". It is still
    // matched to r-1, which shows that none of the earlier messages removed that request.
    QJsonObject rejected = admission("r-1", QJsonValue());
    payload = rejected["payload"].toObject();
    payload.remove("disposition");
    payload.insert("result", "rejected");
    payload.insert("reason", "BUSY");
    rejected.insert("payload", payload);
    observer.handleTransportEvent(rejected);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].level, AppLogLevel::warning);
    EXPECT_EQ(entries[0].message, QStringLiteral("控制器拒绝指令"));
    EXPECT_EQ(entries[0].detail("result"), QStringLiteral("REJECTED"));
    EXPECT_EQ(entries[0].detail("reason"), QStringLiteral("BUSY"));
}

TEST_F(AppCommandLogObserverTest, TerminalOperationIsLoggedOnceWithTheStartingRequest)
{
    observer.handleTransportEvent(sent("move_once", "r-1"));
    observer.handleTransportEvent(admission("r-1", "ACCEPTED", "7"));
    // The cancel is admitted with the same operation 7, so two requests now refer to one
    // operation.
    observer.handleTransportEvent(sent("cancel_operation", "r-2"));
    observer.handleTransportEvent(admission("r-2", "ACCEPTED", "7"));
    observer.handleTransportEvent(operationEvent("7", "RUNNING"));
    // The two entries are the admissions of r-1 and r-2; RUNNING is not a final state and adds
    // none.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[1].detail("operation_id"), QStringLiteral(R"({"runtime_id":"%1","sequence":"7"})").arg(kRuntime));

    observer.handleTransportEvent(operationEvent("7", "FAILED"));
    observer.handleTransportEvent(operationEvent("7", "FAILED"));
    ASSERT_EQ(entries.size(), 3) << "a repeated terminal event is not logged again";
    EXPECT_EQ(entries[2].level, AppLogLevel::error);
    EXPECT_EQ(entries[2].message, QStringLiteral("控制器报告操作结束"));
    EXPECT_EQ(entries[2].detail("method"), QStringLiteral("move_once")) << "the cancel does not replace the start";
    EXPECT_EQ(entries[2].detail("phase"), QStringLiteral("terminal"));
    EXPECT_EQ(entries[2].detail("result"), QStringLiteral("FAILED"));
    EXPECT_EQ(entries[2].detail("reason"), QStringLiteral("done"));

    observer.handleTransportEvent(sent("enable_hold", "r-3"));
    observer.handleTransportEvent(admission("r-3", "accepted", "8"));
    observer.handleTransportEvent(operationEvent("8", "SUCCEEDED"));
    // Three entries so far, plus the admission of r-3 and the end of operation 8, make five.
    // Success is logged as info where failure was an error.
    ASSERT_EQ(entries.size(), 5);
    EXPECT_EQ(entries[4].level, AppLogLevel::info);
}

TEST_F(AppCommandLogObserverTest, ToolRequestsRememberTheirTargets)
{
    // No end_effector_enable is sent, yet the entry shows it as true. The target_vel given as the
    // text "fast" does not appear among the logged keys.
    observer.handleTransportEvent(
        sent("set_gripper", "r-1", QJsonObject{{"set_zero", true}, {"target_pos", 0.02}, {"target_vel", "fast"}}));
    observer.handleTransportEvent(admission("r-1", "accepted"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].keys(), QStringList({"method", "request_id", "runtime_id", "session_id", "end_effector_enable",
                                              "set_zero", "target_pos", "phase", "result"}));
    EXPECT_EQ(entries[0].detail("end_effector_enable"), QStringLiteral("true"));
    EXPECT_EQ(entries[0].detail("target_pos"), QStringLiteral("0.02"));
}

TEST_F(AppCommandLogObserverTest, PendingRequestsAreBounded)
{
    // The bound is inclusive, so one request more than the limit is sent and exactly r-0 has to
    // give way.
    for (int index = 0; index <= AppCommandLogObserver::kPendingRequestLimit; ++index) {
        observer.handleTransportEvent(sent("move_once", QStringLiteral("r-%1").arg(index)));
    }
    observer.handleTransportEvent(admission("r-0", "accepted"));
    EXPECT_TRUE(entries.isEmpty()) << "the oldest request was evicted";
    // r-1 is now the oldest one left, and its entry shows that no more than one request was
    // dropped.
    observer.handleTransportEvent(admission("r-1", "accepted"));
    EXPECT_EQ(entries.size(), 1);
}
