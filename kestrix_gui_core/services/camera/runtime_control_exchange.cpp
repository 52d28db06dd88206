/*
 * Runs one command-and-answer exchange over a link opened for that command alone.
 * sendRuntimeControlCommand opens the link, lets exchangeOnLink subscribe, send and wait, then
 * disposes the link before it hands on the reply or the stored failure. matchingReply filters the
 * incoming texts, so the wait ends at the first frame that counts, and the command's own callbacks
 * turn a time-out or an error reply into the client's exception.
 */
#include "kestrix_gui_core/services/camera/runtime_control_exchange.h"

#include "kestrix_gui_core/communication/bounded_json_message.h"
#include "kestrix_gui_core/communication/controller_gateway_port.h"
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

const QString kErrorType = QStringLiteral("error");

// The reply this exchange waits for, or none for a frame to pass over.
std::optional<QJsonObject> matchingReply(const QString &text, const QString &acknowledgementType)
{
    QJsonObject frame;
    try {
        frame = decodeBoundedJsonObjectMessage(text);
    } catch (const FormatException &) {
        return std::nullopt;
    }
    const QJsonValue type = frame.value(QStringLiteral("type"));
    if (type.isUndefined()) {
        return std::nullopt;
    }
    const QString typeText = jsonTextForm(type);
    // With an acknowledgement type of "started", a "status" frame gives none and the wait goes on,
    // while "started" or "error" ends it.
    if (typeText != acknowledgementType && typeText != kErrorType) {
        return std::nullopt;
    }
    return frame;
}

bool isErrorReply(const QJsonObject &reply)
{
    return jsonTextForm(reply.value(QStringLiteral("type"))) == kErrorType;
}

std::optional<QString> replyReason(const QJsonObject &reply)
{
    const QJsonValue reason = reply.value(QStringLiteral("reason"));
    // A missing reason and a JSON null both become none, so reasonText has one case for them; any
    // other value, even an empty string, is passed on.
    if (reason.isUndefined() || reason.isNull()) {
        return std::nullopt;
    }
    return jsonTextForm(reason);
}

QCoro::Task<QJsonObject> exchangeOnLink(RobotCommunicator &link, const RuntimeControlCommand &command,
                                        std::chrono::milliseconds replyTimeout)
{
    // The slot below captures this by reference. Qt drops the connection when its context object
    // is destroyed, which keeps a late frame from reaching a finished wait.
    Completer<QJsonObject> reply;
    // Subscribed before the command leaves, so that an immediate answer is not lost. A link that ends without
    // answering is not a failure of its own: the wait runs out.
    QObject::connect(&link, &RobotCommunicator::rawMessageReceived, reply.context(),
                     [&reply, &command](const QString &text) {
                         if (std::optional<QJsonObject> frame = matchingReply(text, command.acknowledgementType)) {
                             reply.complete(*std::move(frame));
                         }
                     });
    co_await link.sendRawText(command.command.toJsonText());
    std::optional<QJsonObject> answer = co_await reply.wait(replyTimeout);
    if (!answer) {
        // The callback returns an exception_ptr, so the client's concrete exception type survives
        // without being known here.
        std::rethrow_exception(command.failure(command.timeoutText));
    }
    if (isErrorReply(*answer)) {
        std::rethrow_exception(command.failure(command.reasonText(replyReason(*answer))));
    }
    co_return *std::move(answer);
}

} // namespace

QCoro::Task<std::unique_ptr<RobotCommunicator>> defaultControlCommunicatorFactory(QString ip, QString serial)
{
    co_return co_await createCommunicator(robotLinkRecord(ip, kControllerGatewayPort, serial), false);
}

QCoro::Task<QJsonObject> sendRuntimeControlCommand(const ControlLinkFactory &linkFactory, QString ip, QString serial,
                                                   RuntimeControlCommand command,
                                                   std::chrono::milliseconds replyTimeout)
{
    std::unique_ptr<RobotCommunicator> link = co_await linkFactory(ip, serial);
    // The outcome is parked in these two because co_await is not allowed inside a catch handler,
    // and the link must be closed on both paths.
    std::optional<QJsonObject> result;
    std::exception_ptr failure;
    try {
        result = co_await exchangeOnLink(*link, command, replyTimeout);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await link->dispose();
    } catch (...) {
        // The command's outcome is what the caller needs; a failing close changes nothing about it.
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Without a failure the exchange returned normally, so result holds a value here.
    co_return *std::move(result);
}

} // namespace kestrix
