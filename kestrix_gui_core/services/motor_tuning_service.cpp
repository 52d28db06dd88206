/*
 * Exchanges motor tuning with the controller's gateway as JSON requests, one to read and one to
 * save. Both coroutines build the address and the request, await the reply, check its type and
 * only then turn it into a result. After the await they use only their own parameters, locals and
 * static helpers, which is what lets a request outlive the service object.
 */
#include "kestrix_gui_core/services/motor_tuning_service.h"

#include "kestrix_gui_core/services/controller_gateway_request.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"

namespace kestrix {

MotorTuningService::MotorTuningService(JsonWebSocketSender sender) : _sender(std::move(sender)) {}

QUrl MotorTuningService::controllerUri(const QString &host)
{
    return controllerGatewayUri(host);
}

QCoro::Task<MotorTuningDocument> MotorTuningService::fetch(QString armModel, QString host, QString sn)
{
    // Copied first: nothing of the service is touched once the request is under way.
    JsonWebSocketSender sender = _sender;
    const QUrl address = controllerUri(host);
    const OrderedJsonObject request = {
        {QStringLiteral("type"), QStringLiteral("get_motor_tuning")},
        {QStringLiteral("sn"), sn},
        {QStringLiteral("arm_model"), armModel},
    };
    const QString timeoutText = controllerGatewayTimeoutText(QStringLiteral("读取调参配置"), host);
    QCoro::Task<QJsonObject> sending = sendControllerGatewayRequest(std::move(sender), address, request, timeoutText);
    const QJsonObject reply = co_await std::move(sending);
    // The type has to be checked first: absent members count as empty objects below, so a reply of
    // another type could otherwise pass for an empty tuning.
    _requireType(reply, QStringLiteral("motor_tuning"));
    co_return MotorTuningDocument::fromJson(_objectMember(reply, QStringLiteral("tuning")),
                                            _objectMember(reply, QStringLiteral("base_tuning")));
}

QCoro::Task<MotorTuningSaveResult> MotorTuningService::save(MotorTuningDocument document, QString host, QString sn)
{
    JsonWebSocketSender sender = _sender;
    // Validation comes before the address is built, so an invalid document with a blank host
    // reports the document's problems. The exception travels in the task and reaches the caller
    // when it awaits.
    const QStringList problems = document.validate();
    if (!problems.isEmpty()) {
        throw StateException(problems.join(QLatin1Char('\n')));
    }
    const QUrl address = controllerUri(host);
    // The confirm member repeats the request's type, and tuning carries only the document's
    // override form, not the base tuning that fetch also reads.
    const OrderedJsonObject request = {
        {QStringLiteral("type"), QStringLiteral("save_motor_tuning")},
        {QStringLiteral("sn"), sn},
        {QStringLiteral("confirm"), QStringLiteral("save_motor_tuning")},
        {QStringLiteral("tuning"), document.toOverrideJson()},
    };
    const QString timeoutText = controllerGatewayTimeoutText(QStringLiteral("保存调参配置"), host);
    QCoro::Task<QJsonObject> sending = sendControllerGatewayRequest(std::move(sender), address, request, timeoutText);
    const QJsonObject reply = co_await std::move(sending);
    _requireType(reply, QStringLiteral("motor_tuning_saved"));
    co_return MotorTuningSaveResult{replyRequiresRestart(reply)};
}

void MotorTuningService::_requireType(const QJsonObject &reply, const QString &type)
{
    const QString actual = jsonTextForm(reply.value(QStringLiteral("type")));
    if (actual != type) {
        throw StateException(QStringLiteral("Unexpected motor tuning response: ") + actual);
    }
}

QJsonObject MotorTuningService::_objectMember(const QJsonObject &reply, const QString &key)
{
    // QJsonObject::value gives undefined for a missing key, so an absent member and an explicit
    // null both become an empty object. A text, number or array throws.
    const QJsonValue value = reply.value(key);
    if (value.isNull() || value.isUndefined()) {
        return {};
    }
    if (!value.isObject()) {
        throw FormatException(QStringLiteral("Motor tuning reply member \"%1\" must be a JSON object").arg(key));
    }
    return value.toObject();
}

} // namespace kestrix
