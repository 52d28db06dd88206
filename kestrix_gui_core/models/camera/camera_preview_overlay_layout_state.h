#pragma once

#include "kestrix_gui_core/models/camera/camera_preview_overlay_size_tier.h"

#include <QJsonObject>
#include <QPointF>

namespace kestrix {

// The stored part of the floating preview: where its top-left corner sits in the page area and how large it
// is. Kept in the settings file "camera_preview_overlay.json". Immutable value.
struct CameraPreviewOverlayLayoutState {
    static constexpr QPointF kDefaultOffset{24.0, 120.0};

    QPointF offset = kDefaultOffset;
    CameraPreviewOverlaySizeTier sizeTier = CameraPreviewOverlaySizeTier::medium;

    // Never fails: a missing or unreadable offset is the default one, an unknown tier is medium; the two
    // are read independently.
    static CameraPreviewOverlayLayoutState fromJson(const QJsonObject &json);
    // {"offset":{"dx":…,"dy":…},"sizeTier":…} in this key order.
    QByteArray toJson() const;

    bool operator==(const CameraPreviewOverlayLayoutState &other) const = default;
};

} // namespace kestrix
