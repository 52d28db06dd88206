/*
 * Compares the writer's output byte for byte, since spacing, key order and number form are all
 * part of the result. The second test also sends an ordered map through redaction before writing
 * it.
 */
#include "kestrix_gui_core/utils/compact_json_writer.h"

#include "kestrix_gui_core/utils/gui_diagnostics_redaction.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <limits>

using namespace kestrix;

namespace {

TEST(CompactJsonWriterTest, WritesEachKindOfValueAsCompactJson)
{
    struct Case {
        QVariant value;
        QByteArray json;
    };
    // 9007199254740993 is 2^53 + 1, which a double can't hold, so integers must not be converted
    // on the way. NaN has no JSON form and becomes null. A QVariantMap sorts its keys, so "a"
    // comes out before "b".
    const QList<Case> cases{
        {QVariant(), "null"},
        {QVariant::fromValue(nullptr), "null"},
        {true, "true"},
        {qint64(9007199254740993), "9007199254740993"},
        {quint64(18446744073709551615ULL), "18446744073709551615"},
        {0.25, "0.25"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {QStringLiteral("a\"b\\c\n\t\x01 日本"), "\"a\\\"b\\\\c\\n\\t\\u0001 日本\""},
        {QVariantList{1, "x", QVariantList{}}, R"([1,"x",[]])"},
        {QStringList{"a", "b"}, R"(["a","b"])"},
        {QVariantMap{{"b", 1}, {"a", 2}}, R"({"a":2,"b":1})"},
        {QJsonObject{{"k", QJsonArray{1, 2}}}, R"({"k":[1,2]})"},
    };
    for (const Case &testCase : cases) {
        EXPECT_EQ(writeCompactJson(testCase.value), testCase.json) << testCase.json.toStdString();
    }
}

TEST(CompactJsonWriterTest, OrderedMapsKeepTheirKeyOrderAlsoThroughRedaction)
{
    OrderedVariantMap map{{QStringLiteral("zeta"), 1}, {QStringLiteral("alpha"), 2}};
    map.insert(QStringLiteral("zeta"), 3); // keeps its place
    // Redaction hides this value because of its key. The nested "token=abc" sits under a harmless
    // key and is found by its text.
    map.insert(QStringLiteral("api_key"), QStringLiteral("k"));
    map.insert(QStringLiteral("nested"),
               QVariant::fromValue(OrderedVariantMap{{QStringLiteral("y"), QStringLiteral("token=abc")},
                                                     {QStringLiteral("x"), QVariant()}}));

    EXPECT_EQ(writeCompactJson(QVariant::fromValue(map)),
              R"({"zeta":3,"alpha":2,"api_key":"k","nested":{"y":"token=abc","x":null}})");
    // Redaction must keep the order at both levels: a sorted map would put "alpha" and "x" first.
    EXPECT_EQ(writeCompactJson(GuiDiagnosticsRedaction::redact(QVariant::fromValue(map))),
              R"({"zeta":3,"alpha":2,"api_key":"[REDACTED]","nested":{"y":"token=[REDACTED]","x":null}})");
}

} // namespace
