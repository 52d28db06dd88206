/*
 * Sends one name to an arm's controller over a link opened for that request, and succeeds only if
 * the acknowledgement repeats what was sent. setDisplayName opens the link and waits for one of
 * three reply types; _readReply judges the reply and uses refusal to turn a rejection into a
 * message for the operator. The outcome, whether result or exception, is held back until the link
 * has been disposed of.
 */
#include "kestrix_gui_core/services/robot_display_name_sync_service.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/request_robot_response.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/services/robot_display_name_sync_exception.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonObject>
#include <QSet>

#include <exception>

namespace kestrix {

namespace {

const QString kAckType = QStringLiteral("display_name_ack");

// Known reasons get their own message, and "unknown_message_type" is also renamed to
// "unsupported_feature". Other codes pass through unchanged with the general message.
RobotDisplayNameSyncException refusal(const QString &reason)
{
    if (reason == QLatin1String("unknown_message_type")) {
        return {QStringLiteral("当前设备还不支持同步命名，请先升级设备"), QStringLiteral("unsupported_feature")};
    }
    if (reason == QLatin1String("invalid_sn")) {
        return {QStringLiteral("没有找到这台机械臂，请刷新后重试"), QStringLiteral("invalid_sn")};
    }
    if (reason == QLatin1String("missing_sn")) {
        return {QStringLiteral("机械臂编号无效"), QStringLiteral("missing_sn")};
    }
    return {QStringLiteral("保存名称失败，请稍后重试"), reason};
}

} // namespace

RobotDisplayNameSyncService::RobotDisplayNameSyncService(LinkFactory linkFactory,
                                                         std::chrono::milliseconds replyTimeout)
    : _linkFactory(linkFactory ? std::move(linkFactory) : LinkFactory(openGatewayLink)), _replyTimeout(replyTimeout)
{
}

QCoro::Task<std::unique_ptr<RobotCommunicator>> RobotDisplayNameSyncService::openGatewayLink(QString address,
                                                                                             QString serial)
{
    // Only the time allowed for initialization is set here; the other timings keep their defaults.
    WsCommunicator::Timings timings;
    timings.initializeTimeout = kLinkReadyTimeout;
    co_return co_await createCommunicator(robotLinkRecord(address, kControllerGatewayPort, serial), false, timings);
}

RobotDisplayNameSyncResult RobotDisplayNameSyncService::_readReply(const QJsonObject &reply, const QString &name,
                                                                   const QString &serial)
{
    if (reply.value(QStringLiteral("type")).toString() != kAckType) {
        const QJsonValue reason = reply.value(QStringLiteral("reason"));
        // A missing or null reason becomes "unknown", which refusal answers with its general
        // message.
        throw refusal(reason.isUndefined() || reason.isNull() ? QStringLiteral("unknown") : jsonTextForm(reason));
    }
    const QJsonValue displayName = reply.value(QStringLiteral("display_name"));
    // The expected status follows from the name sent: "left" must come back as "updated", an empty
    // name as "cleared".
    const QString expectedStatus = name.isEmpty() ? QStringLiteral("cleared") : QStringLiteral("updated");
    // The isString test matters when a name is cleared: toString gives an empty string for a null
    // or a number, which would otherwise equal the empty name.
    if (reply.value(QStringLiteral("sn")).toString() != serial || !displayName.isString() ||
        displayName.toString() != name || reply.value(QStringLiteral("status")).toString() != expectedStatus) {
        throw RobotDisplayNameSyncException(QStringLiteral("设备名称回执与请求不一致"), QStringLiteral("invalid_ack"));
    }
    return RobotDisplayNameSyncResult{displayName.toString()};
}

QCoro::Task<RobotDisplayNameSyncResult> RobotDisplayNameSyncService::setDisplayName(QString name, QString address,
                                                                                    QString serial) const
{
    // The trimmed text is both sent and compared with the reply, so " left " goes out as "left"
    // and must return as "left".
    const QString trimmed = name.trimmed();
    // This stands outside the try: if opening fails there is no link to dispose of, and the
    // exception goes straight to the caller.
    std::unique_ptr<RobotCommunicator> link = co_await _linkFactory(address, serial);
    const QJsonObject request{{QStringLiteral("type"), QStringLiteral("set_display_name")},
                              {QStringLiteral("sn"), serial},
                              {QStringLiteral("display_name"), trimmed}};
    const QSet<QString> replyTypes{kAckType, QStringLiteral("display_name_error"), QStringLiteral("error")};
    std::optional<RobotDisplayNameSyncResult> result;
    // C++ does not allow co_await inside a catch handler, so the exception is stored here and
    // rethrown after the link is disposed of.
    std::exception_ptr failure;
    try {
        const QJsonObject reply = co_await requestRobotResponse(link.get(), request, replyTypes, _replyTimeout);
        result = _readReply(reply, trimmed, serial);
    } catch (const RobotLinkTimeoutException &) {
        // Only a link timeout is translated; other exceptions, including those from _readReply,
        // are kept as they are.
        failure = std::make_exception_ptr(
            RobotDisplayNameSyncException(QStringLiteral("保存名称超时，请稍后重试"), QStringLiteral("timeout")));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await link->dispose();
    } catch (...) {
        // The exchange's outcome is what the caller needs; a failing close changes nothing about it.
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Without a stored failure the try block ran to its end, so result holds a value.
    co_return *result;
}

} // namespace kestrix
