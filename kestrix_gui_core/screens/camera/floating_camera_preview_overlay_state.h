#pragma once

#include "kestrix_gui_core/models/camera_preview_overlay_state.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/camera/floating_camera_preview_geometry.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kestrix {

class CameraPreviewOverlayController;

// State of the floating camera preview panel (FloatingCameraPreviewOverlay.qml): whether it shows, its size for
// the window class and tier, its place clamped into the window, dragging by the header with snapping on release,
// the size menu and closing. A stored place outside the present window is drawn clamped and the clamped place is
// saved after the frame. Created by the view; lives as long as it.
class FloatingCameraPreviewOverlayState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // The window the panel stands in, and the top inset of its safe area.
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY geometryChanged)
    Q_PROPERTY(double windowHeight READ windowHeight WRITE setWindowHeight NOTIFY geometryChanged)
    Q_PROPERTY(double topInset READ topInset WRITE setTopInset NOTIFY geometryChanged)
    Q_PROPERTY(bool showing READ showing NOTIFY geometryChanged)
    Q_PROPERTY(double panelX READ panelX NOTIFY geometryChanged)
    Q_PROPERTY(double panelY READ panelY NOTIFY geometryChanged)
    Q_PROPERTY(double panelWidth READ panelWidth NOTIFY geometryChanged)
    Q_PROPERTY(double previewHeight READ previewHeight NOTIFY geometryChanged)
    Q_PROPERTY(double totalHeight READ totalHeight NOTIFY geometryChanged)
    Q_PROPERTY(int sizeTier READ sizeTier NOTIFY geometryChanged)
    Q_PROPERTY(QString sizeTooltip READ sizeTooltip NOTIFY geometryChanged)
    Q_PROPERTY(QStringList sizeOptions READ sizeOptions CONSTANT)

public:
    explicit FloatingCameraPreviewOverlayState(QObject *parent = nullptr);
    FloatingCameraPreviewOverlayState(ProviderContainer &container, QObject *parent = nullptr);
    ~FloatingCameraPreviewOverlayState() override;

    double windowWidth() const { return _window.width(); }
    void setWindowWidth(double width);
    double windowHeight() const { return _window.height(); }
    void setWindowHeight(double height);
    double topInset() const { return _topInset; }
    void setTopInset(double inset);

    bool showing() const { return _overlay.showing(); }
    double panelX() const { return showing() ? _clamped.x() : 0; }
    double panelY() const { return showing() ? _clamped.y() : 0; }
    double panelWidth() const { return showing() ? _metrics.width : 0; }
    double previewHeight() const { return showing() ? _metrics.previewHeight : 0; }
    double totalHeight() const { return showing() ? _metrics.totalHeight : 0; }
    int sizeTier() const { return static_cast<int>(_overlay.sizeTier); }
    QString sizeTooltip() const;
    QStringList sizeOptions() const;
    OverlayBounds bounds() const { return _bounds; }

    // One movement of a drag on the header, in logical pixels.
    Q_INVOKABLE void dragBy(double dx, double dy);
    // The drag ended: clamp and snap to the nearest edge within reach.
    Q_INVOKABLE void dragFinished();
    // The size menu's row (0 small, 1 medium, 2 large).
    Q_INVOKABLE void chooseSize(int tier);
    Q_INVOKABLE void close();

signals:
    void geometryChanged();

private:
    void _recompute();
    void _saveClampedAfterFrame();

    std::shared_ptr<CameraPreviewOverlayController> _controller;
    CameraPreviewOverlayState _overlay;
    QSizeF _window;
    double _topInset = 0;
    OverlayMetrics _metrics;
    OverlayBounds _bounds;
    QPointF _clamped;
    bool _correctionQueued = false;
    ProviderSubscription _subscription;
};

} // namespace kestrix
