// The log observers as the application runs them: started by the log's command logging and fed by
// the transport diagnostics stream that every controller link records its frames into.
#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "support/task_helpers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

const QString kRuntime = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kSerial = QStringLiteral("KX6A-000123");
const QString kLink = QStringLiteral("ws://10.0.0.5:8889");

// Diagnostics record frames as text, so objects are serialized to compact JSON before they are
// recorded.
QString text(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Sent frames are recorded under the serial and received ones under the link address. A request
// and its reply therefore share only the ids inside the frames, such as request_id.
void sendFrame(const QJsonObject &frame)
{
    RobotTransportDiagnostics::record(RobotTransportDiagnostics::Direction::sent, kSerial, text(frame));
}

void receiveFrame(const QJsonObject &frame)
{
    RobotTransportDiagnostics::record(RobotTransportDiagnostics::Direction::received, kLink, text(frame));
}

QJsonObject request(const QString &method, const QString &requestId)
{
    return QJsonObject{{"type", "api_request"}, {"method", method},     {"params", QJsonObject()},
                       {"request_id", requestId}, {"runtime_id", kRuntime}, {"session_id", "s-1"}};
}

// With an empty sequence the reply carries no operation_id, which is the form used here for
// rejected requests. An accepted one can name the operation that later events refer to.
QJsonObject result(const QString &requestId, const QString &disposition, const QString &sequence = {})
{
    QJsonObject reply{{"type", "api_result"},   {"request_id", requestId}, {"runtime_id", kRuntime},
                      {"session_id", "s-1"},    {"disposition", disposition}};
    if (!sequence.isEmpty()) {
        reply.insert("operation_id", QJsonObject{{"runtime_id", kRuntime}, {"sequence", sequence}});
    }
    return reply;
}

// The state travels as JSON text inside an outer frame, so it has to be parsed a second time. Only
// the fault flags in operational_detail vary; the driver flags stay 0, so a logged fault comes
// from the former.
QJsonObject stateFrame(qint64 faultFlags, qint64 seq)
{
    const QJsonObject state{
        {"type", "full_arm_state"},
        {"serial_number", kSerial},
        {"runtime_id", kRuntime},
        {"state_epoch", "e1"},
        {"state_seq", seq},
        {"operational_detail", QJsonObject{{"fault_flags", faultFlags}, {"feedback_fresh", true}}},
        {"driver", QJsonObject{{"fault_flags", 0}, {"active_fault_flags", 0}}},
    };
    return QJsonObject{{"type", "state_frame"}, {"frame", text(state)}};
}

class CommandLoggingTest : public ::testing::Test {
protected:
    // Waits until the log has shut down before the next test starts, since the diagnostics stream
    // is shared by all of them. In the disposal test this is a second dispose().
    void TearDown() override { kestrix::testing::awaitTask(log.dispose()); }

    // Transport events arrive from the event loop in order; a pong seen proves every earlier one was handled.
    void drain()
    {
        const QString marker = QStringLiteral("marker-%1").arg(++_markers);
        bool seen = false;
        // Connected before the pong is recorded, so its event cannot be missed.
        auto connection = QObject::connect(RobotTransportDiagnostics::events(),
                                           &RobotTransportDiagnostics::eventRecorded,
                                           [&seen](const QJsonObject &event) {
                                               seen = seen || event.value("payload").toObject().value("type") ==
                                                                  QJsonValue("pong");
                                           });
        receiveFrame(QJsonObject{{"type", "pong"}, {"timestamp", _markers}});
        // Handles events until the pong arrives, for at most five seconds. A timeout is a
        // non-fatal failure, so the disconnect below still runs; the lambda refers to a local
        // variable and must not outlive this call.
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen; }, 5000));
        QObject::disconnect(connection);
    }

    // Joins category, level and message with bars, so one string comparison covers all three.
    QStringList logged()
    {
        QStringList result;
        for (const AppLogEntry &entry : log.entries()) {
            result << entry.category() + "|" + wireCode(entry.level()) + "|" + entry.message();
        }
        return result;
    }

    AppLogService log;
    int _markers = 0;
};

} // namespace

TEST_F(CommandLoggingTest, EachControllerOutcomeIsLoggedOnceAndRepeatsAreNot)
{
    log.startCommandLogging();
    // Thirteen frames are recorded but only five entries are expected: one acceptance, one
    // rejection, one finished operation, one fault raised and one fault cleared.
    sendFrame(request("move_once", "r-1"));
    receiveFrame(result("r-1", "accepted", "41"));
    receiveFrame(result("r-1", "accepted", "41"));
    sendFrame(request("enable_hold", "r-2"));
    receiveFrame(result("r-2", "rejected"));
    receiveFrame(result("r-2", "rejected"));
    // Sequence 41 is the operation that r-1 was accepted with. The identical event after it must
    // add no entry.
    receiveFrame(QJsonObject{{"type", "operation_event"},
                             {"operation_id", QJsonObject{{"runtime_id", kRuntime}, {"sequence", "41"}}},
                             {"runtime_id", kRuntime},
                             {"state", "SUCCEEDED"}});
    receiveFrame(QJsonObject{{"type", "operation_event"},
                             {"operation_id", QJsonObject{{"runtime_id", kRuntime}, {"sequence", "41"}}},
                             {"runtime_id", kRuntime},
                             {"state", "SUCCEEDED"}});
    // A first state without faults logs nothing. After that only changes count: 0 to 4 reports a
    // fault, 4 to 4 is silent, 4 to 0 reports the clearing, and the last 0 is silent again.
    receiveFrame(stateFrame(0, 1));
    receiveFrame(stateFrame(4, 2));
    receiveFrame(stateFrame(4, 3));
    receiveFrame(stateFrame(0, 4));
    receiveFrame(stateFrame(0, 5));
    drain();

    const QStringList entries = logged();
    // Must be an ASSERT, because the lines below index the list and would read past its end if
    // entries were missing.
    ASSERT_EQ(entries.size(), 5) << entries.join("\n").toStdString();
    EXPECT_EQ(entries[0], QStringLiteral("arm_command|info|控制器已准入指令"));
    EXPECT_EQ(entries[1], QStringLiteral("arm_command|warning|控制器拒绝指令"));
    EXPECT_EQ(entries[2], QStringLiteral("arm_command|info|控制器报告操作结束"));
    // Only the category and level are compared, which leaves the wording of the fault message free
    // to change.
    EXPECT_TRUE(entries[3].startsWith(QStringLiteral("device_fault|error|")));
    EXPECT_EQ(entries[4], QStringLiteral("device_fault|info|观察到控制器故障位清零"));
}

TEST_F(CommandLoggingTest, NothingIsLoggedBeforeCommandLoggingStartsOrAfterDisposal)
{
    sendFrame(request("move_once", "r-1"));
    receiveFrame(result("r-1", "accepted"));
    // Without this wait an empty log might only mean that the events had not been delivered yet.
    drain();
    EXPECT_TRUE(logged().isEmpty());

    // Starting and then disposing shows that observers already attached are detached again, not
    // merely that they were never started.
    log.startCommandLogging();
    kestrix::testing::awaitTask(log.dispose());
    sendFrame(request("move_once", "r-2"));
    receiveFrame(result("r-2", "accepted"));
    // Covers the fault observer as well as the command observer after disposal.
    receiveFrame(stateFrame(4, 1));
    drain();
    EXPECT_TRUE(logged().isEmpty());
}
