/*
 * Reads the pickup side's health reply into a flat snapshot, with the same fallback for status as
 * the assembly health. The fields are independent: ok says nothing about whether printerCount or
 * recipeCount is above zero.
 */
#include "kestrix_gui_core/models/workstation/print_bed_pickup_health.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

PrintBedPickupHealth PrintBedPickupHealth::fromJson(const QJsonObject &json)
{
    PrintBedPickupHealth health;
    health.ok = flag(json, QStringLiteral("ok"));
    health.status = text(json, QStringLiteral("status"), QStringLiteral("unknown"));
    health.workRoot = optionalText(json, QStringLiteral("workRoot"));
    health.printerStationProfilesRoot = optionalText(json, QStringLiteral("printerStationProfilesRoot"));
    health.bedPickupRecipesRoot = optionalText(json, QStringLiteral("bedPickupRecipesRoot"));
    // The counts are the reply's own figures; the entries themselves come with the separate
    // catalogues.
    health.printerCount = requireInt(json, QStringLiteral("printerCount"));
    health.recipeCount = requireInt(json, QStringLiteral("recipeCount"));
    health.supportedPrinterModels = parseStringList(json.value(QStringLiteral("supportedPrinterModels")));
    health.cameraSource = optionalText(json, QStringLiteral("cameraSource"));
    // Stays empty when the service doesn't report it, which a plain bool would turn into a false
    // "not ready".
    health.open3dReady = optionalFlag(json, QStringLiteral("open3dReady"));
    health.message = optionalText(json, QStringLiteral("message"));
    return health;
}

} // namespace kestrix
