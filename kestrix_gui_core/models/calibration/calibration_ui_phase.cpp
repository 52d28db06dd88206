/*
 * Gives each workflow phase a text form by joining a fixed prefix to the phase's own name, so that
 * solving becomes "CalibrationUiPhase.solving".
 */
#include "kestrix_gui_core/models/calibration/calibration_ui_phase.h"

namespace kestrix {

namespace {

QString phaseName(CalibrationUiPhase phase)
{
    // There is no default label, so a compiler that checks switches over enums can warn when a new
    // phase has no name here.
    switch (phase) {
    case CalibrationUiPhase::idle:
        return QStringLiteral("idle");
    case CalibrationUiPhase::startingRuntime:
        return QStringLiteral("startingRuntime");
    case CalibrationUiPhase::runtimeUnavailable:
        return QStringLiteral("runtimeUnavailable");
    case CalibrationUiPhase::runtimeReady:
        return QStringLiteral("runtimeReady");
    case CalibrationUiPhase::startingSession:
        return QStringLiteral("startingSession");
    case CalibrationUiPhase::sessionActive:
        return QStringLiteral("sessionActive");
    case CalibrationUiPhase::solving:
        return QStringLiteral("solving");
    case CalibrationUiPhase::resultReady:
        return QStringLiteral("resultReady");
    case CalibrationUiPhase::applyInProgress:
        return QStringLiteral("applyInProgress");
    case CalibrationUiPhase::rollbackInProgress:
        return QStringLiteral("rollbackInProgress");
    case CalibrationUiPhase::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the declared phases, such as a number cast to the enum;
    // without this line the function would then end without returning a string.
    return QStringLiteral("unknown");
}

} // namespace

QString calibrationUiPhaseText(CalibrationUiPhase phase)
{
    return QStringLiteral("CalibrationUiPhase.") + phaseName(phase);
}

} // namespace kestrix
