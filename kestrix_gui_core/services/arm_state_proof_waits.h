#pragma once

#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace kestrix {

// The waits of one arm's coordinator for a state frame that proves an outcome (a stop, a disable, an
// idle maintenance state). The coordinator offers each accepted state frame; a wait ends with the first
// frame its test accepts, with what its test throws, at its own limit ("shutdown_feedback_unconfirmed"),
// or when all are failed. Owned by `ArmCommandCoordinator`; event loop only.
class ArmStateProofWaits : public QObject {
public:
    // True when the frame proves the outcome; an exception ends the wait with it.
    using FrameTest = std::function<bool(const QJsonObject &)>;

    ArmStateProofWaits() = default;
    ~ArmStateProofWaits() override;

    // Completes with the proving frame.
    QCoro::Task<QJsonObject> wait(FrameTest test, std::chrono::milliseconds limit);
    void offer(const QJsonObject &frame);
    void failAll(const QString &code);
    bool isEmpty() const { return _waits.isEmpty(); }

private:
    struct Wait {
        SharedPromise<QJsonObject> outcome;
        FrameTest test;
    };

    QList<Wait> _waits;
};

} // namespace kestrix
