#pragma once

#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace kestrix {

// Decouples a fast producer of commands (a headset's hand frames) from one asynchronous send
// operation: at most one send runs at a time, and whatever was submitted meanwhile is reduced to the
// newest command, which is sent next. It knows nothing of the commands; failures after which the GUI
// still controls the arm are reported once per code and the sender goes on, any other failure ends
// it. Created and owned by the feature that streams (one per arm and channel); the owner stops it
// and creates a new one after a failure that ended it. Event loop only.
class LatestOnlyCommandSender : public QObject {
    Q_OBJECT
public:
    using SendOperation = std::function<QCoro::Task<>(QJsonObject)>;
    using FailureCallback = std::function<void(std::exception_ptr)>;

    LatestOnlyCommandSender(SendOperation send, FailureCallback onFailure, QObject *parent = nullptr);
    ~LatestOnlyCommandSender() override;

    // False once the sender is no longer active; otherwise the command replaces any pending one.
    bool submit(QJsonObject command);
    bool isActive() const { return _active; }
    // Forgets the command waiting to be sent; a send already running is not recalled.
    void dropPending() { _pending.reset(); }
    // Completes when no send runs (at once when the pump is idle).
    SharedFuture<> idle() const;
    // Drops the pending command, refuses further submits and completes when the running send ends.
    QCoro::Task<> stop();

private:
    QCoro::Task<> _pump();
    // True when the pump goes on after this failure.
    bool _handleFailure(std::exception_ptr error);

    SendOperation _send;
    FailureCallback _onFailure;
    std::optional<QJsonObject> _pending;
    std::optional<SharedPromise<>> _idle;
    bool _active = true;
    std::optional<QString> _lastReportedCode;
};

} // namespace kestrix
