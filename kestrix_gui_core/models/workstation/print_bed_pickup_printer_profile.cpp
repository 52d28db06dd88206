/*
 * Reads one station profile in two depths. The station, build plate and clearing frames become
 * typed poses with checked elements, while observation poses, no-go zones and the readiness
 * settings stay as JSON objects for their users to interpret.
 */
#include "kestrix_gui_core/models/workstation/print_bed_pickup_printer_profile.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

PrintBedPickupPrinterProfile PrintBedPickupPrinterProfile::fromJson(const QJsonObject &json)
{
    PrintBedPickupPrinterProfile printer;
    printer.printerId = text(json, QStringLiteral("printerId"));
    printer.printerModel = text(json, QStringLiteral("printerModel"));
    printer.profilePath = optionalText(json, QStringLiteral("profilePath"));
    printer.stationFrameInBase = AssemblyPoseInfo::at(json, QStringLiteral("stationFrameInBase"));
    printer.buildPlateFrameAtPickupInBase = AssemblyPoseInfo::at(json, QStringLiteral("buildPlateFrameAtPickupInBase"));
    printer.buildPlateBoundsMm = lenientNumberList(json, QStringLiteral("buildPlateBoundsMm"));
    // These entries don't pass through AssemblyPoseInfo, so its check for finite numbers hasn't
    // been applied to them; read a pose out of one with at() or fromJson() before moving to it.
    printer.observationPoses = parseMapList(json.value(QStringLiteral("observationPoses")));
    printer.pickupNoGoZonesInBase = parseMapList(json.value(QStringLiteral("pickupNoGoZonesInBase")));
    // Optional, so a profile without this setting differs from one that holds an empty object.
    printer.pickupReadySignal = object(json, QStringLiteral("pickupReadySignal"));
    printer.cooldownThresholds = object(json, QStringLiteral("cooldownThresholds"));
    printer.expectedParkState = object(json, QStringLiteral("expectedParkState"));
    printer.clearPrinterPoseInBase = AssemblyPoseInfo::at(json, QStringLiteral("clearPrinterPoseInBase"));
    return printer;
}

} // namespace kestrix
