#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/utils/serial_task_queue.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrix {

// The names given to arms on this computer, serial -> alias (state of robotAliasesProvider), and the
// naming rules built on them. Loads "robot_aliases.json" once; names changed while it loads win over
// the file; saves go one after another through one save chain and never overwrite a file that could
// not be read. Keeps the selected-robot record's "display_name" in step. Lives as long as its container.
class RobotAliasesNotifier : public Notifier<QMap<QString, QString>> {
    Q_OBJECT

public:
    RobotAliasesNotifier() = default;

    // Stores the name the operator gave (blank removes the alias); when the controller accepted it,
    // also records it as acknowledged and puts it into the selected-robot record. Completes after this
    // change has been saved; fails with the load or write failure (the name stays for this run).
    QCoro::Task<void> renameRobot(QString name, bool remoteAcknowledged, QString serial);
    // resolveRobotDisplayName with the acknowledged names and the aliases.
    QString displayNameFor(const std::optional<QString> &remoteDisplayName, const QString &serial) const;
    // Retires the acknowledged names that a controller now advertises itself (serial -> advertised name,
    // absent when it advertises none).
    void observeRemoteNames(const QMap<QString, std::optional<QString>> &remoteNames);
    // Completes once the first load and every save queued so far have finished.
    QCoro::Task<void> settled();

protected:
    QMap<QString, QString> build(Ref &ref) override;

private:
    QCoro::Task<void> _loadAliases();
    QCoro::Task<void> _saveStep();
    void _syncSelectedRobotDisplayName();

    bool _built = false;
    SerialTaskQueue _saveChain;
    QSet<QString> _changedSinceLoad;
};

} // namespace kestrix
