#pragma once

#include "kestrix_gui_core/models/custom_end_effector_config.h"
#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/models/screwdriver_config.h"

#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <optional>
#include <utility>

namespace kestrix {

// Settings this computer keeps for one arm, keyed by its serial: mounted end effector and its
// parameters, camera treatment, slot, mounting, hardware model and developer mode. Kept and
// published by the device-configuration store; read by the connect flow and every gripper page.
// Immutable value: changes go through copyWith or a new record built from fields().
class DeviceConfig {
    Q_GADGET
    Q_PROPERTY(kestrix::DeviceConfigEnums::EndEffectorType endEffectorType READ endEffectorType CONSTANT)
    Q_PROPERTY(bool hasGripperModel READ hasGripperModel CONSTANT)
    Q_PROPERTY(kestrix::DeviceConfigEnums::GripperModel gripperModel READ gripperModelOrDefault CONSTANT)
    Q_PROPERTY(kestrix::DeviceConfigEnums::CameraConnectionMode cameraConnectionMode READ cameraConnectionMode CONSTANT)
    Q_PROPERTY(kestrix::DeviceConfigEnums::ArmSlot armSlot READ armSlot CONSTANT)
    Q_PROPERTY(kestrix::DeviceConfigEnums::MountMode mountMode READ mountMode CONSTANT)
    Q_PROPERTY(kestrix::DeviceConfigEnums::ArmModel armModel READ armModel CONSTANT)
    Q_PROPERTY(int gripperFeedforwardKp READ gripperFeedforwardKp CONSTANT)
    Q_PROPERTY(kestrix::ScrewdriverConfig screwdriverConfig READ screwdriverConfig CONSTANT)
    Q_PROPERTY(bool developerMode READ developerMode CONSTANT)
    Q_PROPERTY(bool endEffectorConfigPending READ endEffectorConfigPending CONSTANT)
    Q_PROPERTY(kestrix::CustomEndEffectorConfig customEndEffector READ customEndEffector CONSTANT)

public:
    static constexpr int kDefaultGripperFeedforwardKp = 4;

    // Shown by the shell when the administrator tools are asked for an arm without developer mode.
    static inline const QString kDeveloperModeRequiredMessage = QStringLiteral("请先为当前 SN 开启开发者模式");

    // Every field with its default; the default Fields are the default configuration.
    struct Fields {
        EndEffectorType endEffectorType = EndEffectorType::none;
        std::optional<GripperModel> gripperModel{};
        CameraConnectionMode cameraConnectionMode = CameraConnectionMode::autoDetect;
        ArmSlot armSlot = ArmSlot::left;
        MountMode mountMode = MountMode::upright;
        ArmModel armModel = ArmModel::mk6;
        int gripperFeedforwardKp = kDefaultGripperFeedforwardKp;
        ScrewdriverConfig screwdriverConfig{};
        bool developerMode = false;
        bool endEffectorConfigPending = false;
        CustomEndEffectorConfig customEndEffector{};

        bool operator==(const Fields &other) const = default;
    };

    // What copyWith may change; a field left empty keeps its old value.
    struct Changes {
        std::optional<EndEffectorType> endEffectorType{};
        std::optional<GripperModel> gripperModel{};
        std::optional<int> gripperFeedforwardKp{};
        std::optional<ScrewdriverConfig> screwdriverConfig{};
        std::optional<bool> endEffectorConfigPending{};
        std::optional<CustomEndEffectorConfig> customEndEffector{};
    };

    DeviceConfig() = default;
    // A gripper model is kept only for the gripper type.
    explicit DeviceConfig(Fields fields);

    // Reads the stored form leniently; only a bad "customEndEffector" raises FormatException.
    static DeviceConfig fromJson(const QJsonObject &json);
    QJsonObject toJson() const;

    DeviceConfig copyWith(const Changes &changes) const;
    // Takes over the end effector a controller reports ("end_effector" of its reply); raises
    // FormatException for a type or model this station does not support.
    DeviceConfig withObservedEndEffector(const QJsonObject &reply) const;

    // The object that describes the arm to a controller; "end_effector" only for an end effector
    // the controller can be told about.
    QJsonObject buildPayload() const;

    // Jaw stroke (min, max) of the mounted gripper, (0, 1) without one. The opening fraction runs
    // from 0 (closed, at max) to 1 (fully open, at min).
    std::pair<double, double> gripperStrokeRange() const;
    Q_INVOKABLE double gripperPercentToPosition(double fraction) const;
    Q_INVOKABLE double gripperPositionToPercent(double position) const;

    const Fields &fields() const { return _fields; }
    EndEffectorType endEffectorType() const { return _fields.endEffectorType; }
    std::optional<GripperModel> gripperModel() const { return _fields.gripperModel; }
    bool hasGripperModel() const { return _fields.gripperModel.has_value(); }
    CameraConnectionMode cameraConnectionMode() const { return _fields.cameraConnectionMode; }
    ArmSlot armSlot() const { return _fields.armSlot; }
    MountMode mountMode() const { return _fields.mountMode; }
    ArmModel armModel() const { return _fields.armModel; }
    int gripperFeedforwardKp() const { return _fields.gripperFeedforwardKp; }
    const ScrewdriverConfig &screwdriverConfig() const { return _fields.screwdriverConfig; }
    bool developerMode() const { return _fields.developerMode; }
    bool endEffectorConfigPending() const { return _fields.endEffectorConfigPending; }
    const CustomEndEffectorConfig &customEndEffector() const { return _fields.customEndEffector; }

    bool operator==(const DeviceConfig &other) const = default;

private:
    GripperModel gripperModelOrDefault() const { return _fields.gripperModel.value_or(GripperModel::standardParallel); }

    Fields _fields;
};

// A gain level read from settings or a controller: none (or not finite) gives 4, otherwise the
// nearest integer (halves away from zero) clamped to 1..5.
int normalizeGripperFeedforwardKp(std::optional<double> value);

// The parameter rows of the supported grippers (bus ids, motor, limits, gains, mass, origin), all
// as texts the way the controller's configuration holds them.
const QMap<GripperModel, QMap<QString, QString>> &gripperModelParameters();

// The one-line summary of a configuration on the connection page.
QString describeDeviceConfig(const DeviceConfig &config);

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::DeviceConfig)
