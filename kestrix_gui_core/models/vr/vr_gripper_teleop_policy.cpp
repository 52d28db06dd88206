/*
 * Maps a trigger reading to an action of the configured end effector. activeTarget makes the
 * choice that trackingValueForTrigger and buildCommand both follow: the first gives the number
 * shouldSend compares with the previous one, the second the JSON to send. For a gripper the
 * tracked number is the opening fraction, while the command carries the position the device
 * settings derive from it, so the change threshold applies to the fraction.
 */
#include "kestrix_gui_core/models/vr/vr_gripper_teleop_policy.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

VrEndEffectorTeleopTarget VrGripperTeleopPolicy::activeTarget(const DeviceConfig &config, bool vrEnabled)
{
    if (!vrEnabled) {
        return VrEndEffectorTeleopTarget::none;
    }
    switch (config.endEffectorType()) {
    case EndEffectorType::gripper:
        return config.hasGripperModel() ? VrEndEffectorTeleopTarget::gripper : VrEndEffectorTeleopTarget::none;
    case EndEffectorType::screwdriver:
        return VrEndEffectorTeleopTarget::screwdriver;
    default:
        return VrEndEffectorTeleopTarget::none;
    }
}

double VrGripperTeleopPolicy::normalizeTrigger(double trigger)
{
    // Readings outside the range are pulled to its ends: 1.3 becomes 1. Without this a negative
    // reading would make std::pow below return NaN.
    return std::clamp(trigger, 0.0, 1.0);
}

double VrGripperTeleopPolicy::triggerToGripperPercent(double trigger)
{
    // An exponent below 1 makes the start steep: a trigger at 0.0625 gives 0.125, so the gripper
    // is already at 0.875; at 0.5 it is at about 0.41.
    return 1.0 - std::pow(normalizeTrigger(trigger), 0.75);
}

double VrGripperTeleopPolicy::triggerToScrewdriverVelocity(const DeviceConfig &config, double trigger)
{
    return normalizeTrigger(trigger) * config.screwdriverConfig().maxVelocity();
}

std::optional<double> VrGripperTeleopPolicy::trackingValueForTrigger(const DeviceConfig &config, bool vrEnabled,
                                                                     double trigger)
{
    switch (activeTarget(config, vrEnabled)) {
    case VrEndEffectorTeleopTarget::screwdriver:
        return triggerToScrewdriverVelocity(config, trigger);
    case VrEndEffectorTeleopTarget::gripper:
        return triggerToGripperPercent(trigger);
    case VrEndEffectorTeleopTarget::none:
        break;
    }
    return std::nullopt;
}

bool VrGripperTeleopPolicy::shouldSend(std::optional<double> lastValue, double value)
{
    // With no earlier value there is nothing to compare, so the first one goes out even if it is
    // zero.
    if (!lastValue) {
        return true;
    }
    // A NaN difference compares false: nothing is sent for it.
    return std::abs(value - *lastValue) > kChangeThreshold;
}

std::optional<QJsonObject> VrGripperTeleopPolicy::buildCommand(const DeviceConfig &config, double trigger)
{
    // VR is taken as enabled here; a caller that has it switched off must decide that before
    // asking for a command.
    switch (activeTarget(config, true)) {
    case VrEndEffectorTeleopTarget::gripper:
        return QJsonObject{
            {QStringLiteral("type"), QStringLiteral("set_gripper")},
            {QStringLiteral("target_pos"), config.gripperPercentToPosition(triggerToGripperPercent(trigger))}};
    case VrEndEffectorTeleopTarget::screwdriver: {
        const double velocity = triggerToScrewdriverVelocity(config, trigger);
        // A velocity within the threshold counts as standstill and still yields a command, with
        // exactly 0.0 and enable false, so releasing the trigger stops the tool.
        const bool enabled = std::abs(velocity) > kChangeThreshold;
        return QJsonObject{{QStringLiteral("type"), QStringLiteral("set_screwdriver")},
                           {QStringLiteral("target_vel"), enabled ? velocity : 0.0},
                           {QStringLiteral("enable"), enabled}};
    }
    case VrEndEffectorTeleopTarget::none:
        break;
    }
    return std::nullopt;
}

} // namespace kestrix
