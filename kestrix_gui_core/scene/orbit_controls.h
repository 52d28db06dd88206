#pragma once

#include <QPointF>
#include <QQuaternion>
#include <QSizeF>
#include <QVector3D>

namespace kestrix {

class PerspectiveCamera;

// Turns, pans and zooms a camera around a target point from pointer input: the primary button
// orbits, the middle button dollies, the secondary button pans, the wheel zooms. With damping,
// each `update` applies only a share (`dampingFactor`) of the pending motion and lets the rest
// decay, so `update` must run once per drawn frame while `hasPendingMotion` says some is left; once a
// step would turn the view by far less than a pixel, the rest is dropped and the controls are settled. Owned by the 3D
// view next to its camera, which must outlive it.
class OrbitControls {
public:
    enum class Button { primary, middle, secondary };

    // Turns the camera towards the target (the origin until another one is set).
    explicit OrbitControls(PerspectiveCamera *camera);

    PerspectiveCamera *camera() const { return _camera; }
    const QVector3D &target() const { return _target; }
    // The camera turns to a new target at the next update.
    void setTarget(const QVector3D &target);

    bool isEnabled() const { return _enabled; }
    // Disabling ends a gesture in progress and ignores input until enabled again.
    void setEnabled(bool enabled);
    bool dampingEnabled() const { return _dampingEnabled; }
    void setDampingEnabled(bool on) { _dampingEnabled = on; }
    double dampingFactor() const { return _dampingFactor; }
    void setDampingFactor(double factor) { _dampingFactor = factor; }
    void setRotateSpeed(double speed) { _rotateSpeed = speed; }
    void setZoomSpeed(double speed) { _zoomSpeed = speed; }
    void setPanSpeed(double speed) { _panSpeed = speed; }
    void setDistanceLimits(double minDistance, double maxDistance);
    void setPolarLimits(double minPolarAngle, double maxPolarAngle);
    // Size of the input area in logical pixels; pointer motion is measured against its height.
    void setViewportSize(const QSizeF &size) { _viewportSize = size; }

    // Pointer input in pixels of the input area.
    void pointerDown(Button button, const QPointF &position);
    void pointerMove(const QPointF &position);
    void pointerUp();
    // Wheel motion: negative values (wheel turned away from the user) zoom in.
    void wheel(double deltaY);

    void rotateLeft(double radians);
    void rotateUp(double radians);
    // Scale < 1 brings the camera closer.
    void dolly(double scale);
    // Moves camera and target by a screen offset in pixels.
    void pan(double deltaX, double deltaY);

    // Applies the pending motion to the camera; true when the camera moved or turned.
    bool update();
    // Motion that later updates will still apply: a new target, or input while damping lets it decay.
    bool hasPendingMotion() const;

private:
    enum class Gesture { none, rotate, dolly, pan };

    void settleNegligibleMotion(double radius);

    double zoomScale() const;
    double viewportHeight() const;

    PerspectiveCamera *_camera;
    QVector3D _target;
    bool _enabled = true;
    bool _dampingEnabled = false;
    double _dampingFactor = 0.05;
    double _rotateSpeed = 1.0;
    double _zoomSpeed = 1.0;
    double _panSpeed = 1.0;
    double _minDistance = 0.0;
    double _maxDistance;
    double _minPolarAngle = 0.0;
    double _maxPolarAngle;
    QSizeF _viewportSize{1, 1};

    Gesture _gesture = Gesture::none;
    QPointF _lastPointer;
    double _deltaTheta = 0.0;
    double _deltaPhi = 0.0;
    double _scale = 1.0;
    QVector3D _panOffset;
    bool _targetMoved = false;
    QVector3D _lastPosition;
    QQuaternion _lastQuaternion;
};

} // namespace kestrix
