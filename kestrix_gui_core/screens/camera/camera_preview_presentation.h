#pragma once

#include "kestrix_gui_core/models/camera/camera_preview_view_state.h"
#include "kestrix_gui_core/models/camera_preview_overlay_state.h"

#include <QColor>
#include <QDateTime>
#include <QString>

#include <optional>

namespace kestrix {

// The words and colours the camera page's status card and the preview viewport (full on the page, compact in the
// floating window) derive from the preview's view state and the current time. Pure functions: the views keep no
// state and call them at every redraw.
namespace CameraPreviewPresentation {

// A frame is shown, its time is known, the preview is not paused and the frame is more than 2 s old.
bool isFrozen(const CameraPreviewViewState &view, const QDateTime &now);

struct CardTexts {
    QString badge;
    QString summary;
    QString lastUpdate;
    QString rate;       // empty: no rate chip
    QString windowText; // "小窗显示中", "离开本页后显示小窗" or "小窗已关闭"
    QString hint;       // empty: no hint line

    bool operator==(const CardTexts &other) const = default;
};
CardTexts cardTexts(const CameraPreviewViewState &view, const CameraPreviewOverlayState &overlay,
                    const QDateTime &now);

enum class Tone { idle, waiting, warning, live };
struct ViewportTexts {
    QString badge;
    Tone tone = Tone::waiting;
    QString freshness;
    QString rate;          // empty: no rate pill (never in the compact form)
    QString centerMessage; // shown only without a frame
    bool spinner = false;  // without a frame: a spinner instead of the camera-off icon
    QString title;         // "实时画面" with a frame, else "末端画面"

    bool operator==(const ViewportTexts &other) const = default;
};
ViewportTexts viewportTexts(const CameraPreviewViewState &view, const QDateTime &now, bool compact);

// The colour of a tone on the dark picture: light grey, translucent white, orange or cyan.
QColor toneColor(Tone tone);

} // namespace CameraPreviewPresentation

} // namespace kestrix
