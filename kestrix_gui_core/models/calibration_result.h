#pragma once

#include <QList>

#include <optional>

namespace kestrix {

// An applied hand-eye calibration of an arm, as far as the 3D view uses it: the gripper-to-camera
// transform as four rows of four numbers, or none. Immutable value.
struct CalibrationResult {
    std::optional<QList<QList<double>>> gripperToCameraMatrix;

    friend bool operator==(const CalibrationResult &, const CalibrationResult &) = default;
};

// The state of an asynchronous read of the applied result: still loading, or done with a result
// (none when the arm has no applied result or no address/serial).
struct HandEyeResultState {
    bool loading = false;
    std::optional<CalibrationResult> result;

    friend bool operator==(const HandEyeResultState &, const HandEyeResultState &) = default;
};

} // namespace kestrix
