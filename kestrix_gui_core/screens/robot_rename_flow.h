#pragma once

#include "kestrix_gui_core/screens/address_selection_dialog_state.h"
#include "kestrix_gui_core/screens/robot_alias_dialog_state.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrix {

class ProviderContainer;
class SnackBarMessenger;

// The rename of an arm started from the connection page's controller list: picks the controller address
// (asking when it advertises several), asks for the name, stores it on the controller and then as the local
// alias, and tells the operator the outcome under the notice family "discovery.name-notice". A controller that
// cannot store names yet gets the name on this computer only. Owned by the connection page; once the page goes
// away (dispose or destruction) running renames show nothing more.
class RobotRenameFlow : public QObject {
    Q_OBJECT

public:
    static inline const QString kNoticeFamily = QStringLiteral("discovery.name-notice");
    static inline const QString kNoAddressText = QStringLiteral("设备地址不可用，请刷新后重试");

    using EventRecorder = std::function<void(const QString &kind, const QVariantMap &data)>;

    struct Dependencies {
        // The page's provider scope (aliases notifier, display-name sync service).
        ProviderContainer *container = nullptr;
        // The page's notice area; none shows nothing.
        QPointer<SnackBarMessenger> messenger;
        // Show the dialog for the state they are given (the view answers through the state).
        std::function<void(AddressSelectionDialogState &)> presentAddressDialog;
        std::function<void(RobotAliasDialogState &)> presentNameDialog;
        // Diagnostics events; GuiDiagnostics by default.
        EventRecorder record;
    };

    explicit RobotRenameFlow(Dependencies dependencies, QObject *parent = nullptr);

    // The page went away: nothing is shown or renamed any more.
    void dispose() { _disposed = true; }
    bool mounted() const { return !_disposed; }

    // Entry from the controller list with the arm's current display name, the controller's host name, its
    // addresses and the arm's serial. A failure that is not the controller's answer (a link that does not
    // open) is passed on to the caller's guarded zone.
    QCoro::Task<void> renameRobotFromIps(QString displayName, QString hostName, QStringList addresses, QString serial);
    // The address to name through: none without addresses, the only one without asking, else the operator's.
    QCoro::Task<std::optional<QString>> selectIpForRename(QString hostName, QStringList addresses, QString serial);
    // Asks for the name and stores it through `address`.
    QCoro::Task<void> renameRobot(QString displayName, QString address, QString serial);
    // Stores the name locally (and, when acknowledged, as the controller's accepted name); tells the operator
    // and returns false when that fails.
    QCoro::Task<bool> persistRobotAlias(QString name, QString serial, bool remoteAcknowledged = false);

private:
    void _recordNaming(const QString &serial, const QString &phase, const QVariantMap &extra = {}) const;
    void _notify(const QString &message, const QString &tone, std::chrono::milliseconds duration) const;

    Dependencies _dependencies;
    bool _disposed = false;
};

} // namespace kestrix
