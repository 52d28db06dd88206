/*
 * Checks that displayErrorText cuts "Exception: " only from the start of a message, whether it
 * comes as a QString or an exception object, and leaves later occurrences alone.
 */
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrix;

TEST(DisplayErrorText, StripsOnlyALeadingExceptionPrefix)
{
    EXPECT_EQ(displayErrorText(QStringLiteral("Exception: 设备离线")), QStringLiteral("设备离线"));
    EXPECT_EQ(displayErrorText(QStringLiteral("设备离线 Exception: x")), QStringLiteral("设备离线 Exception: x"));
    EXPECT_EQ(displayErrorText(FormatException(QStringLiteral("缺少字段 ip"))), QStringLiteral("缺少字段 ip"));
    EXPECT_EQ(displayErrorText(std::runtime_error("Exception: boom")), QStringLiteral("boom"));
}
