#pragma once

#include <QMetaObject>
#include <QString>

namespace kestrix {

namespace ArmControlEnums {
Q_NAMESPACE

// Control mode of motion commands, chosen on the joint page and forced to dynamic on MK5 arms.
enum class ArmControlMode { dynamic, precise };
Q_ENUM_NS(ArmControlMode)

} // namespace ArmControlEnums

using ArmControlEnums::ArmControlMode;

// The number sent as "mode" of motion commands: dynamic 1, precise 4.
int armControlModeCode(ArmControlMode mode);
QString enumName(ArmControlMode mode);
// What the manual-control pages show.
QString label(ArmControlMode mode);

} // namespace kestrix
