#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace kestrix {

// Reads the headset's hand frames (decoded MessagePack maps): the frame's sequence check and the decoding of one
// controller into the hand record that the VR control routes to an arm. Stateless.
class VrHandFrameReader {
public:
    // The frame's "seq" when the frame is to be handled: "seq" an integer of at least 0 and above `lastSeq`, "ts"
    // an integer or a finite real. None otherwise.
    static std::optional<qint64> acceptedSeq(const QVariantMap &frame, qint64 lastSeq);
    // The controller under "lefthand" or "righthand": none when absent or nil; FormatException when not a map.
    static std::optional<QVariantMap> controller(const QVariantMap &frame, const QString &key);
    // The hand record ("side", "x".."qz", "grip_axis", "trigger_axis", "joystick_x/y", "gripper_hold",
    // "a_pressed", "b_pressed", "trigger_click"). FormatException for a value of the wrong type or a rotation
    // without length.
    static QVariantMap mapHandData(const QVariantMap &controller, const QString &side);
    // A number key as a real; `fallback` when absent; FormatException when it is not a finite number.
    static double finiteControllerValue(const QVariantMap &controller, const QString &key, double fallback = 0.0);

private:
    static std::optional<qint64> _integer(const QVariant &value);
    static std::optional<double> _number(const QVariant &value);
    static qint64 _buttons(const QVariantMap &controller);
};

} // namespace kestrix
