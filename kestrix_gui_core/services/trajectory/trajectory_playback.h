#pragma once

#include "kestrix_gui_core/services/trajectory/trajectory_executor_state.h"
#include "kestrix_gui_core/trajectory/trajectory.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrix {

// What the playback bar reads and drives of one Cartesian trajectory run: where the run stands and
// the operator's commands. The adaptive trajectory executor is the one real run; the bar sees it
// only through this, so that it neither owns nor outlives it.
class TrajectoryPlayback : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual TrajectoryExecutorState state() const = 0;
    // The loaded trajectory; none until a run starts and again after a confirmed stop.
    virtual const std::optional<Trajectory> &trajectory() const = 0;
    // The next point not yet sent, 0 to the point count.
    virtual int currentIndex() const = 0;
    // Within 0.1 to 1.0.
    virtual double speedScale() const = 0;

    // True when the arm confirmed the stop and the run is paused.
    virtual QCoro::Task<bool> pause() = 0;
    virtual void resume() = 0;
    // Moves to a fraction (0 to 1) of the loaded trajectory; nothing is sent at once.
    virtual void seek(double progress) = 0;
    virtual void setSpeedScale(double scale) = 0;
    // True when the run ended idle with the stop confirmed.
    virtual QCoro::Task<bool> stop() = 0;

signals:
    // The state, the progress (every processed tick of a run, every seek) or the speed changed.
    void changed();
};

} // namespace kestrix
