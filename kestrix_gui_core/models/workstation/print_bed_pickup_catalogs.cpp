/*
 * Reads two catalogue replies of the same layout, a list of entries, a count and a root path, each
 * with its own keys and entry type.
 */
#include "kestrix_gui_core/models/workstation/print_bed_pickup_catalogs.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

PrintBedPickupPrintersCatalog PrintBedPickupPrintersCatalog::fromJson(const QJsonObject &json)
{
    PrintBedPickupPrintersCatalog catalog;
    catalog.printers = recordList<PrintBedPickupPrinterProfile>(json, QStringLiteral("printers"));
    // Stored as sent: a count of 3 beside two entries stays 3, so loops have to go by
    // printers.size().
    catalog.printerCount = requireInt(json, QStringLiteral("printerCount"));
    catalog.profilesRoot = optionalText(json, QStringLiteral("profilesRoot"));
    return catalog;
}

// Looks up recipe keys alone; a printers reply handed in here would not supply its list or count.
PrintBedPickupRecipesCatalog PrintBedPickupRecipesCatalog::fromJson(const QJsonObject &json)
{
    PrintBedPickupRecipesCatalog catalog;
    catalog.recipes = recordList<PrintBedPickupRecipe>(json, QStringLiteral("recipes"));
    catalog.recipeCount = requireInt(json, QStringLiteral("recipeCount"));
    catalog.recipesRoot = optionalText(json, QStringLiteral("recipesRoot"));
    return catalog;
}

} // namespace kestrix
