/*
 * Turns the state of a trajectory run into the texts, flags and actions of a playback bar. The
 * getters compute their values from the run when read, and a change or the destruction of the run
 * refreshes the notify groups so that the bar reads them again. Presses and slider moves travel
 * the other way and are checked, and clamped where they carry a number, before they reach the run.
 * Starting and the follow-up to a stop are left to the two callbacks.
 */
#include "kestrix_gui_core/screens/trajectory/trajectory_controls_state.h"

#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QMetaMethod>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrix {

namespace {

constexpr int kLastWholeSecond = 59;

} // namespace

TrajectoryControlsState::TrajectoryControlsState(TrajectoryPlayback &executor, std::function<void()> onStop,
                                                 std::function<void()> onStart, QObject *parent)
    : QObject(parent), _executor(&executor), _onStop(std::move(onStop)), _onStart(std::move(onStart))
{
    // The groups are created before the connections because both handlers dereference them.
    _groups = std::make_unique<PropertyNotifyGroups>(
        *this, QList<QMetaMethod>{QMetaMethod::fromSignal(&TrajectoryControlsState::progressChanged),
                                  QMetaMethod::fromSignal(&TrajectoryControlsState::playbackChanged),
                                  QMetaMethod::fromSignal(&TrajectoryControlsState::speedChanged)});
    connect(&executor, &TrajectoryPlayback::changed, this, [this] { _groups->refresh(); });
    // A run that goes away leaves the bar in its empty form, never reading a deleted run.
    connect(&executor, &QObject::destroyed, this, [this] { _groups->refresh(); });
}

TrajectoryControlsState::~TrajectoryControlsState() = default;

QString TrajectoryControlsState::formatTime(double seconds)
{
    // Short times keep one decimal, so 12.34 gives "12.3s"; from a minute on whole seconds are
    // shown, so 75.4 gives "1m 15s".
    if (seconds < 60) {
        return QString::number(seconds, 'f', 1) + QLatin1Char('s');
    }
    const double minutes = std::floor(seconds / 60);
    const double remainder = std::round(seconds - minutes * 60);
    // Rounding can bring the remainder to 60, so it is capped: 119.7 leaves 59.7, rounds to 60 and
    // shows "1m 59s" instead of "1m 60s".
    return QStringLiteral("%1m %2s").arg(qint64(minutes)).arg(qint64(std::min(remainder, double(kLastWholeSecond))));
}

bool TrajectoryControlsState::hasTrajectory() const
{
    return _executor && _executor->trajectory().has_value();
}

double TrajectoryControlsState::progress() const
{
    if (!hasTrajectory()) {
        return 0.0;
    }
    const qsizetype count = _executor->trajectory()->points().size();
    // A trajectory without points would otherwise divide by zero.
    if (count == 0) {
        return 0.0;
    }
    // Index 50 of 200 points gives 0.25. The last point gives 0.995, so the bar is full only once
    // the index reaches the count.
    return std::clamp(double(_executor->currentIndex()) / double(count), 0.0, 1.0);
}

double TrajectoryControlsState::_currentTime() const
{
    // Needs a trajectory to be present; timeText() tests that before calling.
    const Trajectory &trajectory = *_executor->trajectory();
    const int index = _executor->currentIndex();
    // An index outside the points, such as one equal to their count, is shown as the total
    // duration.
    if (index >= 0 && index < trajectory.points().size()) {
        return trajectory.points().at(index).timeFromStart();
    }
    return trajectory.totalDuration();
}

QString TrajectoryControlsState::timeText() const
{
    if (!hasTrajectory()) {
        return formatTime(0.0) + QStringLiteral(" / ") + formatTime(0.0);
    }
    return formatTime(_currentTime()) + QStringLiteral(" / ") + formatTime(_executor->trajectory()->totalDuration());
}

QString TrajectoryControlsState::percentText() const
{
    if (!hasTrajectory()) {
        return {};
    }
    return QString::number(progress() * 100, 'f', 0) + QLatin1Char('%');
}

QString TrajectoryControlsState::playPauseAction() const
{
    // Without a run the state counts as idle, which leads to "start".
    const TrajectoryExecutorState state = _executor ? _executor->state() : TrajectoryExecutorState::idle;
    // The tooltip, the enabled flag and the press handler compare these words, so a changed word
    // must be changed there too.
    switch (state) {
    case TrajectoryExecutorState::running:
        return QStringLiteral("pause");
    case TrajectoryExecutorState::paused:
        return QStringLiteral("resume");
    default:
        return QStringLiteral("start");
    }
}

QString TrajectoryControlsState::playPauseTooltip() const
{
    const QString action = playPauseAction();
    if (action == QLatin1String("pause")) {
        return QStringLiteral("暂停");
    }
    return action == QLatin1String("resume") ? QStringLiteral("恢复") : QStringLiteral("开始");
}

bool TrajectoryControlsState::playPauseEnabled() const
{
    if (!_executor) {
        return false;
    }
    // Pausing and resuming go to the run itself, while starting goes through _onStart and is
    // disabled without it.
    return playPauseAction() != QLatin1String("start") || bool(_onStart);
}

bool TrajectoryControlsState::stopEnabled() const
{
    return _executor && _executor->state() != TrajectoryExecutorState::idle;
}

double TrajectoryControlsState::speedScale() const
{
    return _executor ? _executor->speedScale() : kMaxSpeedScale;
}

QString TrajectoryControlsState::speedText() const
{
    return QString::number(speedScale(), 'f', 1) + QLatin1Char('x');
}

void TrajectoryControlsState::pressPlayPause()
{
    // Besides ignoring disabled presses, this ensures that the run exists and that _onStart is set
    // before it is called below.
    if (!playPauseEnabled()) {
        return;
    }
    const QString action = playPauseAction();
    if (action == QLatin1String("pause")) {
        // The bar shows the outcome when the run reports its new state; nobody waits here.
        startGuarded(_executor->pause());
    } else if (action == QLatin1String("resume")) {
        _executor->resume();
    } else {
        _onStart();
    }
}

void TrajectoryControlsState::pressStop()
{
    // _stop() dereferences the run without a test of its own and relies on this check.
    if (stopEnabled()) {
        startGuarded(_stop());
    }
}

QCoro::Task<> TrajectoryControlsState::_stop()
{
    // The bar may be deleted while the stop is pending; _onStop is then skipped, as it is when the
    // stop is not confirmed.
    QPointer<TrajectoryControlsState> self(this);
    const bool confirmed = co_await _executor->stop();
    if (confirmed && self && self->_onStop) {
        self->_onStop();
    }
}

void TrajectoryControlsState::seek(double progress)
{
    // NaN would pass through the clamp, so values that are not finite are dropped; finite ones are
    // limited, 1.3 becoming 1.0.
    if (hasTrajectory() && std::isfinite(progress)) {
        _executor->seek(std::clamp(progress, 0.0, 1.0));
    }
}

void TrajectoryControlsState::changeSpeed(double scale)
{
    if (!_executor || !std::isfinite(scale)) {
        return;
    }
    // The slider moves in tenths; its sums of tenths may land a hair outside the range the run takes.
    const double tenths = std::round(scale * 10) / 10;
    // The clamp follows the rounding so that the final value is the one held in range; within the
    // limits, 0.74 becomes 7.4, then 7, then 0.7.
    _executor->setSpeedScale(std::clamp(tenths, kMinSpeedScale, kMaxSpeedScale));
}

} // namespace kestrix
