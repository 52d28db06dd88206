#pragma once

#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace kestrix {

class RobotCommunicator;

// How one gateway exchange of the maintenance sequences fails besides a time-out.
struct GatewayReplyFailures {
    // Reply types that end the exchange as a refusal.
    QSet<QString> errorTypes;
    // The failure of a refusal frame.
    std::function<std::exception_ptr(const QJsonObject &frame)> rejected;
    // The failure when the link's stream ends before the reply.
    std::function<std::exception_ptr()> closed;
};

// Sends `message` on the gateway link and waits at most `limit` for the first frame whose "type" is
// `expectedType`; frames of other types are ignored. The listener is attached before the frame is written, so a
// fast reply cannot be missed, and detached when the exchange ends. Nothing when the limit passed first; fails
// with the refusal, the end or failure of the stream, a FormatException for a frame that is not JSON, or the
// send's error.
QCoro::Task<std::optional<QJsonObject>> requestGatewayReply(RobotCommunicator *link, OrderedJsonObject message,
                                                            QString expectedType, GatewayReplyFailures failures,
                                                            std::chrono::milliseconds limit);

} // namespace kestrix
