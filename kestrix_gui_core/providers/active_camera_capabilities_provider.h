#pragma once

#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"

#include <QSet>
#include <QString>

namespace kestrix {

// The capabilities ("rgb_preview", ...) of the cameras attached to the active arm, from the connected
// controller's profile; empty without a profile or without an "arm_id" in the selected-robot record.
inline const Provider<QSet<QString>> activeCameraCapabilitiesProvider{
    "activeCameraCapabilities", [](Ref &ref) {
        const std::optional<ProductProfile> profile = ref.watch(connectedProductProfileProvider);
        const std::optional<OrderedTextMap> selected = ref.watch(selectedRobotProvider);
        const QString armId = selected ? selected->value(QStringLiteral("arm_id")) : QString();
        if (!profile || armId.isEmpty()) {
            return QSet<QString>{};
        }
        return profile->cameraCapabilitiesForArm(armId);
    }};

} // namespace kestrix
