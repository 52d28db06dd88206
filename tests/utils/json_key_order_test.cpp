/*
 * Checks that the keys of one named object member are listed in the order the JSON text gives
 * them, which a parsed QJsonObject cannot tell because it sorts its keys.
 */
#include "kestrix_gui_core/utils/json_key_order.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

using kestrix::jsonMemberObjectKeyOrder;

TEST(JsonMemberObjectKeyOrder, ListsTheKeysOfTheNamedMemberInTextOrder)
{
    const QByteArray line =
        R"({"id":"1","skip":{"details":{"x":1}},"arr":[{"a":"}"}],"details":{"zeta":"1","a\"b":[1,{"q":2}],"\u4e2d":null,"alpha":"x"}})";
    EXPECT_EQ(
        jsonMemberObjectKeyOrder(line, QStringLiteral("details")),
        QStringList({QStringLiteral("zeta"), QStringLiteral("a\"b"), QStringLiteral("中"), QStringLiteral("alpha")}));
}

TEST(JsonMemberObjectKeyOrder, GivesNothingWhenTheMemberIsMissingOrNoObject)
{
    EXPECT_TRUE(jsonMemberObjectKeyOrder(R"({"id":"1"})", QStringLiteral("details")).isEmpty());
    EXPECT_TRUE(jsonMemberObjectKeyOrder(R"({"details":"text"})", QStringLiteral("details")).isEmpty());
    EXPECT_TRUE(jsonMemberObjectKeyOrder(R"([1,2])", QStringLiteral("details")).isEmpty());
    EXPECT_TRUE(jsonMemberObjectKeyOrder(R"({"details":{}})", QStringLiteral("details")).isEmpty());
}
