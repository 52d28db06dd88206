#include "kestrix_gui_core/utils/gui_diagnostics_redaction.h"

#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

using namespace kestrix;

namespace {

struct TextCase {
    const char *name;
    QString input;
    QString expected;
};

void PrintTo(const TextCase &textCase, std::ostream *out)
{
    *out << textCase.name;
}

class RedactionTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(RedactionTextTest, MasksSecretLookingPieces)
{
    EXPECT_EQ(GuiDiagnosticsRedaction::text(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactionTextTest,
    ::testing::Values(
        TextCase{"UrlCredentialsLoseUserAndPasswordButKeepHost", "https://alice:s3cret@example.com/path",
                 "https://[REDACTED]@example.com/path"},
        TextCase{"UrlWithPortAndNoCredentialsIsUnchanged", "http://example.com:8080/x", "http://example.com:8080/x"},
        TextCase{"EveryUrlInATextIsMasked", "see https://u:p@h and http://v:q@k",
                 "see https://[REDACTED]@h and http://[REDACTED]@k"},
        TextCase{"AuthorizationHeaderLosesSchemeAndToken", "Authorization: Bearer abc.def-123",
                 "Authorization: [REDACTED] [REDACTED]"},
        TextCase{"BasicCredentialsInAnyCase", "basic ZGVtbzpwYXNz", "basic [REDACTED]"},
        TextCase{"BearerAfterAnIdeographicSpace", QStringLiteral("Bearer\u3000abc"), "Bearer [REDACTED]"},
        TextCase{"CommandLinePasswordOption", "--password=hunter2", "--password=[REDACTED]"},
        TextCase{"CommandLinePasswordOptionAmongOthers", "run --password=hunter2 --user bob",
                 "run --password=[REDACTED] --user bob"},
        TextCase{"PlainPasswordAssignment", "password=hunter2", "password=[REDACTED]"},
        TextCase{"UpperCaseNameWithColon", "PASSWORD:x", "PASSWORD:[REDACTED]"},
        TextCase{"QuotedValueWithSpaceIsMaskedWholeWithItsQuotes", "db.password: \"two words\"",
                 "db.password: [REDACTED]"},
        TextCase{"SingleQuotedValue", "api-key = 'a b' rest", "api-key = [REDACTED] rest"},
        TextCase{"EscapedQuoteStaysInsideTheValue", "password=\"a\\\"b\" x", "password=[REDACTED] x"},
        TextCase{"JsonMemberKeepsNameAndPunctuation", "{\"apiKey\":\"abc\",\"x\":1}",
                 "{\"apiKey\":[REDACTED],\"x\":1}"},
        TextCase{"ValueEndsAtAmpersand", "TOKEN=abc&x=1", "TOKEN=[REDACTED]&x=1"},
        TextCase{"ValueEndsAtSemicolon", "Set-Cookie: session_token=abc; Path=/",
                 "Set-Cookie: session_token=[REDACTED]; Path=/"},
        TextCase{"SeveralAssignmentsInOneText", "user=a password=b token=c",
                 "user=a password=[REDACTED] token=[REDACTED]"},
        TextCase{"NonBreakingSpaceSeparatesNameAndValue", QStringLiteral("password=\u00a0secret"),
                 QStringLiteral("password=\u00a0[REDACTED]")},
        TextCase{"HarmlessNamesAreUnchanged", "keyboard=1 pass=abc", "keyboard=1 pass=abc"},
        TextCase{"PrivateKeyBlocksAreMaskedWhole",
                 "key: -----BEGIN PRIVATE KEY-----\nAAA\n-----END PRIVATE KEY-----\n"
                 "next -----BEGIN EC PRIVATE KEY-----\nB\n-----END EC PRIVATE KEY-----",
                 "key: [REDACTED]\nnext [REDACTED]"},
        TextCase{"LowerCasePrivateKeyBoundaryIsNotABlock", "-----begin private key-----x-----end private key-----",
                 "-----begin private key-----x-----end private key-----"}),
    [](const ::testing::TestParamInfo<TextCase> &info) { return std::string(info.param.name); });

QVariant nestedLists(int levels, const QVariant &innermost)
{
    QVariant value = innermost;
    for (int i = 0; i < levels; ++i) {
        value = QVariantList{value};
    }
    return value;
}

TEST(RedactionValueTest, SensitiveKeysLoseTheirWholeValue)
{
    const QVariantMap input{
        {"accessToken", QVariantMap{{"inner", "x"}}},
        {"Resume-Token", 7},
        {"MyTOKENx", QVariantList{1, 2}},
        {"keyboard", "qwerty"},
        {"note", "password=hunter2"},
    };

    const QVariantMap output = GuiDiagnosticsRedaction::redact(input).toMap();

    EXPECT_EQ(output.value("accessToken"), QVariant("[REDACTED]"));
    EXPECT_EQ(output.value("Resume-Token"), QVariant("[REDACTED]"));
    EXPECT_EQ(output.value("MyTOKENx"), QVariant("[REDACTED]"));
    EXPECT_EQ(output.value("keyboard"), QVariant("qwerty"));
    EXPECT_EQ(output.value("note"), QVariant("password=[REDACTED]"));
    EXPECT_EQ(input.value("note"), QVariant("password=hunter2")) << "the caller's data stays untouched";
}

TEST(RedactionValueTest, KeysAreMaskedAndTheLaterOfCoincidingKeysWins)
{
    const QVariantMap input{{"http://a:b@h", 1}, {"http://c:d@h", 2}};

    const QVariantMap output = GuiDiagnosticsRedaction::redact(input).toMap();

    EXPECT_EQ(output, (QVariantMap{{"http://[REDACTED]@h", 2}}));
}

TEST(RedactionValueTest, NestingDeeperThanThirtyTwoLevelsIsCut)
{
    QVariant level = GuiDiagnosticsRedaction::redact(nestedLists(40, "leaf"));

    for (int depth = 0; depth < 32; ++depth) {
        ASSERT_EQ(level.typeId(), QMetaType::QVariantList) << "depth " << depth;
        level = level.toList().first();
    }
    EXPECT_EQ(level, QVariant(QVariantList{"[MAX_DEPTH]"}));
}

TEST(RedactionValueTest, MapAtTheDeepestLevelKeepsItsKeys)
{
    const QVariantMap deepest{{"plain", 1}, {"secret", 2}};

    QVariant level = GuiDiagnosticsRedaction::redact(nestedLists(32, deepest));
    for (int depth = 0; depth < 32; ++depth) {
        level = level.toList().first();
    }

    EXPECT_EQ(level, QVariant(QVariantMap{{"plain", "[MAX_DEPTH]"}, {"secret", "[REDACTED]"}}));
}

TEST(RedactionValueTest, PlainValuesPassAndOthersBecomeJsonFriendly)
{
    const QVariantList input{
        true,
        3,
        QVariant::fromValue(nullptr),
        QVariant(),
        2.5,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        QByteArray("token=abc"),
        QVariant::fromValue(QSet<QString>{"secret=s"}),
        QJsonDocument::fromJson(R"({"password": "p", "list": ["Bearer x"]})").object(),
    };

    const QVariantList output = GuiDiagnosticsRedaction::redact(input).toList();

    ASSERT_EQ(output.size(), input.size());
    EXPECT_EQ(output[0], QVariant(true));
    EXPECT_EQ(output[1], QVariant(3));
    EXPECT_EQ(output[2].typeId(), QMetaType::Nullptr);
    EXPECT_FALSE(output[3].isValid());
    EXPECT_EQ(output[4], QVariant(2.5));
    EXPECT_EQ(output[5], QVariant("NaN"));
    EXPECT_EQ(output[6], QVariant("Infinity"));
    EXPECT_EQ(output[7], QVariant("-Infinity"));
    EXPECT_EQ(output[8], QVariant("token=[REDACTED]"));
    EXPECT_EQ(output[9], QVariant(QVariantList{"secret=[REDACTED]"}));
    EXPECT_EQ(output[10],
              QVariant(QVariantMap{{"password", "[REDACTED]"}, {"list", QVariantList{"Bearer [REDACTED]"}}}));
}

} // namespace

namespace {

QJsonValue nestedJsonArrays(int depth, const QJsonValue &leaf)
{
    QJsonValue value = leaf;
    for (int level = 0; level < depth; ++level) {
        value = QJsonArray{value};
    }
    return value;
}

TEST(RedactionValueTest, JsonValuesAreMaskedExactlyAsTheirVariantsAre)
{
    const QJsonValue rows[] = {
        QJsonDocument::fromJson(R"({"password": "p", "list": ["Bearer x", 1, 2.5, null, true], "n": 9007199254740993})")
            .object(),
        QJsonDocument::fromJson(R"({"http://a:b@h": 1, "http://c:d@h": {"x": "token=abc"}, "Resume-Token": [1]})")
            .object(),
        QJsonDocument::fromJson(R"({"type":"state_frame","frame":"{\"type\":\"full_arm_state\",\"state_seq\":3}",)"
                                R"("bridge_connection_id":"c-1"})")
            .object(),
        QJsonDocument::fromJson(R"({"frame":"{\"access_token\":\"t0k\",\"url\":\"ws://u:p@h\"}","keyboard":"q"})")
            .object(),
        QJsonDocument::fromJson(R"(["-----BEGIN RSA PRIVATE KEY-----\nabc\n-----END RSA PRIVATE KEY-----", "中文"])")
            .array(),
        nestedJsonArrays(40, QJsonValue("leaf")),
        nestedJsonArrays(32, QJsonObject{{"plain", 1}, {"secret", 2}}),
        QJsonValue("api-key = 'a b' rest"),
        QJsonValue(-0.25),
        QJsonValue(QJsonValue::Null),
    };
    for (const QJsonValue &row : rows) {
        EXPECT_EQ(GuiDiagnosticsRedaction::redactJson(row),
                  QJsonValue::fromVariant(GuiDiagnosticsRedaction::redact(row.toVariant())))
            << QJsonDocument(QJsonArray{row}).toJson(QJsonDocument::Compact).toStdString();
    }
}

} // namespace
