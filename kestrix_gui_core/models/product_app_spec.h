#pragma once

#include "kestrix_gui_core/models/product_kind.h"

#include <QMetaType>
#include <QString>

namespace kestrix {

// The constant description of the running application (product, title, ids, update channel and
// firmware manifest address). Built once by the product's entry and handed to the core through the
// root provider scope. Immutable.
class ProductAppSpec {
    Q_GADGET
    Q_PROPERTY(kestrix::ProductEnums::ProductKind productKind READ productKind CONSTANT)
    Q_PROPERTY(QString appTitle READ appTitle CONSTANT)
    Q_PROPERTY(QString productId READ productId CONSTANT)
    Q_PROPERTY(QString updateChannel READ updateChannel CONSTANT)
    Q_PROPERTY(QString firmwareManifestUrl READ firmwareManifestUrl CONSTANT)

public:
    ProductAppSpec() = default;
    ProductAppSpec(ProductKind productKind, QString appTitle, QString productId, QString updateChannel,
                   QString firmwareManifestUrl)
        : _productKind(productKind), _appTitle(std::move(appTitle)), _productId(std::move(productId)),
          _updateChannel(std::move(updateChannel)), _firmwareManifestUrl(std::move(firmwareManifestUrl))
    {
    }

    ProductKind productKind() const { return _productKind; }
    const QString &appTitle() const { return _appTitle; }
    // Hyphenated, e.g. "Brenvoy-Pelbay".
    const QString &productId() const { return _productId; }
    const QString &updateChannel() const { return _updateChannel; }
    // An absolute HTTPS address.
    const QString &firmwareManifestUrl() const { return _firmwareManifestUrl; }

    bool operator==(const ProductAppSpec &other) const = default;

private:
    ProductKind _productKind = ProductKind::pelbay;
    QString _appTitle;
    QString _productId;
    QString _updateChannel;
    QString _firmwareManifestUrl;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::ProductAppSpec)
