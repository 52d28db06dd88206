#pragma once

#include "kestrix_gui_core/models/calibration/hand_eye_calibration_exception.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_service.h"

#include "camera/camera_test_peers.h"
#include "support/task_outcome.h"

#include <memory>

namespace kestrix::test {

// A calibration client pointed at a fake runtime's HTTP and event ports (and at a loopback gateway when given),
// with limits short enough that time-outs take a fraction of a second.
inline std::unique_ptr<HandEyeCalibrationService> calibrationService(FakeCameraRuntime &runtime,
                                                                     quint16 gatewayPort = 0,
                                                                     HandEyeCalibrationService::ArmActions actions = {})
{
    HandEyeCalibrationService::Options options;
    options.runtimePort = runtime.port();
    options.eventPort = runtime.calibrationEvents().port();
    options.timings = shortTimings<HandEyeCalibrationService::Timings>();
    if (gatewayPort != 0) {
        options.linkFactory = loopbackLinkFactory(gatewayPort);
    }
    return std::make_unique<HandEyeCalibrationService>(std::move(actions), options);
}

template <typename T> QString calibrationFailure(const TaskOutcome<T> &outcome)
{
    return failureMessageOf<HandEyeCalibrationException>(outcome);
}

template <typename T> QString calibrationFailure(QCoro::Task<T> task)
{
    return calibrationFailure(runToOutcome(std::move(task)));
}

} // namespace kestrix::test
