/*
 * Plays the executor's part with plain fields. Every command is logged before its guards run, so a
 * refused one still shows in the log. Observers hear changed() only after the fields are set, and
 * no timer moves the index: a run advances only when a command or the test moves it.
 */
#include "support/scripted_trajectory_playback.h"

#include <cmath>
#include <utility>

namespace kestrix::testing {

QCoro::Task<bool> ScriptedTrajectoryPlayback::pause()
{
    calls << QStringLiteral("pause");
    if (_state != TrajectoryExecutorState::running) {
        co_return false;
    }
    // An unconfirmed pause ends in error; a pause refused above leaves the state alone and
    // announces nothing.
    setState(pauseConfirms ? TrajectoryExecutorState::paused : TrajectoryExecutorState::error);
    co_return pauseConfirms;
}

void ScriptedTrajectoryPlayback::resume()
{
    calls << QStringLiteral("resume");
    if (_state == TrajectoryExecutorState::paused && _trajectory) {
        setState(TrajectoryExecutorState::running);
    }
}

void ScriptedTrajectoryPlayback::seek(double progress)
{
    calls << QStringLiteral("seek");
    seeks << progress;
    if (!_trajectory) {
        return;
    }
    const qsizetype count = _trajectory->points().size();
    // Progress spans the first to the last point: with 11 points, 0.25 gives 2.5, which rounds to
    // index 3.
    _currentIndex = int(std::round(progress * double(count - 1)));
    emit changed();
}

void ScriptedTrajectoryPlayback::setSpeedScale(double scale)
{
    calls << QStringLiteral("speed");
    speedScales << scale;
    _speedScale = scale;
    emit changed();
}

QCoro::Task<bool> ScriptedTrajectoryPlayback::stop()
{
    calls << QStringLiteral("stop");
    if (!stopConfirms) {
        setState(TrajectoryExecutorState::error);
        co_return false;
    }
    // Going through load clears trajectory, state and index under one changed(), so observers
    // never see a half-unloaded run.
    load(std::nullopt, TrajectoryExecutorState::idle, 0);
    co_return true;
}

void ScriptedTrajectoryPlayback::load(std::optional<Trajectory> trajectory, TrajectoryExecutorState state,
                                      int currentIndex)
{
    _trajectory = std::move(trajectory);
    _state = state;
    _currentIndex = currentIndex;
    emit changed();
}

void ScriptedTrajectoryPlayback::setState(TrajectoryExecutorState state)
{
    _state = state;
    emit changed();
}

void ScriptedTrajectoryPlayback::setCurrentIndex(int index)
{
    _currentIndex = index;
    emit changed();
}

} // namespace kestrix::testing
