/*
 * Checks that a command result hands back what it was built from, and that an operation id counts
 * as valid in one exact shape alone. The first test covers the getters and the defaults of omitted
 * arguments. The second sends each sample id through both the static check and a built result, so
 * the two must agree.
 */
#include "kestrix_gui_core/models/arm_command_result.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;

TEST(ArmCommandResult, KeepsWhatTheCoordinatorReadFromTheResult)
{
    const ArmCommandResult result(QStringLiteral("req-1"), ArmCommandResultType::accepted, 3, 9, QStringLiteral("ok"),
                                  QJsonObject{{QStringLiteral("sequence"), QStringLiteral("4")}});
    EXPECT_EQ(result.requestId(), QStringLiteral("req-1"));
    EXPECT_EQ(result.type(), ArmCommandResultType::accepted);
    EXPECT_EQ(result.epoch(), 3);
    EXPECT_EQ(result.seq(), 9);
    EXPECT_EQ(result.reason(), QStringLiteral("ok"));
    EXPECT_TRUE(result.operationId().isObject());

    // With the trailing arguments left out, the operation id is undefined rather than an empty
    // object, and validOperationId turns that into no value.
    const ArmCommandResult submitted(QStringLiteral("req-2"), ArmCommandResultType::submitted);
    EXPECT_EQ(submitted.epoch(), 0);
    EXPECT_FALSE(submitted.reason().has_value());
    EXPECT_TRUE(submitted.operationId().isUndefined());
    EXPECT_FALSE(submitted.validOperationId().has_value());
}

TEST(ArmCommandResult, AcceptsOnlyWellFormedOperationIds)
{
    // The refused runtime ids differ from the good one by uppercase digits, by having 31
    // characters, or by a trailing newline. The \n sits in a raw literal, so the JSON parser makes
    // the newline, which a pattern ending in a plain $ would let through.
    const std::vector<std::pair<const char *, bool>> rows{
        {R"({"runtime_id": "0123456789abcdef0123456789abcdef", "sequence": "12"})", true},
        {R"({"runtime_id": "0123456789ABCDEF0123456789abcdef", "sequence": "12"})", false},
        {R"({"runtime_id": "0123456789abcdef0123456789abcde", "sequence": "12"})", false},
        {R"({"runtime_id": "0123456789abcdef0123456789abcdef\n", "sequence": "12"})", false},
        {R"({"runtime_id": "0123456789abcdef0123456789abcdef", "sequence": ""})", false},
        {R"({"runtime_id": "0123456789abcdef0123456789abcdef", "sequence": 12})", false},
        {R"({"sequence": "12"})", false},
    };
    for (const auto &[text, valid] : rows) {
        SCOPED_TRACE(text);
        const QJsonObject id = QJsonDocument::fromJson(QByteArray(text)).object();
        // Malformed sample text would parse to an empty object and satisfy the false rows for the
        // wrong reason.
        ASSERT_FALSE(id.isEmpty());
        const ArmCommandResult result(QStringLiteral("r"), ArmCommandResultType::accepted, 0, 0, std::nullopt, id);
        EXPECT_EQ(ArmCommandResult::isValidOperationId(id), valid);
        EXPECT_EQ(result.validOperationId().has_value(), valid);
    }
    EXPECT_FALSE(ArmCommandResult::isValidOperationId(QStringLiteral("op")));
}
