#pragma once

#include "kestrix_gui_core/models/robot_diagnostic_deduper.h"
#include "kestrix_gui_core/providers/provider_container.h"

#include <QObject>
#include <QPointer>

namespace kestrix {

class Clock;
class SnackBarMessenger;

// One notice per new controller diagnostic: follows the newest diagnostic event of the robot
// state providers, drops an event whose key was shown less than five seconds ago (wall clock, so
// a clock set back never hides a notice for good), and shows the event's message on the shell's
// messenger. Owned by the shell's state.
class RobotDiagnosticNotices : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kCriticalDuration{8000};
    static constexpr std::chrono::milliseconds kDuration{5000};

    RobotDiagnosticNotices(ProviderContainer &container, SnackBarMessenger &messenger, Clock &clock,
                           QObject *parent = nullptr);

private:
    void _onEvent(const std::optional<RobotDiagnosticEvent> &event);

    QPointer<SnackBarMessenger> _messenger;
    RobotDiagnosticDeduper _deduper;
    ProviderSubscription _subscription;
};

} // namespace kestrix
