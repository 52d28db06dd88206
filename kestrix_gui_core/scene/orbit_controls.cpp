/*
 * Input collects in pending angle deltas, a scale factor and a pan offset. `update` reads the
 * camera's place as spherical coordinates around the target, adds the pending motion, clamps the
 * result and writes the new pose back. The pointer and wheel handlers call `update` themselves,
 * whereas direct calls to `rotateLeft`, `rotateUp`, `dolly` or `pan` have no effect on the
 * camera's position until the next `update`.
 */
#include "kestrix_gui_core/scene/orbit_controls.h"

#include "kestrix_gui_core/scene/perspective_camera.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace kestrix {

namespace {

constexpr double kEpsilon = 0.000001;
// A damped step smaller than this (radians, or the same share of the distance for panning) is dropped with
// the rest it would still decay through: about twenty such steps together stay below half a pixel of a
// view a few hundred pixels high.
constexpr double kSettleStep = 0.00002;

} // namespace

OrbitControls::OrbitControls(PerspectiveCamera *camera)
    : _camera(camera), _maxDistance(std::numeric_limits<double>::infinity()), _maxPolarAngle(std::numbers::pi)
{
    update();
}

void OrbitControls::setTarget(const QVector3D &target)
{
    if (target != _target) {
        _target = target;
        // The flag is what lets `hasPendingMotion` report a target change, which leaves no other
        // pending value behind.
        _targetMoved = true;
    }
}

void OrbitControls::setEnabled(bool enabled)
{
    _enabled = enabled;
    if (!enabled) {
        _gesture = Gesture::none;
    }
}

void OrbitControls::setDistanceLimits(double minDistance, double maxDistance)
{
    _minDistance = minDistance;
    _maxDistance = maxDistance;
}

void OrbitControls::setPolarLimits(double minPolarAngle, double maxPolarAngle)
{
    _minPolarAngle = minPolarAngle;
    _maxPolarAngle = maxPolarAngle;
}

double OrbitControls::zoomScale() const
{
    // At speed 1 one step is 0.95: zooming in takes a distance of 10 to 9.5, and zooming out
    // divides instead, giving about 10.53.
    return std::pow(0.95, _zoomSpeed);
}

double OrbitControls::viewportHeight() const
{
    // Callers divide by this, so an empty viewport must not yield 0.
    return _viewportSize.height() > 0 ? _viewportSize.height() : 1.0;
}

void OrbitControls::pointerDown(Button button, const QPointF &position)
{
    if (!_enabled) {
        return;
    }
    _gesture = button == Button::primary ? Gesture::rotate : (button == Button::middle ? Gesture::dolly : Gesture::pan);
    _lastPointer = position;
}

void OrbitControls::pointerMove(const QPointF &position)
{
    if (!_enabled || _gesture == Gesture::none) {
        return;
    }
    const QPointF delta = position - _lastPointer;
    _lastPointer = position;
    switch (_gesture) {
    case Gesture::rotate:
        // Both axes divide by the height, so equal drags turn equally in either direction. At
        // speed 1, 100 pixels in a 400-pixel view make a quarter turn.
        rotateLeft(2 * std::numbers::pi * delta.x() * _rotateSpeed / viewportHeight());
        rotateUp(2 * std::numbers::pi * delta.y() * _rotateSpeed / viewportHeight());
        break;
    case Gesture::dolly:
        // Only the sign of the movement counts here: each move event dollies by one fixed step,
        // however far the pointer went.
        if (delta.y() > 0) {
            dolly(1 / zoomScale());
        } else if (delta.y() < 0) {
            dolly(zoomScale());
        }
        break;
    case Gesture::pan:
        pan(delta.x() * _panSpeed, delta.y() * _panSpeed);
        break;
    case Gesture::none:
        break;
    }
    update();
}

void OrbitControls::pointerUp()
{
    _gesture = Gesture::none;
}

void OrbitControls::wheel(double deltaY)
{
    if (!_enabled) {
        return;
    }
    if (deltaY < 0) {
        dolly(zoomScale());
    } else if (deltaY > 0) {
        dolly(1 / zoomScale());
    }
    update();
}

void OrbitControls::rotateLeft(double radians)
{
    _deltaTheta -= radians;
}

void OrbitControls::rotateUp(double radians)
{
    _deltaPhi -= radians;
}

void OrbitControls::dolly(double scale)
{
    _scale *= scale;
}

void OrbitControls::pan(double deltaX, double deltaY)
{
    _camera->updateMatrix();
    const QMatrix4x4 &matrix = _camera->matrix();
    // Pixels become metres at the target's distance, so the target follows the pointer.
    const double targetDistance =
        (_camera->position() - _target).length() * std::tan(_camera->fov() / 2 * std::numbers::pi / 180);
    // The first two matrix columns are the camera's right and up axes, so the pan stays in the
    // screen plane.
    const QVector3D right(matrix(0, 0), matrix(1, 0), matrix(2, 0));
    const QVector3D up(matrix(0, 1), matrix(1, 1), matrix(2, 1));
    // With a 90 degree field of view and a distance of 5, `targetDistance` is 5, half the visible
    // height. Dragging 40 pixels right in a 400-pixel view shifts by -2 * 40 * 5 / 400 = -1 along
    // the right axis.
    _panOffset += right * float(-2 * deltaX * targetDistance / viewportHeight());
    _panOffset += up * float(2 * deltaY * targetDistance / viewportHeight());
}

bool OrbitControls::hasPendingMotion() const
{
    // The exact comparisons with zero can succeed under damping because `settleNegligibleMotion`
    // sets the remainders to zero; decay alone would take very long to get there.
    return _targetMoved || _deltaTheta != 0 || _deltaPhi != 0 || !_panOffset.isNull() || _scale != 1.0;
}

void OrbitControls::settleNegligibleMotion(double radius)
{
    const double step = _dampingFactor;
    const bool turnSettled = std::abs(_deltaTheta * step) < kSettleStep && std::abs(_deltaPhi * step) < kSettleStep;
    // The pan limit grows with the distance, as a far view shows the same shift smaller. The floor
    // keeps the limit above zero at radius 0, where even an empty pan would fail the strict
    // comparison.
    const bool panSettled = double(_panOffset.length()) * step < kSettleStep * std::max(radius, kEpsilon);
    if (turnSettled && panSettled) {
        _deltaTheta = 0;
        _deltaPhi = 0;
        _panOffset = QVector3D();
    }
}

bool OrbitControls::update()
{
    const QVector3D offset = _camera->position() - _target;
    double radius = offset.length();
    // The azimuth is measured from +Z around Y, the polar angle from +Y. A camera sitting on the
    // target has no direction, so both angles start at 0, which also avoids dividing by zero; the
    // clamp keeps rounding from pushing `acos` out of its domain.
    double theta = radius == 0 ? 0.0 : std::atan2(offset.x(), offset.z());
    double phi = radius == 0 ? 0.0 : std::acos(std::clamp(double(offset.y()) / radius, -1.0, 1.0));

    const double share = _dampingEnabled ? _dampingFactor : 1.0;
    theta += _deltaTheta * share;
    phi += _deltaPhi * share;
    phi = std::clamp(phi, _minPolarAngle, _maxPolarAngle);
    // Keep away from the poles, where the azimuth is undefined.
    phi = std::clamp(phi, kEpsilon, std::numbers::pi - kEpsilon);
    // Zoom is applied in full even with damping, which is why `_scale` is reset below instead of
    // decaying.
    radius = std::clamp(radius * _scale, _minDistance, _maxDistance);
    _target += _panOffset * float(share);

    const double sinPhiRadius = std::sin(phi) * radius;
    const QVector3D newOffset(float(sinPhiRadius * std::sin(theta)), float(std::cos(phi) * radius),
                              float(sinPhiRadius * std::cos(theta)));
    _camera->setPosition(_target + newOffset);
    _camera->lookAt(_target);
    _camera->updateMatrixWorld();

    if (_dampingEnabled) {
        // With a factor of 0.05, a pending turn of 1 radian applies 0.05 now and leaves 0.95 for
        // later updates.
        _deltaTheta *= 1 - _dampingFactor;
        _deltaPhi *= 1 - _dampingFactor;
        _panOffset *= float(1 - _dampingFactor);
        settleNegligibleMotion(radius);
    } else {
        _deltaTheta = 0;
        _deltaPhi = 0;
        _panOffset = QVector3D();
    }
    _scale = 1.0;
    _targetMoved = false;

    const QQuaternion quaternion = _camera->quaternion();
    // The dot product is the cosine of half the turn, so 8 * (1 - dot) is close to the squared
    // angle, and the limit is about 0.001 radians. The reference pose changes only when movement
    // is reported, so slow drift adds up until it counts.
    const bool moved = (_camera->position() - _lastPosition).lengthSquared() > kEpsilon ||
                       8 * (1 - QQuaternion::dotProduct(_lastQuaternion, quaternion)) > kEpsilon;
    if (moved) {
        _lastPosition = _camera->position();
        _lastQuaternion = quaternion;
    }
    return moved;
}

} // namespace kestrix
