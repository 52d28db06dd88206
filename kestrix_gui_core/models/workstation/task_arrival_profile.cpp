/*
 * Picks the text with one comparison, so whatever is not critical reads as transit.
 */
#include "kestrix_gui_core/models/workstation/task_arrival_profile.h"

namespace kestrix {

QString taskArrivalProfileName(TaskArrivalProfile profile)
{
    return profile == TaskArrivalProfile::critical ? QStringLiteral("critical") : QStringLiteral("transit");
}

} // namespace kestrix
