#pragma once

#include "kestrix_gui_core/models/trajectory/joint_trajectory_document.h"
#include "kestrix_gui_core/platform/file_chooser.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_notifier.h"
#include "kestrix_gui_core/services/trajectory/trajectory_notice.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrix {

// Moves joint trajectories between the saved-trajectories store and files the operator handles: export to
// "kestrix_trajectory_<name>.json" in the documents folder, import of one chosen ".json" file of at most
// 10 MiB. Each operation ends in the notice the teaching page shows; nothing here raises. Heavy encoding and
// decoding runs off the event loop. A value type; the page makes one with the platform's defaults.
class JointTrajectoryFileService {
public:
    static constexpr qint64 kMaxImportBytes = 10LL * 1024 * 1024;
    static constexpr std::chrono::milliseconds kExportedDuration{5000};
    static constexpr std::chrono::milliseconds kFailureDuration{3000};

    struct Platform {
        std::function<QString()> documentsFolder;  // default: the per-user documents folder
        QPointer<FileChooser> fileChooser;          // default: the host's plug-in, looked up when needed
        std::function<qint64()> epochMicros;        // default: the wall clock
    };

    explicit JointTrajectoryFileService(Platform platform = {});

    // "kestrix_trajectory_", the name with every UTF-16 code unit outside A–Z, a–z, 0–9 and "_" replaced by
    // "_", then ".json".
    static QString exportFileName(const QString &trajectoryName);

    // Writes the selected document (with the export time as "created_at") to the documents folder, replacing
    // a file of the same name. None selected: "请先选择一条要导出的轨迹".
    QCoro::Task<TrajectoryNotice> exportSelectedTrajectory(std::optional<JointTrajectoryDocument> selected) const;

    // Asks for one ".json" file, reads and validates it ("deg" converted to radians) and appends it to the
    // store. The store is changed only by a fully successful import, in one step at the end.
    QCoro::Task<TrajectoryNotice> importTrajectory(QPointer<SavedTrajectoriesNotifier> store) const;

private:
    QCoro::Task<QString> _export(JointTrajectoryDocument document) const;
    FileChooser *_fileChooser() const;

    Platform _platform;
};

} // namespace kestrix
