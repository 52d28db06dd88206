/*
 * Publishes alias changes in memory first and lets the disk follow through a queue of steps. build
 * queues the first load; renameRobot changes the state and queues a save, which writes whatever
 * the state holds when it runs. _changedSinceLoad tells a load which serials were renamed since
 * the last successful one, and robotAliasLoadErrorProvider also serves as the flag that makes a
 * save load first. Acknowledged names sit in their own provider and are not written to the file.
 */
#include "kestrix_gui_core/services/robot_aliases_notifier.h"

#include "kestrix_gui_core/models/robot_display_name.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/robot_name_providers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/save_chain_steps.h"

#include <QPointer>

namespace kestrix {

namespace {

const QString kSerialKey = QStringLiteral("serial");
const QString kDisplayNameKey = QStringLiteral("display_name");
const QString kRemoteDisplayNameKey = QStringLiteral("remote_display_name");

} // namespace

QMap<QString, QString> RobotAliasesNotifier::build(Ref &ref)
{
    // A rebuild hands back the current names; running on would reset them to an empty map and
    // queue a second load.
    if (_built) {
        return state();
    }
    _built = true;
    // The initial load is the first step of the save chain (so every save waits for it) and begins on
    // a later turn of the event loop, after build has given the first state.
    // A failed load is recorded in robotAliasLoadErrorProvider; the next save tries it again.
    SerialTaskQueue::Step load = firstLoadStep<RobotAliasesNotifier>(
        this, [](RobotAliasesNotifier &notifier) { return notifier._loadAliases(); });
    startChainStepIgnoringFailure(_saveChain.run(std::move(load)));
    return {};
}

QCoro::Task<void> RobotAliasesNotifier::_loadAliases()
{
    // The notifier may be destroyed while the read is suspended, so self is tested before a member
    // is touched again.
    QPointer<RobotAliasesNotifier> self(this);
    const RobotAliasService service = container().read(robotAliasServiceProvider);
    QMap<QString, QString> loaded;
    try {
        loaded = co_await service.loadAliases();
    } catch (const std::exception &failure) {
        if (self) {
            container().set(robotAliasLoadErrorProvider, std::optional<QString>(displayErrorText(failure)));
        }
        // _saveStep relies on this exception to stop before it writes; for the first load, build's
        // wrapper ignores it.
        throw;
    }
    if (!self) {
        co_return;
    }
    // The state is read after the wait, so renames made during the read take part: with A1 as
    // "left" in the file and renamed to "right" meanwhile, "right" stays.
    QMap<QString, QString> merged = mergeLoadedWithMemory(std::move(loaded), state(), _changedSinceLoad);
    // A failed load does not get this far, so its marks remain for the next attempt.
    _changedSinceLoad.clear();
    setState(std::move(merged));
    container().set(robotAliasLoadErrorProvider, std::optional<QString>());
    _syncSelectedRobotDisplayName();
}

QCoro::Task<void> RobotAliasesNotifier::renameRobot(QString name, bool remoteAcknowledged, QString serial)
{
    const QString trimmed = name.trimmed();
    if (remoteAcknowledged) {
        QMap<QString, QString> acknowledged = container().read(acknowledgedRobotNamesProvider);
        acknowledged.insert(serial, trimmed);
        container().set(acknowledgedRobotNamesProvider, std::move(acknowledged));
        std::optional<OrderedTextMap> selected = container().read(selectedRobotProvider);
        if (selected && selected->value(kSerialKey) == serial) {
            selected->set(kRemoteDisplayNameKey, trimmed);
            // A blank name shows the serial: for arm "A1" and name "  ", the remote name becomes
            // empty and the display name "A1".
            selected->set(kDisplayNameKey, trimmed.isEmpty() ? serial : trimmed);
            container().set(selectedRobotProvider, std::move(selected));
        }
    }

    // Removals are marked too; without the mark, a removed alias would look to a pending load like
    // one that was never in memory.
    _changedSinceLoad.insert(serial);
    QMap<QString, QString> next = state();
    if (trimmed.isEmpty()) {
        next.remove(serial);
    } else {
        next.insert(serial, trimmed);
    }
    setState(std::move(next));

    SerialTaskQueue::Step save =
        storeStep<RobotAliasesNotifier>(this, [](RobotAliasesNotifier &notifier) { return notifier._saveStep(); });
    // The save is queued here but awaited last, so the selected record is updated without waiting
    // for the disk, even if the save then fails.
    QCoro::Task<void> saving = _saveChain.run(std::move(save));
    _syncSelectedRobotDisplayName();
    co_await std::move(saving);
}

QCoro::Task<void> RobotAliasesNotifier::_saveStep()
{
    QPointer<RobotAliasesNotifier> self(this);
    if (container().read(robotAliasLoadErrorProvider)) {
        co_await _loadAliases(); // its failure fails this save: an unreadable file is never overwritten
        if (!self) {
            co_return;
        }
    }
    const RobotAliasService service = container().read(robotAliasServiceProvider);
    // The state is taken now, not when the save was queued: if A1 and B2 are renamed before the
    // first save starts, that save already writes both.
    co_await service.saveAliases(state());
}

QCoro::Task<void> RobotAliasesNotifier::settled()
{
    return _saveChain.drained();
}

QString RobotAliasesNotifier::displayNameFor(const std::optional<QString> &remoteDisplayName,
                                             const QString &serial) const
{
    return resolveRobotDisplayName(container().read(acknowledgedRobotNamesProvider), state(), remoteDisplayName,
                                   serial);
}

void RobotAliasesNotifier::observeRemoteNames(const QMap<QString, std::optional<QString>> &remoteNames)
{
    QMap<QString, QString> acknowledged = container().read(acknowledgedRobotNamesProvider);
    bool dropped = false;
    for (auto remote = remoteNames.begin(); remote != remoteNames.end(); ++remote) {
        const auto entry = acknowledged.find(remote.key());
        // Acknowledged names are stored trimmed, so the advertised one is trimmed to match. No
        // advertised name counts as empty, which retires the acknowledgement of a cleared name.
        if (entry != acknowledged.end() && *entry == remote.value().value_or(QString()).trimmed()) {
            acknowledged.erase(entry);
            dropped = true;
        }
    }
    if (dropped) {
        container().set(acknowledgedRobotNamesProvider, std::move(acknowledged));
    }
}

void RobotAliasesNotifier::_syncSelectedRobotDisplayName()
{
    std::optional<OrderedTextMap> selected = container().read(selectedRobotProvider);
    if (!selected || selected->value(kSerialKey).isEmpty()) {
        return;
    }
    const QString serial = selected->value(kSerialKey);
    const QString remote = selected->value(kRemoteDisplayNameKey);
    // An empty remote name is passed on as absent.
    const QString name = displayNameFor(remote.isEmpty() ? std::nullopt : std::optional<QString>(remote), serial);
    // An unchanged name is not set again, so the record is republished only when there is
    // something new.
    if (name != selected->value(kDisplayNameKey)) {
        selected->set(kDisplayNameKey, name);
        container().set(selectedRobotProvider, std::move(selected));
    }
}

} // namespace kestrix
