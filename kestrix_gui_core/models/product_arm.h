#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

#include <optional>

namespace kestrix {

// One arm of a controller's product profile: its id, role, serial, hardware model and mounting
// (as the controller names them), and the port of its bridge. Part of ProductProfile. Immutable.
class ProductArm {
    Q_GADGET
    Q_PROPERTY(QString armId READ armId CONSTANT)
    Q_PROPERTY(QString role READ role CONSTANT)
    Q_PROPERTY(QString serial READ serial CONSTANT)
    Q_PROPERTY(QString model READ model CONSTANT)
    Q_PROPERTY(QString mount READ mount CONSTANT)
    Q_PROPERTY(int bridgePort READ bridgePort CONSTANT)

public:
    ProductArm() = default;
    ProductArm(QString armId, QString role, QString serial, QString model, QString mount, int bridgePort,
               std::optional<QString> sdkSlot)
        : _armId(std::move(armId)), _role(std::move(role)), _serial(std::move(serial)), _model(std::move(model)),
          _mount(std::move(mount)), _bridgePort(bridgePort), _sdkSlot(std::move(sdkSlot))
    {
    }

    // Strict: raises FormatException "missing <key>" for the first required field that is absent
    // or of the wrong kind.
    static ProductArm fromJson(const QJsonObject &json);

    const QString &armId() const { return _armId; }
    // "right" marks the right arm.
    const QString &role() const { return _role; }
    const QString &serial() const { return _serial; }
    // Hardware model and mounting as the controller names them ("mk6", "upright", ...).
    const QString &model() const { return _model; }
    const QString &mount() const { return _mount; }
    int bridgePort() const { return _bridgePort; }
    const std::optional<QString> &sdkSlot() const { return _sdkSlot; }

    bool operator==(const ProductArm &other) const = default;

private:
    QString _armId;
    QString _role;
    QString _serial;
    QString _model;
    QString _mount;
    int _bridgePort = 0;
    std::optional<QString> _sdkSlot;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::ProductArm)
