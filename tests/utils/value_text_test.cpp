#include "kestrix_gui_core/utils/value_text.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using kestrix::valueText;

TEST(ValueText, WritesEveryKindOfValueAsPlainText)
{
    const struct {
        QVariant value;
        const char *text;
    } cases[] = {
        {QStringLiteral("文本"), "文本"},
        {QVariant(), "null"},
        {QVariant::fromValue(nullptr), "null"},
        {true, "true"},
        {false, "false"},
        {42, "42"},
        {qint64(-9007199254740993), "-9007199254740993"},
        {1.0, "1.0"},
        {0.25, "0.25"},
        {1e21, "1e+21"},
        {0.1 + 0.2, "0.30000000000000004"},
        {QVariantList{1, QStringLiteral("a"), QVariant()}, "[1, a, null]"},
        {QVariantMap{{QStringLiteral("a"), 1}}, "{a: 1}"},
        {QVariantMap{{QStringLiteral("a"), QVariantList{true, 2.5}}}, "{a: [true, 2.5]}"},
        {QJsonObject{{QStringLiteral("a"), 1}}, "{a: 1}"},
        {QJsonArray{1, QStringLiteral("b")}, "[1, b]"},
        {QJsonValue(QJsonValue::Null), "null"},
        {QJsonValue(3), "3"},
        {QJsonDocument::fromJson("{\"x\": 1.5}").object().value("x"), "1.5"},
        {QJsonDocument::fromJson("{\"x\": 7}").object().value("x"), "7"},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(valueText(row.value), QString::fromUtf8(row.text)) << row.text;
    }
}
