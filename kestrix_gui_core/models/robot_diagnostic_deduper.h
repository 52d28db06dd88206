#pragma once

#include "kestrix_gui_core/models/robot_diagnostic_event.h"

#include <QHash>
#include <QString>

#include <functional>

namespace kestrix {

// Keeps a controller from flooding the operator with the same notice: an event whose dedupe
// key was notified less than five seconds ago is not shown again. One instance, owned by the
// shell, serves all arms. The clock is injectable so tests can drive the window.
class RobotDiagnosticDeduper {
public:
    // Current time in microseconds; only differences matter.
    using Clock = std::function<qint64()>;

    static constexpr qint64 kWindowMicros = 5'000'000;
    // Keys come from the controller, so the memory is bounded: past this many keys, those whose
    // window has ended are dropped, and if that is not enough the oldest notices are forgotten.
    static constexpr qsizetype kMaxRememberedKeys = 512;

    explicit RobotDiagnosticDeduper(Clock clock = steadyClock());

    // Whether to show the event now; remembers the notice when it answers true.
    bool shouldNotify(const RobotDiagnosticEvent &event);

    qsizetype rememberedKeyCount() const { return _lastNotified.size(); }

    static Clock steadyClock();

private:
    bool _isWithinWindow(qint64 notifiedAt, qint64 now) const;
    void _forgetBeyondLimit(qint64 now);

    Clock _clock;
    QHash<QString, qint64> _lastNotified;
};

} // namespace kestrix
