#pragma once

#include "kestrix_gui_core/models/workstation/print_bed_pickup_printer_profile.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_recipe.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The print-bed pickup catalogues of the workstation service: its printer stations and its pickup recipes.
// The counts are the service's own, not compared with the lists. Immutable values.
namespace kestrix {

struct PrintBedPickupPrintersCatalog {
    QList<PrintBedPickupPrinterProfile> printers;
    qint64 printerCount = 0;
    std::optional<QString> profilesRoot;

    static PrintBedPickupPrintersCatalog fromJson(const QJsonObject &json);
};

struct PrintBedPickupRecipesCatalog {
    QList<PrintBedPickupRecipe> recipes;
    qint64 recipeCount = 0;
    std::optional<QString> recipesRoot;

    static PrintBedPickupRecipesCatalog fromJson(const QJsonObject &json);
};

} // namespace kestrix
