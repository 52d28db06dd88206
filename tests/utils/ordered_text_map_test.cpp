#include "kestrix_gui_core/utils/ordered_text_map.h"

#include <gtest/gtest.h>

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
