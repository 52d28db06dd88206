#pragma once

#include "kestrix_gui_core/models/calibration/calibration_target.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_controller.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_service.h"

#include <memory>

namespace kestrix {

namespace detail {
std::shared_ptr<HandEyeCalibrationController> makeHandEyeCalibrationController(Ref &ref,
                                                                               const CalibrationTarget &target);
std::shared_ptr<HandEyeCalibrationService> makeHandEyeCalibrationPreviewService(Ref &ref);
} // namespace detail

// Where the calibration clients reach the runtime and the time the workflow runs on; the defaults in use, loopback
// runtimes and a manual clock in tests.
inline const Provider<HandEyeCalibrationController::Environment> handEyeCalibrationEnvironmentProvider{
    "handEyeCalibrationEnvironment", [](Ref &) { return HandEyeCalibrationController::Environment{}; }};

// The calibration workflow of one arm, made on the active arm's coordinator (a new coordinator makes a new
// controller and disposes the old one). The entry is dropped when its controller is disposed: the page disposes it
// once its own shutdown has ended, and the next read makes a fresh one.
inline const FamilyProvider<CalibrationTarget, std::shared_ptr<HandEyeCalibrationController>>
    handEyeCalibrationControllerProvider{"handEyeCalibrationController", [](Ref &ref, const CalibrationTarget &target) {
                                             return detail::makeHandEyeCalibrationController(ref, target);
                                         }};

// A second calibration client, without arm actions, that the page uses only for its preview frames. Kept for the
// life of the container; its HTTP client closes with it.
inline const Provider<std::shared_ptr<HandEyeCalibrationService>> handEyeCalibrationPreviewServiceProvider{
    "handEyeCalibrationPreviewService", [](Ref &ref) { return detail::makeHandEyeCalibrationPreviewService(ref); }};

} // namespace kestrix
