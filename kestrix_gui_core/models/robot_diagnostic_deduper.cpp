#include "kestrix_gui_core/models/robot_diagnostic_deduper.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace kestrix {

namespace {

constexpr qsizetype kKeysKeptAfterFlood = RobotDiagnosticDeduper::kMaxRememberedKeys * 3 / 4;

} // namespace

RobotDiagnosticDeduper::RobotDiagnosticDeduper(Clock clock) : _clock(std::move(clock)) {}

RobotDiagnosticDeduper::Clock RobotDiagnosticDeduper::steadyClock()
{
    return [] {
        const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<qint64>(std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count());
    };
}

bool RobotDiagnosticDeduper::shouldNotify(const RobotDiagnosticEvent &event)
{
    const qint64 now = _clock();
    const QString key = event.dedupeKey();
    const auto remembered = _lastNotified.constFind(key);
    if (remembered != _lastNotified.constEnd() && _isWithinWindow(*remembered, now)) {
        return false;
    }
    _lastNotified.insert(key, now);
    if (_lastNotified.size() > kMaxRememberedKeys) {
        _forgetBeyondLimit(now);
    }
    return true;
}

// A notice time in the future (the clock was set back) does not hold a notice back.
bool RobotDiagnosticDeduper::_isWithinWindow(qint64 notifiedAt, qint64 now) const
{
    const qint64 elapsed = now - notifiedAt;
    return elapsed >= 0 && elapsed < kWindowMicros;
}

void RobotDiagnosticDeduper::_forgetBeyondLimit(qint64 now)
{
    _lastNotified.removeIf([&](const auto &entry) { return !_isWithinWindow(entry.value(), now); });
    if (_lastNotified.size() <= kMaxRememberedKeys) {
        return;
    }
    // Still too many keys inside their window: forget the oldest notices, down to three quarters
    // of the limit so that a sustained flood does not rescan the map on every notice. At worst a
    // forgotten notice is shown again early, which beats unbounded growth.
    std::vector<std::pair<qint64, QString>> byAge;
    byAge.reserve(_lastNotified.size());
    for (auto it = _lastNotified.constBegin(); it != _lastNotified.constEnd(); ++it) {
        byAge.emplace_back(it.value(), it.key());
    }
    const auto excess = static_cast<std::ptrdiff_t>(_lastNotified.size() - kKeysKeptAfterFlood);
    std::nth_element(byAge.begin(), byAge.begin() + excess, byAge.end());
    for (auto it = byAge.begin(); it != byAge.begin() + excess; ++it) {
        _lastNotified.remove(it->second);
    }
}

} // namespace kestrix
