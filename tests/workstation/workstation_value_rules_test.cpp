/*
 * Pins down how loosely typed JSON fields become numbers, texts, flags, lists, maps and records,
 * and which inputs are refused. Small JSON literals are parsed and handed to one reader at a time.
 * Refusals are compared by their full message, which names the offending field, so changing a text
 * or the reported key breaks these tests. The strict readers throw, while the optional and
 * defaulting ones answer with nothing, a fallback or an empty value.
 */
#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <variant>

namespace kestrix {
namespace {

using namespace WorkstationValueRules;

// Malformed JSON, or a top level that is not an object, gives an empty object. A typo in a literal
// therefore looks like a missing field.
QJsonObject parsed(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// Lets exceptions other than FormatException through, so a reader that throws a different type
// fails the test.
QString formatFailure(const std::function<void()> &read)
{
    try {
        read();
    } catch (const FormatException &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

TEST(WorkstationValueRulesTest, WholeNumbersReadIntegersTruncatedRealsAndWholeNumberTexts)
{
    struct Case {
        const char *json;
        // Holds either the value to read or the message to fail with; the loop picks the check by
        // the alternative stored.
        std::variant<qint64, const char *> expected;
    };
    // Real numbers are cut toward zero, so -12.9 gives -12 and not -13. Texts are stricter: "12.5"
    // is refused although the number 12.9 is accepted. 1e20 is a valid JSON number but lies beyond
    // the qint64 maximum of about 9.22e18.
    const Case cases[] = {
        {R"({"n": 12})", qint64{12}},
        {R"({"n": 12.9})", qint64{12}},
        {R"({"n": -12.9})", qint64{-12}},
        {R"({"n": "12"})", qint64{12}},
        {R"({"n": " 12 "})", qint64{12}},
        {R"({"n": "12.5"})", "缺少或非法字段: n"},
        {R"({"n": null})", "缺少或非法字段: n"},
        {R"({})", "缺少或非法字段: n"},
        {R"({"n": true})", "缺少或非法字段: n"},
        {R"({"n": [1]})", "缺少或非法字段: n"},
        {R"({"n": 1e20})", "缺少或非法字段: n"},
        {R"({"n": "NaN"})", "缺少或非法字段: n"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.json);
        const QJsonObject json = parsed(testCase.json);
        if (const auto *expected = std::get_if<qint64>(&testCase.expected)) {
            EXPECT_EQ(requireInt(json, QStringLiteral("n")), *expected);
        } else {
            EXPECT_EQ(formatFailure([&] { requireInt(json, QStringLiteral("n")); }),
                      QString::fromUtf8(std::get<const char *>(testCase.expected)));
        }
    }
}

TEST(WorkstationValueRulesTest, NumbersAreFiniteNumbersOrFiniteDecimalTextsOnly)
{
    struct Case {
        const char *json;
        std::variant<double, const char *> expected;
    };
    // JSON has no literal for NaN or infinity, so they can only arrive as texts and must be
    // refused there. "1e999" is well formed but too large for a double.
    const Case cases[] = {
        {R"({"v": 0.25})", 0.25},
        {R"({"v": "0.3"})", 0.3},
        {R"({"v": " -1e-3 "})", -0.001},
        {R"({"v": "NaN"})", "缺少或非法字段: v"},
        {R"({"v": "Infinity"})", "缺少或非法字段: v"},
        {R"({"v": "1e999"})", "缺少或非法字段: v"},
        {R"({"v": ""})", "缺少或非法字段: v"},
        {R"({"v": null})", "缺少或非法字段: v"},
        {R"({"v": false})", "缺少或非法字段: v"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.json);
        const QJsonObject json = parsed(testCase.json);
        if (const auto *expected = std::get_if<double>(&testCase.expected)) {
            EXPECT_DOUBLE_EQ(requireDouble(json, QStringLiteral("v")), *expected);
        } else {
            EXPECT_EQ(formatFailure([&] { requireDouble(json, QStringLiteral("v")); }),
                      QString::fromUtf8(std::get<const char *>(testCase.expected)));
        }
    }
}

TEST(WorkstationValueRulesTest, NumberListsFollowTheirElementRule)
{
    const QJsonValue mixed = parsed(R"({"l": [1, "0.3", null, "abc", "NaN"]})").value("l");
    // Unreadable elements become 0 instead of being dropped, so the later values keep their
    // positions.
    EXPECT_EQ(parseDoubleList(mixed, "l", ListElementRule::zeroWhenUnreadable), (QList<double>{1, 0.3, 0, 0, 0}));
    EXPECT_EQ(formatFailure([&] { parseDoubleList(mixed, "l", ListElementRule::numbersOnly); }),
              QStringLiteral("缺少或非法字段: l"));
    EXPECT_EQ(formatFailure([&] { parseDoubleList(mixed, "l", ListElementRule::finiteNumbers); }),
              QStringLiteral("缺少或非法字段: l"));
    // Without the null and the unreadable texts, this list separates the two strict rules:
    // finiteNumbers reads "0.3" as a number, numbersOnly refuses it.
    const QJsonValue numericTexts = parsed(R"({"l": [0.1, "0.3"]})").value("l");
    EXPECT_EQ(parseDoubleList(numericTexts, "l", ListElementRule::finiteNumbers), (QList<double>{0.1, 0.3}));
    EXPECT_EQ(formatFailure([&] { parseDoubleList(numericTexts, "l", ListElementRule::numbersOnly); }),
              QStringLiteral("缺少或非法字段: l"));
    // A value that is not a list, or is absent, gives an empty list even under a strict rule; only
    // bad elements inside a real list fail. "1,2" is not split.
    for (const char *notAList : {R"({"l": {"a": 1}})", R"({"l": "1,2"})", R"({"l": null})", R"({})"}) {
        EXPECT_TRUE(parseDoubleList(parsed(notAList).value("l"), "l", ListElementRule::numbersOnly).isEmpty());
    }
}

TEST(WorkstationValueRulesTest, TextsFlagsMapsAndRecordsByTheirRules)
{
    const QJsonObject json = parsed(R"({"n": 12, "r": 1.5, "b": true, "t": "x", "z": null, "f": false,
        "s": "true", "texts": ["a", null, 2], "counts": {"far": "3", "low": 2.7}, "bad": {"x": "1.5"},
        "maps": [1, {"a": 1}, "x", {"b": 2}]})");
    EXPECT_EQ(text(json, "n"), "12");
    EXPECT_EQ(text(json, "r"), "1.5");
    EXPECT_EQ(text(json, "b"), "true");
    EXPECT_EQ(text(json, "z", "unknown"), "unknown");
    EXPECT_EQ(optionalText(json, "missing"), std::nullopt);
    EXPECT_TRUE(flag(json, "b"));
    // The text "true" is not a boolean, so each flag reader treats it like an absent value: off
    // here, on for flagDefaultOn, nothing for optionalFlag.
    EXPECT_FALSE(flag(json, "s"));
    EXPECT_TRUE(flagDefaultOn(json, "missing"));
    EXPECT_TRUE(flagDefaultOn(json, "s"));
    EXPECT_FALSE(flagDefaultOn(json, "f"));
    EXPECT_EQ(optionalFlag(json, "s"), std::nullopt);
    EXPECT_EQ(optionalFlag(json, "f"), false);
    EXPECT_EQ(optionalWholeNumber(json, "r"), 1);
    EXPECT_EQ(optionalNumber(json, "t"), std::nullopt);
    // A null element stays in the list as the text "null", unlike a null field read by text(),
    // which takes the fallback.
    EXPECT_EQ(parseStringList(json.value("texts")), (QStringList{"a", "null", "2"}));
    // Values follow the whole number rule: "3" is read as 3 and 2.7 is cut to 2.
    EXPECT_EQ(parseIntMap(json.value("counts")), (QMap<QString, qint64>{{"far", 3}, {"low", 2}}));
    // The message names the entry's key x, not the map's field.
    EXPECT_EQ(formatFailure([&] { parseIntMap(json.value("bad")); }), QStringLiteral("缺少或非法字段: x"));
    EXPECT_EQ(parseMapList(json.value("maps")).size(), 2);
    EXPECT_EQ(objectOrEmpty(json, "t"), QJsonObject());
}

// Smallest type the record readers can build: they need a static fromJson, and a missing id makes
// this one throw.
struct NamedRecord {
    qint64 id = 0;
    static NamedRecord fromJson(const QJsonObject &json) { return {requireInt(json, QStringLiteral("id"))}; }
};

TEST(WorkstationValueRulesTest, NestedRecordsReadObjectsFailOnOtherKindsAndSkipNonObjectElements)
{
    const QJsonObject json = parsed(R"({"one": {"id": 4}, "none": null, "text": "x",
        "list": [{"id": 1}, 5, {"id": 2}], "broken": [{"id": 1}, {}]})");
    EXPECT_EQ(record<NamedRecord>(json, "one").id, 4);
    // The null is read as an object without fields, so the complaint is about id. The text below
    // fails earlier, with a type error naming the field itself.
    EXPECT_EQ(formatFailure([&] { record<NamedRecord>(json, "none"); }), QStringLiteral("缺少或非法字段: id"));
    EXPECT_EQ(formatFailure([&] { record<NamedRecord>(json, "text"); }), QStringLiteral("字段类型错误: text"));
    EXPECT_FALSE(recordOrNone<NamedRecord>(json, "none").has_value());
    EXPECT_FALSE(recordOrNone<NamedRecord>(json, "text").has_value());
    const QList<NamedRecord> list = recordList<NamedRecord>(json, "list");
    // Stops the test before list[1] is read from a shorter list. The 5 is skipped, so index 1
    // holds the record with id 2.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].id, 2);
    // An empty object is still an object, so it is not skipped, and its missing id fails the whole
    // list.
    EXPECT_EQ(formatFailure([&] { recordList<NamedRecord>(json, "broken"); }), QStringLiteral("缺少或非法字段: id"));
}

} // namespace
} // namespace kestrix
