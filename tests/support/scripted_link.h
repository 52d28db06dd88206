#pragma once

#include "kestrix_gui_core/communication/robot_communicator.h"

#include <QJsonObject>
#include <QStringList>

namespace kestrix::testing {

// A link with no socket: the test pushes decoded state maps into its stream and reads what was
// written. Writes never get an answer, as on a controller that has gone quiet.
class ScriptedLink final : public RobotCommunicator {
public:
    using RobotCommunicator::initialize;

    QCoro::Task<void> sendRawText(const QString &text) override;
    QCoro::Task<void> initialize(std::chrono::milliseconds timeout) override;
    void startHeartbeat(std::function<void(const RobotLatency &)> latencySink) override;
    void stopHeartbeat() override {}
    QCoro::Task<void> dispose() override;
    bool hasRawStreamEnded() const override { return _ended; }

    void pushState(const QJsonObject &state) { emit stateReceived(state); }
    const QStringList &written() const { return _written; }
    // How many written frames are requests of the given method or type.
    int writtenOfType(const QString &type) const;

private:
    QStringList _written;
    bool _ended = false;
};

} // namespace kestrix::testing
