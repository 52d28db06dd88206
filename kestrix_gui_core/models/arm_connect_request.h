#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// One press of a connect button on a known controller address, as the connection page hands it to its
// connect flow.
struct ArmConnectRequest {
    QString host;
    QString serial;
    QString controllerId;
    std::optional<QString> displayName;
    bool connectingDialogAlreadyShown = false;
    std::optional<QString> hostDisplayName;
    std::optional<QString> remoteDisplayName;
};

} // namespace kestrix
