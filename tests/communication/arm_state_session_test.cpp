/*
 * Checks the path an arm's state takes into a session: a text frame is unwrapped to a state
 * object, a guard decides whether that state belongs to the session and is newer than the last,
 * and a refusal or a missing feedback becomes a text for the user. The guard keeps the last
 * accepted sequence number, so its rows depend on the order in which they run. The decoding and
 * text functions are called with plain values, mostly as tables of input and expected result.
 */
#include "kestrix_gui_core/communication/arm_session_readiness_exception.h"
#include "kestrix_gui_core/communication/arm_state_message.h"
#include "kestrix_gui_core/communication/arm_state_session_guard.h"

#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gmock/gmock.h>

namespace kestrix {
namespace {

// QJsonObject keeps its keys sorted, so equal objects give equal text.
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString envelope(const QJsonObject &state, const QJsonObject &extra = {})
{
    // The state goes in as JSON text inside a string, not as a nested object. Entries of extra are
    // inserted last and replace an envelope key of the same name.
    QJsonObject frame{{"type", "state_frame"}, {"frame", json(state)}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        frame.insert(it.key(), it.value());
    }
    return json(frame);
}

TEST(ArmStateMessage, UnwrapsStateFramesAndLetsTheEnvelopeNameTheLink)
{
    const QJsonObject inner{{"type", "full_arm_state"}, {"bridge_connection_id", "inner"}, {"bridge_session_id", "s0"}};
    EXPECT_EQ(decodeArmStateMessage(envelope(inner)), inner);
    // A link id in the envelope wins over the inner one, "outer" over "inner", but an empty one
    // does not: the session id stays "s0".
    EXPECT_EQ(
        decodeArmStateMessage(envelope(inner, {{"bridge_connection_id", "outer"}, {"bridge_session_id", ""}})),
        (QJsonObject{{"type", "full_arm_state"}, {"bridge_connection_id", "outer"}, {"bridge_session_id", "s0"}}));
    EXPECT_EQ(decodeArmStateMessage(envelope(inner, {{"bridge_session_id", "s1"}}))->value("bridge_session_id"), "s1");

    // Each refused frame breaks one condition: a space before the brace, a payload that is an
    // array, a payload that does not parse, a payload given as an object instead of text, another
    // message type, and text that is no JSON at all. All must give nullopt.
    const QString refused[] = {
        " " + envelope(inner),
        json({{"type", "state_frame"}, {"frame", "[1]"}}),
        json({{"type", "state_frame"}, {"frame", "{bad"}}),
        json({{"type", "state_frame"}, {"frame", inner}}),
        json({{"type", "session_hello"}}),
        QStringLiteral("KX6A-000123"),
    };
    for (const QString &frame : refused) {
        EXPECT_EQ(decodeArmStateMessage(frame), std::nullopt) << frame.toStdString();
    }
}

TEST(InvalidFeedbackJoints, OnlyJointsMarkedNotValidCount)
{
    // A joint counts only if "valid" is the boolean false and can_id is a number from 1 to 6. So a
    // missing "valid", the text "false", the ids 0 and 7, the text "6" and the bare 5 are passed
    // over, while 6.0 counts as 6. The result keeps the order of the array: 4, 2, 6.
    const QJsonArray joints{
        QJsonObject{{"can_id", 4}, {"valid", false}},   QJsonObject{{"can_id", 2}, {"valid", false}},
        QJsonObject{{"can_id", 1}, {"valid", true}},    QJsonObject{{"can_id", 3}},
        QJsonObject{{"can_id", 5}, {"valid", "false"}}, QJsonObject{{"can_id", 0}, {"valid", false}},
        QJsonObject{{"can_id", 7}, {"valid", false}},   QJsonObject{{"can_id", "6"}, {"valid", false}},
        QJsonObject{{"can_id", 6.0}, {"valid", false}}, QJsonValue(5),
    };
    EXPECT_EQ(invalidFeedbackJointIds({{"joints", joints}}), (QList<int>{4, 2, 6}));
    // An object where the array should be gives no joints, just like a missing key.
    EXPECT_TRUE(invalidFeedbackJointIds({{"joints", QJsonObject{{"can_id", 1}, {"valid", false}}}}).isEmpty());
    EXPECT_TRUE(invalidFeedbackJointIds({}).isEmpty());
}

TEST(ArmStateSessionGuard, AcceptsOnlyTheSessionsFramesInIncreasingOrder)
{
    // One guard serves the whole table, starting at 10, so each row begins from the number the row
    // above left behind. Moving or adding a row changes what the later ones test.
    ArmStateSessionGuard guard("KX6A-1", "conn-1", "epoch-1", 10);
    const QJsonObject good{{"type", "full_arm_state"},
                           {"serial_number", "KX6A-1"},
                           {"bridge_connection_id", "conn-1"},
                           {"state_epoch", "epoch-1"}};
    // Works on a copy, so one changed or added member never carries over to the next row.
    const auto with = [&good](const QString &key, const QJsonValue &value) {
        QJsonObject state = good;
        state.insert(key, value);
        return state;
    };
    const auto parsedSeq = [](const char *number) {
        // The number goes through the parser, as it would arrive on the wire, and is wrapped in an
        // array because a JSON document needs an object or array at the top. 2^53 + 1 is the first
        // whole number a double cannot hold, so it must not pass through one in the test itself.
        return QJsonDocument::fromJson(QByteArray("[") + number + "]").array().at(0);
    };
    constexpr qint64 kMaxStep = ArmStateSessionGuard::kMaxStateSeqStep;
    const char *const kJump = "state_sequence_implausible_jump";
    const struct {
        const char *name;
        QJsonObject state;
        ArmStateFrameDecision decision;
        // Refused frames leave the number alone: after the jumps are refused at 40, 41 is still
        // accepted. The limit is inclusive: from 41, a step of exactly kMaxStep passes, while from
        // 40 a step one larger does not.
        qint64 stateSeqAfter;
    } rows[] = {
        {"another state type", with("type", "pose_state"), {false, "wrong_serial_or_state_type"}, 10},
        {"another serial", with("serial_number", "KX6A-2"), {false, "wrong_serial_or_state_type"}, 10},
        {"another bridge link", with("bridge_connection_id", "conn-2"), {false, "bridge_connection_mismatch"}, 10},
        {"another epoch", with("state_epoch", "epoch-2"), {false, "state_epoch_mismatch"}, 10},
        {"no sequence", good, {false, "state_sequence_not_increasing"}, 10},
        {"sequence as text", with("state_seq", "11"), {false, "state_sequence_not_increasing"}, 10},
        {"the same sequence", with("state_seq", 10), {false, "state_sequence_not_increasing"}, 10},
        {"the next sequence", with("state_seq", 11), {true, "state_frame"}, 11},
        {"a jump ahead", with("state_seq", 40), {true, "state_frame"}, 40},
        {"an older sequence", with("state_seq", 39), {false, "state_sequence_not_increasing"}, 40},
        {"a jump beyond the largest step", with("state_seq", 40 + kMaxStep + 1), {false, kJump}, 40},
        {"2^53 + 1 as the controller writes it", with("state_seq", parsedSeq("9007199254740993")), {false, kJump}, 40},
        {"the largest integer", with("state_seq", parsedSeq("9223372036854775807")), {false, kJump}, 40},
        {"the next sequence after a refused jump", with("state_seq", 41), {true, "state_frame"}, 41},
        {"the largest step", with("state_seq", 41 + kMaxStep), {true, "state_frame"}, 41 + kMaxStep},
    };
    for (const auto &row : rows) {
        // The decision is compared as a whole, so a refusal for the wrong reason fails too.
        EXPECT_EQ(guard.accept(row.state), row.decision) << row.name;
        EXPECT_EQ(guard.stateSeq(), row.stateSeqAfter) << row.name;
    }
}

TEST(ReadinessTexts, EveryReasonHasItsText)
{
    // Several reasons share one text. The last key is not a known one and must fall back to the
    // text of state_sync_timeout.
    const struct {
        const char *key;
        const char *text;
    } rows[] = {
        {"session_hello_missing", "设备控制栈没有完成 protocol-v3 会话握手，请使用与当前 GUI 兼容的固件版本。"},
        {"state_received_before_session_hello",
         "设备控制栈没有完成 protocol-v3 会话握手，请使用与当前 GUI 兼容的固件版本。"},
        {"unsupported_session_protocol", "设备控制栈会话协议版本不兼容，当前 GUI 需要 protocol-v3。"},
        {"session_serial_mismatch", "设备返回的序列号与所选机械臂不一致，请重新搜索并选择正确设备。"},
        {"state_serial_mismatch", "设备返回的序列号与所选机械臂不一致，请重新搜索并选择正确设备。"},
        {"session_resource_mismatch", "设备返回的会话资源与当前左右臂槽位不匹配，请检查槽位配置。"},
        {"session_resource_missing", "设备会话握手缺少资源标识，已拒绝进入控制状态。"},
        {"invalid_session_id", "设备返回了无效的会话标识，请更新或重启设备控制栈。"},
        {"operational_state_missing", "会话握手已完成，但设备没有返回可用的机械臂状态。"},
        {"unexpected_state_type", "设备返回了不兼容的状态消息类型，请检查控制栈版本。"},
        {"bridge_connection_mismatch", "设备状态来自另一条传输连接，请重新连接设备。"},
        {"bridge_session_mismatch", "设备状态属于旧会话或其他会话，请重启设备控制栈后重试。"},
        {"incomplete_joint_state", "机械臂状态不完整，请检查各关节供电和通信后重试。"},
        {"pose_missing_or_stale", "机械臂末端位姿尚未就绪，请稍后重试。"},
        {"end_effector_missing_or_stale", "末端执行器状态尚未就绪，请检查设备配置和接线。"},
        {"stale_joint_feedback", "机械臂反馈已超时，请检查控制进程和硬件连接。"},
        {"feedback_not_fresh", "机械臂反馈已超时，请检查控制进程和硬件连接。"},
        {"invalid_state_publish_time", "设备状态缺少有效发布时间，请检查控制栈版本和时间状态。"},
        {"invalid_state_identity", "设备状态缺少有效的会话序号，请检查控制栈版本。"},
        {"device_state_not_operational", "设备尚未进入可控状态，请检查供电、急停和控制进程。"},
        {"state_stream_error", "机械臂状态连接发生错误，请检查网络和设备控制进程。"},
        {"state_stream_closed", "机械臂状态连接已关闭，请检查设备控制进程。"},
        {"state_sync_timeout", "设备已连接，但尚未提供当前会话所需的完整可控状态。"},
        {"something_new", "设备已连接，但尚未提供当前会话所需的完整可控状态。"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(describeArmSessionReadinessError(ArmSessionReadinessException(row.key)), QString::fromUtf8(row.text))
            << row.key;
    }
}

TEST(ReadinessTexts, DetailWinsOverCodeAndJointsFollowOnANewLine)
{
    // The detail is itself a known reason and picks the text, while code() still returns the first
    // argument.
    const ArmSessionReadinessException timeout("state_sync_timeout", QStringLiteral("unsupported_session_protocol"));
    EXPECT_EQ(describeArmSessionReadinessError(timeout), "设备控制栈会话协议版本不兼容，当前 GUI 需要 protocol-v3。");
    EXPECT_EQ(timeout.message(), describeArmSessionReadinessError(timeout));
    EXPECT_EQ(timeout.code(), "state_sync_timeout");

    // With no detail the code picks the text, and the silent joints add their hint on a second
    // line.
    const ArmSessionReadinessException closed("state_stream_closed", std::nullopt, {5, 6});
    EXPECT_EQ(describeArmSessionReadinessError(closed),
              "机械臂状态连接已关闭，请检查设备控制进程。\n"
              "可能断连的关节链路：J4→J5（J5 及下游关节均无反馈），请检查该段线缆与供电。");
}

TEST(JointHints, NameABrokenChainOrTheSilentJoints)
{
    // A broken chain needs every joint from the first silent one through J6 to be silent: 4, 5, 6
    // puts the break between J3 and J4, and a first joint of 1 puts it after the controller. With
    // 3 and 6 there is a gap, and with 1 to 5 J6 still answers, so the joints are listed one by
    // one. The order of the ids does not matter, and listed joints come out sorted.
    const struct {
        QList<int> ids;
        const char *text;
    } rows[] = {
        {{}, ""},
        {{1, 2, 3, 4, 5, 6}, "可能断连的关节链路：控制器→J1（J1 及下游关节均无反馈），请检查该段线缆与供电。"},
        {{4, 5, 6}, "可能断连的关节链路：J3→J4（J4 及下游关节均无反馈），请检查该段线缆与供电。"},
        {{6, 4, 5}, "可能断连的关节链路：J3→J4（J4 及下游关节均无反馈），请检查该段线缆与供电。"},
        {{6}, "可能断连的关节链路：J5→J6（J6 及下游关节均无反馈），请检查该段线缆与供电。"},
        {{3, 6}, "可能断连的关节：J3、J6，请检查对应关节供电与 CAN 连接。"},
        {{5, 2}, "可能断连的关节：J2、J5，请检查对应关节供电与 CAN 连接。"},
        {{1, 2, 3, 4, 5}, "可能断连的关节：J1、J2、J3、J4、J5，请检查对应关节供电与 CAN 连接。"},
        {{5, 7}, "可能断连的关节：J5、J7，请检查对应关节供电与 CAN 连接。"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(describeInvalidFeedbackJoints(row.ids), QString::fromUtf8(row.text));
    }
}

// A joint reported twice is still one joint: the silent tail J5, J6 is a broken chain, not three
// scattered joints (counting repeats would name "J5、J6、J6" and hide where the cable broke).
TEST(JointHints, RepeatedJointsAreJudgedAsASet)
{
    // As a set this is 5 and 6, two ids where a chain from J5 needs two.
    EXPECT_EQ(describeInvalidFeedbackJoints({5, 6, 6}),
              "可能断连的关节链路：J4→J5（J5 及下游关节均无反馈），请检查该段线缆与供电。");
    EXPECT_EQ(describeInvalidFeedbackJoints({4, 4, 5, 5, 6}),
              "可能断连的关节链路：J3→J4（J4 及下游关节均无反馈），请检查该段线缆与供电。");
    // Repeats also vanish from the plain list, so J2 is named once.
    EXPECT_EQ(describeInvalidFeedbackJoints({2, 2, 5}), "可能断连的关节：J2、J5，请检查对应关节供电与 CAN 连接。");
    // Without the set, 4, 6, 6 would pass the count test (three ids from J4) although J5 answers.
    EXPECT_EQ(describeInvalidFeedbackJoints({4, 6, 6}), "可能断连的关节：J4、J6，请检查对应关节供电与 CAN 连接。");
}

} // namespace
} // namespace kestrix
