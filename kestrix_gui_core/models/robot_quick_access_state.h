#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <optional>

namespace kestrix {

// What the connection page remembers between runs: the arm connected last (and under which controller)
// and the serials marked as favourites. Immutable value of the quick-access store.
struct RobotQuickAccessState {
    std::optional<QString> lastConnectedSerial;
    std::optional<QString> lastConnectedControllerId;
    QSet<QString> favoriteSerials;

    // "lastConnectedSerial" and "lastConnectedControllerId" trimmed (blank reads as none);
    // "favoriteSerials" elements as text, trimmed, null and blank ones skipped; a value that is not an
    // array reads as no favourites.
    static RobotQuickAccessState fromJson(const QJsonObject &json);
    // Exactly the three keys; favourites sorted ascending.
    QJsonObject toJson() const;

    bool operator==(const RobotQuickAccessState &other) const = default;
};

} // namespace kestrix
