/*
 * Checks that OrderedJsonObject writes its top-level keys in insertion order, while values, nested
 * objects included, are written as Qt writes them.
 */
#include "kestrix_gui_core/utils/ordered_json_object.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using kestrix::OrderedJsonObject;

namespace {

TEST(OrderedJsonObject, WritesItsKeysInInsertionOrderWithEachValueAsQtWritesIt)
{
    // QJsonObject sorts its keys, so "alpha" is written before "zeta" here, in contrast to the
    // ordered object around it.
    const QJsonObject nested{{"zeta", 1}, {"alpha", QJsonArray{1.5, QJsonValue(), "机械臂"}}};
    // The keys are deliberately out of alphabetical order, so sorting would show. NaN and
    // undefined must both come out as null, and 2^53 + 1 must keep its last digit.
    const OrderedJsonObject ordered{{QStringLiteral("z\"key"), QStringLiteral("line\nbreak 😀")},
                                    {QStringLiteral("count"), qint64(9007199254740993)},
                                    {QStringLiteral("ratio"), 0.1},
                                    {QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN()},
                                    {QStringLiteral("flag"), false},
                                    {QStringLiteral("nothing"), QJsonValue()},
                                    {QStringLiteral("undefined"), QJsonValue(QJsonValue::Undefined)},
                                    {QStringLiteral("params"), nested},
                                    {QStringLiteral("a"), QJsonArray{nested, -2.5}}};
    const QString nestedText = QString::fromUtf8(QJsonDocument(nested).toJson(QJsonDocument::Compact));
    // arg fills in both %1 places, since the nested object appears once as a member and once
    // inside the array.
    EXPECT_EQ(ordered.toJsonText(),
              QStringLiteral(R"({"z\"key":"line\nbreak 😀","count":9007199254740993,"ratio":0.1,"nan":null,)"
                             R"("flag":false,"nothing":null,"undefined":null,"params":%1,"a":[%1,-2.5]})")
                  .arg(nestedText));
}

TEST(OrderedJsonObject, ReplacingAValueKeepsItsPlace)
{
    OrderedJsonObject ordered{{QStringLiteral("type"), QStringLiteral("api_request")},
                              {QStringLiteral("request_seq"), 1},
                              {QStringLiteral("params"), QJsonObject{{"b", 1}, {"a", 2}}}};
    // Inserting an existing key replaces its value without moving it to the end: "request_seq"
    // stays between "type" and "params".
    ordered.insert(QStringLiteral("request_seq"), 2);
    EXPECT_EQ(ordered.toJsonText(), QStringLiteral(R"({"type":"api_request","request_seq":2,"params":{"a":2,"b":1}})"));
    EXPECT_EQ(ordered.keys(), QStringList({"type", "request_seq", "params"}));
    EXPECT_EQ(OrderedJsonObject().toJsonText(), QStringLiteral("{}"));
}

} // namespace
