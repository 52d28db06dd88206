/*
 * Maps a round-trip time to one of four label and colour pairs, with a separate grey value for a
 * link not yet measured.
 */
#include "kestrix_gui_core/communication/robot_latency.h"

namespace kestrix {

namespace {

// Material palette shades, the colours the status bar uses for link quality.
const QColor kGrey{0x9E, 0x9E, 0x9E};
const QColor kGreen{0x4C, 0xAF, 0x50};
const QColor kLightGreen{0x8B, 0xC3, 0x4A};
const QColor kOrange{0xFF, 0x98, 0x00};
const QColor kRed{0xF4, 0x43, 0x36};

} // namespace

// The zero is only a placeholder; the grey label tells it apart from a measured 0 ms, which is
// green.
RobotLatency RobotLatency::measuring()
{
    return {0, QStringLiteral("检测中"), kGrey};
}

RobotLatency RobotLatency::fromMilliseconds(qint64 latencyMs)
{
    // Upper bounds are exclusive and tested in rising order: 49 is green, 50 light green, 200
    // orange, 500 red.
    if (latencyMs < 50) {
        return {latencyMs, QStringLiteral("非常稳定"), kGreen};
    }
    if (latencyMs < 200) {
        return {latencyMs, QStringLiteral("稳定"), kLightGreen};
    }
    if (latencyMs < 500) {
        return {latencyMs, QStringLiteral("一般"), kOrange};
    }
    return {latencyMs, QStringLiteral("不稳定"), kRed};
}

} // namespace kestrix
