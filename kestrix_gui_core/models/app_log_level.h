#pragma once

#include <QList>
#include <QString>

namespace kestrix {

// Severity of an application log entry; the order is the severity order the log page colours by.
enum class AppLogLevel { debug, info, warning, error, critical };

// The code written to files ("debug" … "critical").
QString wireCode(AppLogLevel level);
// The label the log page shows ("调试" … "严重").
QString displayLabel(AppLogLevel level);
// The level whose wire code equals `code` exactly; anything else is info.
AppLogLevel appLogLevelFromWireCode(const QString &code);
// All levels, in severity order.
const QList<AppLogLevel> &allAppLogLevels();

} // namespace kestrix
