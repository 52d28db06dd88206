#pragma once

#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/services/arm_command_wire.h"

#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>

class QObject;

namespace kestrix {

// Where a target session's input stands: both parts change when the controller runtime restarts or
// the coordinator raises its input fence, and a session opened before either is closed for input.
struct ArmTargetInputEpoch {
    qint64 runtimeEpoch = 0;
    qint64 fenceGeneration = 0;
};

// What a target session may ask of the coordinator it streams into, and nothing more. The
// coordinator implements it; a session reaches it through the coordinator it was made with.
class ArmTargetSink {
public:
    virtual ~ArmTargetSink() = default;

    virtual ArmTargetInputEpoch targetInputEpoch() const = 0;
    // The anchor and lifetime a discrete target made now is sent with.
    virtual ArmTargetAnchor freezeDiscreteAnchor() const = 0;
    // Publishes a "move_once" of `owner`; once its frame is written, `writer` is the last target
    // writer and `onWritten` runs. Completes with the controller's answer.
    virtual QCoro::Task<ArmCommandResult> writeTarget(ArmWireCommand command, QString owner, const QObject *writer,
                                                      std::function<void()> onWritten) = 0;
    // No other "move_once" has been written since the last one of `writer`.
    virtual bool isLastTargetWriter(const QObject *writer) const = 0;
    // Completes when the operation has ended with its stop confirmed; fails after `limit`.
    virtual QCoro::Task<> waitForTargetStopped(QJsonObject operationId, std::chrono::milliseconds limit) = 0;

protected:
    ArmTargetSink() = default;
    ArmTargetSink(const ArmTargetSink &) = default;
    ArmTargetSink &operator=(const ArmTargetSink &) = default;
};

} // namespace kestrix
