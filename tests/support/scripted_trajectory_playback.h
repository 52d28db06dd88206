#pragma once

#include "kestrix_gui_core/services/trajectory/trajectory_playback.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrix::testing {

// A trajectory run whose standing the test sets (state, loaded trajectory, index, speed) and that
// records the commands it receives, for the playback bar that observes and drives a run. Each setter
// announces the change as the executor does; pause and stop answer what the test scripted.
class ScriptedTrajectoryPlayback : public TrajectoryPlayback {
    Q_OBJECT

public:
    using TrajectoryPlayback::TrajectoryPlayback;

    TrajectoryExecutorState state() const override { return _state; }
    const std::optional<Trajectory> &trajectory() const override { return _trajectory; }
    int currentIndex() const override { return _currentIndex; }
    double speedScale() const override { return _speedScale; }

    QCoro::Task<bool> pause() override;
    void resume() override;
    void seek(double progress) override;
    void setSpeedScale(double scale) override;
    QCoro::Task<bool> stop() override;

    // The run as it stands; each announces `changed`.
    void load(std::optional<Trajectory> trajectory, TrajectoryExecutorState state, int currentIndex);
    void setState(TrajectoryExecutorState state);
    void setCurrentIndex(int index);

    // What pause and stop answer; a confirmed stop also unloads the run as the executor does.
    bool pauseConfirms = true;
    bool stopConfirms = true;

    // "pause", "resume", "seek", "speed", "stop", in the order they came; the values beside.
    QStringList calls;
    QList<double> seeks;
    QList<double> speedScales;

private:
    TrajectoryExecutorState _state = TrajectoryExecutorState::idle;
    std::optional<Trajectory> _trajectory;
    int _currentIndex = 0;
    double _speedScale = 1.0;
};

} // namespace kestrix::testing
