/*
 * Checks the filter that decides which full-state frames belong to the current session, and the
 * two helpers that turn joint feedback flags into a hint for the user. The guard keeps the last
 * accepted sequence number, so the order of frames in its test matters, while the joint helpers
 * are checked on separate inputs with no state between them.
 */
#include "kestrix_gui_core/services/arm_state_session_guard.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

// The defaults match the session the guard is built with, so a test row overrides just the field
// it wants to be wrong.
QJsonObject frame(qint64 seq, const QString &epoch = QStringLiteral("e1"), const QString &serial = QStringLiteral("SN"),
                  const QString &bridge = QStringLiteral("b1"))
{
    return QJsonObject{{"type", "full_arm_state"}, {"serial_number", serial}, {"bridge_connection_id", bridge},
                       {"state_epoch", epoch},     {"state_seq", seq}};
}

// Malformed text yields an empty object and no error, so a typo in a test literal would look like
// a state without joints.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

TEST(ArmStateSessionGuardTest, AcceptsOnlyIncreasingFramesOfItsSession)
{
    ArmStateSessionGuard guard(QStringLiteral("SN"), QStringLiteral("b1"), QStringLiteral("e1"), 5);
    QJsonObject wrongType = frame(9);
    wrongType.insert("type", "other");
    // The text "9" would be larger than 5 as a number, yet it is refused because the sequence must
    // be a JSON number.
    QJsonObject textSeq = frame(9);
    textSeq.insert("state_seq", "9");
    struct Row {
        QJsonObject frame;
        ArmStateFrameDecision expected;
    };
    // Rows run in order against one guard. The refused frames with sequence 9 must not advance it,
    // or frame 6 would be rejected later. A second 6 is a duplicate, and the jump from 6 to 8 is
    // allowed.
    const QList<Row> rows{
        {wrongType, {false, "wrong_serial_or_state_type"}},
        {frame(9, "e1", "SN-2"), {false, "wrong_serial_or_state_type"}},
        {frame(9, "e1", "SN", "b2"), {false, "bridge_connection_mismatch"}},
        {frame(9, "e2"), {false, "state_epoch_mismatch"}},
        {textSeq, {false, "state_sequence_not_increasing"}},
        {frame(5), {false, "state_sequence_not_increasing"}},
        {frame(6), {true, "state_frame"}},
        {frame(6), {false, "state_sequence_not_increasing"}},
        {frame(8), {true, "state_frame"}},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(guard.accept(row.frame), row.expected) << QJsonDocument(row.frame).toJson().toStdString();
    }
    EXPECT_EQ(guard.stateSeq(), 8);
}

TEST(ArmStateSessionGuardTest, InvalidFeedbackJointsAreTheNumericIdsMarkedExactlyInvalid)
{
    // Only 2 and 6 qualify. Joint 3 is valid, "4" is text, 7 is left out despite its false flag,
    // the 0 for joint 1 is not a boolean, and the bare 5 is not an object.
    const QJsonObject state = parse(R"({"joints": [
        {"can_id": 2, "valid": false}, {"can_id": 3, "valid": true}, {"can_id": "4", "valid": false},
        {"can_id": 7, "valid": false}, {"can_id": 1, "valid": 0}, 5, {"can_id": 6, "valid": false}]})");
    EXPECT_EQ(invalidFeedbackJointIds(state), QList<int>({2, 6}));
    EXPECT_TRUE(invalidFeedbackJointIds(parse(R"({"joints": {"can_id": 1}})")).isEmpty());
    EXPECT_TRUE(invalidFeedbackJointIds(QJsonObject()).isEmpty());
}

TEST(ArmStateSessionGuardTest, JointHintNamesABrokenChainOrTheJoints)
{
    EXPECT_EQ(describeInvalidFeedbackJoints({}), QString());
    // Input order does not matter: 4, 5 and 6 form an unbroken run up to the last joint, so the
    // break lies between J3 and J4. A run from J1 names the controller as the upstream end.
    EXPECT_EQ(describeInvalidFeedbackJoints({6, 4, 5}),
              QStringLiteral("可能断连的关节链路：J3→J4（J4 及下游关节均无反馈），请检查该段线缆与供电。"));
    EXPECT_EQ(describeInvalidFeedbackJoints({1, 2, 3, 4, 5, 6}),
              QStringLiteral("可能断连的关节链路：控制器→J1（J1 及下游关节均无反馈），请检查该段线缆与供电。"));
    EXPECT_EQ(describeInvalidFeedbackJoints({5, 2}), QStringLiteral("可能断连的关节：J2、J5，请检查对应关节供电与 CAN 连接。"));
    EXPECT_EQ(describeInvalidFeedbackJoints({6, 3}), QStringLiteral("可能断连的关节：J3、J6，请检查对应关节供电与 CAN 连接。"));
    // The repeated 6 is kept in the text, and the list is then named joint by joint, not as a
    // chain.
    EXPECT_EQ(describeInvalidFeedbackJoints({5, 6, 6}),
              QStringLiteral("可能断连的关节：J5、J6、J6，请检查对应关节供电与 CAN 连接。"));
}
