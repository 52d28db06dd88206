#pragma once

#include <QHashFunctions>
#include <QString>

namespace kestrix {

// The arm a calibration runs against, as the selected-robot record names it; the key of the calibration
// workflow's controllers. The WebSocket port is only part of the identity: commands always use the gateway
// port. Immutable value.
struct CalibrationTarget {
    QString ip;
    QString serial;
    int wsPort = 0;

    friend bool operator==(const CalibrationTarget &, const CalibrationTarget &) = default;
};

inline size_t qHash(const CalibrationTarget &target, size_t seed = 0) noexcept
{
    return qHashMulti(seed, target.ip, target.serial, target.wsPort);
}

} // namespace kestrix
