/*
 * Keeps an arm's operation records in memory, in small lists searched from the front. Bindings and
 * finished keys are appended, so the front is the oldest, and both lists drop from there when they
 * reach their limit. A binding enters through bind, which first makes room, and leaves by
 * eviction, by owner or when all are cleared.
 */
#include "kestrix_gui_core/services/arm_operation_tracker.h"

namespace kestrix {

QString ArmOperationTracker::finishedKey(const QString &runtimeId, const QString &sessionId,
                                         const QJsonObject &operationId)
{
    // Gives for example "r1:s1:7". The sequence has to be a JSON string: a JSON number reads as
    // empty text here, and such operations of one session would share a key.
    return runtimeId + QLatin1Char(':') + sessionId + QLatin1Char(':') +
           operationId.value(QLatin1String("sequence")).toString();
}

ArmOperationTracker::BindingPtr ArmOperationTracker::binding(const QString &completionKey) const
{
    for (const auto &entry : _bindings) {
        if (entry.first == completionKey) {
            return entry.second;
        }
    }
    return nullptr;
}

void ArmOperationTracker::reserveBinding()
{
    if (_bindings.size() < kCompletionBindingLimit) {
        return;
    }
    // With 256 bindings whose waiters are 2, 0, 0 and so on, index 1 goes: the oldest is spared
    // because it is waited on.
    for (qsizetype index = 0; index < _bindings.size(); ++index) {
        if (_bindings.at(index).second->waiters == 0) {
            _bindings.removeAt(index);
            return;
        }
    }
    // Reached only when every binding has waiters. The entry leaves the list, but whoever holds
    // its BindingPtr keeps the object.
    _bindings.removeFirst();
}

void ArmOperationTracker::bind(const QString &completionKey, CompletionBinding binding)
{
    // Checked before making room, so a repeated bind neither changes the owner nor evicts another
    // binding.
    if (this->binding(completionKey)) {
        return;
    }
    reserveBinding();
    _bindings.append({completionKey, std::make_shared<CompletionBinding>(std::move(binding))});
}

void ArmOperationTracker::releaseOwner(const QString &owner)
{
    _bindings.removeIf([&owner](const auto &entry) { return entry.second->owner == owner; });
}

void ArmOperationTracker::noteReportedFinished(const QString &key)
{
    // A repeated report does not move the key to the back; it still ages from its first report.
    if (_finished.contains(key)) {
        return;
    }
    _finished.append(key);
    while (_finished.size() > kFinishedOperationLimit) {
        _finished.removeFirst();
    }
}

void ArmOperationTracker::noteMotionAccepted(const QJsonObject &operationId, qint64 atFrame, const QString &sessionId)
{
    // The three values describe one acceptance and are replaced together, while forgetLastMotion
    // clears only the operation id.
    _lastMotion = operationId;
    _motionAcceptedAtFrame = atFrame;
    _motionAcceptedSessionId = sessionId;
}

bool ArmOperationTracker::isCurrentMotionTarget(const QJsonObject &operationId) const
{
    if (!_lastMotion) {
        return false;
    }
    return _lastMotion->value(QLatin1String("runtime_id")) == operationId.value(QLatin1String("runtime_id")) &&
           _lastMotion->value(QLatin1String("sequence")) == operationId.value(QLatin1String("sequence"));
}

} // namespace kestrix
