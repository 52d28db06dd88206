/*
 * Converts command result types to their wire texts and back; parsing compares the text with the
 * name of each listed type, so both directions rest on one switch.
 */
#include "kestrix_gui_core/models/arm_command_result_type.h"

#include <array>

namespace kestrix {

namespace {

// The parser knows only what is listed here. A new enumerator needs an entry and a larger array
// size, or its wire text would parse as none.
constexpr std::array<ArmCommandResultType, 5> kAllTypes{ArmCommandResultType::submitted, ArmCommandResultType::accepted,
                                                        ArmCommandResultType::rejected, ArmCommandResultType::completed,
                                                        ArmCommandResultType::failed};

} // namespace

QString wireName(ArmCommandResultType type)
{
    switch (type) {
    case ArmCommandResultType::submitted:
        return QStringLiteral("submitted");
    case ArmCommandResultType::accepted:
        return QStringLiteral("accepted");
    case ArmCommandResultType::rejected:
        return QStringLiteral("rejected");
    case ArmCommandResultType::completed:
        return QStringLiteral("completed");
    case ArmCommandResultType::failed:
        return QStringLiteral("failed");
    }
    // For a value outside the enumerators the name is empty, and toString returns just its prefix.
    return {};
}

QString toString(ArmCommandResultType type)
{
    return QStringLiteral("ArmCommandResultType.") + wireName(type);
}

std::optional<ArmCommandResultType> armCommandResultTypeFromWire(const QString &text)
{
    for (const ArmCommandResultType type : kAllTypes) {
        if (wireName(type) == text) {
            return type;
        }
    }
    return std::nullopt;
}

} // namespace kestrix
