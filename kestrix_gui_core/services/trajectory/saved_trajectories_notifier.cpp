/*
 * Keeps the list of saved trajectories in memory and mirrors it to a folder. Additions and
 * removals change the list at once, while the disk work follows as steps on one serial chain that
 * begins with the initial load. The state list and _entryIds run parallel by index, and _fileNames
 * maps an entry's id to its file once that is known. Queued steps carry ids because positions may
 * shift before their turn. Disk failures are published as text and do not undo the change in
 * memory.
 */
#include "kestrix_gui_core/services/trajectory/saved_trajectories_notifier.h"

#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"
#include "kestrix_gui_core/utils/application_support_folder.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/save_chain_steps.h"

#include <QPointer>

namespace kestrix {

SavedTrajectoriesNotifier::SavedTrajectoriesNotifier(SupportFolderLookup supportFolder)
    : _folder(supportFolder ? std::move(supportFolder) : SupportFolderLookup(applicationSupportFolder))
{
}

// Starts empty; the stored entries arrive later through setState. A repeated build returns the
// current list, since a second load would add the same files again.
QList<JointTrajectoryDocument> SavedTrajectoriesNotifier::build(Ref &)
{
    if (_built) {
        return state();
    }
    _built = true;
    // The load is the first step of the save chain, so no write can pick a file number before the folder
    // has been read; its failures are published by the step itself.
    SerialTaskQueue::Step load = firstLoadStep<SavedTrajectoriesNotifier>(
        this, [](SavedTrajectoriesNotifier &notifier) { return notifier._loadStep(); });
    startChainStepIgnoringFailure(_saveChain.run(std::move(load)));
    return {};
}

// Name and points are both checked before _append, so a throw from either leaves the list, the ids
// and the disk untouched.
void SavedTrajectoriesNotifier::addTrajectory(const QString &name, const QList<QList<double>> &points)
{
    const QString trimmed = JointTrajectoryDocument::validatedName(name);
    _append(JointTrajectoryDocument{trimmed, parseJointTrajectoryPoints(points)});
}

void SavedTrajectoriesNotifier::addTrajectory(const QString &name, const JointTrajectoryPoints &points)
{
    const QString trimmed = JointTrajectoryDocument::validatedName(name);
    _append(JointTrajectoryDocument{trimmed, parseJointTrajectoryPoints(points)});
}

// The id is added before setState, so code that reacts to the new state already finds both lists
// equally long.
void SavedTrajectoriesNotifier::_append(JointTrajectoryDocument document)
{
    const quint64 entryId = _nextEntryId++;
    QList<JointTrajectoryDocument> next = state();
    next.append(std::move(document));
    _entryIds.append(entryId);
    setState(std::move(next));
    SerialTaskQueue::Step save = storeStep<SavedTrajectoriesNotifier>(
        this, [entryId](SavedTrajectoriesNotifier &notifier) { return notifier._saveStep(entryId); });
    startChainStepIgnoringFailure(_saveChain.run(std::move(save)));
}

// The index must lie within the list, as takeAt requires. The removal is queued behind the entry's
// own save, so by its turn the file name is known if that save succeeded.
void SavedTrajectoriesNotifier::removeTrajectory(qsizetype index)
{
    const quint64 entryId = _entryIds.takeAt(index);
    QList<JointTrajectoryDocument> next = state();
    next.removeAt(index);
    setState(std::move(next));
    SerialTaskQueue::Step removal = storeStep<SavedTrajectoriesNotifier>(
        this, [entryId](SavedTrajectoriesNotifier &notifier) { return notifier._removeStep(entryId); });
    startChainStepIgnoringFailure(_saveChain.run(std::move(removal)));
}

QCoro::Task<void> SavedTrajectoriesNotifier::settled()
{
    return _saveChain.drained();
}

QCoro::Task<void> SavedTrajectoriesNotifier::_loadStep()
{
    QPointer<SavedTrajectoriesNotifier> self(this);
    SavedTrajectoryFolder::Loaded loaded;
    try {
        loaded = co_await _folder.load();
    } catch (const std::exception &failure) {
        if (self) {
            _reportStorageFailure(QStringLiteral("已保存的轨迹无法读取：") + displayErrorText(failure));
        }
        co_return;
    }
    if (!self) {
        co_return;
    }
    for (const QString &line : std::as_const(loaded.failures)) {
        _reportStorageFailure(line);
    }
    if (loaded.documents.isEmpty()) {
        co_return;
    }
    // File names and documents must match position by position, because the ids made here are
    // paired with the documents by index alone.
    QList<quint64> loadedIds;
    for (const QString &fileName : std::as_const(loaded.fileNames)) {
        const quint64 entryId = _nextEntryId++;
        loadedIds.append(entryId);
        _fileNames.insert(entryId, fileName);
    }
    // What was saved in an earlier run comes before what this run added while the folder was read.
    QList<JointTrajectoryDocument> next = std::move(loaded.documents);
    next.append(state());
    // Must mirror the order of the new list. If an entry with id 0 was added during the load and
    // two files then get 1 and 2, the result is 1, 2, 0, so ids do not rise with position.
    _entryIds = loadedIds + _entryIds;
    setState(std::move(next));
}

QCoro::Task<void> SavedTrajectoriesNotifier::_saveStep(quint64 entryId)
{
    const qsizetype index = _entryIds.indexOf(entryId);
    if (index < 0) {
        co_return; // removed before its turn came
    }
    QPointer<SavedTrajectoriesNotifier> self(this);
    // Copied because the list may change while the save is suspended, and the failure text still
    // needs the name.
    const JointTrajectoryDocument document = state().at(index);
    try {
        const QString fileName = co_await _folder.save(document);
        if (self) {
            // Recorded even if the entry was removed during the write, because the removal step
            // waiting behind this one needs the name to delete the file.
            _fileNames.insert(entryId, fileName);
        }
    } catch (const std::exception &failure) {
        if (self) {
            _reportStorageFailure(QStringLiteral("轨迹“%1”未能保存到磁盘，仅在本次运行中保留：%2")
                                      .arg(document.name, displayErrorText(failure)));
        }
    }
}

QCoro::Task<void> SavedTrajectoriesNotifier::_removeStep(quint64 entryId)
{
    // Yields an empty string when no file was recorded, as after a failed save, and drops the
    // mapping in the same step.
    const QString fileName = _fileNames.take(entryId);
    if (fileName.isEmpty()) {
        co_return; // never written
    }
    try {
        _folder.remove(fileName);
    } catch (const std::exception &failure) {
        _reportStorageFailure(QStringLiteral("已删除的轨迹文件 %1 未能从磁盘移除：%2").arg(fileName, displayErrorText(failure)));
    }
}

// Adds the line below earlier ones, so several failures stay readable together.
void SavedTrajectoriesNotifier::_reportStorageFailure(const QString &line)
{
    const std::optional<QString> previous = container().read(savedTrajectoriesStorageErrorProvider);
    container().set(savedTrajectoriesStorageErrorProvider,
                    std::optional<QString>(previous ? *previous + QLatin1Char('\n') + line : line));
}

} // namespace kestrix
