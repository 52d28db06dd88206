/*
 * Builds the provisioning status from either of two sources, the announcement's TXT map or the
 * arms list reply, and decides whether it stands in the way of connecting. Neither reader throws:
 * what is absent or unreadable becomes an empty optional, so callers can tell "no" from "not
 * known".
 */
#include "kestrix_gui_core/models/product_provisioning_status.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

namespace kestrix {

namespace {

// Blank text counts as none, so a stored kind or reason is never empty.
std::optional<QString> nonEmpty(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

std::optional<QString> textOf(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return nonEmpty(jsonTextForm(value));
}

} // namespace

ProductProvisioningStatus::ProductProvisioningStatus(std::optional<bool> provisioned,
                                                     std::optional<QString> productKind,
                                                     std::optional<QString> reason)
    : _provisioned(provisioned), _productKind(std::move(productKind)), _reason(std::move(reason))
{
}

ProductProvisioningStatus ProductProvisioningStatus::fromMdns(const QMap<QString, QString> &txt)
{
    // An absent key gives an empty string, which matches neither pair below and leaves the state
    // undetermined. The comparison is case-sensitive, so "True" is undetermined as well.
    const QString state = txt.value(QStringLiteral("product_provisioned")).trimmed();
    std::optional<bool> provisioned;
    if (state == QLatin1String("1") || state == QLatin1String("true")) {
        provisioned = true;
    } else if (state == QLatin1String("0") || state == QLatin1String("false")) {
        provisioned = false;
    }
    return ProductProvisioningStatus(provisioned, nonEmpty(txt.value(QStringLiteral("product_kind"))),
                                     nonEmpty(txt.value(QStringLiteral("product_reason"))));
}

ProductProvisioningStatus ProductProvisioningStatus::fromArmsList(const QJsonObject &reply)
{
    const QJsonValue summaryValue = reply.value(QStringLiteral("product_summary"));
    if (!summaryValue.isObject()) {
        return {};
    }
    const QJsonObject summary = summaryValue.toObject();
    const QJsonValue provisioned = summary.value(QStringLiteral("provisioned"));
    // Stricter than the TXT form: the number 1 or the text "true" is not a boolean here and leaves
    // the state undetermined.
    return ProductProvisioningStatus(provisioned.isBool() ? std::optional<bool>(provisioned.toBool()) : std::nullopt,
                                     textOf(summary.value(QStringLiteral("product_kind"))),
                                     textOf(summary.value(QStringLiteral("reason"))));
}

bool ProductProvisioningStatus::blocksConnection() const
{
    // Both comparisons work on optionals. An undetermined state is not equal to false, so it does
    // not block; an absent reason differs from the constant, so a controller reporting false
    // without a reason does block.
    return _provisioned == false && _reason != kProfileNotProvisioned;
}

} // namespace kestrix
