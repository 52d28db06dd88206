/*
 * Checks how diagnostic records from a controller become events, one at a time or as a list. A
 * single record with an unknown layer or severity is mapped to a default, but one that lacks a
 * required member is refused with an exception. The list reader drops such elements and keeps the
 * rest. The last test ties the enum values, wire codes and display names together, which the
 * parser and the dedupe key depend on.
 */
#include "kestrix_gui_core/models/robot_diagnostic_event.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;

namespace {

// Takes a top-level array or object. The check is an EXPECT because the fatal ASSERT form cannot
// be used in a function that returns a value; a text that does not parse marks the test as failed
// and carries on with an empty object.
QJsonValue json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace

TEST(RobotDiagnosticEvent, ParsesWireRecordsLeniently)
{
    struct Row {
        const char *wire;
        RobotDiagnosticEvent expected;
        const char *dedupeKey;
    };
    using L = RobotDiagnosticLayer;
    using S = RobotDiagnosticSeverity;
    // The numeric members are read loosely: a sequence of "17" is accepted, a can_id of 3.9 is cut
    // to 3 and "12" becomes 12. A can_id of -1 or "abc" gives the same event as none at all. An
    // unknown layer falls back to cmd_server and an unknown severity to info, and the upper-case
    // spellings in the last row count as unknown.
    const std::vector<Row> rows{
        {R"({"layer": "motion_layer", "severity": "error", "code": "MOTION_COMMAND_INVALID",
             "timestamp_us": 10, "sequence": 1})",
         RobotDiagnosticEvent(L::motionLayer, S::error, QStringLiteral("MOTION_COMMAND_INVALID")),
         "motion_layer:MOTION_COMMAND_INVALID:-1"},
        {R"({"layer": "driver_layer", "severity": "warning", "code": "DRIVER_STALE_COMMAND",
             "timestamp_us": "10", "sequence": "17", "can_id": 3.9, "arg0": 1, "dropped_count": 2})",
         RobotDiagnosticEvent(L::driverLayer, S::warning, QStringLiteral("DRIVER_STALE_COMMAND"), 3),
         "driver_layer:DRIVER_STALE_COMMAND:3"},
        {R"({"layer": "com_layer", "severity": "critical", "code": "COM_SAFE_MODE_ENTERED",
             "timestamp_us": 1.5, "sequence": 2, "can_id": -1})",
         RobotDiagnosticEvent(L::comLayer, S::critical, QStringLiteral("COM_SAFE_MODE_ENTERED")),
         "com_layer:COM_SAFE_MODE_ENTERED:-1"},
        {R"({"layer": "cmd_server", "severity": "info", "code": "CMD_JSON_INVALID",
             "timestamp_us": 0, "sequence": 0, "can_id": "12"})",
         RobotDiagnosticEvent(L::cmdServer, S::info, QStringLiteral("CMD_JSON_INVALID"), 12),
         "cmd_server:CMD_JSON_INVALID:12"},
        {R"({"layer": "arm_layer", "severity": "fatal", "code": "X_Y", "timestamp_us": 5, "sequence": 9,
             "can_id": "abc"})",
         RobotDiagnosticEvent(L::cmdServer, S::info, QStringLiteral("X_Y")), "cmd_server:X_Y:-1"},
        {R"({"layer": "MOTION_LAYER", "severity": "ERROR", "code": "X", "timestamp_us": 5, "sequence": 9})",
         RobotDiagnosticEvent(L::cmdServer, S::info, QStringLiteral("X")), "cmd_server:X:-1"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.wire);
        const RobotDiagnosticEvent event = RobotDiagnosticEvent::fromJson(json(row.wire).toObject());
        EXPECT_EQ(event, row.expected);
        // The key joins layer, code and device id with colons, using -1 when there is no device,
        // as in "cmd_server:X:-1". It is built from the mapped layer, not from the text that was
        // received. Severity is not part of it.
        EXPECT_EQ(event.dedupeKey(), QString::fromUtf8(row.dedupeKey));
    }
}

TEST(RobotDiagnosticEvent, RefusesRecordsMissingRequiredMembers)
{
    // Each row spoils one required member. An empty code is as bad as a missing one, and layer and
    // code must be texts. Looseness about numbers has its limit here: the text "1.5" is refused as
    // a sequence and true as a timestamp, although the number 1.5 passed as a timestamp in the
    // test above.
    const std::vector<const char *> rows{
        R"({"severity": "info", "code": "X", "timestamp_us": 1, "sequence": 1})",
        R"({"layer": "com_layer", "code": "X", "timestamp_us": 1, "sequence": 1})",
        R"({"layer": "com_layer", "severity": "info", "timestamp_us": 1, "sequence": 1})",
        R"({"layer": "com_layer", "severity": "info", "code": "", "timestamp_us": 1, "sequence": 1})",
        R"({"layer": "com_layer", "severity": "info", "code": 7, "timestamp_us": 1, "sequence": 1})",
        R"({"layer": 1, "severity": "info", "code": "X", "timestamp_us": 1, "sequence": 1})",
        R"({"layer": "com_layer", "severity": "info", "code": "X", "sequence": 1})",
        R"({"layer": "com_layer", "severity": "info", "code": "X", "timestamp_us": 1})",
        R"({"layer": "com_layer", "severity": "info", "code": "X", "timestamp_us": 1, "sequence": "1.5"})",
        R"({"layer": "com_layer", "severity": "info", "code": "X", "timestamp_us": true, "sequence": 1})",
    };
    for (const char *wire : rows) {
        SCOPED_TRACE(wire);
        try {
            RobotDiagnosticEvent::fromJson(json(wire).toObject());
            // Reached only when the record was parsed without an exception, which is the failure
            // this test looks for.
            ADD_FAILURE() << "parsed";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid robot diagnostic event"));
        }
    }
}

TEST(RobotDiagnosticEvent, ListKeepsValidElementsInOrder)
{
    // Three of the five elements must vanish without disturbing their neighbours: a text, a
    // number, and the record B, which has no sequence. C survives because its sequence "17" can be
    // read as a number.
    const QList<RobotDiagnosticEvent> events = RobotDiagnosticEvent::listFromJson(json(R"([
        {"layer": "com_layer", "severity": "error", "code": "A", "timestamp_us": 1, "sequence": 1},
        "text",
        42,
        {"layer": "com_layer", "severity": "error", "code": "B", "timestamp_us": 1},
        {"layer": "driver_layer", "severity": "warning", "code": "C", "timestamp_us": 1, "sequence": "17"}
    ])"));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].code(), QStringLiteral("A"));
    EXPECT_EQ(events[1].code(), QStringLiteral("C"));

    // Input that is not an array gives an empty list instead of an exception, whether it is an
    // object, a null or a text that merely spells an array.
    EXPECT_TRUE(RobotDiagnosticEvent::listFromJson(json(R"({"code": "A"})")).isEmpty());
    EXPECT_TRUE(RobotDiagnosticEvent::listFromJson(QJsonValue()).isEmpty());
    EXPECT_TRUE(RobotDiagnosticEvent::listFromJson(QJsonValue(QStringLiteral("[]"))).isEmpty());
}

TEST(RobotDiagnosticLayerAndSeverity, MapWireCodesAndNames)
{
    using L = RobotDiagnosticLayer;
    // The rows stand in the order of the enumerators, because the loop compares each position with
    // the enum's numeric value. Reordering the enum or this table breaks the test. The wire code
    // is also parsed back, so both directions must agree.
    const std::vector<std::tuple<L, const char *, const char *>> layers{
        {L::cmdServer, "cmd_server", "命令服务"},
        {L::motionLayer, "motion_layer", "运动层"},
        {L::driverLayer, "driver_layer", "驱动层"},
        {L::comLayer, "com_layer", "通信层"},
    };
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const auto &[layer, wire, name] = layers[i];
        EXPECT_EQ(static_cast<std::size_t>(layer), i);
        EXPECT_EQ(wireCode(layer), QString::fromUtf8(wire));
        EXPECT_EQ(displayName(layer), QString::fromUtf8(name));
        EXPECT_EQ(robotDiagnosticLayerFromWireCode(QString::fromUtf8(wire)), layer);
    }
    using S = RobotDiagnosticSeverity;
    const std::vector<std::pair<S, const char *>> severities{
        {S::info, "info"}, {S::warning, "warning"}, {S::error, "error"}, {S::critical, "critical"}};
    for (std::size_t i = 0; i < severities.size(); ++i) {
        const auto &[severity, wire] = severities[i];
        EXPECT_EQ(static_cast<std::size_t>(severity), i);
        EXPECT_EQ(wireCode(severity), QString::fromUtf8(wire));
        EXPECT_EQ(robotDiagnosticSeverityFromWireCode(QString::fromUtf8(wire)), severity);
    }
    // The severity lookup has no failure result: a code it does not know, here one with a capital
    // letter, becomes info.
    EXPECT_EQ(robotDiagnosticSeverityFromWireCode(QStringLiteral("Critical")), S::info);
}
