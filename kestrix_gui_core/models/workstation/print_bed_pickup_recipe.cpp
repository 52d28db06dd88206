/*
 * Builds a recipe by reading one JSON object key by key through the shared value rules. A rule
 * that throws ends the reading, so no half-filled recipe reaches the caller. Missing texts don't
 * throw: they become an empty text, none or a default mode.
 */
#include "kestrix_gui_core/models/workstation/print_bed_pickup_recipe.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

PrintBedPickupRecipe PrintBedPickupRecipe::fromJson(const QJsonObject &json)
{
    PrintBedPickupRecipe recipe;
    recipe.recipeId = text(json, QStringLiteral("recipeId"));
    recipe.displayName = text(json, QStringLiteral("displayName"));
    recipe.recipePath = optionalText(json, QStringLiteral("recipePath"));
    recipe.printerId = optionalText(json, QStringLiteral("printerId"));
    recipe.partId = text(json, QStringLiteral("partId"));
    recipe.cameraSource = optionalText(json, QStringLiteral("cameraSource"));
    recipe.layoutMode = text(json, QStringLiteral("layoutMode"), QStringLiteral("single_part_single_pick"));
    // A preset of another JSON kind, such as a list, reads as none, just like a missing one.
    recipe.scanPreset = object(json, QStringLiteral("scanPreset"));
    recipe.pickupGraspFrameIds = parseStringList(json.value(QStringLiteral("pickupGraspFrameIds")));
    // No fallback here: a missing value or "abc" throws, while 5 and the text "5.0" both give 5.0.
    recipe.bedClearanceMm = requireDouble(json, QStringLiteral("bedClearanceMm"));
    recipe.detachMode = text(json, QStringLiteral("detachMode"), QStringLiteral("cool_then_direct_pick"));
    recipe.outfeedPoseInBase = AssemblyPoseInfo::at(json, QStringLiteral("outfeedPoseInBase"));
    recipe.requirePickupReady = flagDefaultOn(json, QStringLiteral("requirePickupReady"));
    return recipe;
}

} // namespace kestrix
