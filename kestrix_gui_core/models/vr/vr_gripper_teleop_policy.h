#pragma once

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/vr/vr_end_effector_teleop_target.h"

#include <QJsonObject>

#include <optional>

namespace kestrix {

// How a VR trigger drives an arm's end effector, from the arm's device settings: which end effector,
// the value compared between two commands, whether a change is worth a command, and the command.
// Stateless and pure; the VR command channels keep the last value per arm.
class VrGripperTeleopPolicy {
public:
    // Changes of the tracked value up to this are not worth a command.
    static constexpr double kChangeThreshold = 1e-6;

    static VrEndEffectorTeleopTarget activeTarget(const DeviceConfig &config, bool vrEnabled);
    static double normalizeTrigger(double trigger);
    // The gripper's opening fraction: 1 released, 0 fully pressed, closing fast early in the travel.
    static double triggerToGripperPercent(double trigger);
    static double triggerToScrewdriverVelocity(const DeviceConfig &config, double trigger);
    static std::optional<double> trackingValueForTrigger(const DeviceConfig &config, bool vrEnabled, double trigger);
    static bool shouldSend(std::optional<double> lastValue, double value);
    // "set_gripper" or "set_screwdriver" for the configured end effector; none when nothing is driven.
    static std::optional<QJsonObject> buildCommand(const DeviceConfig &config, double trigger);
};

} // namespace kestrix
