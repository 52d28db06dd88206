#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace kestrix {

// Euler angles in radians, ZYX convention: roll about x, pitch about y, yaw about z.
struct EulerAnglesZYX {
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;

    bool operator==(const EulerAnglesZYX &other) const = default;
};

// A quaternion (scalar first, normalised here; a zero or non-numeric one reads as identity) as
// ZYX Euler angles. Pitch is exactly ±π/2 at the gimbal limits.
EulerAnglesZYX quaternionToEulerZYX(double w, double x, double y, double z);

// End-effector pose in the arm's base frame: position in metres and a unit quaternion kept scalar
// first. Published per arm by the state-frame fan-out; motion targets send it in the wire form
// ("position_m", "orientation_xyzw"). Immutable value.
class Pose {
    Q_GADGET
    Q_PROPERTY(double x READ x CONSTANT)
    Q_PROPERTY(double y READ y CONSTANT)
    Q_PROPERTY(double z READ z CONSTANT)
    Q_PROPERTY(double qw READ qw CONSTANT)
    Q_PROPERTY(double qx READ qx CONSTANT)
    Q_PROPERTY(double qy READ qy CONSTANT)
    Q_PROPERTY(double qz READ qz CONSTANT)
    Q_PROPERTY(double roll READ roll CONSTANT)
    Q_PROPERTY(double pitch READ pitch CONSTANT)
    Q_PROPERTY(double yaw READ yaw CONSTANT)

public:
    Pose() = default;
    Pose(double x, double y, double z, double qw, double qx, double qy, double qz)
        : _x(x), _y(y), _z(z), _qw(qw), _qx(qx), _qy(qy), _qz(qz)
    {
    }

    // Reads "x", "y", "z", "qw", "qx", "qy", "qz" (finite JSON numbers only) and normalises the
    // quaternion; raises FormatException naming the bad field or the degenerate quaternion.
    static Pose fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    // The wire form of motion targets: {"position_m": [x, y, z], "orientation_xyzw": [qx, qy, qz, qw]}.
    QJsonObject toTargetJson() const;
    // Reads the wire form back (arrays of three and four finite numbers), normalising the
    // quaternion like fromJson.
    static Pose fromTargetJson(const QJsonObject &json);

    double x() const { return _x; }
    double y() const { return _y; }
    double z() const { return _z; }
    double qw() const { return _qw; }
    double qx() const { return _qx; }
    double qy() const { return _qy; }
    double qz() const { return _qz; }
    EulerAnglesZYX eulerZYX() const { return quaternionToEulerZYX(_qw, _qx, _qy, _qz); }
    double roll() const { return eulerZYX().rx; }
    double pitch() const { return eulerZYX().ry; }
    double yaw() const { return eulerZYX().rz; }

    // "Pose(x: 0.100, y: ..., yaw: 0.000 rad)", every number with three decimals.
    Q_INVOKABLE QString toString() const;

    bool operator==(const Pose &other) const = default;

private:
    double _x = 0.0;
    double _y = 0.0;
    double _z = 0.0;
    double _qw = 1.0;
    double _qx = 0.0;
    double _qy = 0.0;
    double _qz = 0.0;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::Pose)
