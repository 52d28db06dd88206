/*
 * Converts a hand side to its name and back; reading ignores outer spaces and letter case, so "
 * Left " gives left, while empty text gives none.
 */
#include "kestrix_gui_core/models/vr/vr_hand_side.h"

namespace kestrix {

QString vrHandSideName(VrHandSide side)
{
    return side == VrHandSide::left ? QStringLiteral("left") : QStringLiteral("right");
}

std::optional<VrHandSide> vrHandSideFromName(const QString &name)
{
    const QString normalized = name.trimmed().toLower();
    if (normalized == QLatin1String("left")) {
        return VrHandSide::left;
    }
    if (normalized == QLatin1String("right")) {
        return VrHandSide::right;
    }
    return std::nullopt;
}

} // namespace kestrix
