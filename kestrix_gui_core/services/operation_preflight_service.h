#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/models/operation_preflight_blocker.h"

#include <QString>

#include <optional>

namespace kestrix {

// Decides whether a feature of the home panel may open now. Stateless; one constant instance is
// supplied by operationPreflightServiceProvider.
class OperationPreflightService {
public:
    // The first precondition of the feature `featureName` that does not hold, or none. A missing arm
    // wins over a missing camera; the camera rule applies even without an arm when the feature
    // needs none.
    std::optional<OperationPreflightBlocker> checkFeatureEntry(CameraConnectionMode cameraConnectionMode,
                                                               const QString &featureName, bool armConnected,
                                                               bool requiresEndCamera,
                                                               bool requiresConnectedArm) const;
};

} // namespace kestrix
