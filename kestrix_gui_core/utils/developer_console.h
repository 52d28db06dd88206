#pragma once

#include <QString>

namespace kestrix {

// One line on the developer console (standard error). Used where the application log itself cannot
// be used, for instance when the log's own file fails; never for things the operator should see.
void writeDeveloperConsoleLine(const QString &line);

} // namespace kestrix
