/*
 * Turns an already decoded headset frame into the hand record used by the VR control, keeping no
 * state between calls. The caller passes the last handled sequence number to acceptedSeq, fetches
 * each hand's map with controller and feeds it to mapHandData. Two strict type filters, one for
 * integers and one for finite numbers, sit under all numeric reads. An unusable sequence number or
 * timestamp gives none, while a wrong type inside a controller throws, so the caller has to catch
 * FormatException.
 */
#include "kestrix_gui_core/services/vr/vr_hand_frame_reader.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <cmath>
#include <limits>

namespace kestrix {

namespace {

constexpr double kGripHeldAbove = 0.7;
// Lower bound for the divisor when the rotation is normalized, which keeps a near-zero length from
// blowing up the components.
constexpr double kMinRotationLength = 1e-9;
constexpr qint64 kButtonA = 0x01;
constexpr qint64 kButtonB = 0x02;
constexpr qint64 kTriggerClick = 0x10;

} // namespace

std::optional<qint64> VrHandFrameReader::_integer(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    default:
        // Above the signed range (quint64) and every real count as no usable integer.
        return std::nullopt;
    }
}

// Checks the stored type before converting, because QVariant would also turn a bool or a numeric
// string into a double. NaN and infinities give none as well.
std::optional<double> VrHandFrameReader::_number(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> VrHandFrameReader::acceptedSeq(const QVariantMap &frame, qint64 lastSeq)
{
    // A missing key yields an invalid QVariant, which the type filters reject, so absence needs no
    // test of its own.
    const std::optional<qint64> seq = _integer(frame.value(QStringLiteral("seq")));
    const std::optional<double> ts = _number(frame.value(QStringLiteral("ts")));
    // Duplicates and late frames fail the last test: with lastSeq 7, both 7 and 5 are refused and
    // 8 passes. A lastSeq of -1 lets a first frame numbered 0 through.
    if (!seq || *seq < 0 || !ts || *seq <= lastSeq) {
        return std::nullopt;
    }
    return seq;
}

std::optional<QVariantMap> VrHandFrameReader::controller(const QVariantMap &frame, const QString &key)
{
    const auto found = frame.constFind(key);
    if (found == frame.constEnd() || found->isNull()) {
        return std::nullopt;
    }
    if (found->typeId() != QMetaType::QVariantMap) {
        throw FormatException(QStringLiteral("Invalid VR controller: ") + key);
    }
    return found->toMap();
}

double VrHandFrameReader::finiteControllerValue(const QVariantMap &controller, const QString &key, double fallback)
{
    const auto found = controller.constFind(key);
    // Only an absent key takes the fallback. A key that is present but nil throws below, unlike a
    // nil controller, which counts as absent.
    if (found == controller.constEnd()) {
        return fallback;
    }
    const std::optional<double> number = _number(*found);
    if (!number) {
        throw FormatException(QStringLiteral("Invalid VR controller value: ") + key);
    }
    return *number;
}

qint64 VrHandFrameReader::_buttons(const QVariantMap &controller)
{
    const auto found = controller.constFind(QStringLiteral("Buttons"));
    if (found == controller.constEnd()) {
        return 0;
    }
    // The mask must be an integer type, since the bit tests need exact bits: a real 1.0 throws
    // although its value is whole.
    const std::optional<qint64> buttons = _integer(*found);
    if (!buttons) {
        throw FormatException(QStringLiteral("Invalid VR controller value: Buttons"));
    }
    return *buttons;
}

QVariantMap VrHandFrameReader::mapHandData(const QVariantMap &controller, const QString &side)
{
    const auto value = [&controller](const char *key, double fallback = 0.0) {
        return finiteControllerValue(controller, QString::fromLatin1(key), fallback);
    };
    const double x = value("PosX");
    const double y = value("PosY");
    const double z = value("PosZ");
    const double qx = value("RotX");
    const double qy = value("RotY");
    const double qz = value("RotZ");
    const double joyX = value("JoyX");
    const double joyY = value("JoyY");
    const double trigger = value("TriggerAxis");
    const double grip = value("GripAxis");
    // With all four rotation keys absent, the default of 1 for w gives the identity rotation. Four
    // explicit zeros have no direction and are refused.
    const double qw = value("RotW", 1.0);
    const double length = std::sqrt(qw * qw + qx * qx + qy * qy + qz * qz);
    // Finite components can still overflow when squared, for example 1e200, so the length is
    // tested for infinity too.
    if (!std::isfinite(length) || length < kMinRotationLength) {
        throw FormatException(QStringLiteral("Invalid VR controller rotation"));
    }
    const qint64 buttons = _buttons(controller);
    return {
        {QStringLiteral("side"), side},
        {QStringLiteral("x"), x},
        {QStringLiteral("y"), y},
        {QStringLiteral("z"), z},
        {QStringLiteral("qw"), qw / length},
        {QStringLiteral("qx"), qx / length},
        {QStringLiteral("qy"), qy / length},
        {QStringLiteral("qz"), qz / length},
        {QStringLiteral("grip_axis"), grip},
        {QStringLiteral("trigger_axis"), trigger},
        {QStringLiteral("joystick_x"), joyX},
        {QStringLiteral("joystick_y"), joyY},
        {QStringLiteral("gripper_hold"), grip > kGripHeldAbove},
        {QStringLiteral("a_pressed"), (buttons & kButtonA) != 0},
        {QStringLiteral("b_pressed"), (buttons & kButtonB) != 0},
        {QStringLiteral("trigger_click"), (buttons & kTriggerClick) != 0},
    };
}

} // namespace kestrix
