#pragma once

#include "kestrix_gui_core/communication/robot_communicator.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrix {

// The name a controller acknowledged; empty when the name was cleared (the default name restored).
struct RobotDisplayNameSyncResult {
    QString displayName;

    bool isCleared() const { return displayName.trimmed().isEmpty(); }
};

// Stores an arm's name on its controller ("set_display_name" on the gateway), so that the controller
// announces it from then on. Opens a link per request and always closes it. Served by
// robotDisplayNameSyncServiceProvider.
class RobotDisplayNameSyncService {
public:
    using LinkFactory = std::function<QCoro::Task<std::unique_ptr<RobotCommunicator>>(QString address, QString serial)>;

    static constexpr std::chrono::milliseconds kLinkReadyTimeout{15000};

    // Without a factory, links go to port 8888 of the address, checking the serial without sending it.
    // The whole exchange on the link is bounded by `replyTimeout` (6 s).
    explicit RobotDisplayNameSyncService(LinkFactory linkFactory = {},
                                         std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(6000));

    // Sends the trimmed name; returns the acknowledged name or raises RobotDisplayNameSyncException
    // (refusal, mismatching acknowledgement, time-out). A link that does not open fails as it did.
    QCoro::Task<RobotDisplayNameSyncResult> setDisplayName(QString name, QString address, QString serial) const;

    static QCoro::Task<std::unique_ptr<RobotCommunicator>> openGatewayLink(QString address, QString serial);

private:
    static RobotDisplayNameSyncResult _readReply(const QJsonObject &reply, const QString &name, const QString &serial);

    LinkFactory _linkFactory;
    std::chrono::milliseconds _replyTimeout;
};

} // namespace kestrix
