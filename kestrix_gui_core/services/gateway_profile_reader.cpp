/*
 * Finds the product profile in a gateway reply whose layout varies. The places that may hold one
 * are gathered into an ordered list, wrappers are opened one level, and the objects are tried in
 * turn until ProductProfile::fromJson accepts one. Order therefore decides which profile wins when
 * several would parse.
 */
#include "kestrix_gui_core/services/gateway_profile_reader.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>
#include <QList>

namespace kestrix {

namespace {

// A missing key reads as undefined, not null, so both count as absent.
bool isNull(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined();
}

QList<QJsonValue> profileCandidates(const QJsonObject &reply)
{
    QList<QJsonValue> candidates;
    for (const char *key : {"product_profile", "profile", "configured_profile", "product_profile_metadata"}) {
        candidates.append(reply.value(QLatin1String(key)));
    }
    const QJsonValue summaryValue = reply.value(QLatin1String("product_summary"));
    if (summaryValue.isObject()) {
        QJsonObject summary = summaryValue.toObject();
        candidates.append(summary.value(QLatin1String("profile")));
        candidates.append(summary.value(QLatin1String("product_profile")));
        if (summary.value(QLatin1String("arms")).isArray() && summary.value(QLatin1String("peripherals")).isArray()) {
            const QJsonValue controllerId = reply.value(QLatin1String("controller_id"));
            // The summary's own controller_id wins; the outer one only fills a gap, in a copy that
            // leaves the reply unchanged.
            if (isNull(summary.value(QLatin1String("controller_id"))) && !isNull(controllerId)) {
                summary.insert(QLatin1String("controller_id"), controllerId);
            }
            candidates.append(summary);
        }
    }
    if (reply.value(QLatin1String("arms")).isArray() && reply.value(QLatin1String("peripherals")).isArray()) {
        QJsonObject own;
        for (const char *key :
             {"schema_version", "profile_id", "product_kind", "controller_id", "arms", "peripherals"}) {
            // Inserting an undefined value adds no key, so members absent from the reply stay
            // absent here.
            own.insert(QLatin1String(key), reply.value(QLatin1String(key)));
        }
        candidates.append(own);
    }
    return candidates;
}

} // namespace

std::optional<ProductProfile> profileFromArmsList(const QJsonObject &reply)
{
    QList<QJsonObject> expanded;
    for (const QJsonValue &candidate : profileCandidates(reply)) {
        if (!candidate.isObject()) {
            continue;
        }
        const QJsonObject object = candidate.toObject();
        expanded.append(object);
        // The inner object follows its wrapper, so the wrapper is tried first.
        if (object.value(QLatin1String("profile")).isObject()) {
            expanded.append(object.value(QLatin1String("profile")).toObject());
        }
    }
    for (const QJsonObject &object : std::as_const(expanded)) {
        try {
            return ProductProfile::fromJson(object);
        } catch (const KestrixException &) {
            // A candidate that does not parse is simply not the profile.
        }
    }
    return std::nullopt;
}

} // namespace kestrix
