#pragma once

#include "kestrix_gui_core/models/trajectory/joint_trajectory_document.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectory_folder.h"
#include "kestrix_gui_core/utils/serial_task_queue.h"

#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrix {

// The saved joint trajectories (state of savedTrajectoriesProvider), for the whole run of the application
// and kept on disk so that a taught motion outlives a restart. Every change publishes a new list, so a
// reader holding the previous one keeps an unchanged snapshot. The folder is read once after the first
// build; trajectories saved meanwhile follow the ones read. File writes and removals go one after another
// through one save chain; their failures leave the list as it is for this run and are published in
// savedTrajectoriesStorageErrorProvider, as are files that could not be read (those stay on disk untouched).
// Lives as long as its container.
class SavedTrajectoriesNotifier : public Notifier<QList<JointTrajectoryDocument>> {
    Q_OBJECT

public:
    explicit SavedTrajectoriesNotifier(SupportFolderLookup supportFolder = {});

    // Appends {trimmed name, validated points} and publishes the new list; the file is written after.
    // Throws FormatException ("轨迹名称不能为空", "轨迹名称过长" or a point message) and stores nothing then.
    void addTrajectory(const QString &name, const QList<QList<double>> &points);
    void addTrajectory(const QString &name, const JointTrajectoryPoints &points);
    // Publishes the list without the entry at `index` (0-based, must exist) and removes its file.
    void removeTrajectory(qsizetype index);

    // Completes once the first load and every write and removal queued so far have finished.
    QCoro::Task<void> settled();

protected:
    QList<JointTrajectoryDocument> build(Ref &ref) override;

private:
    void _append(JointTrajectoryDocument document);
    QCoro::Task<void> _loadStep();
    QCoro::Task<void> _saveStep(quint64 entryId);
    QCoro::Task<void> _removeStep(quint64 entryId);
    void _reportStorageFailure(const QString &line);

    SavedTrajectoryFolder _folder;
    bool _built = false;
    SerialTaskQueue _saveChain;
    // Parallel to the state: a stable identity per entry, so that queued writes and removals find their
    // entry after positions have shifted.
    QList<quint64> _entryIds;
    quint64 _nextEntryId = 1;
    QHash<quint64, QString> _fileNames;
};

} // namespace kestrix
