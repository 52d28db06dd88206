#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace kestrix {

// Whether a controller's product profile is in place, as its announcement ("product_provisioned",
// "product_kind", "product_reason" TXT keys) or its arms list ("product_summary") says. Read by the
// connection page's discovery and the address probe. Immutable.
class ProductProvisioningStatus {
public:
    static inline const QString kProfileNotProvisioned = QStringLiteral("profile_not_provisioned");

    ProductProvisioningStatus() = default;
    ProductProvisioningStatus(std::optional<bool> provisioned, std::optional<QString> productKind,
                              std::optional<QString> reason);

    // TXT values trimmed; "1"/"true" and "0"/"false" decide, anything else leaves it undetermined.
    static ProductProvisioningStatus fromMdns(const QMap<QString, QString> &txt);
    // From "product_summary" when it is an object, else the empty status; "provisioned" only when it is
    // a boolean, "product_kind" and "reason" as their text, trimmed.
    static ProductProvisioningStatus fromArmsList(const QJsonObject &reply);

    // Undetermined when none.
    std::optional<bool> provisioned() const { return _provisioned; }
    const std::optional<QString> &productKind() const { return _productKind; }
    const std::optional<QString> &reason() const { return _reason; }

    // Not provisioned for a reason other than a merely missing profile (which the connect flow can
    // prepare itself).
    bool blocksConnection() const;

    bool operator==(const ProductProvisioningStatus &other) const = default;

private:
    std::optional<bool> _provisioned;
    std::optional<QString> _productKind;
    std::optional<QString> _reason;
};

} // namespace kestrix
