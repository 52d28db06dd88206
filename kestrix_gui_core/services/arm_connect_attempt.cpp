/*
 * Carries one attempt to connect to an arm through a gateway: it owns the gateway link and the
 * operational link, and turns incoming gateway frames into the completion of waits. setGatewayLink
 * subscribes to the frames, handleGatewayFrame stores what they say and completes the matching
 * wait, and the awaiting flow goes on from there. beginSelection has to come before
 * waitForSelection, which uses the wait it creates. cancel() completes the waits and closes what
 * is still owned, while publishOperationalLink hands the operational link over so that closing
 * leaves it alone.
 */
#include "kestrix_gui_core/services/arm_connect_attempt.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/bridge_port.h"
#include "kestrix_gui_core/services/gateway_profile_reader.h"
#include "kestrix_gui_core/services/urdf_transfer_service.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/value_text.h"

#include <QJsonDocument>
#include <QTimer>

#include <QCoroTimer>

namespace kestrix {

namespace {

const QString kType = QStringLiteral("type");

// Empty text counts as none, so the value_or defaults for a reason apply to an empty reason as
// well as to an absent one.
std::optional<QString> textOrNone(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    const QString text = value.isString() ? value.toString() : valueText(value.toVariant());
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

QCoro::Task<> disposeQuietly(std::unique_ptr<RobotCommunicator> link)
{
    if (!link) {
        co_return;
    }
    try {
        co_await link->dispose();
    } catch (...) {
        // A link that fails to close is gone for this attempt all the same.
    }
}

} // namespace

ArmConnectAttempt::ArmConnectAttempt(QString host, QString serial, QString controllerId,
                                     std::function<bool()> pageActive)
    : _host(std::move(host)), _serial(std::move(serial)), _controllerId(std::move(controllerId)),
      _pageActive(std::move(pageActive))
{
}

ArmConnectAttempt::~ArmConnectAttempt()
{
    QObject::disconnect(_replySubscription);
}

void ArmConnectAttempt::checkActive() const
{
    // An attempt made without a page callback counts as active until it is cancelled.
    if (_cancelled || (_pageActive && !_pageActive())) {
        throw ArmReplacementCancelled();
    }
}

void ArmConnectAttempt::setGatewayLink(std::unique_ptr<RobotCommunicator> link)
{
    _gateway = std::move(link);
    _replySubscription = connect(_gateway.get(), &RobotCommunicator::rawMessageReceived, this,
                                 [this](const QString &text) { handleGatewayFrame(text); });
}

RobotCommunicator *ArmConnectAttempt::publishOperationalLink()
{
    _published = true;
    return _operational.release();
}

void ArmConnectAttempt::cancelReplySubscription()
{
    QObject::disconnect(_replySubscription);
}

QCoro::Task<> ArmConnectAttempt::closePendingCommunicators()
{
    // Both links leave the members before the first suspension, so a second call, for instance a
    // cleanup after cancel(), finds nothing to dispose twice.
    std::unique_ptr<RobotCommunicator> gateway = std::move(_gateway);
    std::unique_ptr<RobotCommunicator> operational = _published ? nullptr : std::move(_operational);
    cancelReplySubscription();
    // QCoro tasks start when called, so both links begin closing before either is awaited.
    QCoro::Task<> closingGateway = disposeQuietly(std::move(gateway));
    QCoro::Task<> closingOperational = disposeQuietly(std::move(operational));
    co_await closingGateway;
    co_await closingOperational;
}

QCoro::Task<> ArmConnectAttempt::disposeGatewayLink()
{
    cancelReplySubscription();
    co_await disposeQuietly(std::move(_gateway));
}

void ArmConnectAttempt::handleGatewayFrame(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject()) {
        return;
    }
    const QJsonObject frame = document.object();
    const QString type = frame.value(kType).toString();
    if (type == QLatin1String("arms_list")) {
        _armsList = frame;
        // An arms list replaces the profile even when it yields none, while a "product_profile"
        // that cannot be read keeps the earlier profile and only sets the error.
        _profile = profileFromArmsList(frame);
        _armsListWait.complete(true);
    } else if (type == QLatin1String("product_profile")) {
        if (std::optional<ProductProfile> profile = profileFromArmsList(frame)) {
            _profile = std::move(profile);
            _profileError.reset();
        } else {
            _profileError = frame.value(QLatin1String("status")) == QLatin1String("unprovisioned")
                                ? QStringLiteral("控制器尚未配置 Product Profile")
                                : QStringLiteral("控制器返回的 Product Profile 无效");
        }
        _profileWait.complete(true);
    } else if (type == QLatin1String("single_arm_setup") || type == QLatin1String("end_effector_config")) {
        // The ids must match as JSON strings. A request without an id is answered by no frame; its
        // wait ends only through cancel().
        if (_pendingReply && !_pendingRequestId.isEmpty() &&
            frame.value(QLatin1String("request_id")) == QJsonValue(_pendingRequestId)) {
            _pendingReply->complete(frame);
        }
    } else if (type == QLatin1String("select_ack") || type == QLatin1String("error") ||
               type == QLatin1String("select_error")) {
        _onSelectionFrame(type, frame);
    }
}

bool ArmConnectAttempt::_answersSelection(const QJsonObject &frame) const
{
    const QJsonValue serial = frame.value(QLatin1String("sn"));
    const QJsonValue armId = frame.value(QLatin1String("arm_id"));
    // Only a name that is present and different rules a frame out: with serial "A1", sn "A2" is
    // refused, while a frame naming neither serial nor arm passes. An error may therefore be
    // anonymous; an acknowledgement has to name one, which _onSelectionFrame tests.
    const bool serialMismatch = serial.isString() && serial.toString() != _serial;
    const bool armMismatch = armId.isString() && _selectionArmId && armId.toString() != *_selectionArmId;
    return !serialMismatch && !armMismatch;
}

void ArmConnectAttempt::_onSelectionFrame(const QString &type, const QJsonObject &frame)
{
    // Frames before this arm's "select_sn" answer earlier requests, frames after the wait answer nothing.
    if (!_selectionWait || _selectionWait->isCompleted() || !_answersSelection(frame)) {
        return;
    }
    if (type == QLatin1String("select_ack")) {
        const QJsonValue status = frame.value(QLatin1String("status"));
        const bool namesArm =
            frame.value(QLatin1String("sn")).isString() || frame.value(QLatin1String("arm_id")).isString();
        // Another status, or an acknowledgement naming no arm, leaves the wait open for a later
        // frame.
        if ((status != QLatin1String("started") && status != QLatin1String("already_started")) || !namesArm) {
            return;
        }
        _bridgePort = bridgePortFromSelectAck(frame);
        _selected = true;
    } else if (type == QLatin1String("error")) {
        _reason = textOrNone(frame.value(QLatin1String("reason"))).value_or(QStringLiteral("config_error"));
    } else {
        _reason = textOrNone(frame.value(QLatin1String("reason"))).value_or(QStringLiteral("unknown_error"));
        _details = textOrNone(frame.value(QLatin1String("details")));
    }
    _selectionWait->complete(true);
}

void ArmConnectAttempt::beginSelection(const QString &armId)
{
    _selectionArmId = armId;
    _selectionWait = std::make_unique<Completer<bool>>();
}

QCoro::Task<> ArmConnectAttempt::waitForSelection(std::chrono::milliseconds limit)
{
    const std::optional<bool> outcome = co_await _selectionWait->wait(limit);
    // Only the limit gives no value; cancel() completes the wait with false and so is not taken
    // for a timeout. Completing it here makes a late acknowledgement fall outside the wait.
    if (!outcome) {
        _reason = QStringLiteral("timeout");
        _selectionWait->complete(false);
    }
}

QCoro::Task<QJsonObject> ArmConnectAttempt::exchange(QJsonObject request)
{
    checkActive();
    auto reply = std::make_shared<Completer<QJsonObject>>();
    // Stored before sending so that a quick answer finds them. There is one slot: a new exchange
    // takes over the matching, while the local pointer keeps the older wait alive.
    _pendingReply = reply;
    _pendingRequestId = request.value(QLatin1String("request_id")).toString();
    const QString text = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    if (!_gateway) {
        throw ArmReplacementCancelled();
    }
    co_await _gateway->sendRawText(text);
    const std::optional<QJsonObject> answer = co_await reply->wait(std::chrono::milliseconds(-1));
    // cancel() ends the wait with an empty object; this test then throws, so the caller does not
    // take that object for an answer.
    checkActive();
    co_return answer.value_or(QJsonObject());
}

void ArmConnectAttempt::cancel()
{
    if (_cancelled) {
        return;
    }
    // Set before any wait is completed, because a flow resumed from one asks checkActive() whether
    // to go on.
    _cancelled = true;
    if (_pendingReply) {
        _pendingReply->complete(QJsonObject());
    }
    // Every wait of the attempt ends at once; the flow's next activity test then ends the attempt.
    _armsListWait.complete(false);
    _profileWait.complete(false);
    if (_selectionWait) {
        _selectionWait->complete(false);
    }
    if (_transfer) {
        _transfer->dispose();
    }
    QCoro::Task<> closing = closePendingCommunicators();
    startGuarded(std::move(closing));
    if (_afterCancel) {
        // The attempt itself may be gone by then; the callback guards what it touches.
        QTimer::singleShot(0, _afterCancel);
    }
}

} // namespace kestrix
