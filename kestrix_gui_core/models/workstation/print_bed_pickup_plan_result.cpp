/*
 * Gathers a pickup planning reply into one value: the plans, the gate flags, and the printer,
 * recipe, part and ready check they were planned with. The nested objects are read as their own
 * types, and this reader doesn't compare their ids with the ones at the top level.
 */
#include "kestrix_gui_core/models/workstation/print_bed_pickup_plan_result.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

PrintBedPickupPlanResult PrintBedPickupPlanResult::fromJson(const QJsonObject &json)
{
    PrintBedPickupPlanResult result;
    result.alternativePlans = recordList<PrintBedPickupPlanCandidate>(json, QStringLiteral("alternativePlans"));
    result.sessionId = text(json, QStringLiteral("sessionId"));
    result.printerId = text(json, QStringLiteral("printerId"));
    result.recipeId = text(json, QStringLiteral("recipeId"));
    result.partId = optionalText(json, QStringLiteral("partId"));
    result.cameraSource = optionalText(json, QStringLiteral("cameraSource"));
    // Copied side by side, not combined: printerReady false means something different with the
    // requirement on than with it off, so callers need both.
    result.printerReadyRequired = flag(json, QStringLiteral("printerReadyRequired"));
    result.printerReady = flag(json, QStringLiteral("printerReady"));
    // Test this optional before use; alternativePlans may hold candidates even when no plan was
    // chosen.
    result.selectedPlan = recordOrNone<PrintBedPickupPlanCandidate>(json, QStringLiteral("selectedPlan"));
    result.rejectSummary = parseIntMap(json.value(QStringLiteral("rejectSummary")));
    result.framesForVisualization = object(json, QStringLiteral("framesForVisualization"));
    result.printer = record<PrintBedPickupPrinterProfile>(json, QStringLiteral("printer"));
    result.recipe = record<PrintBedPickupRecipe>(json, QStringLiteral("recipe"));
    result.part = record<AssemblyPartSpec>(json, QStringLiteral("part"));
    // Carries a ready flag of its own, which isn't reconciled with printerReady above.
    result.readyCheck = record<PrintBedPickupReadyCheck>(json, QStringLiteral("readyCheck"));
    return result;
}

} // namespace kestrix
