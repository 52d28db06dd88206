/*
 * Holds the optional tuning values of one motor axis and reads, writes, edits, checks and compares
 * them by table instead of member by member. fieldKeys() and _fields() are parallel lists: a
 * position in one names the JSON key, the same position in the other gives the member. An unset
 * field means no value was given, which is distinct from 0 throughout.
 */
#include "kestrix_gui_core/models/motor_axis_tuning.h"

#include <cmath>

namespace kestrix {

namespace {

// Both limits are also spelled out in the messages of validate, so the numbers have to change
// together.
constexpr double kFeedForwardKpLimit = 500.0;
constexpr double kFeedForwardKdLimit = 5.0;
// Joint limits may be negative; every other field is a gain.
constexpr qsizetype kFirstGainField = 2;

} // namespace

// The order is binding. It must match _fields() entry by entry, and the two joint limits must stay
// in front, because validate treats everything from kFirstGainField on as a gain.
const QStringList &MotorAxisTuning::fieldKeys()
{
    static const QStringList keys = {
        QStringLiteral("joint_min"), QStringLiteral("joint_max"), QStringLiteral("pos_kp"), QStringLiteral("pos_ki"),
        QStringLiteral("pos_kd"),    QStringLiteral("vel_kp"),    QStringLiteral("vel_ki"), QStringLiteral("vel_kd"),
        QStringLiteral("ff_kp"),     QStringLiteral("ff_kd"),
    };
    return keys;
}

// Pointers to members, so one loop can serve any instance. A new field needs an entry here and in
// fieldKeys() at the same position, and a larger array size.
const std::array<MotorAxisTuning::Field, 10> &MotorAxisTuning::_fields()
{
    static const std::array<Field, 10> fields = {
        &MotorAxisTuning::jointMin, &MotorAxisTuning::jointMax, &MotorAxisTuning::posKp, &MotorAxisTuning::posKi,
        &MotorAxisTuning::posKd,    &MotorAxisTuning::velKp,    &MotorAxisTuning::velKi, &MotorAxisTuning::velKd,
        &MotorAxisTuning::ffKp,     &MotorAxisTuning::ffKd,
    };
    return fields;
}

std::optional<MotorAxisTuning::Field> MotorAxisTuning::_fieldFor(const QString &key)
{
    const qsizetype index = fieldKeys().indexOf(key);
    if (index < 0) {
        return std::nullopt;
    }
    return _fields()[std::size_t(index)];
}

MotorAxisTuning MotorAxisTuning::fromJson(const QJsonObject &json)
{
    MotorAxisTuning tuning;
    for (qsizetype index = 0; index < fieldKeys().size(); ++index) {
        const QJsonValue value = json.value(fieldKeys()[index]);
        // Text such as "1.5", null or a missing key leaves the field unset without an error.
        if (value.isDouble()) {
            tuning.*_fields()[std::size_t(index)] = value.toDouble();
        }
    }
    return tuning;
}

// Without a baseline, writes every set field; with one, only those that differ. If the baseline
// has pos_kp 10 and vel_kp 1 and this has 12 and 1, the result is just pos_kp 12. A field unset
// here is left out even when the baseline has it.
QJsonObject MotorAxisTuning::toJson(const std::optional<MotorAxisTuning> &baseline) const
{
    QJsonObject json;
    for (qsizetype index = 0; index < fieldKeys().size(); ++index) {
        const Field field = _fields()[std::size_t(index)];
        const std::optional<double> &value = this->*field;
        if (!value) {
            continue;
        }
        if (baseline) {
            const std::optional<double> &base = (*baseline).*field;
            // NaN compares unequal to everything, so it is always written.
            if (base && *base == *value) {
                continue;
            }
        }
        json.insert(fieldKeys()[index], *value);
    }
    return json;
}

std::optional<double> MotorAxisTuning::valueForField(const QString &key) const
{
    const std::optional<Field> field = _fieldFor(key);
    if (!field) {
        return std::nullopt;
    }
    // The inner star unwraps the optional, the outer one applies the member pointer to this
    // object.
    return this->**field;
}

// Passing no value clears the field; an unknown key returns an unchanged copy.
MotorAxisTuning MotorAxisTuning::withField(const QString &key, std::optional<double> value) const
{
    MotorAxisTuning copy = *this;
    if (const std::optional<Field> field = _fieldFor(key)) {
        copy.**field = value;
    }
    return copy;
}

// Collects every message instead of stopping at the first; an empty list means all checks passed.
// One field can appear twice: an infinite ff_kp is both not finite and above its limit, while NaN
// fails every comparison and is reported only once.
QStringList MotorAxisTuning::validate(const QString &axisKey) const
{
    QStringList messages;
    const QString prefix = axisKey + QLatin1Char(' ');
    for (qsizetype index = 0; index < fieldKeys().size(); ++index) {
        const std::optional<double> &value = this->*_fields()[std::size_t(index)];
        if (value && !std::isfinite(*value)) {
            messages.append(prefix + fieldKeys()[index] + QStringLiteral(" must be finite"));
        }
    }
    // Equal limits are refused too. The check needs both ends, so a single limit passes it.
    if (jointMin && jointMax && *jointMin >= *jointMax) {
        messages.append(axisKey + QStringLiteral(" joint_min must be less than joint_max"));
    }
    for (qsizetype index = kFirstGainField; index < fieldKeys().size(); ++index) {
        const std::optional<double> &value = this->*_fields()[std::size_t(index)];
        if (value && *value < 0.0) {
            messages.append(prefix + fieldKeys()[index] + QStringLiteral(" must be non-negative"));
        }
    }
    // The limit itself is allowed: 500 passes, 500.1 does not.
    if (ffKp && *ffKp > kFeedForwardKpLimit) {
        messages.append(axisKey + QStringLiteral(" ff_kp must be at most 500"));
    }
    if (ffKd && *ffKd > kFeedForwardKdLimit) {
        messages.append(axisKey + QStringLiteral(" ff_kd must be at most 5"));
    }
    return messages;
}

bool MotorAxisTuning::isEmpty() const
{
    for (const Field field : _fields()) {
        // Tests whether a value is present, not what it is, so a gain of 0 makes the tuning
        // non-empty.
        if (this->*field) {
            return false;
        }
    }
    return true;
}

// Two unset fields are equal and an unset one differs from 0. A NaN field makes a tuning unequal
// even to its own copy.
bool MotorAxisTuning::operator==(const MotorAxisTuning &other) const
{
    for (const Field field : _fields()) {
        if (this->*field != other.*field) {
            return false;
        }
    }
    return true;
}

} // namespace kestrix
