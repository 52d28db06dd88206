/*
 * Pumps submitted commands through one asynchronous send at a time, keeping only the newest one
 * that waits. submit fills the pending slot and starts the pump if none runs; the pump empties the
 * slot, awaits the send and looks again. The idle promise exists exactly while a pump is under
 * way, so it serves both as the running flag and as what stop waits for.
 */
#include "kestrix_gui_core/services/latest_only_command_sender.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QPointer>

namespace kestrix {

LatestOnlyCommandSender::LatestOnlyCommandSender(SendOperation send, FailureCallback onFailure, QObject *parent)
    : QObject(parent), _send(std::move(send)), _onFailure(std::move(onFailure))
{
}

LatestOnlyCommandSender::~LatestOnlyCommandSender()
{
    _active = false;
    _pending.reset();
    // Whoever waits for the idle future must not wait for a pump that can no longer run.
    if (_idle) {
        _idle->complete();
    }
}

bool LatestOnlyCommandSender::submit(QJsonObject command)
{
    if (!_active) {
        return false;
    }
    _pending = std::move(command);
    if (_idle) {
        return true;
    }
    // Set before the pump starts, because the pump copies this promise at once and a submit made
    // from inside the send must find a pump running.
    _idle = SharedPromise<>();
    startGuarded(_pump());
    return true;
}

SharedFuture<> LatestOnlyCommandSender::idle() const
{
    return _idle ? _idle->future() : SharedFuture<>::ready();
}

QCoro::Task<> LatestOnlyCommandSender::stop()
{
    _active = false;
    _pending.reset();
    // The future is held locally, so nothing of the sender is touched after the wait.
    const SharedFuture<> done = idle();
    co_await done;
}

QCoro::Task<> LatestOnlyCommandSender::_pump()
{
    const QPointer<LatestOnlyCommandSender> self(this);
    const SharedPromise<> idle = *_idle;
    std::exception_ptr callbackError;
    while (self && _active && _pending) {
        // The slot is emptied before the send. If B and then C arrive while A is being sent, C
        // overwrites B and goes out next.
        const QJsonObject command = *std::exchange(_pending, std::nullopt);
        std::exception_ptr error;
        try {
            QCoro::Task<> sending = _send(command);
            co_await sending;
        } catch (...) {
            error = std::current_exception();
        }
        if (!self) {
            break;
        }
        if (!error) {
            // A success ends the streak, so the same code is reported again if it returns later.
            _lastReportedCode.reset();
            continue;
        }
        try {
            if (!_handleFailure(error)) {
                break;
            }
        } catch (...) {
            callbackError = std::current_exception();
            break;
        }
    }
    // Cleared before completion, so code resumed by the promise finds an idle sender and its
    // submit starts a new pump.
    if (self && _idle && _idle->sameAs(idle)) {
        _idle.reset();
    }
    idle.complete();
    if (callbackError) {
        std::rethrow_exception(callbackError);
    }
}

bool LatestOnlyCommandSender::_handleFailure(std::exception_ptr error)
{
    std::optional<QString> code;
    try {
        std::rethrow_exception(error);
    } catch (const ArmCommandException &exception) {
        if (exception.preservesControl()) {
            code = exception.code();
        }
    } catch (...) {
    }
    if (!code) {
        // Control is lost: the sender is dead and the owner starts afresh.
        _active = false;
        _pending.reset();
        if (_onFailure) {
            _onFailure(error);
        }
        return false;
    }
    // For failures X, X, success, X the callback runs twice: for the first X and for the one after
    // the success.
    if (code == _lastReportedCode) {
        return true;
    }
    // A candidate replaced by a newer one is routine; an expired one is worth telling.
    if (isArmCandidateCancellation(*code) && *code != QLatin1String("candidate_expired")) {
        return true;
    }
    _lastReportedCode = code;
    if (_onFailure) {
        _onFailure(error);
    }
    return true;
}

} // namespace kestrix
