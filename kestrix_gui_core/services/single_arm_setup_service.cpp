/*
 * Takes a controller through accepting one arm. setup keeps a Run in its own frame and hands it to
 * _exchange for each stage, which numbers the request, sends it, waits within a limit and checks
 * that the reply belongs to it. The profile hash of the first reply goes into the later requests,
 * so that a configuration that changes during an upload is noticed before the commit. When the
 * controller asks for the model, _download fetches it between two prepare stages. A failed check
 * leaves by exception, so a returned profile has passed them.
 */
#include "kestrix_gui_core/services/single_arm_setup_service.h"

#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/models/arm_replacement_protocol_exception.h"
#include "kestrix_gui_core/services/urdf_transfer_service.h"
#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/value_text.h"

#include <QDateTime>
#include <QRegularExpression>

namespace kestrix {

namespace {

[[noreturn]] void refuse(const QString &reason, const QString &message)
{
    throw ArmReplacementProtocolException(reason, message);
}

// Accepts the text "absent" or 64 lowercase hexadecimal digits; upper case, another length or a
// value that is not a string is refused. "absent" is afterwards sent back as the expected hash
// just like a digest.
bool isValidProfileHash(const QJsonValue &value)
{
    static const QRegularExpression hash(QStringLiteral("^[a-f0-9]{64}$"));
    return value.isString() && (value.toString() == QLatin1String("absent") || hash.match(value.toString()).hasMatch());
}

// Texts pass unchanged; other JSON values go through valueText, so a reason or details sent as a
// number or object still reach the exception as text.
QString textOf(const QJsonValue &value)
{
    if (value.isString()) {
        return value.toString();
    }
    return valueText(value.toVariant());
}

void requireCommittedArm(const ProductProfile &profile, const QString &controllerId, const SingleArmSetupChoice &choice,
                         const QString &serial)
{
    bool matches = profile.controllerId() == controllerId && profile.productKind() == ProductKind::pelbay &&
                   profile.arms().size() == 1;
    // The size check above has to come first: only then does an arm exist for first() to return.
    if (matches) {
        const ProductArm &arm = profile.arms().first();
        // The role counts only for the "side" mount; for another mount a role that differs from
        // the chosen side is accepted.
        matches = arm.serial() == serial && arm.model() == choice.model && arm.mount() == choice.mount &&
                  (choice.mount != QLatin1String("side") || arm.role() == choice.side);
    }
    if (!matches) {
        refuse(QStringLiteral("arm_setup_profile_mismatch"),
               QStringLiteral("返回配置与当前机械臂不一致，已停止连接。"));
    }
}

} // namespace

// State shared by the stages of one setup call. _exchange takes it by reference, which holds
// because setup awaits each exchange before its frame ends.
struct SingleArmSetupService::Run {
    QString controllerId;
    SingleArmSetupChoice choice;
    QString serial;
    Exchange exchange;
    int counter = 0;
    std::optional<QString> expectedHash;
};

QCoro::Task<ProductProfile> SingleArmSetupService::setup(QString controllerId, SingleArmSetupChoice choice,
                                                         QString serial, MessageSink setMessage, Exchange exchange,
                                                         std::shared_ptr<UrdfTransferService> transfer)
{
    // With the counter at 0 and no hash yet, the first request gets the suffix "-1" and carries no
    // expected profile hash.
    Run run{controllerId, choice, serial, std::move(exchange), 0, std::nullopt};
    setMessage(QStringLiteral("正在准备当前机械臂的配置与模型..."));
    QCoro::Task<QJsonObject> preparing = _exchange(run, QStringLiteral("prepare"), std::nullopt);
    QJsonObject reply = co_await std::move(preparing);
    if (!isValidProfileHash(reply.value(QLatin1String("profile_sha256")))) {
        refuse(QStringLiteral("arm_setup_response_invalid"), QStringLiteral("控制器没有返回有效配置版本。"));
    }
    run.expectedHash = reply.value(QLatin1String("profile_sha256")).toString();
    // Other statuses skip the upload and must then be "ready" in the check below. After an upload
    // the second reply replaces the first and is judged by the same check.
    if (reply.value(QLatin1String("status")) == QLatin1String("upload_required")) {
        setMessage(QStringLiteral("正在下载当前机械臂模型并上传控制器..."));
        const QJsonObject package = co_await _download(transfer, serial);
        QCoro::Task<QJsonObject> uploading = _exchange(run, QStringLiteral("prepare"), package);
        reply = co_await std::move(uploading);
    }
    // After an upload this compares the new reply's hash with the first one. Without an upload
    // both come from the same reply, so only the status decides.
    if (reply.value(QLatin1String("status")) != QLatin1String("ready") ||
        reply.value(QLatin1String("profile_sha256")) != QJsonValue(*run.expectedHash)) {
        refuse(QStringLiteral("arm_setup_not_ready"), QStringLiteral("模型尚未就绪或配置发生变化，已停止连接。"));
    }
    setMessage(QStringLiteral("模型已就绪，正在保存当前机械臂配置..."));
    QCoro::Task<QJsonObject> committing = _exchange(run, QStringLiteral("commit"), std::nullopt);
    const QJsonObject committed = co_await std::move(committing);
    if (committed.value(QLatin1String("status")) != QLatin1String("configured") ||
        !committed.value(QLatin1String("profile")).isObject()) {
        refuse(QStringLiteral("arm_setup_not_committed"), QStringLiteral("控制器未确认配置保存，已停止连接。"));
    }
    const ProductProfile profile = ProductProfile::fromJson(committed.value(QLatin1String("profile")).toObject());
    // The status "configured" is not enough: the profile must name the same controller, serial,
    // model and mount before the caller gets it.
    requireCommittedArm(profile, controllerId, choice, serial);
    co_return profile;
}

QCoro::Task<QJsonObject> SingleArmSetupService::_exchange(Run &run, QString stage, std::optional<QJsonObject> upload)
{
    ++run.counter;
    // The counter keeps ids of one run apart even within the same millisecond: at 1700000000123 ms
    // the first two would be "1700000000123000-1" and "1700000000123000-2".
    const QString requestId =
        QString::number(QDateTime::currentMSecsSinceEpoch() * 1000) + QLatin1Char('-') + QString::number(run.counter);
    QJsonObject request{{QStringLiteral("type"), QStringLiteral("setup_single_arm")},
                        {QStringLiteral("request_id"), requestId},
                        {QStringLiteral("controller_id"), run.controllerId},
                        {QStringLiteral("sn"), run.serial},
                        {QStringLiteral("model"), run.choice.model},
                        {QStringLiteral("mount"), run.choice.mount},
                        {QStringLiteral("side"), run.choice.side},
                        {QStringLiteral("stage"), stage}};
    if (run.expectedHash) {
        request.insert(QStringLiteral("expected_profile_sha256"), *run.expectedHash);
    }
    if (upload) {
        request.insert(QStringLiteral("upload"), *upload);
    }
    // The exchange runs on its own so that its time limit holds even when the peer never answers.
    auto completer = std::make_shared<Completer<QJsonObject>>();
    // Captures nothing and takes its values as parameters, because a coroutine's parameters are
    // kept in its frame while captures would go with the lambda object. Its share of the completer
    // also keeps that alive for a reply that comes after the limit.
    auto send = [](Exchange exchange, QJsonObject request,
                   std::shared_ptr<Completer<QJsonObject>> completer) -> QCoro::Task<> {
        try {
            completer->complete(co_await exchange(std::move(request)));
        } catch (...) {
            // Handed to the completer instead of leaving this detached task, so that the failure
            // goes to the exchange that is waiting.
            completer->fail(std::current_exception());
        }
    };
    QCoro::Task<> sending = send(run.exchange, request, completer);
    startGuarded(std::move(sending));
    const std::optional<QJsonObject> reply = co_await completer->wait(_timings.exchange);
    if (!reply) {
        throw RobotLinkTimeoutException(QStringLiteral("控制器没有在 20 秒内回复单臂配置请求。"), _timings.exchange);
    }
    // Checked before the status, so that an error meant for another request, controller or serial
    // counts as a mismatch and not as a refusal of this one.
    const bool sameRequest = reply->value(QLatin1String("type")) == QLatin1String("single_arm_setup") &&
                             reply->value(QLatin1String("request_id")) == QJsonValue(requestId) &&
                             reply->value(QLatin1String("controller_id")) == QJsonValue(run.controllerId) &&
                             reply->value(QLatin1String("sn")) == QJsonValue(run.serial);
    if (!sameRequest) {
        refuse(QStringLiteral("arm_setup_response_mismatch"), QStringLiteral("设备身份或配置回执不一致，已停止连接。"));
    }
    if (reply->value(QLatin1String("status")) == QLatin1String("error")) {
        const QJsonValue reasonValue = reply->value(QLatin1String("reason"));
        // An error without a reason, or with a null one, gets the general code "arm_setup_failed".
        const QString reason = reasonValue.isUndefined() || reasonValue.isNull() ? QStringLiteral("arm_setup_failed")
                                                                                 : textOf(reasonValue);
        const QJsonValue details = reply->value(QLatin1String("details"));
        throw ArmReplacementProtocolException(reason, describeArmReplacementError(reason),
                                              details.isUndefined() || details.isNull() ? QString() : textOf(details));
    }
    co_return *reply;
}

// Works like _exchange: the fetch runs as its own task and this coroutine waits for the completer,
// here with the longer download limit by default.
QCoro::Task<QJsonObject> SingleArmSetupService::_download(std::shared_ptr<UrdfTransferService> transfer, QString serial)
{
    auto completer = std::make_shared<Completer<QJsonObject>>();
    auto fetch = [](std::shared_ptr<UrdfTransferService> transfer, QString serial,
                    std::shared_ptr<Completer<QJsonObject>> completer) -> QCoro::Task<> {
        try {
            completer->complete(co_await transfer->download(std::move(serial)));
        } catch (...) {
            completer->fail(std::current_exception());
        }
    };
    QCoro::Task<> fetching = fetch(transfer, serial, completer);
    startGuarded(std::move(fetching));
    const std::optional<QJsonObject> package = co_await completer->wait(_timings.download);
    if (!package) {
        // The abandoned fetch still holds a share of the service, so letting go of this pointer
        // alone would not end it.
        transfer->dispose();
        throw RobotLinkTimeoutException(QStringLiteral("下载机械臂模型超时（45 秒）。"), _timings.download);
    }
    co_return *package;
}

} // namespace kestrix
