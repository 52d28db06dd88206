/*
 * Checks how robot link frames are measured, admitted and read. The first tests compare UTF-8 byte
 * counts and probe the frame limit from both sides, for text and for binary input. The last one
 * feeds whole frames to the state decoder and compares the resulting JSON objects, where an empty
 * object means the frame carries no state.
 */
#include "kestrix_gui_core/communication/robot_transport_frame.h"

#include <gmock/gmock.h>

namespace kestrix {
namespace {

TEST(Utf8Length, CountsBytesOfEveryPlane)
{
    EXPECT_EQ(utf8Length(u"abc"), 3);
    EXPECT_EQ(utf8Length(u"é"), 2);
    EXPECT_EQ(utf8Length(u"中文"), 6);
    EXPECT_EQ(utf8Length(QStringLiteral("\U0001F600")), 4); // a surrogate pair
    EXPECT_EQ(utf8Length(QString(QChar(0xD800))), 3);       // a lone surrogate, replaced when encoded
    // One, three, four and two bytes make 10, from only five UTF-16 code units. Comparing with
    // toUtf8() ties the count to what Qt really encodes.
    const QString mixed = QStringLiteral("a中\U0001F600é");
    EXPECT_EQ(utf8Length(mixed), mixed.toUtf8().size());
}

TEST(RobotTransportFrame, TextFramesAreAcceptedUpToTheByteLimit)
{
    EXPECT_EQ(decodeRobotTransportFrame(QString(kRobotLinkFrameLimitBytes, u'a'))->size(), kRobotLinkFrameLimitBytes);
    // An empty result means refusal, so a single byte past the limit is enough to lose the whole
    // frame.
    EXPECT_FALSE(decodeRobotTransportFrame(QString(kRobotLinkFrameLimitBytes + 1, u'a')));
    // 2,796,203 characters of three bytes each: fewer code units than the limit, more bytes.
    EXPECT_FALSE(decodeRobotTransportFrame(QStringLiteral("中").repeated(2'796'203)));
}

TEST(RobotTransportFrame, BinaryFramesMustBeWellFormedUtf8)
{
    EXPECT_EQ(*decodeRobotTransportFrame(QStringLiteral(R"({"a":"中"})").toUtf8()), R"({"a":"中"})");
    const QByteArray refused[] = {
        QByteArray("\xC0\xAF", 2),         // overlong
        QByteArray("\xED\xA0\x80", 3),     // an encoded surrogate
        QByteArray("\xE4\xB8", 2),         // truncated
        QByteArray("\xF4\x90\x80\x80", 4), // beyond U+10FFFF
        QByteArray("\xFF", 1),
    };
    for (const QByteArray &bytes : refused) {
        EXPECT_FALSE(decodeRobotTransportFrame(bytes)) << bytes.toHex().toStdString();
    }
    // A byte-order mark is text like any other.
    EXPECT_EQ(decodeRobotTransportFrame(QByteArray("\xEF\xBB\xBF{}"))->size(), 3);
    EXPECT_TRUE(decodeRobotTransportFrame(QByteArray(kRobotLinkFrameLimitBytes, 'a')));
    EXPECT_FALSE(decodeRobotTransportFrame(QByteArray(kRobotLinkFrameLimitBytes + 1, 'a')));
}

TEST(RobotStateMap, DecodesPongsAndStateEnvelopes)
{
    // A nonempty text id in the envelope overrides the one inside the frame, so "new" replaces
    // "old". An empty or non-text id is ignored, which leaves "inner" standing and adds nothing
    // for the number 7. The pong row with a leading space gives nothing, although it is valid
    // JSON.
    const struct {
        const char *frame;
        QJsonObject expected;
    } rows[] = {
        {R"({"type":"pong","timestamp":1700000000123})", {{"_is_pong", true}, {"timestamp", qint64(1700000000123)}}},
        {R"({"type":"pong","timestamp":"1700000000123"})", {}},
        {R"({"type":"pong"})", {}},
        {R"({"type":"state_frame","frame":"{\"type\":\"full_arm_state\",\"state_seq\":3}",)"
         R"("bridge_connection_id":"c-1","bridge_session_id":""})",
         {{"type", "full_arm_state"}, {"state_seq", 3}, {"bridge_connection_id", "c-1"}}},
        {R"({"type":"state_frame","frame":"{\"bridge_session_id\":\"inner\",\"bridge_connection_id\":\"old\"}",)"
         R"("bridge_connection_id":"new"})",
         {{"bridge_session_id", "inner"}, {"bridge_connection_id", "new"}}},
        {R"({"type":"state_frame","frame":"{\"a\":1}","bridge_connection_id":7})", {{"a", 1}}},
        {R"({"type":"state_frame","frame":"[1,2]"})", {}},
        {R"({"type":"state_frame","frame":"not json"})", {}},
        {R"({"type":"state_frame","frame":{"a":1}})", {}},
        {R"( {"type":"pong","timestamp":1})", {}},
        {R"({"type":"session_hello"})", {}},
        {"KX6A-000123", {}},
        {"{broken", {}},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(decodeRobotStateMap(QString::fromUtf8(row.frame)), row.expected) << row.frame;
    }
}

} // namespace
} // namespace kestrix
