/*
 * Runs the rename of an arm against a scripted gateway on the local machine and checks what is
 * sent, which replies are accepted and how failures are worded. A test sets the gateway's reply,
 * calls rename(), which opens a link of its own through the service, and inspects the flattened
 * outcome together with the requests the gateway recorded. The reply has to be set before the
 * call, since rename() returns only once the exchange is over. The last test replaces the gateway
 * with a link factory that throws.
 */
#include "kestrix_gui_core/services/robot_display_name_sync_service.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/services/robot_display_name_sync_exception.h"
#include "support/qt_test_printers.h"
#include "support/scripted_gateway.h"
#include "support/task_outcome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrix;
using namespace std::chrono_literals;
using kestrix::test::runToOutcome;

namespace {

using kestrix::test::ScriptedGateway;

// Holds either a result or the two texts of a failure. With result empty, message is what the user
// reads and reason is the code that says which case it was.
struct Outcome {
    std::optional<RobotDisplayNameSyncResult> result;
    QString message;
    QString reason;
};

// Replies come at once; only the silent controller's test waits for the whole (shortened) limit.
Outcome rename(ScriptedGateway &gateway, const QString &name, std::chrono::milliseconds replyTimeout = 10s)
{
    const QString serial = QStringLiteral("SN-1");
    const quint16 port = gateway.port();
    // The factory ignores nothing it is given: address and serial go into the link's map, and the
    // port, copied into the lambda, leads to the scripted gateway.
    RobotDisplayNameSyncService service(
        [port](QString address, QString linkSerial) {
            return createCommunicator(OrderedTextMap{{QStringLiteral("ip"), address},
                                                     {QStringLiteral("ws_port"), QString::number(port)},
                                                     {QStringLiteral("serial"), linkSerial}},
                                      false);
        },
        replyTimeout);
    // The serial is fixed to SN-1, so an acknowledgement has to carry that serial to be accepted.
    const auto outcome = runToOutcome(service.setDisplayName(name, QStringLiteral("127.0.0.1"), serial));
    EXPECT_TRUE(outcome.finished());
    Outcome result;
    if (outcome.value) {
        result.result = *outcome.value;
        return result;
    }
    // The typed exception has to be caught first, because the std::exception handler would take it
    // too and lose the reason.
    try {
        outcome.rethrow();
    } catch (const RobotDisplayNameSyncException &failure) {
        result.message = failure.message();
        result.reason = failure.reason();
    } catch (const std::exception &other) {
        result.message = QString::fromUtf8(other.what());
        // A marker that no expected reason equals, so an exception of another type fails the
        // comparison instead of passing for a refusal.
        result.reason = QStringLiteral("<other>");
    }
    return result;
}

// The name is a QJsonValue and not a QString, so that a test can also send a name of the wrong
// type, such as the number 7.
QJsonObject ack(const QString &sn, const QJsonValue &name, const QString &status)
{
    return {{QStringLiteral("type"), QStringLiteral("display_name_ack")},
            {QStringLiteral("sn"), sn},
            {QStringLiteral("display_name"), name},
            {QStringLiteral("status"), status}};
}

} // namespace

TEST(RobotDisplayNameSyncService, SendsTheTrimmedNameAndReturnsTheAcknowledgedOne)
{
    ScriptedGateway gateway;
    gateway.reply = ack(QStringLiteral("SN-1"), QStringLiteral("左臂"), QStringLiteral("updated"));
    // The blanks go before sending: "  左臂 " is sent as "左臂", and the acknowledgement has to repeat
    // that trimmed form.
    const Outcome outcome = rename(gateway, QStringLiteral("  左臂 "));
    ASSERT_TRUE(outcome.result.has_value()) << outcome.message.toStdString();
    EXPECT_EQ(outcome.result->displayName, QStringLiteral("左臂"));
    EXPECT_FALSE(outcome.result->isCleared());
    ASSERT_EQ(gateway.requests.size(), 1) << "the serial is not sent on its own";
    // Compares the whole object, so an additional field in the request would fail the test as
    // well.
    EXPECT_EQ(gateway.requests.first(), (QJsonObject{{QStringLiteral("type"), QStringLiteral("set_display_name")},
                                                     {QStringLiteral("sn"), QStringLiteral("SN-1")},
                                                     {QStringLiteral("display_name"), QStringLiteral("左臂")}}));

    // A name of blanks is trimmed to an empty one, which asks the controller to remove the name;
    // the matching status is then cleared instead of updated.
    gateway.reply = ack(QStringLiteral("SN-1"), QString(), QStringLiteral("cleared"));
    const Outcome cleared = rename(gateway, QStringLiteral("   "));
    ASSERT_TRUE(cleared.result.has_value());
    EXPECT_TRUE(cleared.result->isCleared());
}

TEST(RobotDisplayNameSyncService, RefusesAcknowledgementsThatDoNotMatchTheRequest)
{
    // Each row differs from a valid acknowledgement in one respect, so a check that is dropped
    // from the service shows up as one failing row. The untrimmed name shows that the reply is
    // compared as it came, without trimming it first.
    const std::vector<std::pair<QString, QJsonObject>> rows{
        {QStringLiteral("other serial"),
         ack(QStringLiteral("SN-2"), QStringLiteral("左臂"), QStringLiteral("updated"))},
        {QStringLiteral("other name"), ack(QStringLiteral("SN-1"), QStringLiteral("右臂"), QStringLiteral("updated"))},
        {QStringLiteral("untrimmed name"),
         ack(QStringLiteral("SN-1"), QStringLiteral(" 左臂"), QStringLiteral("updated"))},
        {QStringLiteral("name not text"), ack(QStringLiteral("SN-1"), 7, QStringLiteral("updated"))},
        {QStringLiteral("wrong status"),
         ack(QStringLiteral("SN-1"), QStringLiteral("左臂"), QStringLiteral("cleared"))},
    };
    for (const auto &[name, reply] : rows) {
        SCOPED_TRACE(name.toStdString());
        ScriptedGateway gateway;
        gateway.reply = reply;
        const Outcome outcome = rename(gateway, QStringLiteral("左臂"));
        EXPECT_EQ(outcome.message, QStringLiteral("设备名称回执与请求不一致"));
        EXPECT_EQ(outcome.reason, QStringLiteral("invalid_ack"));
    }
    ScriptedGateway gateway;
    // The reverse of the wrong status row: here the name is empty and the status says updated.
    gateway.reply = ack(QStringLiteral("SN-1"), QString(), QStringLiteral("updated"));
    EXPECT_EQ(rename(gateway, QString()).reason, QStringLiteral("invalid_ack")) << "an empty name must be cleared";
}

TEST(RobotDisplayNameSyncService, TurnsControllerRefusalsIntoTheirTexts)
{
    struct Row {
        QJsonObject reply;
        QString message;
        QString reason;
    };
    // The controller's reason is mapped in different ways. unknown_message_type becomes
    // unsupported_feature, while invalid_sn and missing_sn stay as they are and have texts of
    // their own. name_too_long keeps its reason but gets the general text, and a reply without a
    // reason is reported as unknown.
    const std::vector<Row> rows{
        {{{QStringLiteral("type"), QStringLiteral("error")},
          {QStringLiteral("reason"), QStringLiteral("unknown_message_type")}},
         QStringLiteral("当前设备还不支持同步命名，请先升级设备"),
         QStringLiteral("unsupported_feature")},
        {{{QStringLiteral("type"), QStringLiteral("display_name_error")},
          {QStringLiteral("reason"), QStringLiteral("invalid_sn")}},
         QStringLiteral("没有找到这台机械臂，请刷新后重试"),
         QStringLiteral("invalid_sn")},
        {{{QStringLiteral("type"), QStringLiteral("display_name_error")},
          {QStringLiteral("reason"), QStringLiteral("missing_sn")}},
         QStringLiteral("机械臂编号无效"),
         QStringLiteral("missing_sn")},
        {{{QStringLiteral("type"), QStringLiteral("display_name_error")},
          {QStringLiteral("reason"), QStringLiteral("name_too_long")}},
         QStringLiteral("保存名称失败，请稍后重试"),
         QStringLiteral("name_too_long")},
        {{{QStringLiteral("type"), QStringLiteral("error")}},
         QStringLiteral("保存名称失败，请稍后重试"),
         QStringLiteral("unknown")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reason.toStdString());
        ScriptedGateway gateway;
        gateway.reply = row.reply;
        const Outcome outcome = rename(gateway, QStringLiteral("左臂"));
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(outcome.reason, row.reason);
    }
}

TEST(RobotDisplayNameSyncService, ASilentControllerTimesOutAndTheLinkIsClosedEveryTime)
{
    // No reply is set, so the gateway stays silent and the 300 ms limit is what ends the call.
    ScriptedGateway gateway;
    const Outcome outcome = rename(gateway, QStringLiteral("左臂"), 300ms);
    EXPECT_EQ(outcome.message, QStringLiteral("保存名称超时，请稍后重试"));
    EXPECT_EQ(outcome.reason, QStringLiteral("timeout"));

    // Created after the first call, so it may have missed that link's closing. The loop below
    // therefore goes by the gateway's own counter and uses the spy just for waiting.
    QSignalSpy closed(&gateway, &ScriptedGateway::socketClosed);
    gateway.reply = ack(QStringLiteral("SN-1"), QStringLiteral("左臂"), QStringLiteral("updated"));
    ASSERT_TRUE(rename(gateway, QStringLiteral("左臂")).result.has_value());
    // With the timeout and the success above, this refusal is the third way a call can end, and
    // each of them has to close its link.
    gateway.reply = QJsonObject{{QStringLiteral("type"), QStringLiteral("error")}};
    rename(gateway, QStringLiteral("左臂"));
    EXPECT_EQ(gateway.connections, 3);
    // The gateway may notice a closed socket only after rename() has returned. wait() runs the
    // event loop and gives false after 5 s without a signal, so a link left open ends in a failed
    // count and not in an endless loop.
    while (gateway.disconnections < 3 && closed.wait(5000)) {
    }
    EXPECT_EQ(gateway.disconnections, 3);
}

TEST(RobotDisplayNameSyncService, ALinkThatDoesNotOpenFailsUnchanged)
{
    RobotDisplayNameSyncService service([](QString, QString) -> QCoro::Task<std::unique_ptr<RobotCommunicator>> {
        throw std::runtime_error("gateway refused");
        // Not reached, but the co_return makes the lambda a coroutine. The exception is therefore
        // stored in the returned task and appears when that is awaited, as with a real link that
        // fails to open.
        co_return std::unique_ptr<RobotCommunicator>();
    });
    const auto outcome = runToOutcome(
        service.setDisplayName(QStringLiteral("左臂"), QStringLiteral("10.0.0.1"), QStringLiteral("SN-1")));
    ASSERT_TRUE(outcome.error);
    // Checks the exception's type and not its text.
    EXPECT_THROW(outcome.rethrow(), std::runtime_error);
}
