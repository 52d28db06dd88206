/*
 * Derives the key of an arm's manual-control state and holds the fixed limits per speed mode.
 */
#include "kestrix_gui_core/providers/manual_control_providers.h"

namespace kestrix {

QString armResourceKey(const ArmConnection &connection)
{
    if (!connection.armId().isEmpty()) {
        return connection.armId();
    }
    // Both markers are filled in one pass, so a "%1" inside the serial stays as it is.
    return QStringLiteral("legacy:%1:%2").arg(enumName(connection.slot()), connection.serial());
}

const QMap<QString, SpeedParams> &speedParamsTable()
{
    static const QMap<QString, SpeedParams> table{
        {kSpeedModeSafe, SpeedParams{5.0, 5.0, 3.0}},
        {kSpeedModeNormal, SpeedParams{30.0, 50.0, 10.0}},
        {kSpeedModeSport, SpeedParams{80.0, 100.0, 20.0}},
    };
    return table;
}

} // namespace kestrix
