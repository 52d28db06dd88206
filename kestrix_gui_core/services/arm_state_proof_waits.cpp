/*
 * Parks coroutines until a state frame satisfies their test. Each wait shares its promise with the
 * list, and offer, the wait's own timer or failAll completes it. The entry stays listed until its
 * coroutine resumes and removes it, so offer can walk the list while completing waits.
 */
#include "kestrix_gui_core/services/arm_state_proof_waits.h"

#include "kestrix_gui_core/services/arm_command_wire.h"

#include <QPointer>
#include <QTimer>

#include <exception>

namespace kestrix {

using ArmCommandWire::failure;

ArmStateProofWaits::~ArmStateProofWaits()
{
    failAll(QStringLiteral("coordinator_disposed"));
}

QCoro::Task<QJsonObject> ArmStateProofWaits::wait(FrameTest test, std::chrono::milliseconds limit)
{
    const QPointer<ArmStateProofWaits> self(this);
    const SharedPromise<QJsonObject> outcome;
    _waits.append({outcome, std::move(test)});
    // The limit belongs to this frame: it ends with the wait, whatever ends it.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout,
                     [outcome] { outcome.completeError(failure(QStringLiteral("shutdown_feedback_unconfirmed"))); });
    timer.start(limit);
    // The error is kept rather than thrown at once, so the entry is removed after success and
    // failure alike.
    std::exception_ptr error;
    QJsonObject frame;
    try {
        const SharedFuture<QJsonObject> proof = outcome.future();
        frame = co_await proof;
    } catch (...) {
        error = std::current_exception();
    }
    // Waiters resume from the event loop: the owner may be gone by then.
    if (self) {
        _waits.removeIf([&outcome](const Wait &wait) { return wait.outcome.sameAs(outcome); });
    }
    if (error) {
        std::rethrow_exception(error);
    }
    co_return frame;
}

void ArmStateProofWaits::offer(const QJsonObject &frame)
{
    for (const Wait &wait : _waits) {
        // A completed wait can still be listed; its test must not run again on a later frame.
        if (wait.outcome.isCompleted()) {
            continue;
        }
        try {
            if (wait.test(frame)) {
                wait.outcome.complete(frame);
            }
        } catch (...) {
            // A throwing test ends only its own wait; the remaining waits still see this frame.
            wait.outcome.completeError(std::current_exception());
        }
    }
}

void ArmStateProofWaits::failAll(const QString &code)
{
    // Taken out of the member first, so waits added in response are not failed; a resumed
    // coroutine then simply finds no entry to remove.
    const QList<Wait> waits = std::exchange(_waits, {});
    for (const Wait &wait : waits) {
        wait.outcome.completeError(failure(code));
    }
}

} // namespace kestrix
