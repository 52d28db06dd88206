#include "kestrix_gui_core/services/end_effector_configuration_service.h"

#include "kestrix_gui_core/communication/request_robot_response.h"
#include "kestrix_gui_core/models/controller_contract_exception.h"

#include <QDateTime>

namespace kestrix {

QCoro::Task<> EndEffectorConfigurationService::applyBeforeConnect(ProductArm arm, QJsonObject payload,
                                                                  RuntimeConnector connectRuntime, QString controllerId)
{
    Q_UNUSED(connectRuntime);
    const QString requestId = QStringLiteral("custom-") + QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
    const QJsonObject query{{QStringLiteral("type"), QStringLiteral("get_end_effector_config")},
                            {QStringLiteral("request_id"), requestId},
                            {QStringLiteral("controller_id"), controllerId},
                            {QStringLiteral("arm_id"), arm.armId()},
                            {QStringLiteral("sn"), arm.serial()}};
    const QSet<QString> replyTypes{QStringLiteral("end_effector_config")};
    QCoro::Task<QJsonObject> asking = requestRobotResponse(_gateway, query, replyTypes, kReplyTimeout);
    const QJsonObject reply = co_await std::move(asking);
    const bool answersArm = reply.value(QLatin1String("request_id")) == QJsonValue(requestId) &&
                            reply.value(QLatin1String("status")) == QLatin1String("ready") &&
                            reply.value(QLatin1String("sn")) == QJsonValue(arm.serial());
    if (!answersArm) {
        throw ControllerContractException(QStringLiteral("end_effector_runtime_unknown"),
                                          QStringLiteral("无法确认机械臂当前的末端配置，请稍后重试。"));
    }
    if (reply.value(QLatin1String("end_effector")).toObject() != payload) {
        throw ControllerContractException(
            QStringLiteral("end_effector_configuration_mismatch"),
            QStringLiteral("控制器上的末端配置与本地设备配置不一致，请在设备配置中核对末端后重试。"));
    }
}

} // namespace kestrix
