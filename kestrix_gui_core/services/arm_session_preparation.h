#pragma once

#include "kestrix_gui_core/utils/shared_future.h"

#include <QObject>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace kestrix {

// Keeps one arm's control session prepared once someone wants it: one preparation at a time, and after
// a failed one a single retry when the retry delay has passed. Owned by `ArmCommandCoordinator`, which
// gives it the step that opens or resumes the session. Event loop only.
class ArmSessionPreparation : public QObject {
public:
    using Step = std::function<QCoro::Task<>()>;

    ArmSessionPreparation(std::chrono::milliseconds retryDelay, Step prepareOnce);

    // Marks the session wanted; the preparation under way, or a new one.
    SharedFuture<> prepare();
    // The link the preparation ran on is gone: the next one starts anew.
    void forget() { _current = {}; }
    // On a new link: prepares again if the session was wanted.
    void restartIfWanted();
    // The owner is disposed: no preparation or retry starts any more.
    void stop();

private:
    void _retry();

    Step _prepareOnce;
    QTimer _retryTimer;
    SharedFuture<> _current;
    bool _wanted = false;
    bool _stopped = false;
};

} // namespace kestrix
