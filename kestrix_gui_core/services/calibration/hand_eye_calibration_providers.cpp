#include "kestrix_gui_core/services/calibration/hand_eye_calibration_providers.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QNetworkAccessManager>

namespace kestrix::detail {

std::shared_ptr<HandEyeCalibrationController> makeHandEyeCalibrationController(Ref &ref,
                                                                               const CalibrationTarget &target)
{
    // Only the arm being calibrated is ever commanded: while another arm is the active one the actions fail.
    ArmCommandCoordinator *active = ref.watch(activeArmCommandCoordinatorProvider);
    ArmCommandCoordinator *coordinator = active && active->connection().serial() == target.serial ? active : nullptr;
    HandEyeCalibrationController::Environment environment = ref.read(handEyeCalibrationEnvironmentProvider);
    environment.log = ref.read(appLogServiceProvider);
    ProviderContainer &container = ref.container();
    HandEyeCalibrationService::ArmActions arm = environment.armActions
                                                    ? environment.armActions(coordinator)
                                                    : HandEyeCalibrationController::armActionsFor(coordinator);
    auto controller = std::make_shared<HandEyeCalibrationController>(
        target, std::move(arm), [&container] { container.invalidate(activeHandEyeResultProvider); },
        std::move(environment));
    // Whichever ends first: the entry (a new coordinator, the container closing) disposes the controller, or the
    // controller's disposal drops the entry, so that nobody reads a disposed controller from it.
    const auto entryAlive = std::make_shared<bool>(true);
    ref.onDispose([entryAlive, controller] {
        *entryAlive = false;
        controller->dispose();
    });
    QObject::connect(controller.get(), &HandEyeCalibrationController::disposed, controller.get(),
                     [entryAlive, &container, target] {
                         if (*entryAlive) {
                             *entryAlive = false;
                             container.invalidate(handEyeCalibrationControllerProvider(target));
                         }
                     });
    return controller;
}

std::shared_ptr<HandEyeCalibrationService> makeHandEyeCalibrationPreviewService(Ref &ref)
{
    auto service = std::make_shared<HandEyeCalibrationService>(HandEyeCalibrationService::ArmActions{},
                                                               ref.read(handEyeCalibrationEnvironmentProvider).service);
    ref.onDispose([service] {
        // The task keeps the service until its HTTP client is closed.
        startGuarded([](std::shared_ptr<HandEyeCalibrationService> owned) -> QCoro::Task<> {
            co_await owned->dispose();
        }(service));
    });
    return service;
}

} // namespace kestrix::detail
