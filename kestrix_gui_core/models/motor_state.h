#pragma once

#include <QJsonObject>
#include <QMetaType>

namespace kestrix {

// Feedback of one motor (a joint, the gripper or the end effector) as the state frames report it.
// Published per arm by the state-frame fan-out; read by every page that shows or drives a motor.
// Immutable value.
class MotorState {
    Q_GADGET
    Q_PROPERTY(double position READ position CONSTANT)
    Q_PROPERTY(double velocity READ velocity CONSTANT)
    Q_PROPERTY(double torque READ torque CONSTANT)
    Q_PROPERTY(bool enable READ enable CONSTANT)
    Q_PROPERTY(int mode READ mode CONSTANT)

public:
    MotorState() = default;
    MotorState(double position, double velocity, double torque, bool enable, int mode)
        : _position(position), _velocity(velocity), _torque(torque), _enable(enable), _mode(mode)
    {
    }

    // Lenient about spellings (numbers and booleans may come as text) but strict about
    // finiteness; the first bad field raises FormatException.
    static MotorState fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    // Position in radians for joints, in the motor's own unit for the gripper.
    double position() const { return _position; }
    double velocity() const { return _velocity; }
    double torque() const { return _torque; }
    bool enable() const { return _enable; }
    int mode() const { return _mode; }

    bool operator==(const MotorState &other) const = default;

private:
    double _position = 0.0;
    double _velocity = 0.0;
    double _torque = 0.0;
    bool _enable = false;
    int _mode = 0;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::MotorState)
