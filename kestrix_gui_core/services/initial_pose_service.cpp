/*
 * Checks a pose, sends it to the controller gateway as one save_initial_pose request and reads the
 * reply. The order is fixed: joint values are checked first and the address is built next, so a
 * bad pose or a blank host ends the call before a request starts. The reply must then carry the
 * right type before its restart requirement becomes the result. Failures surface as exceptions
 * when the caller awaits the task.
 */
#include "kestrix_gui_core/services/initial_pose_service.h"

#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/services/controller_gateway_request.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include <QJsonArray>

#include <cmath>

namespace kestrix {

InitialPoseService::InitialPoseService(JsonWebSocketSender sender) : _sender(std::move(sender)) {}

QUrl InitialPoseService::controllerUri(const QString &host)
{
    return controllerGatewayUri(host);
}

QCoro::Task<InitialPoseSaveResult> InitialPoseService::saveCurrentPose(QString armModel, QString host, QString mount,
                                                                       QList<double> positions, QString slot,
                                                                       QString sn)
{
    // Copied first: nothing of the service is touched once the request is under way.
    JsonWebSocketSender sender = _sender;
    _requirePositions(positions);
    const QUrl address = controllerUri(host);
    QJsonArray joints;
    for (const double position : std::as_const(positions)) {
        joints.append(position);
    }
    // The confirm field repeats the request type, so the two texts have to be changed together.
    const OrderedJsonObject request = {
        {QStringLiteral("type"), QStringLiteral("save_initial_pose")},
        {QStringLiteral("sn"), sn},
        {QStringLiteral("slot"), slot},
        {QStringLiteral("mount"), mount},
        {QStringLiteral("arm_model"), armModel},
        {QStringLiteral("positions"), joints},
        {QStringLiteral("confirm"), QStringLiteral("save_initial_pose")},
    };
    const QString timeoutText = controllerGatewayTimeoutText(QStringLiteral("记录初始姿态"), host);
    QCoro::Task<QJsonObject> sending = sendControllerGatewayRequest(std::move(sender), address, request, timeoutText);
    const QJsonObject reply = co_await std::move(sending);
    _requireType(reply);
    co_return InitialPoseSaveResult{replyRequiresRestart(reply)};
}

void InitialPoseService::_requirePositions(const QList<double> &positions)
{
    // Both too few and too many values are refused: 5 or 7 positions throw here.
    if (positions.size() != kArmJointCount) {
        throw StateException(QStringLiteral("Current pose must contain exactly 6 joint values"));
    }
    // JSON numbers cannot express NaN or infinity, so such a value must be stopped before the
    // array is built.
    for (const double position : positions) {
        if (!std::isfinite(position)) {
            throw StateException(QStringLiteral("Current pose must contain only finite joint values"));
        }
    }
}

void InitialPoseService::_requireType(const QJsonObject &reply)
{
    // The text form is taken so that a type that is not a string can still be quoted in the error.
    const QString type = jsonTextForm(reply.value(QStringLiteral("type")));
    if (type != QStringLiteral("initial_pose_saved")) {
        throw StateException(QStringLiteral("Unexpected initial pose response: ") + type);
    }
}

} // namespace kestrix
