#pragma once

namespace kestrix {

// The motion parameters of one speed mode ("safe", "normal", "sport"): hold limits and the
// joint-plan limits of pose motions. Values of the constant speed table of the manual pages.
struct SpeedParams {
    double acc = 0.0;
    double jerk = 0.0;
    double vel = 0.0;

    bool operator==(const SpeedParams &other) const = default;
};

} // namespace kestrix
