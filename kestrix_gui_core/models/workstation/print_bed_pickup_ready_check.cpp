/*
 * Reads the answer of a printer's ready gate. The verdict, the ways it may be reached and the
 * reasons are stored as sent, with defaults that lean towards not ready.
 */
#include "kestrix_gui_core/models/workstation/print_bed_pickup_ready_check.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

PrintBedPickupReadyCheck PrintBedPickupReadyCheck::fromJson(const QJsonObject &json)
{
    PrintBedPickupReadyCheck check;
    check.printerId = optionalText(json, QStringLiteral("printerId"));
    check.printerModel = optionalText(json, QStringLiteral("printerModel"));
    // Taken from the reply alone: neither an empty reasons list nor manualAllowed makes it true.
    check.ready = flag(json, QStringLiteral("ready"));
    check.workflowState = optionalText(json, QStringLiteral("workflowState"));
    check.mode = text(json, QStringLiteral("mode"), QStringLiteral("manual"));
    check.bridgeAvailable = flag(json, QStringLiteral("bridgeAvailable"));
    check.manualAllowed = flag(json, QStringLiteral("manualAllowed"));
    // Can be searched without a test for presence, whereas cooldownThresholds and manualOverride
    // are optional and need one first.
    check.reportedState = objectOrEmpty(json, QStringLiteral("reportedState"));
    check.cooldownThresholds = object(json, QStringLiteral("cooldownThresholds"));
    check.reasons = parseStringList(json.value(QStringLiteral("reasons")));
    check.manualOverride = object(json, QStringLiteral("manualOverride"));
    return check;
}

} // namespace kestrix
