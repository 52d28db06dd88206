#include "kestrix_gui_core/utils/ordered_text_map.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>

using namespace kestrix;

TEST(OrderedTextMap, KeepsInsertionOrderAndReplacesInPlace)
{
    OrderedTextMap map{{"b", "1"}, {"a", "2"}};
    map.set("c", "3");
    map.set("b", "4");
    EXPECT_EQ(map.keys(), QStringList({"b", "a", "c"}));
    EXPECT_EQ(map.value("b"), "4");
    EXPECT_EQ(map.value("missing", "none"), "none");
    EXPECT_TRUE(map.remove("a"));
    EXPECT_FALSE(map.remove("a"));
    EXPECT_EQ(map.size(), 2);
    EXPECT_EQ(map, (OrderedTextMap{{"b", "4"}, {"c", "3"}}));
}

// `for (const auto &entry : makeMap().entries())` does not keep the map alive past the range
// expression: a temporary's entries must be handed over, not referred to.
TEST(OrderedMap, EntriesOfATemporaryMapOutliveIt)
{
    EXPECT_FALSE(std::is_reference_v<decltype(std::declval<OrderedVariantMap>().entries())>);
    EXPECT_TRUE(std::is_lvalue_reference_v<decltype(std::declval<const OrderedVariantMap &>().entries())>);

    const QVariant held = QVariant::fromValue(OrderedVariantMap{{"macos", 1}, {"linux", 2}});
    QStringList keys;
    for (const auto &[key, value] : held.value<OrderedVariantMap>().entries()) {
        keys << key + "=" + value.toString();
    }
    EXPECT_EQ(keys, QStringList({"macos=1", "linux=2"}));
}
