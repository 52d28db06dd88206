/*
 * Provides the shared steps of an administrator request to the controller: building the gateway
 * address, sending through a supplied sender, wording the time-out and reading the restart flag
 * from the reply. The functions keep no state, and the caller passes the address and the time-out
 * text into the send.
 */
#include "kestrix_gui_core/services/controller_gateway_request.h"

#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <optional>

namespace kestrix {

QUrl controllerGatewayUri(const QString &host)
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        throw FormatException(QStringLiteral("Robot host must not be empty"));
    }
    QUrl uri;
    uri.setScheme(QStringLiteral("ws"));
    uri.setHost(trimmed);
    uri.setPort(kControllerGatewayPort);
    return uri;
}

QCoro::Task<QJsonObject> sendControllerGatewayRequest(JsonWebSocketSender sender, QUrl address,
                                                      OrderedJsonObject request, QString timeoutText)
{
    // Set only in the handler. A success returns and other exceptions leave the function, so the
    // throw at the end is reached only with a duration stored.
    std::optional<std::chrono::milliseconds> timedOutAfter;
    try {
        QCoro::Task<QJsonObject> sending = sender(address, request);
        co_return co_await std::move(sending);
    } catch (const RobotLinkTimeoutException &timeout) {
        timedOutAfter = timeout.duration();
    }
    throw RobotLinkTimeoutException(timeoutText, *timedOutAfter);
}

QString controllerGatewayTimeoutText(const QString &operation, const QString &host)
{
    return operation + QStringLiteral("超时：请确认控制器在线、GUI 连接的是当前设备 IP（") + host +
           QStringLiteral("），并且 8888 端口可访问");
}

bool replyRequiresRestart(const QJsonObject &reply)
{
    // A missing key reads as undefined, which is no bool and so means no restart.
    const QJsonValue flag = reply.value(QStringLiteral("requires_restart"));
    return flag.isBool() && flag.toBool();
}

} // namespace kestrix
