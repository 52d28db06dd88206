/*
 * Maps trajectory kinds to names and back, with enumName as the single source of the spelling.
 */
#include "kestrix_gui_core/trajectory/trajectory_type.h"

namespace kestrix {

QString enumName(TrajectoryType type)
{
    return type == TrajectoryType::circle ? QStringLiteral("circle") : QStringLiteral("line");
}

std::optional<TrajectoryType> trajectoryTypeFromName(const QString &name)
{
    // Comparison is case-sensitive, so "Line" gives none.
    for (TrajectoryType type : {TrajectoryType::line, TrajectoryType::circle}) {
        if (name == enumName(type)) {
            return type;
        }
    }
    return std::nullopt;
}

} // namespace kestrix
