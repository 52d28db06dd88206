/*
 * Converts the product enum to its wire word and its text form, and wire words back to the enum.
 * The lookup neither trims nor ignores case, so "Varnel" or " varnel" gives none.
 */
#include "kestrix_gui_core/models/product_kind.h"

namespace kestrix {

QString productKindWireValue(ProductKind kind)
{
    return kind == ProductKind::varnel ? QStringLiteral("varnel") : QStringLiteral("pelbay");
}

QString productKindText(ProductKind kind)
{
    return QStringLiteral("ProductKind.") +
           (kind == ProductKind::varnel ? QStringLiteral("varnel") : QStringLiteral("pelbay"));
}

std::optional<ProductKind> productKindFromWireValue(const QString &value)
{
    if (value == QStringLiteral("pelbay")) {
        return ProductKind::pelbay;
    }
    if (value == QStringLiteral("varnel")) {
        return ProductKind::varnel;
    }
    return std::nullopt;
}

} // namespace kestrix
