/*
 * Pins the order, wire codes and display labels of the log levels, and the fallback to info for
 * text that is no wire code.
 */
#include "kestrix_gui_core/models/app_log_level.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

using namespace kestrix;

TEST(AppLogLevel, CarriesWireCodesAndLabelsInSeverityOrder)
{
    const struct {
        AppLogLevel level;
        const char *code;
        const char *label;
    } rows[] = {
        {AppLogLevel::debug, "debug", "调试"},       {AppLogLevel::info, "info", "信息"},
        {AppLogLevel::warning, "warning", "警告"},   {AppLogLevel::error, "error", "错误"},
        {AppLogLevel::critical, "critical", "严重"},
    };
    // Must stop the test on a mismatch, because the loop below indexes the list up to 4.
    ASSERT_EQ(allAppLogLevels().size(), 5);
    for (qsizetype i = 0; i < 5; ++i) {
        EXPECT_EQ(allAppLogLevels()[i], rows[i].level);
        EXPECT_EQ(wireCode(rows[i].level), QString::fromUtf8(rows[i].code));
        EXPECT_EQ(displayLabel(rows[i].level), QString::fromUtf8(rows[i].label));
        EXPECT_EQ(appLogLevelFromWireCode(QString::fromUtf8(rows[i].code)), rows[i].level);
    }
}

TEST(AppLogLevel, UnknownWireCodesReadAsInfo)
{
    // Matching is exact: other case, a leading space or a display label does not count.
    for (const char *code : {"ERROR", "", "fatal", " warning", "警告"}) {
        EXPECT_EQ(appLogLevelFromWireCode(QString::fromUtf8(code)), AppLogLevel::info) << code;
    }
}
