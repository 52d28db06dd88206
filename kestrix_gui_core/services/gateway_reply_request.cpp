/*
 * Turns the link's signals into a single awaited answer. Listeners for frames, stream failure,
 * stream end and the link's destruction all feed one Completer; then the message is sent and the
 * coroutine waits on that Completer.
 */
#include "kestrix_gui_core/services/gateway_reply_request.h"

#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QPointer>

namespace kestrix {

QCoro::Task<std::optional<QJsonObject>> requestGatewayReply(RobotCommunicator *gateway, OrderedJsonObject message,
                                                            QString expectedType, GatewayReplyFailures failures,
                                                            std::chrono::milliseconds limit)
{
    // Tracks the link's lifetime, so a null link and one already destroyed are both reported as
    // closed.
    const QPointer<RobotCommunicator> link = gateway;
    if (!link || link->hasRawStreamEnded()) {
        std::rethrow_exception(failures.closed());
    }
    Completer<QJsonObject> reply;
    // The completer's context object ties each connection to this coroutine's frame, where the
    // captured reply and failures live.
    QObject::connect(link, &RobotCommunicator::rawMessageReceived, reply.context(),
                     [&reply, &failures, expectedType](const QString &text) {
                         const std::optional<QJsonValue> decoded = parseJsonText(text);
                         if (!decoded) {
                             reply.fail(FormatException(QStringLiteral("控制器发来的应答不是有效的 JSON")));
                             return;
                         }
                         // JSON that is not an object becomes an empty object, whose type is the
                         // empty text.
                         const QJsonObject frame = decoded->toObject();
                         const QString type = frame.value(QStringLiteral("type")).toString();
                         if (type == expectedType) {
                             reply.complete(frame);
                         } else if (failures.errorTypes.contains(type)) {
                             reply.fail(failures.rejected(frame));
                         }
                     });
    QObject::connect(link, &RobotCommunicator::rawStreamFailed, reply.context(),
                     [&reply](const QString &error) { reply.fail(RobotLinkSocketException(error, -1)); });
    QObject::connect(link, &RobotCommunicator::rawStreamEnded, reply.context(),
                     [&reply, &failures] { reply.fail(failures.closed()); });
    QObject::connect(link, &QObject::destroyed, reply.context(),
                     [&reply, &failures] { reply.fail(failures.closed()); });
    try {
        QCoro::Task<void> sending = link->sendRawText(message.toJsonText());
        co_await std::move(sending);
    } catch (...) {
        // A send error takes the same way out as the other failures and surfaces from the wait
        // below.
        reply.fail(std::current_exception());
    }
    // The limit is handed over only after the send has finished, so time spent sending does not
    // count against it.
    QCoro::Task<std::optional<QJsonObject>> waiting = reply.wait(limit);
    co_return co_await std::move(waiting);
}

} // namespace kestrix
