#pragma once

namespace kestrix {

// Every arm this station drives has six joints, numbered 1 to 6 by their CAN ids, J1 nearest the base.
inline constexpr int kArmJointCount = 6;

} // namespace kestrix
