#pragma once

#include "kestrix_gui_core/services/arm_command_wire.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kestrix {

// What one arm's coordinator knows of the operations its session started: the running operation of
// each channel ("arm", "end_effector"), the owner each accepted operation is bound to for completion
// waits, the operations the controller reported finished, and the last accepted motion. Owned by
// `ArmCommandCoordinator`; plain bookkeeping without I/O. Event loop only.
class ArmOperationTracker {
public:
    static constexpr qsizetype kCompletionBindingLimit = 256;
    static constexpr qsizetype kFinishedOperationLimit = 64;

    // Who may wait for an accepted operation's completion, and under which session and runtime.
    struct CompletionBinding {
        QString owner;
        qint64 ownerGeneration = 0;
        std::shared_ptr<ArmControlSession> session;
        qint64 runtimeEpoch = 0;
        // Waits relying on this binding; the cap evicts bindings nobody waits on first.
        int waiters = 0;
    };
    using BindingPtr = std::shared_ptr<CompletionBinding>;

    // The key of a finished operation: its runtime, the session and its sequence.
    static QString finishedKey(const QString &runtimeId, const QString &sessionId, const QJsonObject &operationId);

    BindingPtr binding(const QString &completionKey) const;
    // Makes room for one more binding: the oldest nobody waits on goes, else the oldest.
    void reserveBinding();
    // Binds the operation unless it is bound already.
    void bind(const QString &completionKey, CompletionBinding binding);
    void releaseOwner(const QString &owner);
    void clearBindings() { _bindings.clear(); }

    bool isReportedFinished(const QString &key) const { return _finished.contains(key); }
    // Remembers the newest reports only.
    void noteReportedFinished(const QString &key);

    void noteRunning(const QString &channel, const QJsonObject &operationId) { _running.insert(channel, operationId); }
    const QHash<QString, QJsonObject> &running() const { return _running; }
    void clearRunning() { _running.clear(); }

    void noteMotionAccepted(const QJsonObject &operationId, qint64 atFrame, const QString &sessionId);
    const std::optional<QJsonObject> &lastMotion() const { return _lastMotion; }
    std::optional<qint64> motionAcceptedAtFrame() const { return _motionAcceptedAtFrame; }
    const std::optional<QString> &motionAcceptedSessionId() const { return _motionAcceptedSessionId; }
    bool isCurrentMotionTarget(const QJsonObject &operationId) const;
    void forgetLastMotion() { _lastMotion.reset(); }

private:
    QList<std::pair<QString, BindingPtr>> _bindings;
    QStringList _finished;
    QHash<QString, QJsonObject> _running;
    std::optional<QJsonObject> _lastMotion;
    std::optional<qint64> _motionAcceptedAtFrame;
    std::optional<QString> _motionAcceptedSessionId;
};

} // namespace kestrix
