#pragma once

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/manual_robot_endpoint.h"
#include "kestrix_gui_core/services/manual_robot_discovery_exception.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

// Attempts, pause and reply limits of the address probe.
struct ManualRobotDiscoverySettings {
    int maxAttempts = 2;
    std::chrono::milliseconds retryPause{250};
    std::chrono::milliseconds candidateTimeout{1500};
    std::chrono::milliseconds firstArmTimeout{5000};
};

// Asks a controller's gateway which arms it offers, over a short discovery link, before anything
// connects to it: for the address the operator typed (the first arm) and for every advertised address
// of a listed controller (the wanted arm of the wanted controller, with retries). Stateless apart from
// its settings; the connection page holds one and every caller uses it the same way.
class ManualRobotDiscoveryService {
public:
    static inline const QString kInvalidAddressMessage = QStringLiteral("请输入有效的设备 IP");
    static inline const QString kNoReplyMessage = QStringLiteral("未收到设备响应，请确认 IP 和机械臂网络状态");
    static inline const QString kMissingControllerIdMessage = QStringLiteral("设备响应缺少 controller_id");
    static inline const QString kNoArmMessage = QStringLiteral("该设备当前没有检测到机械臂");
    static inline const QString kAllUnreachableMessage = QStringLiteral("所有设备地址均不可达");

    // Opens the discovery link to port 8888 of a normalised address, ready within the limit.
    using LinkOpener =
        std::function<QCoro::Task<std::unique_ptr<RobotCommunicator>>(QString ip, std::chrono::milliseconds limit)>;
    using Pause = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

    using Settings = ManualRobotDiscoverySettings;

    explicit ManualRobotDiscoveryService(LinkOpener openLink = {}, Pause pause = {}, Settings settings = Settings());

    const Settings &settings() const { return _settings; }

    // The first arm behind a typed address; one attempt.
    QCoro::Task<ManualRobotEndpoint> probeFirstArm(QString address) const;
    // The wanted arm of the wanted controller on the first address that answers for it.
    QCoro::Task<ManualRobotEndpoint> probeArmOnCandidates(QStringList addresses, QString controllerId,
                                                          QString serial) const;

    static QString describeDiscoveryError(std::exception_ptr error);
    static bool isRetryableDiscoveryError(std::exception_ptr error);
    static bool containsSerial(const QJsonObject &reply, const QString &serial);
    static std::optional<QString> firstSerial(const QJsonObject &reply);
    // The operator's text for a controller whose provisioning blocks connecting, by its reason.
    static QString provisioningBlockText(const std::optional<QString> &reason);

private:
    QCoro::Task<ManualRobotEndpoint> _probeArm(QString address, std::optional<QString> expectedSerial,
                                               std::optional<QString> expectedControllerId,
                                               std::chrono::milliseconds responseTimeout) const;

    LinkOpener _openLink;
    Pause _pause;
    Settings _settings;
};

// The endpoint a gateway's "arms_list" reply describes for the address, or the probe's failure.
ManualRobotEndpoint readArmsListReply(const QJsonObject &reply, const QString &ip,
                                      const std::optional<QString> &expectedSerial,
                                      const std::optional<QString> &expectedControllerId);

} // namespace kestrix
