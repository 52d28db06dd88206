/*
 * Reads and writes the quick-access state as a JSON object. Reading is tolerant: an unusable value
 * becomes none or is dropped, and the rest still loads. Writing emits all three keys, with null
 * for an absent text, which trimmedText reads back as none.
 */
#include "kestrix_gui_core/models/robot_quick_access_state.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>

#include <algorithm>

namespace kestrix {

namespace {

std::optional<QString> trimmedText(const QJsonValue &value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    const QString text = value.toString().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

RobotQuickAccessState RobotQuickAccessState::fromJson(const QJsonObject &json)
{
    RobotQuickAccessState state;
    state.lastConnectedSerial = trimmedText(json.value(QStringLiteral("lastConnectedSerial")));
    state.lastConnectedControllerId = trimmedText(json.value(QStringLiteral("lastConnectedControllerId")));
    const QJsonValue favorites = json.value(QStringLiteral("favoriteSerials"));
    if (favorites.isArray()) {
        for (const QJsonValue &element : favorites.toArray()) {
            // Unlike the two texts above, elements need not be strings. Null is singled out first
            // so that no text form of it can become a favourite.
            const QString serial = element.isNull() ? QString() : jsonTextForm(element).trimmed();
            if (!serial.isEmpty()) {
                // The set merges serials that are equal after trimming: "A1" and " A1 " give one
                // favourite.
                state.favoriteSerials.insert(serial);
            }
        }
    }
    return state;
}

QJsonObject RobotQuickAccessState::toJson() const
{
    QStringList favorites(favoriteSerials.begin(), favoriteSerials.end());
    // QSet iterates in no defined order; sorting makes equal states produce equal arrays.
    std::sort(favorites.begin(), favorites.end());
    return QJsonObject{
        {QStringLiteral("lastConnectedSerial"), optionalText(lastConnectedSerial)},
        {QStringLiteral("lastConnectedControllerId"), optionalText(lastConnectedControllerId)},
        {QStringLiteral("favoriteSerials"), QJsonArray::fromStringList(favorites)},
    };
}

} // namespace kestrix
