/*
 * Keeps an arm's settings as one value and carries them between stored JSON, a controller's reply
 * and the payload sent to it. fromJson builds the value from storage, withObservedEndEffector
 * takes over what a reply says about the end effector, and buildPayload writes the controller's
 * form. Changes go through copyWith, which returns a new value, and both it and fromJson end in
 * the constructor that keeps type and gripper model consistent. Stored and controller forms use
 * different key names, so a new setting may need an entry in each. The stroke conversions and the
 * description only read the value.
 */
#include "kestrix_gui_core/models/device_config.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

const QString kUnsupportedGripperModel = QStringLiteral("控制器夹爪型号不受支持。");
const QString kUnsupportedCustomModel = QStringLiteral("控制器末端型号不受支持。");
const QString kUnsupportedEndEffectorType = QStringLiteral("控制器末端类型不受支持。");

QString textOf(const QJsonObject &json, const char *key)
{
    return jsonTextForm(json.value(QLatin1String(key)));
}

std::optional<double> numberOf(const QJsonObject &json, const char *key)
{
    return numberFromValueText(json.value(QLatin1String(key)));
}

bool isTrueLiteral(const QJsonObject &json, const char *key)
{
    // A stored 1 or "true" reads as false, and so does a missing member.
    const QJsonValue value = json.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

bool isCustomType(EndEffectorType type)
{
    return type == EndEffectorType::custom4310 || type == EndEffectorType::custom4340;
}

// The callers vary four values and the rest is common to both models. All values are texts, and
// gripperStrokeRange parses "joint_min" and "joint_max", so these two must stay readable as
// numbers.
QMap<QString, QString> gripperRow(const QString &posKp, const QString &posKd, const QString &velKp, const QString &mass)
{
    return {
        {QStringLiteral("can_id"), QStringLiteral("0x07")},
        {QStringLiteral("mst_id"), QStringLiteral("0x17")},
        {QStringLiteral("model"), QStringLiteral("DM4310")},
        {QStringLiteral("mode"), QStringLiteral("MIT_MODE")},
        {QStringLiteral("joint_min"), QStringLiteral("0.01")},
        {QStringLiteral("joint_max"), QStringLiteral("2.2")},
        {QStringLiteral("pos_kp"), posKp},
        {QStringLiteral("pos_ki"), QStringLiteral("0.0")},
        {QStringLiteral("pos_kd"), posKd},
        {QStringLiteral("vel_kp"), velKp},
        {QStringLiteral("vel_ki"), QStringLiteral("0.01")},
        {QStringLiteral("vel_kd"), QStringLiteral("0.0")},
        {QStringLiteral("ff_kp"), QStringLiteral("4")},
        {QStringLiteral("ff_kd"), QStringLiteral("0.1")},
        {QStringLiteral("end_effector"), QStringLiteral("gripper")},
        {QStringLiteral("gripper"), QStringLiteral("true")},
        {QStringLiteral("mass"), mass},
        {QStringLiteral("origin_x"), QStringLiteral("0.084")},
        {QStringLiteral("origin_y"), QStringLiteral("0.0")},
        {QStringLiteral("origin_z"), QStringLiteral("0.0")},
    };
}

QString describeEndEffector(const DeviceConfig &config)
{
    switch (config.endEffectorType()) {
    case EndEffectorType::custom4310:
    case EndEffectorType::custom4340:
        return label(config.endEffectorType()) + QStringLiteral(" · 力度 ") +
               QString::number(config.customEndEffector().strength());
    case EndEffectorType::none:
        return QStringLiteral("末端：无");
    case EndEffectorType::screwdriver:
        return QStringLiteral("螺丝刀：") + config.screwdriverConfig().defaultVelocityString() +
               QStringLiteral(" rad/s");
    case EndEffectorType::gripper:
        // A gripper can be without a model, for instance when the stored name was not recognised,
        // so the optional is tested before it is read.
        return QStringLiteral("夹爪：") +
               (config.gripperModel() ? label(*config.gripperModel()) : QStringLiteral("未选择型号"));
    }
    return QString();
}

} // namespace

int normalizeGripperFeedforwardKp(std::optional<double> value)
{
    // This test has to come before the cast, since NaN passes through the clamp and cannot be
    // turned into an int. Infinity gives the default too, not the upper end. Finite values are
    // rounded and then limited: 2.5 gives 3, 0.2 gives 1 and 9 gives 5.
    if (!value || !std::isfinite(*value)) {
        return DeviceConfig::kDefaultGripperFeedforwardKp;
    }
    return static_cast<int>(std::clamp(std::round(*value), 1.0, 5.0));
}

const QMap<GripperModel, QMap<QString, QString>> &gripperModelParameters()
{
    // Built on first use and handed out by reference. The two models differ in three gains and the
    // mass, while their stroke is the same.
    static const QMap<GripperModel, QMap<QString, QString>> parameters{
        {GripperModel::standardParallel,
         gripperRow(QStringLiteral("15.0"), QStringLiteral("1"), QStringLiteral("0.35"), QStringLiteral("0.55"))},
        {GripperModel::compactParallel,
         gripperRow(QStringLiteral("1.0"), QStringLiteral("0.1"), QStringLiteral("0.15"), QStringLiteral("0.58"))},
    };
    return parameters;
}

DeviceConfig::DeviceConfig(Fields fields) : _fields(std::move(fields))
{
    // Keeps the rule that only a gripper has a model. Switching to a screwdriver through copyWith
    // therefore forgets the model, and switching back leaves it empty unless the change names one.
    if (_fields.endEffectorType != EndEffectorType::gripper) {
        _fields.gripperModel.reset();
    }
}

DeviceConfig DeviceConfig::fromJson(const QJsonObject &json)
{
    Fields fields;
    fields.endEffectorType = endEffectorTypeFromName(textOf(json, "endEffectorType"));
    // Read whatever the type is; the constructor drops it again when the end effector is not a
    // gripper.
    fields.gripperModel = gripperModelFromName(textOf(json, "gripperModel"));
    fields.cameraConnectionMode = cameraConnectionModeFromConfigValue(textOf(json, "cameraConnectionMode"));
    fields.armSlot = armSlotFromName(textOf(json, "armSlot"));
    fields.mountMode = mountModeFromName(textOf(json, "mountMode"));
    fields.armModel = armModelFromName(textOf(json, "armModel"));
    fields.gripperFeedforwardKp = normalizeGripperFeedforwardKp(numberOf(json, "gripperFeedforwardKp"));
    const QJsonValue screwdriver = json.value(QStringLiteral("screwdriverConfig"));
    // Anything but an object gives the default settings without an error.
    fields.screwdriverConfig =
        screwdriver.isObject() ? ScrewdriverConfig::fromJson(screwdriver.toObject()) : ScrewdriverConfig();
    fields.developerMode = isTrueLiteral(json, "developerMode");
    fields.endEffectorConfigPending = isTrueLiteral(json, "endEffectorConfigPending");
    // An absent or null member gives the default, but bad content raises FormatException and ends
    // the whole read, even when the end effector is of another type.
    fields.customEndEffector = CustomEndEffectorConfig::fromJson(json.value(QStringLiteral("customEndEffector")));
    return DeviceConfig(std::move(fields));
}

QJsonObject DeviceConfig::toJson() const
{
    // The keys have to match those in fromJson, or a setting would be saved and then not found
    // again. A missing gripper model is written as null, so the key is present in every case.
    return QJsonObject{
        {QStringLiteral("endEffectorType"), enumName(_fields.endEffectorType)},
        {QStringLiteral("gripperModel"),
         _fields.gripperModel ? QJsonValue(enumName(*_fields.gripperModel)) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("cameraConnectionMode"), cameraConnectionModeConfigValue(_fields.cameraConnectionMode)},
        {QStringLiteral("armSlot"), enumName(_fields.armSlot)},
        {QStringLiteral("mountMode"), enumName(_fields.mountMode)},
        {QStringLiteral("armModel"), enumName(_fields.armModel)},
        {QStringLiteral("gripperFeedforwardKp"), _fields.gripperFeedforwardKp},
        {QStringLiteral("screwdriverConfig"), _fields.screwdriverConfig.toJson()},
        {QStringLiteral("developerMode"), _fields.developerMode},
        {QStringLiteral("endEffectorConfigPending"), _fields.endEffectorConfigPending},
        {QStringLiteral("customEndEffector"), _fields.customEndEffector.toPayload()},
    };
}

DeviceConfig DeviceConfig::copyWith(const Changes &changes) const
{
    // Starting from a full copy keeps what is not assigned below: arm slot, mount mode, arm model,
    // camera mode and developer mode.
    Fields fields = _fields;
    fields.endEffectorType = changes.endEffectorType.value_or(_fields.endEffectorType);
    // An unset model means no change, so a caller cannot clear the model this way; a change to
    // another end effector type does that.
    if (changes.gripperModel) {
        fields.gripperModel = changes.gripperModel;
    }
    fields.gripperFeedforwardKp = changes.gripperFeedforwardKp.value_or(_fields.gripperFeedforwardKp);
    fields.screwdriverConfig = changes.screwdriverConfig.value_or(_fields.screwdriverConfig);
    fields.endEffectorConfigPending = changes.endEffectorConfigPending.value_or(_fields.endEffectorConfigPending);
    fields.customEndEffector = changes.customEndEffector.value_or(_fields.customEndEffector);
    return DeviceConfig(std::move(fields));
}

// Each branch hands copyWith only what the reply describes, so all other settings stay, the
// pending flag among them. A reply that does not fit raises FormatException, and this value is
// left as it was.
DeviceConfig DeviceConfig::withObservedEndEffector(const QJsonObject &reply) const
{
    const QJsonValue type = reply.value(QStringLiteral("type"));
    if (type == QJsonValue(QStringLiteral("none"))) {
        return copyWith({.endEffectorType = EndEffectorType::none});
    }
    if (type == QJsonValue(QStringLiteral("gripper"))) {
        // The reply names the model under "gripper_model", while buildPayload sends it as "model".
        // An unknown name raises here, whereas fromJson accepts a gripper without a model.
        const auto model = gripperModelFromName(textOf(reply, "gripper_model"));
        if (!model) {
            throw FormatException(kUnsupportedGripperModel);
        }
        return copyWith({.endEffectorType = EndEffectorType::gripper,
                         .gripperModel = model,
                         .gripperFeedforwardKp = normalizeGripperFeedforwardKp(numberOf(reply, "ff_kp"))});
    }
    if (type == QJsonValue(QStringLiteral("screwdriver"))) {
        // Each velocity goes in with its own fallback value.
        const ScrewdriverConfig screwdriver(
            normalizeScrewdriverVelocity(numberOf(reply, "default_vel"), ScrewdriverConfig::kDefaultVelocity),
            normalizeScrewdriverVelocity(numberOf(reply, "max_vel"), ScrewdriverConfig::kDefaultMaxVelocity));
        return copyWith({.endEffectorType = EndEffectorType::screwdriver, .screwdriverConfig = screwdriver});
    }
    if (type == QJsonValue(QStringLiteral("custom"))) {
        const QJsonValue model = reply.value(QStringLiteral("model"));
        // Both motors are reported with the type "custom", so "model" alone tells them apart. It
        // must match one of the two names exactly.
        const bool is4340 = model == QJsonValue(QStringLiteral("DM4340"));
        if (!is4340 && model != QJsonValue(QStringLiteral("DM4310"))) {
            throw FormatException(kUnsupportedCustomModel);
        }
        // Strength and stroke stand beside "type" and "model" in the reply, so the whole reply is
        // passed on. A reply lacking one of these numbers raises FormatException.
        const CustomEndEffectorConfig custom = CustomEndEffectorConfig::fromJson(reply);
        return copyWith({.endEffectorType = is4340 ? EndEffectorType::custom4340 : EndEffectorType::custom4310,
                         .customEndEffector = custom});
    }
    throw FormatException(kUnsupportedEndEffectorType);
}

QJsonObject DeviceConfig::buildPayload() const
{
    QJsonObject payload{
        {QStringLiteral("slot"), enumName(_fields.armSlot)},
        {QStringLiteral("mount"), enumName(_fields.mountMode)},
        {QStringLiteral("arm_model"), enumName(_fields.armModel)},
        {QStringLiteral("controller"), QJsonObject{{QStringLiteral("camera_connection_mode"),
                                                    cameraConnectionModeConfigValue(_fields.cameraConnectionMode)}}},
    };
    // Stays empty when there is no end effector and when a gripper has no model. The payload then
    // has no "end_effector" key at all, rather than an entry of type "none".
    QJsonObject endEffector;
    if (_fields.endEffectorType == EndEffectorType::gripper && _fields.gripperModel) {
        // The gain is sent as text and limited once more, because copyWith and the constructor
        // store it unchecked: a stored 9 goes out as "5".
        endEffector = {
            {QStringLiteral("type"), QStringLiteral("gripper")},
            {QStringLiteral("model"), enumName(*_fields.gripperModel)},
            {QStringLiteral("ff_kp"), QString::number(normalizeGripperFeedforwardKp(_fields.gripperFeedforwardKp))},
        };
    } else if (_fields.endEffectorType == EndEffectorType::screwdriver) {
        endEffector = {
            {QStringLiteral("type"), QStringLiteral("screwdriver")},
            {QStringLiteral("default_vel"), _fields.screwdriverConfig.defaultVelocityString()},
            {QStringLiteral("max_vel"), _fields.screwdriverConfig.maxVelocityString()},
        };
    } else if (isCustomType(_fields.endEffectorType)) {
        // toPayload knows nothing of the motor, so type and model are added here, in the form
        // withObservedEndEffector reads back.
        endEffector = _fields.customEndEffector.toPayload();
        endEffector.insert(QStringLiteral("type"), QStringLiteral("custom"));
        endEffector.insert(QStringLiteral("model"), _fields.endEffectorType == EndEffectorType::custom4340
                                                        ? QStringLiteral("DM4340")
                                                        : QStringLiteral("DM4310"));
    }
    if (!endEffector.isEmpty()) {
        payload.insert(QStringLiteral("end_effector"), endEffector);
    }
    return payload;
}

std::pair<double, double> DeviceConfig::gripperStrokeRange() const
{
    // Without a model there is no row to read. The range 0 to 1 turns both conversions into a
    // plain reversal, so a fraction of 0.3 gives position 0.7.
    if (_fields.endEffectorType != EndEffectorType::gripper || !_fields.gripperModel) {
        return {0.0, 1.0};
    }
    const QMap<QString, QString> row = gripperModelParameters().value(*_fields.gripperModel);
    return {parseNumberText(row.value(QStringLiteral("joint_min"))).value_or(0.0),
            parseNumberText(row.value(QStringLiteral("joint_max"))).value_or(1.0)};
}

double DeviceConfig::gripperPercentToPosition(double fraction) const
{
    const auto [min, max] = gripperStrokeRange();
    // Fraction 0 is the stroke's maximum and 1 its minimum. For 0.01 to 2.2, a fraction of 0.5
    // gives 2.2 - 1.095 = 1.105.
    const double position = max - (max - min) * std::clamp(fraction, 0.0, 1.0);
    // The subtraction can round to a value just outside the stroke, and this second clamp brings
    // it back to the end.
    return std::clamp(position, min, max);
}

double DeviceConfig::gripperPositionToPercent(double position) const
{
    const auto [min, max] = gripperStrokeRange();
    // Keeps a stroke of no width from causing a division by zero below.
    if (std::abs(max - min) < 1e-9) {
        return 0.0;
    }
    // The inverse of gripperPercentToPosition: 1.105 gives 1.095 / 2.19 = 0.5. A position beyond
    // the stroke is held at 0 or 1.
    return std::clamp((max - position) / (max - min), 0.0, 1.0);
}

QString describeDeviceConfig(const DeviceConfig &config)
{
    QStringList parts{label(config.armModel()), label(config.armSlot()), label(config.mountMode()),
                      describeEndEffector(config)};
    // The gripper's strength is added here because describeEndEffector gives just its model; for a
    // custom end effector that text already includes the strength.
    if (config.endEffectorType() == EndEffectorType::gripper) {
        parts << QStringLiteral("力度：") + QString::number(config.gripperFeedforwardKp());
    }
    parts << label(config.cameraConnectionMode());
    if (config.developerMode()) {
        parts << QStringLiteral("开发者模式");
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace kestrix
