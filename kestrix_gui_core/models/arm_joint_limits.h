#pragma once

#include "kestrix_gui_core/models/arm_joint_count.h"

#include <array>
#include <utility>

namespace kestrix {

// The factor that turns the degrees of the joint table, and of documents written in degrees, into radians.
inline constexpr double kRadiansPerDegree = 0.017453292519943295;

// Inclusive limits of joints 1 to 6 in degrees: the range the coordinator accepts goals in.
inline constexpr std::array<std::pair<double, double>, kArmJointCount> kArmJointLimitsDegrees{
    {{-180.0, 180.0}, {-125.0, 125.0}, {-125.0, 125.0}, {-180.0, 180.0}, {-90.0, 90.0}, {-90.0, 90.0}}};

// The inclusive limits of joint `joint` (1 to 6) in radians.
constexpr std::pair<double, double> armJointLimitRadians(int joint)
{
    const auto [low, high] = kArmJointLimitsDegrees.at(static_cast<std::size_t>(joint - 1));
    return {low * kRadiansPerDegree, high * kRadiansPerDegree};
}

} // namespace kestrix
