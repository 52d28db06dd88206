#include "kestrix_gui_core/services/calibration/active_hand_eye_result_service.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QSet>

#include <exception>
#include <memory>

namespace kestrix {

namespace {

const QString kAcknowledgementType = QStringLiteral("active_hand_eye_result_ack");

// The result of an acknowledgement with the status "ok"; none for every other reply.
std::optional<CalibrationResult> resultOf(const QJsonObject &reply)
{
    if (jsonTextForm(reply.value(QStringLiteral("type"))) != kAcknowledgementType ||
        jsonTextForm(reply.value(QStringLiteral("status"))) != u"ok") {
        return std::nullopt;
    }
    const QJsonValue result = reply.value(QStringLiteral("result"));
    if (!result.isObject()) {
        return std::nullopt;
    }
    try {
        return CalibrationResult::fromJson(result.toObject());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Free of the service: the request keeps its own copy of the factory.
QCoro::Task<std::optional<CalibrationResult>> fetchOverLink(ControlLinkFactory linkFactory, QString ip, QString serial,
                                                            std::chrono::milliseconds replyTimeout)
{
    std::unique_ptr<RobotCommunicator> link;
    try {
        link = co_await linkFactory(ip, serial);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    std::optional<CalibrationResult> answer;
    try {
        const OrderedJsonObject request{{QStringLiteral("type"), QStringLiteral("active_hand_eye_result")},
                                        {QStringLiteral("sn"), serial}};
        const QSet<QString> replyTypes{kAcknowledgementType, QStringLiteral("error")};
        const QJsonObject reply = co_await requestRobotResponse(link.get(), request, replyTypes, replyTimeout);
        answer = resultOf(reply);
    } catch (const std::exception &) {
        // A time-out, a link closed before answering or a failed send: the arm's result is not known.
    }
    try {
        co_await link->dispose();
    } catch (const std::exception &) {
        // The answer stands whatever the close does.
    }
    co_return answer;
}

} // namespace

ActiveHandEyeResultService::ActiveHandEyeResultService(ControlLinkFactory linkFactory,
                                                       std::chrono::milliseconds replyTimeout)
    : _linkFactory(linkFactory ? std::move(linkFactory) : ControlLinkFactory(defaultControlCommunicatorFactory)),
      _replyTimeout(replyTimeout)
{
}

QCoro::Task<std::optional<CalibrationResult>> ActiveHandEyeResultService::fetchActiveResult(QString ip,
                                                                                            QString serial) const
{
    return fetchOverLink(_linkFactory, std::move(ip), std::move(serial), _replyTimeout);
}

} // namespace kestrix
