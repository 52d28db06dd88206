/*
 * Walks a controller through the preparation for a migration over one gateway link: list_arms
 * confirms the id, get_product_profile supplies the arms, and shutdown_control is sent for them
 * one after another. prepare wraps that sequence so the link is disposed of on success and failure
 * alike. Every exchange goes through _request, which turns error frames, a closed link and silence
 * into exceptions, so the sequence itself only has to judge well-formed answers.
 */
#include "kestrix_gui_core/services/legacy_firmware_maintenance_service.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/models/firmware_ota_exception.h"
#include "kestrix_gui_core/models/product_profile.h"
#include "kestrix_gui_core/services/gateway_reply_request.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

namespace kestrix {

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw FirmwareOtaException(message);
}

// Strict on type: a missing field, a null or a number does not match, whatever its printed form.
bool isText(const QJsonValue &value, const QString &text)
{
    return value.isString() && value.toString() == text;
}

} // namespace

LegacyFirmwareMaintenanceService::LegacyFirmwareMaintenanceService(std::unique_ptr<RobotCommunicator> gateway,
                                                                   std::chrono::milliseconds replyTimeout)
    : _gateway(std::move(gateway)), _replyTimeout(replyTimeout)
{
}

LegacyFirmwareMaintenanceService::~LegacyFirmwareMaintenanceService() = default;

QCoro::Task<QString> LegacyFirmwareMaintenanceService::prepare(std::optional<QString> controllerId)
{
    // The error is stored rather than handled in place because a catch block cannot contain
    // co_await, and the disposal has to be awaited on both paths. As the link is gone afterwards,
    // one service serves one prepare call.
    std::exception_ptr failure;
    QString confirmed;
    try {
        QCoro::Task<QString> running = _sequence(std::move(controllerId));
        confirmed = co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (_gateway) {
        QCoro::Task<void> disposing = _gateway->dispose();
        co_await std::move(disposing);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return confirmed;
}

QCoro::Task<QString> LegacyFirmwareMaintenanceService::_sequence(std::optional<QString> controllerId)
{
    QCoro::Task<QJsonObject> listing =
        _request({{QStringLiteral("type"), QStringLiteral("list_arms")}}, QStringLiteral("arms_list"));
    const QJsonObject armsList = co_await std::move(listing);
    const QJsonValue listedId = armsList.value(QStringLiteral("controller_id"));
    // An absent or empty id from the caller means it is not known yet, and the id the controller
    // lists is then accepted. A known id must match exactly: expecting "A1" and reading "A2" stops
    // the sequence, as does an empty listed id in either case.
    const bool knownId = controllerId && !controllerId->isEmpty();
    if (!listedId.isString() || listedId.toString().isEmpty() || (knownId && listedId.toString() != *controllerId)) {
        fail(QStringLiteral("设备身份不一致，已停止迁移"));
    }
    const QString confirmed = listedId.toString();

    QCoro::Task<QJsonObject> asking =
        _request({{QStringLiteral("type"), QStringLiteral("get_product_profile")}}, QStringLiteral("product_profile"));
    const QJsonObject profileReply = co_await std::move(asking);
    const QJsonValue status = profileReply.value(QStringLiteral("status"));
    // Without a profile there is no list of arms to stop, so the confirmed id is returned and no
    // shutdown is sent.
    if (isText(status, QStringLiteral("unprovisioned"))) {
        co_return confirmed;
    }
    if (!isText(status, QStringLiteral("ready")) || !profileReply.value(QStringLiteral("profile")).isObject()) {
        fail(QStringLiteral("设备缺少完整产品配置，无法自动迁移，请联系技术支持"));
    }
    const ProductProfile profile = ProductProfile::fromJson(profileReply.value(QStringLiteral("profile")).toObject());
    // The id inside the profile must equal the one from the arms list, so a profile belonging to
    // another controller cannot choose which arms are stopped.
    if (profile.productKind() != ProductKind::pelbay || profile.controllerId() != confirmed) {
        fail(QStringLiteral("设备产品身份不一致，已停止迁移"));
    }
    // The next arm is addressed after the previous one has confirmed. A failure at the second arm
    // therefore leaves the first already stopped; nothing here starts it again.
    for (const ProductArm &arm : profile.arms()) {
        QCoro::Task<QJsonObject> stopping = _request({{QStringLiteral("type"), QStringLiteral("shutdown_control")},
                                                      {QStringLiteral("sn"), arm.serial()},
                                                      {QStringLiteral("arm_id"), arm.armId()}},
                                                     QStringLiteral("shutdown_ack"));
        const QJsonObject ack = co_await std::move(stopping);
        // The arm_id may be left out of the acknowledgement, but if present it must match. A null
        // counts as present and is refused.
        const QJsonValue armId = ack.value(QStringLiteral("arm_id"));
        if (!isText(ack.value(QStringLiteral("status")), QStringLiteral("stopped")) ||
            !isText(ack.value(QStringLiteral("sn")), arm.serial()) ||
            (!armId.isUndefined() && !isText(armId, arm.armId()))) {
            fail(QStringLiteral("旧设备控制服务未确认停止，已停止迁移"));
        }
    }
    co_return confirmed;
}

QCoro::Task<QJsonObject> LegacyFirmwareMaintenanceService::_request(OrderedJsonObject message, QString expectedType)
{
    GatewayReplyFailures failures;
    // Both types end the wait early with the controller's reason, instead of letting the request
    // run into its timeout.
    failures.errorTypes = {QStringLiteral("error"), QStringLiteral("shutdown_error")};
    failures.rejected = [](const QJsonObject &frame) {
        return std::make_exception_ptr(FirmwareOtaException(QStringLiteral("旧设备维护失败：") +
                                                            jsonTextForm(frame.value(QStringLiteral("reason")))));
    };
    failures.closed = [] {
        return std::make_exception_ptr(FirmwareOtaException(QStringLiteral("设备维护连接已断开")));
    };
    QCoro::Task<std::optional<QJsonObject>> requesting =
        requestGatewayReply(_gateway.get(), std::move(message), expectedType, std::move(failures), _replyTimeout);
    std::optional<QJsonObject> answer = co_await std::move(requesting);
    // No answer means the reply time ran out; a rejection or a closed link arrives as an exception
    // from the await above.
    if (!answer) {
        throw RobotLinkTimeoutException(
            QStringLiteral("旧设备维护超时：控制器没有应答“") + expectedType + QStringLiteral("”"), _replyTimeout);
    }
    co_return *std::move(answer);
}

QCoro::Task<QString> prepareLegacyFirmwareMaintenance(std::optional<QString> controllerId, QString host)
{
    QCoro::Task<std::unique_ptr<RobotCommunicator>> opening =
        createCommunicator(robotLinkRecord(host, kControllerGatewayPort, controllerId.value_or(QString())), false);
    std::unique_ptr<RobotCommunicator> gateway = co_await std::move(opening);
    // The service lives in this coroutine's frame, so it and the link outlast the awaited
    // sequence.
    LegacyFirmwareMaintenanceService service(std::move(gateway));
    QCoro::Task<QString> preparing = service.prepare(std::move(controllerId));
    co_return co_await std::move(preparing);
}

} // namespace kestrix
