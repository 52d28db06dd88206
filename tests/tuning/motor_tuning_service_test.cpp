/*
 * Runs the tuning service's fetch and save against a fake controller on a loopback gateway and
 * checks both ends of the exchange. Handlers set on the controller supply the replies, `sent`
 * holds the addresses and texts the service handed over, and the controller keeps the frames that
 * arrived, so a test can tell "refused before sending" from "sent and answered badly". Timings
 * must be changed before service() is called. The last test replaces the gateway with a throwing
 * function to see which failures get a new text.
 */
#include "kestrix_gui_core/services/motor_tuning_service.h"

#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include "tests/support/event_loop_wait.h"
#include "tests/support/task_outcome.h"
#include "support/loopback_gateway.h"

#include <QJsonDocument>

#include <gmock/gmock.h>

namespace kestrix {
namespace {

using namespace std::chrono_literals;
using test::runToOutcome;
using testing::FakeController;
using testing::SentRequests;

// Limits a busy machine never reaches; the silent-controller tests shorten only the reply wait they are about.
constexpr JsonWebSocketExchangeTimings kPatientTimings{15s, 15s, 15s};
// Also the duration the time-out exception has to report, so the test compares with this same
// constant.
constexpr std::chrono::milliseconds kShortReply = 300ms;

// Text that doesn't parse gives an empty object, not an error.
QJsonObject parseObject(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

class MotorTuningServiceTest : public testing::LoopbackGatewayTest {
protected:
    // Reads timings at the moment of the call. The temporary service lives to the end of the full
    // expression, which is long enough because runToOutcome has finished the task by then.
    MotorTuningService service() const
    {
        return MotorTuningService(gatewaySender(timings));
    }
    // The controller sees a link close only once the event loop runs, so the count is waited for
    // and not read once.
    bool linksClosed() const
    {
        return testing::waitOnEventLoop([this] { return controller().openGatewayLinkCount() == 0; }, 15s);
    }

    // Each test gets its own fixture object, so a wait shortened in one test stays long in the
    // others.
    JsonWebSocketExchangeTimings timings = kPatientTimings;
};

TEST_F(MotorTuningServiceTest, FetchAsksPort8888AndReadsBothTunings)
{
    // The reply gives 0x04 a base value but leaves it out of "tuning". That tells the two maps
    // apart: axis("0x04") must be empty while baseAxis("0x04") has ff_kd 0.5.
    controller().setGatewayHandler("get_motor_tuning", [](const QJsonObject &) {
        return parseObject(R"({"type": "motor_tuning", "sn": "KX6A-000123",
            "tuning": {"0x01": {"pos_kp": 12, "joint_min": -3.1}, "0x02": {}, "0x03": {}, "0x05": {}, "0x06": {}},
            "base_tuning": {"0x01": {"pos_kp": 10}, "0x04": {"ff_kd": 0.5}}})");
    });
    const auto outcome = runToOutcome(service().fetch("KX6", "127.0.0.1", "KX6A-000123"));
    // Fatal on failure, because the value is dereferenced below.
    ASSERT_TRUE(outcome.value) << test::failureMessageOf<KestrixException>(outcome).toStdString();
    EXPECT_EQ(sent->addresses, QList<QUrl>{QUrl("ws://127.0.0.1:8888")});
    // Compared as text, so the key order type, sn, arm_model is part of the check; a QJsonObject
    // comparison would not see it.
    EXPECT_EQ(sent->texts, QStringList{R"({"type":"get_motor_tuning","sn":"KX6A-000123","arm_model":"KX6"})"});
    EXPECT_EQ(controller().gatewayFrames().value(0), sent->texts.value(0)) << "the wire text is the request";
    const MotorTuningDocument &document = *outcome.value;
    EXPECT_EQ(document.axis("0x01").posKp, 12.0);
    EXPECT_EQ(document.axis("0x01").jointMin, -3.1);
    EXPECT_TRUE(document.axis("0x04").isEmpty());
    EXPECT_EQ(document.baseAxis("0x04").ffKd, 0.5);
    // The override holds what differs from the base: pos_kp is 12 against 10, and joint_min has no
    // base value. Axes without fields of their own are left out, and so is 0x04, which has just a
    // base value.
    EXPECT_EQ(document.toOverrideJson(), parseObject(R"({"0x01": {"pos_kp": 12, "joint_min": -3.1}})"));
    EXPECT_TRUE(linksClosed());
}

TEST_F(MotorTuningServiceTest, FetchReadsMissingOrNullTuningsAsEmptyAndRefusesOtherShapes)
{
    // A null failure marks a reply that must be accepted. Otherwise it is a piece of the expected
    // message, which has to name the bad key: "tuning" for the list, "0x02" for the axis given as
    // a number.
    const struct {
        const char *name;
        const char *reply;
        const char *failure;
    } cases[] = {
        {"no tunings", R"({"type": "motor_tuning"})", nullptr},
        {"null tunings", R"({"type": "motor_tuning", "tuning": null, "base_tuning": null})", nullptr},
        {"tuning as list", R"({"type": "motor_tuning", "tuning": []})", "tuning"},
        {"axis as number", R"({"type": "motor_tuning", "base_tuning": {"0x02": 3}})", "0x02"},
    };
    for (const auto &row : cases) {
        const QJsonObject reply = parseObject(row.reply);
        // The handler holds its own copy of the reply, and setting it again replaces the one of
        // the previous row.
        controller().setGatewayHandler("get_motor_tuning", [reply](const QJsonObject &) { return reply; });
        const auto outcome = runToOutcome(service().fetch("KX6", "127.0.0.1", "SN-1"));
        if (row.failure == nullptr) {
            ASSERT_TRUE(outcome.value) << row.name;
            // The document lists the full set of axes even when the reply names none, while the
            // override made from it stays empty.
            EXPECT_EQ(outcome.value->tuningAxes().keys(), MotorTuningDocument::axisKeys()) << row.name;
            EXPECT_EQ(outcome.value->toOverrideJson(), QJsonObject()) << row.name;
        } else {
            EXPECT_THAT(test::failureMessageOf<FormatException>(outcome).toStdString(), ::testing::HasSubstr(row.failure))
                << row.name;
        }
    }
}

TEST_F(MotorTuningServiceTest, AReplyOfAnotherTypeIsUnexpected)
{
    // The second row is the success reply of save, which fetch must refuse as firmly as an error.
    // A reply without a type is reported as "null".
    const struct {
        const char *reply;
        QString expected;
    } cases[] = {
        {R"({"type": "error", "message": "unknown sn"})", "Unexpected motor tuning response: error"},
        {R"({"type": "motor_tuning_saved"})", "Unexpected motor tuning response: motor_tuning_saved"},
        {R"({"status": "ok"})", "Unexpected motor tuning response: null"},
    };
    for (const auto &row : cases) {
        const QJsonObject reply = parseObject(row.reply);
        controller().setGatewayHandler("get_motor_tuning", [reply](const QJsonObject &) { return reply; });
        const auto outcome = runToOutcome(service().fetch("KX6", "127.0.0.1", "SN-1"));
        EXPECT_EQ(test::failureMessageOf<StateException>(outcome), row.expected) << row.reply;
    }
}

TEST_F(MotorTuningServiceTest, SaveSendsOnlyTheOverrideAndReadsTheRestartFlag)
{
    // Axis 0x01 starts equal to its base and would add nothing to an override; 0x02 has no base,
    // so its vel_ki counts as a difference from the start.
    const MotorTuningDocument read =
        MotorTuningDocument::fromJson(parseObject(R"({"0x01": {"pos_kp": 10}, "0x02": {"vel_ki": 0.5}})"),
                                      parseObject(R"({"0x01": {"pos_kp": 10}})"));
    // After the edit 0x01 differs from its base, 12 against 10, so it joins 0x02 in the override.
    const MotorTuningDocument edited = read.copyWithAxis("0x01", read.axis("0x01").withField("pos_kp", 12.0));
    const struct {
        const char *name;
        // Only the JSON boolean true asks for a restart. The text "true" and the number 1 read as
        // false and do not make the save fail.
        QJsonValue flag;
        bool expected;
    } cases[] = {
        {"true", true, true},
        {"text true", QStringLiteral("true"), false},
        {"missing", QJsonValue(QJsonValue::Undefined), false},
        {"false", false, false},
        {"one", 1, false},
    };
    for (const auto &row : cases) {
        const QJsonValue flag = row.flag;
        controller().setGatewayHandler("save_motor_tuning", [flag](const QJsonObject &) {
            QJsonObject reply{{"type", "motor_tuning_saved"}};
            // An undefined flag stands for a reply that lacks the key altogether.
            if (!flag.isUndefined()) {
                reply.insert("requires_restart", flag);
            }
            return reply;
        });
        // Cleared so that the comparison of the whole list sees just this row's request. The
        // addresses are kept, so the check after the loop looks at the first row's.
        sent->texts.clear();
        const auto outcome = runToOutcome(service().save(edited, "127.0.0.1", "KX6A-000123"));
        ASSERT_TRUE(outcome.value) << row.name << ": " << test::failureMessageOf<KestrixException>(outcome).toStdString();
        EXPECT_EQ(outcome.value->requiresRestart, row.expected) << row.name;
        // "confirm" repeats the request type, and the edited 12.0 is written as 12.
        EXPECT_EQ(sent->texts, QStringList{R"({"type":"save_motor_tuning","sn":"KX6A-000123",)"
                                           R"("confirm":"save_motor_tuning","tuning":{"0x01":{"pos_kp":12},)"
                                           R"("0x02":{"vel_ki":0.5}}})"})
            << row.name;
    }
    // One request for each of the five rows.
    EXPECT_EQ(controller().gatewayRequests("save_motor_tuning").size(), 5);
    EXPECT_EQ(sent->addresses.value(0), QUrl("ws://127.0.0.1:8888"));
    EXPECT_TRUE(linksClosed());
}

TEST_F(MotorTuningServiceTest, AnUnchangedDocumentSavesAnEmptyOverride)
{
    controller().setGatewayHandler("save_motor_tuning", [](const QJsonObject &) {
        return QJsonObject{{"type", "motor_tuning_saved"}};
    });
    // 10 and 10.0 are the same JSON number, so nothing differs from the base.
    const MotorTuningDocument read = MotorTuningDocument::fromJson(parseObject(R"({"0x01": {"pos_kp": 10}})"),
                                                                   parseObject(R"({"0x01": {"pos_kp": 10.0}})"));
    const auto outcome = runToOutcome(service().save(read, "127.0.0.1", "SN-1"));
    ASSERT_TRUE(outcome.value);
    // The "tuning" key has to be present with an empty object; a missing key would read as
    // undefined and fail this comparison.
    EXPECT_EQ(controller().gatewayRequests("save_motor_tuning").value(0).value("tuning"), QJsonObject());
}

TEST_F(MotorTuningServiceTest, AnInvalidDocumentIsNeverSent)
{
    // Two faults on two axes: joint_min equals joint_max, which a strict "less than" refuses, and
    // ff_kd is below zero.
    const MotorTuningDocument invalid =
        MotorTuningDocument::fromJson({}, {})
            .copyWithAxis("0x01", MotorAxisTuning().withField("joint_min", 1.0).withField("joint_max", 1.0))
            .copyWithAxis("0x03", MotorAxisTuning().withField("ff_kd", -0.1));
    const auto outcome = runToOutcome(service().save(invalid, "127.0.0.1", "SN-1"));
    // Both faults come in one message, a line for each, so the first does not hide the second.
    EXPECT_EQ(test::failureMessageOf<StateException>(outcome),
              QStringLiteral("0x01 joint_min must be less than joint_max\n0x03 ff_kd must be non-negative"));
    // No address means that the sender was not even called, not merely that no frame arrived.
    EXPECT_TRUE(sent->addresses.isEmpty());
    EXPECT_TRUE(controller().gatewayFrames().isEmpty());
}

TEST_F(MotorTuningServiceTest, ABlankHostFailsBeforeAnythingIsSent)
{
    const MotorTuningDocument document = MotorTuningDocument::fromJson({}, {});
    // A null string and one of spaces count as blank alike.
    for (const QString &host : {QString(), QStringLiteral("   ")}) {
        // The exception must come out of the task: fetch is evaluated before runToOutcome gets
        // control, so a direct throw would escape it. controllerUri below is a plain function and
        // does throw directly.
        EXPECT_EQ(test::failureMessageOf<FormatException>(runToOutcome(service().fetch("KX6", host, "SN-1"))),
                  QStringLiteral("Robot host must not be empty"));
        EXPECT_EQ(test::failureMessageOf<FormatException>(runToOutcome(service().save(document, host, "SN-1"))),
                  QStringLiteral("Robot host must not be empty"));
    }
    EXPECT_TRUE(sent->addresses.isEmpty());
    EXPECT_THROW(MotorTuningService::controllerUri(" \t"), FormatException);
    EXPECT_EQ(MotorTuningService::controllerUri(" 10.0.0.2 "), QUrl("ws://10.0.0.2:8888"));
}

TEST_F(MotorTuningServiceTest, ASilentControllerTimesOutWithTheOperationsTextQuotingTheHostAsGiven)
{
    // Must come before service(), which takes the timings when it is called.
    timings.reply = kShortReply;
    // An empty object keeps the fake controller silent. Sent as a real reply, it would give the
    // "Unexpected motor tuning response" error and no time-out.
    controller().setGatewayHandler("get_motor_tuning", [](const QJsonObject &) { return QJsonObject(); });
    controller().setGatewayHandler("save_motor_tuning", [](const QJsonObject &) { return QJsonObject(); });
    // The spaces separate two rules: the message quotes the host as given, while the connection
    // uses it trimmed.
    const QString host = QStringLiteral(" 127.0.0.1 ");
    const auto fetched = runToOutcome(service().fetch("KX6", host, "SN-1"));
    const auto saved = runToOutcome(service().save(MotorTuningDocument::fromJson({}, {}), host, "SN-1"));
    for (const auto &[outcome, expected] :
         {std::pair{fetched.error, QStringLiteral("读取调参配置超时：请确认控制器在线、GUI 连接的是当前设备 IP（ "
                                                  "127.0.0.1 ），并且 8888 端口可访问")},
          std::pair{saved.error, QStringLiteral("保存调参配置超时：请确认控制器在线、GUI 连接的是当前设备 IP（ "
                                                "127.0.0.1 ），并且 8888 端口可访问")}}) {
        try {
            std::rethrow_exception(outcome);
        } catch (const RobotLinkTimeoutException &timeout) {
            EXPECT_EQ(timeout.message(), expected);
            // This is the configured wait, not the time measured.
            EXPECT_EQ(timeout.duration(), kShortReply);
        } catch (...) {
            ADD_FAILURE() << "not a time-out";
        }
    }
    EXPECT_EQ(sent->addresses, (QList<QUrl>{QUrl("ws://127.0.0.1:8888"), QUrl("ws://127.0.0.1:8888")}))
        << "the trimmed host is the one connected to";
    // Both requests arrived, so it was the reply that timed out and not the connection.
    EXPECT_EQ(controller().gatewayFrames().size(), 2);
    EXPECT_TRUE(linksClosed());
}

TEST(MotorTuningServiceErrors, OnlyATimeOutOfTheSenderIsReworded)
{
    const struct {
        const char *name;
        std::function<void()> fail;
        QString expected;
    } cases[] = {
        {"time-out", [] { throw RobotLinkTimeoutException("等待控制器回复超时", 1234ms); },
         QStringLiteral(
             "读取调参配置超时：请确认控制器在线、GUI 连接的是当前设备 IP（10.1.2.3），并且 8888 端口可访问")},
        {"format error", [] { throw FormatException("Expected a text WebSocket message"); },
         QStringLiteral("Expected a text WebSocket message")},
        {"socket error", [] { throw RobotLinkSocketException("无法连接控制器：refused", 0); },
         QStringLiteral("无法连接控制器：refused")},
    };
    for (const auto &row : cases) {
        std::function<void()> fail = row.fail;
        // fail() runs inside the coroutine body, so its exception is stored in the task and
        // appears when the task is awaited. The captured fail lives in the lambda and not in the
        // coroutine frame, so the service holding it is a named object that outlives the run.
        MotorTuningService service([fail](QUrl, OrderedJsonObject) -> QCoro::Task<QJsonObject> {
            fail();
            co_return QJsonObject();
        });
        const auto outcome = runToOutcome(service.fetch("KX6", "10.1.2.3", "SN-1"));
        // Read through the common base class, so one line checks the text of all three exception
        // types.
        EXPECT_EQ(test::failureMessageOf<KestrixException>(outcome), row.expected) << row.name;
        try {
            // Each row ends in an exception. The time-out must keep its 1234 ms although its text
            // is replaced; the other types have no duration to check and are swallowed.
            outcome.rethrow();
        } catch (const RobotLinkTimeoutException &timeout) {
            EXPECT_EQ(timeout.duration(), 1234ms) << "the duration is kept";
        } catch (...) {
        }
    }
}

} // namespace
} // namespace kestrix
