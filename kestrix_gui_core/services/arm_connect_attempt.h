#pragma once

#include "kestrix_gui_core/models/arm_session_status.h"
#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/models/product_arm.h"
#include "kestrix_gui_core/models/product_profile.h"
#include "kestrix_gui_core/utils/completer.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class RobotCommunicator;
class UrdfTransferService;

// The quiet end of a connect attempt that is no longer wanted (cancelled, or its page went away); it is
// never shown to the operator.
class ArmReplacementCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "connect attempt cancelled"; }
};

// The working state of one connect attempt: its gateway and operational links, the replies the gateway
// handler collected, the one pending request exchange, and its cancellation. Created by ArmConnectFlow
// for one attempt and shared with the page's cancel callback; the links it still holds are closed at
// every end of the attempt, the operational link only while the arm is not yet published.
class ArmConnectAttempt : public QObject {
    Q_OBJECT
public:
    ArmConnectAttempt(QString host, QString serial, QString controllerId, std::function<bool()> pageActive);
    ~ArmConnectAttempt() override;

    const QString &host() const { return _host; }
    const QString &serial() const { return _serial; }
    const QString &controllerId() const { return _controllerId; }

    // Fails with ArmReplacementCancelled once the attempt is cancelled or its page is gone.
    void checkActive() const;
    bool isCancelled() const { return _cancelled; }

    // Links: the attempt owns them until they are closed (or the operational one is published).
    void setGatewayLink(std::unique_ptr<RobotCommunicator> link);
    RobotCommunicator *gatewayLink() const { return _gateway.get(); }
    void setOperationalLink(std::unique_ptr<RobotCommunicator> link) { _operational = std::move(link); }
    RobotCommunicator *operationalLink() const { return _operational.get(); }
    // Hands the operational link to the robot state providers: it is never closed here any more.
    RobotCommunicator *publishOperationalLink();
    bool isPublished() const { return _published; }
    // Stops listening to the gateway's frames.
    void cancelReplySubscription();
    QCoro::Task<> closePendingCommunicators();
    // The checks are done: the gateway link closes before the operational link opens.
    QCoro::Task<> disposeGatewayLink();

    // One raw text frame of the gateway link.
    void handleGatewayFrame(const QString &text);

    // Waits of the gateway replies; each is completed by the handler.
    Completer<bool> &armsListWait() { return _armsListWait; }
    Completer<bool> &profileWait() { return _profileWait; }
    const QJsonObject &armsList() const { return _armsList; }
    const std::optional<ProductProfile> &profile() const { return _profile; }
    void setProfile(ProductProfile profile) { _profile = std::move(profile); }
    const std::optional<QString> &profileError() const { return _profileError; }

    // The selection: only frames answering this arm's "select_sn", while it is pending, count.
    void beginSelection(const QString &armId);
    QCoro::Task<> waitForSelection(std::chrono::milliseconds limit);
    bool selected() const { return _selected; }
    int bridgePort() const { return _bridgePort; }
    const QString &failureReason() const { return _reason; }
    const std::optional<QString> &failureDetails() const { return _details; }

    // Sends a request on the gateway link and waits for the reply with its "request_id", or for the
    // cancellation (then an empty object). No time limit of its own.
    QCoro::Task<QJsonObject> exchange(QJsonObject request);

    // Cancellation: completes the pending exchange, disposes the transfer service, closes the links and,
    // right after, runs `afterCancel` (the page restores what the attempt changed).
    void cancel();
    void setAfterCancel(std::function<void()> afterCancel) { _afterCancel = std::move(afterCancel); }
    void setTransferService(std::shared_ptr<UrdfTransferService> service) { _transfer = std::move(service); }
    const std::shared_ptr<UrdfTransferService> &transferService() const { return _transfer; }

private:
    void _onSelectionFrame(const QString &type, const QJsonObject &frame);
    bool _answersSelection(const QJsonObject &frame) const;

    QString _host;
    QString _serial;
    QString _controllerId;
    std::function<bool()> _pageActive;
    std::unique_ptr<RobotCommunicator> _gateway;
    std::unique_ptr<RobotCommunicator> _operational;
    QMetaObject::Connection _replySubscription;
    bool _published = false;
    bool _cancelled = false;

    QJsonObject _armsList;
    std::optional<ProductProfile> _profile;
    std::optional<QString> _profileError;
    Completer<bool> _armsListWait;
    Completer<bool> _profileWait;

    std::optional<QString> _selectionArmId;
    std::unique_ptr<Completer<bool>> _selectionWait;
    bool _selected = false;
    int _bridgePort = 8889;
    QString _reason;
    std::optional<QString> _details;

    QString _pendingRequestId;
    std::shared_ptr<Completer<QJsonObject>> _pendingReply;
    std::shared_ptr<UrdfTransferService> _transfer;
    std::function<void()> _afterCancel;
};

} // namespace kestrix
