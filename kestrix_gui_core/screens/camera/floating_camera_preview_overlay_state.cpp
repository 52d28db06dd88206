/*
 * Keeps the floating panel's size, limits and drawn position in step with the window and the
 * stored overlay state. A change to any of these runs _recompute, which derives the metrics, then
 * the bounds, then the clamped offset. Drags, size choices and closing only call the controller;
 * after construction _overlay changes solely in the subscription. A stored offset outside the
 * limits is replaced by the clamped one a little later.
 */
#include "kestrix_gui_core/screens/camera/floating_camera_preview_overlay_state.h"

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/services/camera/camera_preview_controller.h"

#include <QLineF>
#include <QPointer>
#include <QTimer>

namespace kestrix {

namespace {

// Distance tolerated between the stored and the clamped offset: 0.3 is left alone, 0.6 is written
// back.
constexpr double kCorrectionThreshold = 0.5;

} // namespace

FloatingCameraPreviewOverlayState::FloatingCameraPreviewOverlayState(QObject *parent)
    : FloatingCameraPreviewOverlayState(ProviderScope::requireContainer(), parent)
{
}

FloatingCameraPreviewOverlayState::FloatingCameraPreviewOverlayState(ProviderContainer &container, QObject *parent)
    : QObject(parent), _controller(container.read(cameraPreviewOverlayControllerProvider))
{
    // The panel is a viewer of the preview: the controller that feeds its picture must exist.
    container.read(cameraPreviewControllerInstanceProvider);
    _overlay = container.read(cameraPreviewOverlayProvider);
    _subscription = container.listen(cameraPreviewOverlayProvider, [this](const CameraPreviewOverlayState &overlay) {
        _overlay = overlay;
        _recompute();
    });
    _recompute();
}

FloatingCameraPreviewOverlayState::~FloatingCameraPreviewOverlayState() = default;

void FloatingCameraPreviewOverlayState::setWindowWidth(double width)
{
    if (width != _window.width()) {
        _window.setWidth(width);
        _recompute();
    }
}

void FloatingCameraPreviewOverlayState::setWindowHeight(double height)
{
    if (height != _window.height()) {
        _window.setHeight(height);
        _recompute();
    }
}

void FloatingCameraPreviewOverlayState::setTopInset(double inset)
{
    if (inset != _topInset) {
        _topInset = inset;
        _recompute();
    }
}

QString FloatingCameraPreviewOverlayState::sizeTooltip() const
{
    return QStringLiteral("切换小窗尺寸（当前 ") + labelOf(_overlay.sizeTier) + QStringLiteral("档）");
}

QStringList FloatingCameraPreviewOverlayState::sizeOptions() const
{
    QStringList options;
    // chooseSize accepts 0 to 2, one index for each entry here, so both must change together when
    // a tier is added.
    for (const auto tier :
         {CameraPreviewOverlaySizeTier::small, CameraPreviewOverlaySizeTier::medium, CameraPreviewOverlaySizeTier::large}) {
        options << labelOf(tier) + QStringLiteral("档");
    }
    return options;
}

void FloatingCameraPreviewOverlayState::_recompute()
{
    _metrics = overlayMetrics(_window, _overlay.sizeTier);
    _bounds = overlayBounds(_window, _topInset, _metrics);
    _clamped = _bounds.clampOffset(_overlay.offset);
    emit geometryChanged();
    // An empty window, as before both sides are set, can collapse the limits onto the top left
    // corner; saving that would overwrite the stored place.
    if (showing() && !_window.isEmpty() && QLineF(_clamped, _overlay.offset).length() > kCorrectionThreshold) {
        _saveClampedAfterFrame();
    }
}

void FloatingCameraPreviewOverlayState::_saveClampedAfterFrame()
{
    // Several changes before the timer fires, as during a window resize, share one write.
    if (_correctionQueued) {
        return;
    }
    _correctionQueued = true;
    // After the frame that draws the clamped place, and only while the panel still exists.
    QTimer::singleShot(0, this, [this] {
        // Cleared before setOffset, whose change can come back through the subscription into
        // _recompute and need to queue again.
        _correctionQueued = false;
        // Tested again, since the panel may have been hidden or moved in the meantime; the latest
        // _clamped is what gets saved.
        if (showing() && QLineF(_clamped, _overlay.offset).length() > kCorrectionThreshold) {
            _controller->setOffset(_clamped);
        }
    });
}

void FloatingCameraPreviewOverlayState::dragBy(double dx, double dy)
{
    // What gets stored is already clamped, so pushing past an edge builds up no overshoot: at maxX
    // 300, +50 stays at 300 and the next -10 gives 290.
    _controller->setOffset(_bounds.clampOffset(_overlay.offset + QPointF(dx, dy)));
}

void FloatingCameraPreviewOverlayState::dragFinished()
{
    // Clamped first, because snapping leaves an offset far outside the limits unchanged.
    _controller->setOffset(snapOverlayOffset(_bounds.clampOffset(_overlay.offset), _bounds));
}

void FloatingCameraPreviewOverlayState::chooseSize(int tier)
{
    if (tier < 0 || tier > 2) {
        return;
    }
    _controller->setSizeTier(static_cast<CameraPreviewOverlaySizeTier>(tier));
}

void FloatingCameraPreviewOverlayState::close()
{
    _controller->hide();
}

} // namespace kestrix
