#pragma once

#include <QByteArray>

#include <array>

namespace kestrix {

// The joints of one arm as the headset receives them every 100 ms: a running number, the time in seconds since
// the Unix epoch (whole milliseconds) and the positions of joints 1 to 6.
struct VrJointStateMessage {
    qint64 seq = 0;
    double ts = 0.0;
    std::array<double, 6> joints{};

    // The MessagePack map {"seq", "ts", "joints"} in that order: the shortest integer form, 64-bit reals.
    QByteArray toMessagePack() const;
};

} // namespace kestrix
