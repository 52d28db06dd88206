/*
 * Maps a control mode to its number, name and Chinese label; each function tests only for precise,
 * so any other value counts as dynamic.
 */
#include "kestrix_gui_core/models/arm_control_mode.h"

namespace kestrix {

int armControlModeCode(ArmControlMode mode)
{
    return mode == ArmControlMode::precise ? 4 : 1;
}

QString enumName(ArmControlMode mode)
{
    return mode == ArmControlMode::precise ? QStringLiteral("precise") : QStringLiteral("dynamic");
}

QString label(ArmControlMode mode)
{
    return mode == ArmControlMode::precise ? QStringLiteral("精准模式") : QStringLiteral("动态模式");
}

} // namespace kestrix
