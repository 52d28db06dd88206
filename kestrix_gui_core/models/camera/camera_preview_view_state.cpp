/*
 * Derives the preview's first state from the selected-robot record and makes changed copies of a
 * state. The record supplies the ids and the connection mode, and the mode picks the opening
 * message. Later changes go through copyWith, which keeps whatever a change set does not mention.
 */
#include "kestrix_gui_core/models/camera/camera_preview_view_state.h"

#include "kestrix_gui_core/models/camera/camera_preview_status_texts.h"

namespace kestrix {
namespace {

std::optional<QString> recordField(const std::optional<OrderedTextMap> &record, const QString &key)
{
    // Without a record each field reads as empty, so callers need not test for one before asking.
    if (!record) {
        return std::nullopt;
    }
    return record->get(key);
}

} // namespace

CameraConnectionMode cameraConnectionModeOfRecord(const std::optional<OrderedTextMap> &selectedRobot)
{
    const std::optional<QString> mode = recordField(selectedRobot, QStringLiteral("camera_connection_mode"));
    // Comparing an empty optional with a text is simply false, so a missing mode passes both tests
    // and ends as autoDetect, like an unknown word.
    if (mode == QLatin1String("connected")) {
        return CameraConnectionMode::connected;
    }
    if (mode == QLatin1String("disconnected")) {
        return CameraConnectionMode::disconnected;
    }
    return CameraConnectionMode::autoDetect;
}

CameraPreviewViewState CameraPreviewViewState::initial(const std::optional<OrderedTextMap> &selectedRobot)
{
    namespace texts = CameraPreviewStatusTexts;
    CameraPreviewViewState state;
    state.cameraConnectionMode = cameraConnectionModeOfRecord(selectedRobot);
    state.ip = recordField(selectedRobot, QStringLiteral("ip"));
    state.serial = recordField(selectedRobot, QStringLiteral("serial"));
    state.cameraId = recordField(selectedRobot, QStringLiteral("camera_id"));
    // This test must come before the mode: without a record the mode is autoDetect too, and the
    // message would announce a camera check with no arm selected.
    if (!selectedRobot) {
        state.statusMessage = texts::kNoArm;
    } else if (state.cameraConnectionMode == CameraConnectionMode::disconnected) {
        state.statusMessage = texts::kCameraDisconnected;
    } else if (state.cameraConnectionMode == CameraConnectionMode::autoDetect) {
        state.statusMessage = texts::kInitialAutoDetect;
    } else {
        state.statusMessage = texts::kInitialConnected;
    }
    return state;
}

CameraPreviewViewState CameraPreviewViewState::copyWith(const Changes &changes) const
{
    CameraPreviewViewState next = *this;
    // An empty optional in the changes means "keep", so removing the frame needs a flag of its
    // own. The flag wins when a new frame is given as well.
    if (changes.clearFrame) {
        next.frameBytes.reset();
    } else if (changes.frameBytes) {
        next.frameBytes = changes.frameBytes;
    }
    if (changes.statusMessage) {
        next.statusMessage = *changes.statusMessage;
    }
    // This tests whether a value is present, not what it is, so a contained false is written and
    // switches the flag off.
    if (changes.requestInFlight) {
        next.requestInFlight = *changes.requestInFlight;
    }
    if (changes.starting) {
        next.starting = *changes.starting;
    }
    // Frame, time and rate have separate clear flags; clearing the frame alone leaves the other
    // two standing.
    if (changes.clearLastFrameReceivedAt) {
        next.lastFrameReceivedAt.reset();
    } else if (changes.lastFrameReceivedAt) {
        next.lastFrameReceivedAt = changes.lastFrameReceivedAt;
    }
    if (changes.clearEstimatedFps) {
        next.estimatedFps.reset();
    } else if (changes.estimatedFps) {
        next.estimatedFps = changes.estimatedFps;
    }
    if (changes.paused) {
        next.paused = *changes.paused;
    }
    // The connection mode, ip, serial and camera id are still those of the source state, as no
    // change above touches them.
    return next;
}

} // namespace kestrix
