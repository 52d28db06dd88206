#pragma once

#include <QString>

namespace kestrix {

// How strictly a workstation task move must arrive and how long it may take: `critical` for moves that end at
// the part or at its destination (they are followed by a soft hold), `transit` for moves through free space.
// Shared by the assembly and print-bed pickup tasks; declared in this order.
enum class TaskArrivalProfile { critical, transit };

// "critical" or "transit".
QString taskArrivalProfileName(TaskArrivalProfile profile);

} // namespace kestrix
