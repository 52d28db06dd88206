#pragma once

#include <QMap>

#include <array>
#include <optional>

namespace kestrix {

// The end-effector target of a completion target: orientation quaternion and position.
struct ArmStateCompletionPose {
    double qw = 1.0;
    double qx = 0.0;
    double qy = 0.0;
    double qz = 0.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// Where a command sequence is meant to leave the arm, built by the page or executor that runs the
// sequence and checked by the arm's coordinator before anything is sent. Completion itself is
// decided by the controller's terminal operation state, not by comparing this with the arm's state.
// Immutable value.
class ArmStateCompletionTarget {
public:
    using Tolerances = std::array<double, 6>;

    ArmStateCompletionTarget(QMap<int, double> joints, std::optional<ArmStateCompletionPose> pose,
                             std::optional<double> value, Tolerances tolerances)
        : _joints(std::move(joints)), _pose(pose), _value(value), _tolerances(tolerances)
    {
    }

    // Joint targets in radians by axis number (1 to 6); may be empty.
    const QMap<int, double> &joints() const { return _joints; }
    const std::optional<ArmStateCompletionPose> &pose() const { return _pose; }
    // The end effector's target value (a gripper's "target_pos").
    const std::optional<double> &value() const { return _value; }
    const Tolerances &tolerances() const { return _tolerances; }

    // The tolerances callers pass for joint and gripper moves.
    static constexpr Tolerances kJointMoveTolerances{0.03, 0.08, 0.01, 0.05, 0.02, 0.05};
    static constexpr Tolerances kGripperMoveTolerances{0.03, 0.08, 0.01, 0.05, 0.04, 0.05};

private:
    QMap<int, double> _joints;
    std::optional<ArmStateCompletionPose> _pose;
    std::optional<double> _value;
    Tolerances _tolerances;
};

} // namespace kestrix
