#pragma once

#include "kestrix_gui_core/models/robot_quick_access_state.h"
#include "kestrix_gui_core/services/robot_quick_access_service.h"
#include "kestrix_gui_core/utils/serial_task_queue.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrix {

// The connection page's quick-access memory (last connected arm, favourites) and its file. Loads the
// file once; what changes before the load has finished wins over the file; every change saves the whole
// state through one save chain, in order; while the file cannot be read nothing is written (the page
// shows the empty state and each save fails with the read failure). Owned by the connection page.
class RobotQuickAccessStore : public QObject {
    Q_OBJECT

public:
    explicit RobotQuickAccessStore(RobotQuickAccessService service = RobotQuickAccessService(),
                                   QObject *parent = nullptr);

    const RobotQuickAccessState &state() const { return _state; }
    // The text of the failure of the last load, or none.
    const std::optional<QString> &loadError() const { return _loadError; }

    // Starts the load once (the page's initialisation); later calls do nothing.
    void startLoad();
    // Completes once the load started by startLoad (and every save queued so far) has finished.
    QCoro::Task<void> loaded();

    // Records the arm whose connection was just published, then saves; fails with the save's failure.
    QCoro::Task<void> markLastConnected(QString serial, QString controllerId);
    // Adds or removes a favourite, then saves; fails with the save's failure.
    QCoro::Task<void> setFavoriteSerial(QString serial, bool favorite);
    // Saves the current state after every earlier save.
    QCoro::Task<void> saveState();

signals:
    void changed();

private:
    QCoro::Task<void> _load();
    QCoro::Task<void> _saveStep();

    RobotQuickAccessService _service;
    RobotQuickAccessState _state;
    std::optional<QString> _loadError;
    bool _loadStarted = false;
    bool _loadedOnce = false;
    bool _lastConnectedChanged = false;
    QSet<QString> _favoritesChanged;
    SerialTaskQueue _saveChain;
};

} // namespace kestrix
