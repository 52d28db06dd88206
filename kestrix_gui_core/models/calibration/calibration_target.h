#pragma once

#include <QHashFunctions>
#include <QString>

#include <tuple>

namespace kestrix {

// The arm a calibration runs against, as the selected-robot record names it; the key of the calibration
// workflow's controllers. The WebSocket port is only part of the identity: commands always use the gateway
// port. Immutable value.
struct CalibrationTarget {
    QString ip;
    QString serial;
    int wsPort = 0;

    friend bool operator==(const CalibrationTarget &, const CalibrationTarget &) = default;
    // Ordered so that it can key a provider family.
    friend bool operator<(const CalibrationTarget &a, const CalibrationTarget &b)
    {
        return std::tie(a.ip, a.serial, a.wsPort) < std::tie(b.ip, b.serial, b.wsPort);
    }
};

inline size_t qHash(const CalibrationTarget &target, size_t seed = 0) noexcept
{
    return qHashMulti(seed, target.ip, target.serial, target.wsPort);
}

} // namespace kestrix
