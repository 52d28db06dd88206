#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace kestrix {

// The targets' side of one arm's coordinator: per owner and channel ("arm", "tool") the newest
// submission whose answer may still be observed, so that an older target's late answer never
// overrides a newer one's, and which target session wrote the last "move_once". Owned by
// `ArmCommandCoordinator`; plain bookkeeping. Event loop only.
class ArmTargetChannels {
public:
    // The channel a target of `owner` with this command type publishes on.
    static QString channelKey(const QString &owner, const QString &type);

    // Takes the submission as the newest observed of its channel; false when a newer one was observed.
    bool observe(const QString &channelKey, qint64 submission);

    // Any "move_once" was written: the arm follows no session's target until one claims it.
    void noteMoveWritten() { _lastWriter = nullptr; }
    void noteWriter(const QObject *writer) { _lastWriter = writer; }
    bool isLastWriter(const QObject *writer) const { return _lastWriter == writer; }

private:
    QHash<QString, qint64> _newestObserved;
    QPointer<const QObject> _lastWriter;
};

} // namespace kestrix
