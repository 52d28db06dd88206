/*
 * Holds the quick-access state in memory and passes its loads and saves through one serial queue.
 * A change updates the state, emits changed() and then queues a save, so listeners see it before
 * the file does. The change flags record what was touched in memory, and _load() uses them to
 * merge the file with it.
 */
#include "kestrix_gui_core/services/robot_quick_access_store.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/save_chain_steps.h"

#include <QPointer>

namespace kestrix {

RobotQuickAccessStore::RobotQuickAccessStore(RobotQuickAccessService service, QObject *parent)
    : QObject(parent), _service(std::move(service))
{
}

void RobotQuickAccessStore::startLoad()
{
    if (_loadStarted) {
        return;
    }
    _loadStarted = true;
    // A failed load is kept in loadError(); the next save reads the file again first.
    SerialTaskQueue::Step load =
        storeStep<RobotQuickAccessStore>(this, [](RobotQuickAccessStore &store) { return store._load(); });
    startChainStepIgnoringFailure(_saveChain.run(std::move(load)));
}

QCoro::Task<void> RobotQuickAccessStore::loaded()
{
    return _saveChain.drained();
}

QCoro::Task<void> RobotQuickAccessStore::_load()
{
    // The store may be destroyed while the read is suspended. The guarded pointer detects that,
    // and the local copy of the service keeps the read independent of the members.
    QPointer<RobotQuickAccessStore> self(this);
    const RobotQuickAccessService service = _service;
    RobotQuickAccessState loaded;
    try {
        loaded = co_await service.loadState();
    } catch (const std::exception &failure) {
        if (self) {
            _loadError = displayErrorText(failure);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    // What was changed in memory meanwhile wins over the file.
    RobotQuickAccessState merged = loaded;
    if (_lastConnectedChanged) {
        merged.lastConnectedSerial = _state.lastConnectedSerial;
        merged.lastConnectedControllerId = _state.lastConnectedControllerId;
    }
    // Example: the file holds {A, B}, and A was removed and C added before the load. The changed
    // set is {A, C} and memory holds {C}, so subtracting leaves {B} and uniting gives {B, C}.
    // Uniting alone would bring A back.
    merged.favoriteSerials.subtract(_favoritesChanged);
    merged.favoriteSerials.unite(_state.favoriteSerials);
    _lastConnectedChanged = false;
    _favoritesChanged.clear();
    _loadError.reset();
    _loadedOnce = true;
    _state = merged;
    emit changed();
}

QCoro::Task<void> RobotQuickAccessStore::markLastConnected(QString serial, QString controllerId)
{
    _state.lastConnectedSerial = serial;
    _state.lastConnectedControllerId = controllerId;
    _lastConnectedChanged = true;
    emit changed();
    co_await saveState();
}

QCoro::Task<void> RobotQuickAccessStore::setFavoriteSerial(QString serial, bool favorite)
{
    if (favorite) {
        _state.favoriteSerials.insert(serial);
    } else {
        _state.favoriteSerials.remove(serial);
    }
    _favoritesChanged.insert(serial);
    emit changed();
    co_await saveState();
}

QCoro::Task<void> RobotQuickAccessStore::saveState()
{
    SerialTaskQueue::Step save =
        storeStep<RobotQuickAccessStore>(this, [](RobotQuickAccessStore &store) { return store._saveStep(); });
    co_await _saveChain.run(std::move(save));
}

QCoro::Task<void> RobotQuickAccessStore::_saveStep()
{
    QPointer<RobotQuickAccessStore> self(this);
    if (!_loadedOnce) {
        co_await _load(); // its failure fails this save: a file that could not be read is never replaced
        if (!self) {
            co_return;
        }
    }
    const RobotQuickAccessService service = _service;
    // The state is read when the step runs, not when it was queued, so this write includes changes
    // made while it waited. It is passed by value, so later changes go out with the save they
    // queue themselves.
    co_await service.saveState(_state);
}

} // namespace kestrix
