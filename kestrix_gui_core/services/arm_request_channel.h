#pragma once

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace kestrix {

// The request channel of one arm's coordinator: writes frames to the operational link and hands each
// reply to the request waiting for it, every wait bounded by the reply limit counted from the end of
// its write. All limits share one timer, armed for the earliest. Owned by `ArmCommandCoordinator`;
// fails every wait still open when it ends. Event loop only.
class ArmRequestChannel : public QObject {
public:
    using FrameWriter = std::function<QCoro::Task<>()>;
    using Clock = std::chrono::steady_clock;

    explicit ArmRequestChannel(std::chrono::milliseconds replyLimit);
    ~ArmRequestChannel() override;

    void setLink(RobotCommunicator *link) { _link = link; }
    RobotCommunicator *link() const { return _link.data(); }

    // Sixteen random bytes from the system's secure source, as 32 hexadecimal digits.
    static QString nextRequestId();
    // The "request_seq" of the next request outside the session's command order.
    qint64 nextQuerySeq() { return ++_querySeq; }

    // Writes one frame; fails with "transport_not_ready" when there is no link.
    QCoro::Task<> write(QString text);
    // Registers the request, writes it with `writer` and waits for its reply. A refused write fails
    // with "transport_send_failed" (command failures pass as they are), a reply that does not come in
    // time with "command_result_timeout".
    QCoro::Task<QJsonObject> request(QString requestId, FrameWriter writer);

    // The steps of `request` for a caller that writes on its own: register before the write, start the
    // limit once it is written, end the wait when its reply (or failure) is in.
    SharedPromise<QJsonObject> expectReply(const QString &requestId);
    void startReplyLimit(const SharedPromise<QJsonObject> &reply);
    // Drops the wait, unless another request took its id meanwhile, and its limit.
    void endWait(const QString &requestId, const SharedPromise<QJsonObject> &reply);

    // Completes the wait for the reply's request; a second reply for it finds nothing.
    void deliver(const QString &requestId, const QJsonObject &reply);
    // Fails every open wait with the code.
    void failAll(const QString &code);

private:
    struct ReplyDeadline {
        SharedPromise<QJsonObject> reply;
        Clock::time_point at;
    };

    void _armTimer();
    void _expireDeadlines();

    std::chrono::milliseconds _replyLimit;
    QPointer<RobotCommunicator> _link;
    QHash<QString, SharedPromise<QJsonObject>> _pending;
    QList<ReplyDeadline> _deadlines;
    std::optional<Clock::time_point> _timerAt;
    QTimer _deadlineTimer;
    qint64 _querySeq = 0;
};

} // namespace kestrix
