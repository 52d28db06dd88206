#pragma once

#include "kestrix_gui_core/services/trajectory/trajectory_playback.h"
#include "kestrix_gui_core/utils/property_notify_groups.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace kestrix {

// State of the playback bar of a Cartesian trajectory run (TrajectoryControls.qml): progress slider
// with times and percentage, play/pause, stop and the speed slider, all read from and sent to one
// run (the adaptive trajectory executor). It keeps nothing of its own: every change of the run is
// read anew and announced by group (the run reports every tick). The hosting page builds it over
// its executor, which it keeps alive longer than the bar.
class TrajectoryControlsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the page that runs Cartesian trajectories")

    Q_PROPERTY(bool hasTrajectory READ hasTrajectory NOTIFY progressChanged)
    // 0 to 1.
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    // "12.3s / 1m 5s".
    Q_PROPERTY(QString timeText READ timeText NOTIFY progressChanged)
    // "48%"; empty without a trajectory.
    Q_PROPERTY(QString percentText READ percentText NOTIFY progressChanged)
    // "pause", "resume" or "start": what the play/pause button does.
    Q_PROPERTY(QString playPauseAction READ playPauseAction NOTIFY playbackChanged)
    // "暂停", "恢复" or "开始".
    Q_PROPERTY(QString playPauseTooltip READ playPauseTooltip NOTIFY playbackChanged)
    Q_PROPERTY(bool playPauseEnabled READ playPauseEnabled NOTIFY playbackChanged)
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY playbackChanged)
    Q_PROPERTY(double speedScale READ speedScale NOTIFY speedChanged)
    // "1.0x".
    Q_PROPERTY(QString speedText READ speedText NOTIFY speedChanged)

public:
    static constexpr double kMinSpeedScale = 0.1;
    static constexpr double kMaxSpeedScale = 1.0;

    // `onStop` runs after a stop the run confirmed; `onStart` starts a run from the idle, completed or
    // error state, and an empty one disables that action.
    TrajectoryControlsState(TrajectoryPlayback &executor, std::function<void()> onStop, std::function<void()> onStart,
                            QObject *parent = nullptr);
    ~TrajectoryControlsState() override;

    // Below 60 s the seconds with one decimal ("4.8s"); from 60 s on the whole minutes and the
    // remaining whole seconds ("1m 15s"), at most 59 of them, so a time just short of a minute
    // more never reads "1m 60s".
    static QString formatTime(double seconds);

    bool hasTrajectory() const;
    double progress() const;
    QString timeText() const;
    QString percentText() const;
    QString playPauseAction() const;
    QString playPauseTooltip() const;
    bool playPauseEnabled() const;
    bool stopEnabled() const;
    double speedScale() const;
    QString speedText() const;

    // The operator's input.
    Q_INVOKABLE void pressPlayPause();
    Q_INVOKABLE void pressStop();
    Q_INVOKABLE void seek(double progress);
    Q_INVOKABLE void changeSpeed(double scale);

signals:
    void progressChanged();
    void playbackChanged();
    void speedChanged();

private:
    QCoro::Task<> _stop();
    // The trajectory time of the point the run stands at (its total once every point is sent).
    double _currentTime() const;

    QPointer<TrajectoryPlayback> _executor;
    std::function<void()> _onStop;
    std::function<void()> _onStart;
    std::unique_ptr<PropertyNotifyGroups> _groups;
};

} // namespace kestrix
