/*
 * Checks the strict readers that turn text or a JSON value into a number, where an empty optional
 * means the input was refused.
 */
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrix;

TEST(ParseNumberText, ReadsDecimalFormsAndTheNamedSpecialValues)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Too large a magnitude is no failure: 1e400 becomes infinity and 1e-400 becomes zero. The
    // special names must be spelled out, so "Infinity" is read while "inf" is refused.
    const struct {
        const char *text;
        std::optional<double> expected;
    } rows[] = {
        {"1.5", 1.5},
        {" -0.25 ", -0.25},
        {"+3", 3.0},
        {"5.", 5.0},
        {".5", 0.5},
        {"1e3", 1000.0},
        {"2E-2", 0.02},
        {"1e400", kInf},
        {"-1e400", -kInf},
        {"1e-400", 0.0},
        {"Infinity", kInf},
        {"-Infinity", -kInf},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1.2.3", std::nullopt},
        {"- 1", std::nullopt},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(parseNumberText(QString::fromLatin1(row.text)), row.expected) << row.text;
    }
    // NaN compares unequal even to itself, so it cannot be a row of the table and needs isnan.
    const auto nan = parseNumberText("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(ParseIntegerText, ReadsPlainDecimalIntegersOnly)
{
    EXPECT_EQ(parseIntegerText(" 42 "), 42);
    EXPECT_EQ(parseIntegerText("-7"), -7);
    EXPECT_EQ(parseIntegerText("+7"), 7);
    EXPECT_EQ(parseIntegerText("2.0"), std::nullopt);
    EXPECT_EQ(parseIntegerText("0x10"), std::nullopt);
    // Twenty nines exceed even an unsigned 64-bit integer, and the reader must refuse them, not
    // wrap or clamp.
    EXPECT_EQ(parseIntegerText("99999999999999999999"), std::nullopt);
}

TEST(NumberFromValueText, ReadsNumbersAndNumericTextsOnly)
{
    EXPECT_EQ(numberFromValueText(QJsonValue(2.5)), 2.5);
    EXPECT_EQ(numberFromValueText(QJsonValue(" 7 ")), 7.0);
    // A boolean is not taken as 0 or 1.
    EXPECT_EQ(numberFromValueText(QJsonValue(true)), std::nullopt);
    EXPECT_EQ(numberFromValueText(QJsonValue()), std::nullopt);
    EXPECT_EQ(numberFromValueText(QJsonArray{1}), std::nullopt);
}
