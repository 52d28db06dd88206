#pragma once

#include <QMetaObject>
#include <QString>

#include <optional>

namespace kestrix {

namespace ProductEnums {
Q_NAMESPACE

// The product a controller belongs to and that this application is; wire key "product_kind".
enum class ProductKind { pelbay, varnel };
Q_ENUM_NS(ProductKind)

} // namespace ProductEnums

using ProductEnums::ProductKind;

QString productKindWireValue(ProductKind kind);
// The value's text form: "ProductKind." followed by its name ("ProductKind.pelbay").
QString productKindText(ProductKind kind);
// Exact match of a wire value; anything else gives none.
std::optional<ProductKind> productKindFromWireValue(const QString &value);

} // namespace kestrix
