#pragma once

#include "kestrix_gui_core/models/workstation/assembly_part_spec.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_plan_candidate.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_printer_profile.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_ready_check.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_recipe.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// The service's pickup plan for one printer and recipe: the chosen plan (none when it found none), the other
// candidates, the rejections per reason and the printer's ready gate at planning time. Immutable value.
namespace kestrix {

struct PrintBedPickupPlanResult {
    QList<PrintBedPickupPlanCandidate> alternativePlans;
    QString sessionId;
    QString printerId;
    QString recipeId;
    std::optional<QString> partId;
    std::optional<QString> cameraSource;
    bool printerReadyRequired = false;
    bool printerReady = false;
    std::optional<PrintBedPickupPlanCandidate> selectedPlan;
    QMap<QString, qint64> rejectSummary;
    std::optional<QJsonObject> framesForVisualization;
    PrintBedPickupPrinterProfile printer;
    PrintBedPickupRecipe recipe;
    AssemblyPartSpec part;
    PrintBedPickupReadyCheck readyCheck;

    static PrintBedPickupPlanResult fromJson(const QJsonObject &json);
};

} // namespace kestrix
