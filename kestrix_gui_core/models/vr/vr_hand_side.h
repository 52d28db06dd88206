#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// The hand (controller) a VR hand record belongs to; not the arm it drives.
enum class VrHandSide { left, right };

// "left" or "right".
QString vrHandSideName(VrHandSide side);

// The side whose name equals `name` trimmed and in lower case; none for anything else.
std::optional<VrHandSide> vrHandSideFromName(const QString &name);

} // namespace kestrix
