#pragma once

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

// Opens the short-lived gateway link of one control command to an arm's runtime (preview, capture,
// calibration). Clients hold one so that tests can point them at a fake gateway.
using ControlLinkFactory = std::function<QCoro::Task<std::unique_ptr<RobotCommunicator>>(QString ip, QString serial)>;

// The link every runtime client uses by default: the controller's gateway port 8888, opened with the arm's
// serial but without sending it, so that the first frame on the link is the command itself.
QCoro::Task<std::unique_ptr<RobotCommunicator>> defaultControlCommunicatorFactory(QString ip, QString serial);

// One control command and how its client names the outcomes.
struct RuntimeControlCommand {
    // "type" first, then the one argument: the runtimes read the frame in that order.
    OrderedJsonObject command;
    QString acknowledgementType;
    // The client's message when no answer comes in time.
    QString timeoutText;
    // The client's message for an "error" reply with this reason (none when absent).
    std::function<QString(const std::optional<QString> &reason)> reasonText;
    // Builds the client's own exception for one of its messages.
    std::function<std::exception_ptr(const QString &message)> failure;
};

inline constexpr std::chrono::milliseconds kRuntimeControlReplyTimeout{8000};

// Sends one command on a link of its own and returns the first reply of the acknowledgement type or "error"
// (frames that are not JSON objects, or of other types, are passed over; "type" is compared in its text form).
// An "error" reply fails with the client's text for its reason; no answer within `replyTimeout` (also when the
// link closes meanwhile) fails with the time-out text. Failures of opening the link or of the send pass
// unchanged. The link is closed in every outcome once it was open.
QCoro::Task<QJsonObject>
sendRuntimeControlCommand(const ControlLinkFactory &linkFactory, QString ip, QString serial,
                          RuntimeControlCommand command,
                          std::chrono::milliseconds replyTimeout = kRuntimeControlReplyTimeout);

} // namespace kestrix
