/*
 * Compares RobotInboundFrame with a slower reference decoder built on QJsonDocument. Each text in
 * the two table tests goes through both, and the state map and the message object must come out
 * equal, for malformed texts as well as good ones. Expected values in those tests are computed by
 * the reference rather than written out, so a new row needs no expected result. The last test
 * states its results literally, because the reference does not cover stateFrameText().
 */
#include "kestrix_gui_core/communication/robot_inbound_frame.h"

#include "kestrix_gui_core/communication/robot_transport_frame.h"

#include "support/qt_test_printers.h"

#include <QJsonDocument>

#include <gmock/gmock.h>

namespace kestrix {
namespace {

// Gives nullopt for broken JSON and also for valid JSON that is not an object, such as [1,2]. An
// empty object is still a value, so "{}" and a failed parse stay distinguishable.
std::optional<QJsonObject> parsedObject(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// What the state stream carried when every frame went through the JSON parser twice: the envelope, then
// its inner frame as a text.
QJsonObject stateMapByParser(const QString &text)
{
    // The brace must be the very first character. An envelope with a leading space is valid JSON,
    // yet it gives an empty map here.
    const std::optional<QJsonObject> envelope = text.startsWith(u'{') ? parsedObject(text) : std::nullopt;
    if (!envelope) {
        return {};
    }
    const QString type = envelope->value("type").toString();
    if (type == u"pong" && text.contains(u"\"pong\"")) {
        const QJsonValue timestamp = envelope->value("timestamp");
        // Accepts whole numbers alone: 1700000000123 equals its integer form and passes, while for
        // 1.5 toInteger() falls back to 0 and the comparison fails. A rejected pong drops to the
        // state_frame check below and gives an empty map.
        if (timestamp.isDouble() && timestamp.toDouble() == double(timestamp.toInteger())) {
            return {{"_is_pong", true}, {"timestamp", timestamp.toInteger()}};
        }
    }
    const QJsonValue inner = envelope->value("frame");
    if (type != u"state_frame" || !inner.isString()) {
        return {};
    }
    std::optional<QJsonObject> state = parsedObject(inner.toString());
    if (!state) {
        return {};
    }
    // The ids come from the envelope and are inserted after the inner frame is decoded, so they
    // replace inner keys of the same name. Empty or non-text ids are left out: with a connection
    // id of "" and a session id of "s-1", just the session id is added.
    for (const char *key : {"bridge_connection_id", "bridge_session_id"}) {
        if (envelope->value(key).isString() && !envelope->value(key).toString().isEmpty()) {
            state->insert(key, envelope->value(key));
        }
    }
    return *state;
}

// Envelopes a controller sends and envelopes it should not: each must decode exactly as the JSON parser
// reads it, whichever way the frame takes.
TEST(RobotInboundFrame, DecodesEveryEnvelopeAsTheJsonParserReadsIt)
{
    // Raw literals keep their backslashes, so the escapes reach the decoder untouched. A single
    // backslash is resolved by the envelope, while a doubled one leaves an escape for the inner
    // frame's parser.
    const char16_t *const rows[] = {
        uR"({"type":"state_frame","frame":"{\"type\":\"full_arm_state\",\"state_seq\":3}","bridge_connection_id":"c-1"})",
        uR"({"type":"state_frame","frame":"{\"a\":\"\\\"quoted\\\" \\\\ back\\/slash\"}","bridge_session_id":"s"})",
        uR"({"type":"state_frame","frame":"{\"reason\":\"\\u72b6\\u6001\",\"b\":\"\b\f\n\r\t\/\"}"})",
        uR"({"type":"state_frame","frame":"{\"reason\":\"状态 é 😀\"}"})",
        uR"({"type":"state_frame","frame":"{\"reason\":\"\u00e9\u4E2D\ud83d\ude00\"}"})",
        uR"({"type":"state_frame","frame":"{\"reason\":\"\ud800\"}"})",
        uR"({"type":"state_frame","frame":"{\"reason\":\"\udc00x\"}"})",
        uR"({"type":"state_frame","frame":"{\"reason\":\"\uFFFF\"}"})",
        uR"({"type":"state_frame","frame":"{\"a\":1}","x":"\q"})",
        uR"({"type":"state_frame","frame":"{\"a\":1}","x":"\u12G4"})",
        uR"({"type":"state_frame","frame":"{\"a\":1}","x":"\u12"})",
        uR"({ "type" : "state_frame" ,
            "frame":"{\"a\":1}" ,	"bridge_connection_id":"c-2" }
            )",
        uR"({"type":"state_frame","frame":"{\"a\":1}"} x)",
        uR"({"type":"state_frame","frame":"{\"a\":1}",})",
        uR"({"type":"state_frame","frame":"{\"a\":1}","frame":"{\"a\":2}"})",
        uR"({"type":"pong","type":"state_frame","frame":"{\"a\":1}"})",
        uR"({"type":"state_frame","frame":"{\"a\":1}","bridge_connection_id":7,"n":[1,{"k":null}]})",
        uR"({"type":"state_frame","frame":"{\"a\":1}","bridge_connection_id":"","bridge_session_id":"s-1"})",
        uR"({"type":"state_frame","frame":"{\"a\":1}","t\u0079pe":"x"})",
        uR"({"type":"state_frame"})",
        uR"({"type":"state_frame","frame":{"a":1}})",
        uR"({"type":"state_frame","frame":"[1,2]"})",
        uR"({"type":"state_frame","frame":"not json"})",
        uR"({"type":"state_frame","frame":"{\"a\":1"})",
        uR"({"type":"state_frame","frame":"{\"a\":1}")",
        uR"({"type":"state_frame","frame":"{\"a\":1})",
        uR"({"type":"state_frame","frame":"{}"})",
        uR"({"type":"State_frame","frame":"{\"a\":1}"})",
        uR"( {"type":"state_frame","frame":"{\"a\":1}"})",
        uR"({"type":"pong","timestamp":1700000000123})",
        uR"({"type":"pong","timestamp":"1"})",
        uR"({"type":"session_hello","runtime_id":"r"})",
        uR"({})",
        uR"({)",
        u"KX6A-000123",
        u"",
    };
    for (const char16_t *row : rows) {
        // Reads up to the terminating zero, so a row here cannot hold a NUL character. The next
        // test builds that case with QChar(0).
        const QString text = QString::fromUtf16(row);
        const RobotInboundFrame frame(text);
        EXPECT_EQ(frame.stateMap(), stateMapByParser(text)) << text.toStdString();
        EXPECT_EQ(frame.message(), text.startsWith(u'{') ? parsedObject(text) : std::nullopt) << text.toStdString();
        EXPECT_EQ(decodeRobotStateMap(text), frame.stateMap()) << text.toStdString();
        EXPECT_EQ(frame.text(), text);
    }
}

TEST(RobotInboundFrame, ControlCharactersAndLoneSurrogatesInTheTextReadAsTheParserReadsThem)
{
    // The opening of an inner frame, cut off inside a text value. The rows append one raw code
    // unit and then the closing quotes, which puts the unit itself, not an escape for it, into the
    // frame.
    const QString inner = QStringLiteral(R"({\"a\":\"x)");
    const QString rows[] = {
        QStringLiteral(R"({"type":"state_frame","frame":"%1)").arg(inner) + QChar(u'\t') + QStringLiteral(R"(\"}"})"),
        QStringLiteral(R"({"type":"state_frame","frame":"%1)").arg(inner) + QChar(0xD800) + QStringLiteral(R"(\"}"})"),
        QStringLiteral(R"({"type":"state_frame","frame":"%1)").arg(inner) + QChar(0xDC00) + QStringLiteral(R"(\"}"})"),
        QStringLiteral(R"({"type":"state_frame","frame":"%1)").arg(inner) + QChar(0xFDD0) + QStringLiteral(R"(\"}"})"),
        QStringLiteral(R"({"type":"state_frame","frame":"{\"a\":1}","x":")") + QChar(0) + QStringLiteral(R"("})"),
    };
    for (const QString &text : rows) {
        const RobotInboundFrame frame(text);
        EXPECT_EQ(frame.stateMap(), stateMapByParser(text)) << text.toStdString();
        // parsedObject converts to UTF-8 first, and a lone surrogate has no UTF-8 form. Whatever
        // that conversion puts in its place is what the frame must report too.
        EXPECT_EQ(frame.message(), parsedObject(text)) << text.toStdString();
    }
}

TEST(RobotInboundFrame, StateFrameTextIsTheUnescapedInnerFrame)
{
    const QString text = QStringLiteral(R"({"type":"state_frame","frame":"{\"reason\":\"a\\\"b \u4e2d\"}"})");
    EXPECT_EQ(RobotInboundFrame(text).stateFrameText(), QStringLiteral(R"({"reason":"a\"b 中"})"));
    // Neither the member order nor blanks between members may matter.
    const QString spaced = QStringLiteral(R"({"frame":"{}", "type":"state_frame", "n":1})");
    EXPECT_EQ(RobotInboundFrame(spaced).stateFrameText(), QStringLiteral("{}"));
    // No text is given when the frame is an object instead of a string, when the type is not
    // state_frame, or when both members are absent.
    EXPECT_FALSE(RobotInboundFrame(QStringLiteral(R"({"type":"state_frame","frame":{}})")).stateFrameText());
    EXPECT_FALSE(RobotInboundFrame(QStringLiteral(R"({"type":"pong","frame":"{}"})")).stateFrameText());
    EXPECT_FALSE(RobotInboundFrame(QStringLiteral("{}")).stateFrameText());
}

} // namespace
} // namespace kestrix
