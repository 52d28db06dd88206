#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/utils/ordered_text_map.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <optional>

namespace kestrix {

// What the connect flow learned about one arm and its control session when it published the arm:
// where it is reached, what it is, and the parameters of its operational session. Held by the
// robot state providers (one per slot and per arm id); never changes, republishing stores a new
// one. Firmware maintenance builds its own for a private coordinator and never publishes it.
class ArmConnection {
    Q_GADGET
    Q_PROPERTY(kestrix::DeviceConfigEnums::ArmSlot slot READ slot CONSTANT)
    Q_PROPERTY(QString ip READ ip CONSTANT)
    Q_PROPERTY(QString serial READ serial CONSTANT)
    Q_PROPERTY(int wsPort READ wsPort CONSTANT)
    Q_PROPERTY(kestrix::DeviceConfigEnums::ArmModel armModel READ armModel CONSTANT)
    Q_PROPERTY(kestrix::DeviceConfigEnums::MountMode mountMode READ mountMode CONSTANT)
    Q_PROPERTY(kestrix::DeviceConfigEnums::CameraConnectionMode cameraConnectionMode READ cameraConnectionMode CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString armId READ armId CONSTANT)
    Q_PROPERTY(QString cameraId READ cameraIdOrEmpty CONSTANT)
    Q_PROPERTY(QString swVersion READ swVersionOrEmpty CONSTANT)

public:
    static constexpr int kDefaultBridgePort = 8889;

    // Every field, in declaration order. Texts and numbers of the session default to empty and 0,
    // which is what the handshake reports when the controller leaves them out.
    struct Fields {
        ArmSlot slot = ArmSlot::left;
        QString ip{};
        QString serial{};
        int wsPort = kDefaultBridgePort;
        ArmModel armModel = ArmModel::mk6;
        MountMode mountMode = MountMode::upright;
        CameraConnectionMode cameraConnectionMode = CameraConnectionMode::autoDetect;
        QString displayName{};
        QString resource{};
        // Scope of command errors; this product never sets one.
        QString connectionScope{};
        QString bridgeConnectionId{};
        QString stateEpoch{};
        qint64 stateSeq = 0;
        QString armId{};
        std::optional<QString> cameraId{};
        std::optional<QString> remoteDisplayName{};
        std::optional<QString> hostDisplayName{};
        std::optional<QString> swVersion{};
        std::optional<QString> tfLimitsContract{};
        // The six Cartesian limit keys to their values, or empty when the controller gave none valid.
        QMap<QString, double> cartesianLimits{};
        QString runtimeId{};
        QString toolId{};
        QString anchorId{};
        qint64 deviceTAnchor = 0;
        qint64 validForNs = 0;
        qint64 discreteTargetTtlNs = 0;
        qint64 streamTargetTtlNs = 0;
        // The parking pose: six finite joint positions in radians, when the controller gave them.
        std::optional<QList<double>> initialJointPositionsRad{};

        bool operator==(const Fields &other) const = default;
    };

    ArmConnection() = default;
    explicit ArmConnection(Fields fields) : _fields(std::move(fields)) {}

    // The legacy string form of the active arm, keys in a fixed order; optional names and ids
    // appear only when present and not empty, "display_name" always.
    OrderedTextMap toSelectedRobotMap() const;

    const Fields &fields() const { return _fields; }
    ArmSlot slot() const { return _fields.slot; }
    const QString &ip() const { return _fields.ip; }
    const QString &serial() const { return _fields.serial; }
    int wsPort() const { return _fields.wsPort; }
    ArmModel armModel() const { return _fields.armModel; }
    MountMode mountMode() const { return _fields.mountMode; }
    CameraConnectionMode cameraConnectionMode() const { return _fields.cameraConnectionMode; }
    const QString &displayName() const { return _fields.displayName; }
    const QString &resource() const { return _fields.resource; }
    const QString &connectionScope() const { return _fields.connectionScope; }
    const QString &bridgeConnectionId() const { return _fields.bridgeConnectionId; }
    const QString &stateEpoch() const { return _fields.stateEpoch; }
    qint64 stateSeq() const { return _fields.stateSeq; }
    const QString &armId() const { return _fields.armId; }
    const std::optional<QString> &cameraId() const { return _fields.cameraId; }
    const std::optional<QString> &remoteDisplayName() const { return _fields.remoteDisplayName; }
    const std::optional<QString> &hostDisplayName() const { return _fields.hostDisplayName; }
    const std::optional<QString> &swVersion() const { return _fields.swVersion; }
    const std::optional<QString> &tfLimitsContract() const { return _fields.tfLimitsContract; }
    const QMap<QString, double> &cartesianLimits() const { return _fields.cartesianLimits; }
    const QString &runtimeId() const { return _fields.runtimeId; }
    const QString &toolId() const { return _fields.toolId; }
    const QString &anchorId() const { return _fields.anchorId; }
    qint64 deviceTAnchor() const { return _fields.deviceTAnchor; }
    qint64 validForNs() const { return _fields.validForNs; }
    qint64 discreteTargetTtlNs() const { return _fields.discreteTargetTtlNs; }
    qint64 streamTargetTtlNs() const { return _fields.streamTargetTtlNs; }
    const std::optional<QList<double>> &initialJointPositionsRad() const { return _fields.initialJointPositionsRad; }

    bool operator==(const ArmConnection &other) const = default;

private:
    QString cameraIdOrEmpty() const { return _fields.cameraId.value_or(QString()); }
    QString swVersionOrEmpty() const { return _fields.swVersion.value_or(QString()); }

    Fields _fields;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::ArmConnection)
