#pragma once

#include "kestrix_gui_core/models/trajectory/joint_trajectory_document.h"
#include "kestrix_gui_core/utils/settings_folder.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace kestrix {

// The saved trajectories on disk: the folder "saved_trajectories" in the settings folder, one file per
// trajectory named by a sequence number ("000001.json"), in the order they were saved. A file is never
// rewritten: a new trajectory gets a number above every file present, so an unreadable file stays as it
// was. Stateless apart from where the settings folder is; used by SavedTrajectoriesNotifier.
class SavedTrajectoryFolder {
public:
    static inline const QString kFolderName = QStringLiteral("saved_trajectories");
    // 200000 points of six angles in their longest text form, with room to spare.
    static constexpr qint64 kMaxFileBytes = 48LL * 1024 * 1024;

    struct Loaded {
        QList<JointTrajectoryDocument> documents;
        QStringList fileNames;  // of each document, in the same order
        QStringList failures;   // one Chinese line per file that could not be read; those files are kept
    };

    explicit SavedTrajectoryFolder(SupportFolderLookup supportFolder);

    // Every readable trajectory in saved order. Fails only when the folder cannot be found or created.
    QCoro::Task<Loaded> load() const;
    // Writes a new file for the document and gives its name.
    QCoro::Task<QString> save(JointTrajectoryDocument document) const;
    // Removes the file; one that is already gone counts as removed.
    void remove(const QString &fileName) const;

private:
    QString _folderPath() const;
    static QStringList _storedFileNames(const QString &folderPath);

    SupportFolderLookup _supportFolder;
};

} // namespace kestrix
