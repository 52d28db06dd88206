/*
 * Resolves an arm's display name by trying its sources in order of precedence.
 */
#include "kestrix_gui_core/models/robot_display_name.h"

namespace kestrix {

QString resolveRobotDisplayName(const QMap<QString, QString> &acknowledgedNames, const QMap<QString, QString> &aliases,
                                const std::optional<QString> &remoteName, const QString &serial)
{
    // An entry for this serial settles the result even when blank, so neither the remote name nor
    // the alias can reappear behind it.
    if (const auto acknowledged = acknowledgedNames.constFind(serial); acknowledged != acknowledgedNames.constEnd()) {
        const QString name = acknowledged->trimmed();
        return name.isEmpty() ? serial : name;
    }
    if (remoteName && !remoteName->trimmed().isEmpty()) {
        return remoteName->trimmed();
    }
    // A missing alias yields an empty string, so it is handled like a blank one.
    const QString alias = aliases.value(serial).trimmed();
    return alias.isEmpty() ? serial : alias;
}

} // namespace kestrix
