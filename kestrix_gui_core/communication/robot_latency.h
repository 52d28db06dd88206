#pragma once

#include <QColor>
#include <QString>

namespace kestrix {

// The round-trip time of a controller link as the status bar shows it: milliseconds, a Chinese
// stability label and its colour. Measured by the link heartbeat and published by the link's owner,
// one entry per controller IP.
struct RobotLatency {
    qint64 latency = 0;
    QString level;
    QColor color;

    // The value before the first pong arrives.
    static RobotLatency measuring();
    // The label and colour of a measured round-trip time in milliseconds.
    static RobotLatency fromMilliseconds(qint64 latencyMs);

    bool operator==(const RobotLatency &other) const = default;
};

} // namespace kestrix
