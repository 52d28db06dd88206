/*
 * Checks how a round-trip time becomes a label and a colour. The rows hold the first and last
 * value of the lower bands (0 to 49, 50 to 199, 200 to 499) and two values from 500 up, so a limit
 * shifted by one fails.
 */
#include "kestrix_gui_core/communication/robot_latency.h"

#include <gmock/gmock.h>

namespace kestrix {
namespace {

TEST(RobotLatency, LabelsFollowTheRoundTripTime)
{
    const struct {
        qint64 ms;
        const char *level;
        QColor color;
    } rows[] = {
        {0, "非常稳定", QColor(0x4C, 0xAF, 0x50)}, {49, "非常稳定", QColor(0x4C, 0xAF, 0x50)},
        {50, "稳定", QColor(0x8B, 0xC3, 0x4A)},    {199, "稳定", QColor(0x8B, 0xC3, 0x4A)},
        {200, "一般", QColor(0xFF, 0x98, 0x00)},   {499, "一般", QColor(0xFF, 0x98, 0x00)},
        {500, "不稳定", QColor(0xF4, 0x43, 0x36)}, {8000, "不稳定", QColor(0xF4, 0x43, 0x36)},
    };
    for (const auto &row : rows) {
        const RobotLatency latency = RobotLatency::fromMilliseconds(row.ms);
        EXPECT_EQ(latency.latency, row.ms);
        EXPECT_EQ(latency.level, QString::fromUtf8(row.level)) << row.ms;
        EXPECT_EQ(latency.color, row.color) << row.ms;
    }
}

TEST(RobotLatency, MeasuringIsGreyWithoutANumber)
{
    const RobotLatency measuring = RobotLatency::measuring();
    // A measured time of 0 ms has the same number, so the label and colour are what tell the two
    // apart.
    EXPECT_EQ(measuring.latency, 0);
    EXPECT_EQ(measuring.level, "检测中");
    EXPECT_EQ(measuring.color, QColor(0x9E, 0x9E, 0x9E));
}

} // namespace
} // namespace kestrix
