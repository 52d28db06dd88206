#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// One arm found behind an address by the address probe: the normalised address that answered, the
// arm's serial and its controller's id (never empty), the controller's firmware version and the name
// the controller advertises for the arm (trimmed, none when blank). Immutable value.
struct ManualRobotEndpoint {
    QString ip;
    QString serial;
    QString controllerId;
    std::optional<QString> firmwareVersion;
    std::optional<QString> displayName;

    bool operator==(const ManualRobotEndpoint &other) const = default;
};

} // namespace kestrix
