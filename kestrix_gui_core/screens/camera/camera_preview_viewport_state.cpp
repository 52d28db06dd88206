/*
 * Follows the preview's view state and keeps the decoded picture and the derived texts for one
 * viewport. A changed view passes through _onView, which hands new bytes to the decoder and
 * refreshes the texts at once; the picture follows later, when imageDecoded arrives. A timer
 * repeats the text refresh while a frame is held.
 */
#include "kestrix_gui_core/screens/camera/camera_preview_viewport_state.h"

#include "kestrix_gui_core/providers/camera_preview_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"

namespace kestrix {

CameraPreviewViewportState::CameraPreviewViewportState(QObject *parent)
    : CameraPreviewViewportState(ProviderScope::requireContainer(), Clock::system(), parent)
{
}

CameraPreviewViewportState::CameraPreviewViewportState(ProviderContainer &container, Clock &clock, QObject *parent)
    : QObject(parent), _clock(clock)
{
    connect(&_decoder, &CameraFrameDecoder::imageDecoded, this, [this](const QImage &image) {
        // A frame decoded after the preview lost its picture (paused and stopped, arm changed) is not shown.
        if (!_view.hasFrame()) {
            return;
        }
        _image = image;
        emit imageChanged();
    });
    _subscription = container.listen(
        cameraPreviewControllerProvider, [this](const CameraPreviewViewState &view) { _onView(view); }, true);
}

CameraPreviewViewportState::~CameraPreviewViewportState() = default;

void CameraPreviewViewportState::setCompact(bool compact)
{
    if (compact == _compact) {
        return;
    }
    _compact = compact;
    _refreshTexts();
}

void CameraPreviewViewportState::_onView(const CameraPreviewViewState &view)
{
    // Must be compared before _view is overwritten, or no frame would count as new. A state change
    // that carries the same bytes is not decoded again.
    const bool newFrame = view.frameBytes && view.frameBytes != _view.frameBytes;
    _view = view;
    if (newFrame) {
        _decoder.submit(*view.frameBytes);
    } else if (!view.hasFrame() && !_image.isNull()) {
        _image = QImage();
        emit imageChanged();
    }
    if (view.hasFrame() && !_freshnessTimer) {
        // Started once and then kept, so frames arriving faster than the period do not keep
        // restarting it.
        _freshnessTimer = _clock.startPeriodic(kFreshnessCheck, [this] { _refreshTexts(); });
    } else if (!view.hasFrame()) {
        _freshnessTimer.reset();
    }
    _refreshTexts();
}

void CameraPreviewViewportState::_refreshTexts()
{
    CameraPreviewPresentation::ViewportTexts next = CameraPreviewPresentation::viewportTexts(_view, _clock.now(), _compact);
    // textsChanged also announces hasFrame. The title differs with and without a frame, so gaining
    // or losing one counts as a change here.
    const bool changed = !(next == _texts);
    _texts = std::move(next);
    if (changed) {
        emit textsChanged();
    }
}

} // namespace kestrix
