#pragma once

#include "kestrix_gui_core/models/product_arm.h"
#include "kestrix_gui_core/models/product_kind.h"
#include "kestrix_gui_core/models/product_peripheral.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QMetaType>
#include <QString>

#include <optional>

namespace kestrix {

// What a controller declares it is part of: the product, its id, the arms it drives and the
// peripherals attached to them. Read by the connect flow and the single-arm setup; the connected
// controller's profile is published for the rest of the session. Immutable.
class ProductProfile {
    Q_GADGET
    Q_PROPERTY(kestrix::ProductEnums::ProductKind productKind READ productKind CONSTANT)
    Q_PROPERTY(QString controllerId READ controllerId CONSTANT)
    Q_PROPERTY(QList<kestrix::ProductArm> arms READ arms CONSTANT)
    Q_PROPERTY(QList<kestrix::ProductPeripheral> peripherals READ peripherals CONSTANT)

public:
    ProductProfile() = default;
    ProductProfile(ProductKind productKind, QString controllerId, QList<ProductArm> arms,
                   QList<ProductPeripheral> peripherals)
        : _productKind(productKind), _controllerId(std::move(controllerId)), _arms(std::move(arms)),
          _peripherals(std::move(peripherals))
    {
    }

    // Strict reader; the first violation raises FormatException ("missing <key>",
    // "unsupported product_kind: <kind>", "invalid Product Profile resources", ...).
    static ProductProfile fromJson(const QJsonObject &json);

    ProductKind productKind() const { return _productKind; }
    const QString &controllerId() const { return _controllerId; }
    const QList<ProductArm> &arms() const { return _arms; }
    const QList<ProductPeripheral> &peripherals() const { return _peripherals; }

    std::optional<ProductArm> armBySerial(const QString &serial) const;
    // Every capability of the cameras attached to the arm, each once.
    QSet<QString> cameraCapabilitiesForArm(const QString &armId) const;
    // The first camera attached to the arm that offers an RGB preview.
    std::optional<ProductPeripheral> rgbCameraForArm(const QString &armId) const;

    bool operator==(const ProductProfile &other) const = default;

private:
    ProductKind _productKind = ProductKind::pelbay;
    QString _controllerId;
    QList<ProductArm> _arms;
    QList<ProductPeripheral> _peripherals;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::ProductProfile)
