/*
 * Checks how the pickup page turns a reported temperature into chip text, one table row per kind
 * of JSON value.
 */
#include "kestrix_gui_core/screens/workstation/print_bed_pickup_presentation.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

// What a printer bridge reports is shown as it comes; anything but a number must not break the chip.
TEST(PrintBedPickupPresentationTest, TemperatureChipsShowWholeDegreesOrDashes)
{
    struct Case {
        const char *name;
        QJsonValue value;
        QString shown;
    };
    // 59.6 becomes 60, so fractions are rounded, not cut off; -3.2 becomes -3, where rounding down
    // would give -4. The string "210" gives dashes because text is not parsed as a number.
    const QList<Case> cases{
        {"whole", 210, "喷嘴 210°C"},
        {"rounded", 59.6, "喷嘴 60°C"},
        {"negative", -3.2, "喷嘴 -3°C"},
        {"text", "hot", "喷嘴 --"},
        {"numeric text", "210", "喷嘴 --"},
        {"null", QJsonValue::Null, "喷嘴 --"},
        {"object", QJsonObject{{"c", 1}}, "喷嘴 --"},
        {"absent", QJsonValue::Undefined, "喷嘴 --"},
    };
    for (const Case &item : cases) {
        SCOPED_TRACE(item.name);
        QJsonObject reported{{"bedTemperatureC", 40}};
        // Undefined stands for a missing key. The bed's 40 stays in the object, so reading the
        // wrong key would show up.
        if (!item.value.isUndefined()) {
            reported.insert("hotendTemperatureC", item.value);
        }
        EXPECT_EQ(PrintBedPickupPresentation::temperatureText(QStringLiteral("喷嘴"), reported,
                                                              QStringLiteral("hotendTemperatureC")),
                  item.shown);
    }
}

} // namespace
} // namespace kestrix
