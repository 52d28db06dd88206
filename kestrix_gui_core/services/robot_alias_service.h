#pragma once

#include "kestrix_gui_core/utils/settings_folder.h"

#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrix {

// Reads and writes "robot_aliases.json": the names given to arms on this computer, one JSON object
// from serial to alias. Stateless apart from where the settings folder is; served by
// robotAliasServiceProvider.
class RobotAliasService {
public:
    static inline const QString kFileName = QStringLiteral("robot_aliases.json");
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;
    static inline const QString kNotAnObjectMessage = QStringLiteral("机械臂名称必须是 JSON 对象");

    explicit RobotAliasService(SupportFolderLookup supportFolder = {});

    // The file's path; creates the settings folder when it is missing.
    QString storageFilePath() const;

    // No file or a blank one gives no aliases. Fails for a file over 1 MiB, text that is not UTF-8 or
    // not JSON, and a top-level value that is not an object. Keys and values are trimmed (a value in
    // its text form, null as empty); entries with an empty key or value are skipped.
    QCoro::Task<QMap<QString, QString>> loadAliases() const;
    // Writes the entries whose trimmed key and value are both non-empty, trimmed, compactly and atomically.
    QCoro::Task<void> saveAliases(QMap<QString, QString> aliases) const;

    static QMap<QString, QString> decode(const QString &text);
    static QString encode(const QMap<QString, QString> &aliases);

private:
    SupportFolderLookup _supportFolder;
};

} // namespace kestrix
