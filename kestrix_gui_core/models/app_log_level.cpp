/*
 * Translates log severities into the codes kept in files and the Chinese labels shown on screen,
 * and reads codes back. Parsing has no table of its own: it tries the code of each listed level,
 * so writing and reading share one switch.
 */
#include "kestrix_gui_core/models/app_log_level.h"

namespace kestrix {

QString wireCode(AppLogLevel level)
{
    switch (level) {
    case AppLogLevel::debug:
        return QStringLiteral("debug");
    case AppLogLevel::info:
        return QStringLiteral("info");
    case AppLogLevel::warning:
        return QStringLiteral("warning");
    case AppLogLevel::error:
        return QStringLiteral("error");
    case AppLogLevel::critical:
        return QStringLiteral("critical");
    }
    // Reached only by a value outside the enumerators, for example one cast from an integer.
    return QStringLiteral("info");
}

QString displayLabel(AppLogLevel level)
{
    switch (level) {
    case AppLogLevel::debug:
        return QStringLiteral("调试");
    case AppLogLevel::info:
        return QStringLiteral("信息");
    case AppLogLevel::warning:
        return QStringLiteral("警告");
    case AppLogLevel::error:
        return QStringLiteral("错误");
    case AppLogLevel::critical:
        return QStringLiteral("严重");
    }
    return QStringLiteral("信息");
}

AppLogLevel appLogLevelFromWireCode(const QString &code)
{
    // A level missing from this list would be written correctly but read back as info.
    for (AppLogLevel level : allAppLogLevels()) {
        if (wireCode(level) == code) {
            return level;
        }
    }
    return AppLogLevel::info;
}

const QList<AppLogLevel> &allAppLogLevels()
{
    static const QList<AppLogLevel> levels{AppLogLevel::debug, AppLogLevel::info, AppLogLevel::warning,
                                           AppLogLevel::error, AppLogLevel::critical};
    return levels;
}

} // namespace kestrix
