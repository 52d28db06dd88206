/*
 * Holds the camera page's copies of the preview and overlay states and the card texts built from
 * them. Either subscription stores its new state and rebuilds the card; a timer also rebuilds it
 * while a frame is held. User actions go to the two controllers and leave the stored copies alone.
 */
#include "kestrix_gui_core/screens/camera/camera_view_screen.h"

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/services/camera/camera_preview_controller.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix {

CameraViewScreenState::CameraViewScreenState(QObject *parent)
    : CameraViewScreenState(ProviderScope::requireContainer(), Clock::system(), parent)
{
}

CameraViewScreenState::CameraViewScreenState(ProviderContainer &container, Clock &clock, QObject *parent)
    : QObject(parent), _clock(clock), _previewController(container.read(cameraPreviewControllerInstanceProvider)),
      _overlayController(container.read(cameraPreviewOverlayControllerProvider))
{
    _view = container.read(cameraPreviewControllerProvider);
    _overlay = container.read(cameraPreviewOverlayProvider);
    _viewSubscription = container.listen(cameraPreviewControllerProvider, [this](const CameraPreviewViewState &view) {
        _view = view;
        _rebuild(true);
    });
    _overlaySubscription =
        container.listen(cameraPreviewOverlayProvider, [this](const CameraPreviewOverlayState &overlay) {
            _overlay = overlay;
            _rebuild(true);
        });
    _rebuild(true);
}

CameraViewScreenState::~CameraViewScreenState()
{
    // Withdraws only what pageShown announced: a page removed before its first frame never
    // reported itself visible.
    if (_shown) {
        _previewController->setPageVisible(false);
    }
}

void CameraViewScreenState::pageShown()
{
    if (_shown) {
        return;
    }
    _shown = true;
    _previewController->setPageVisible(true);
}

void CameraViewScreenState::refresh()
{
    // Repeats the button's condition, so a call that arrives without a target does nothing.
    if (refreshEnabled()) {
        startGuarded(_previewController->refreshPreview());
    }
}

void CameraViewScreenState::toggleWindow()
{
    if (!windowSwitchEnabled()) {
        return;
    }
    if (windowShowing()) {
        _overlayController->hide();
    } else {
        _overlayController->show();
    }
}

void CameraViewScreenState::_rebuild(bool stateChanged)
{
    // The age chip and the frozen badge move with time, not only with the state: re-read them twice a second
    // while a picture is shown.
    if (_view.hasFrame() && !_freshnessTimer) {
        _freshnessTimer = _clock.startPeriodic(kFreshnessCheck, [this] { _rebuild(false); });
    } else if (!_view.hasFrame()) {
        _freshnessTimer.reset();
    }
    CameraPreviewPresentation::CardTexts next = CameraPreviewPresentation::cardTexts(_view, _overlay, _clock.now());
    // A timer tick stays silent when the card is unchanged. A state change emits regardless,
    // because statusMessage, refreshEnabled and the window switch are read from _view and _overlay
    // and can change while the card compares equal.
    if (!stateChanged && next == _card) {
        return;
    }
    _card = std::move(next);
    emit cardChanged();
}

} // namespace kestrix
