#pragma once

#include "kestrix_gui_core/models/robot_quick_access_state.h"
#include "kestrix_gui_core/utils/settings_folder.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrix {

// Reads and writes "robot_quick_access.json" (the last connected arm and the favourite serials).
// Stateless apart from where the settings folder is; used by RobotQuickAccessStore.
class RobotQuickAccessService {
public:
    static inline const QString kFileName = QStringLiteral("robot_quick_access.json");
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static inline const QString kNotAnObjectMessage = QStringLiteral("快捷连接记录必须是 JSON 对象");

    explicit RobotQuickAccessService(SupportFolderLookup supportFolder = {});

    // The file's path; creates the settings folder when it is missing.
    QString storageFilePath() const;

    // A missing or blank file gives the empty state. A file that cannot be read (over 1 MiB, not UTF-8,
    // not JSON, not a JSON object, refused by the system) raises, so that the store knows not to
    // overwrite it.
    QCoro::Task<RobotQuickAccessState> loadState() const;
    // Writes the whole state atomically.
    QCoro::Task<void> saveState(RobotQuickAccessState state) const;

    static RobotQuickAccessState decode(const QString &text);
    static QString encode(const RobotQuickAccessState &state);

private:
    SupportFolderLookup _supportFolder;
};

} // namespace kestrix
