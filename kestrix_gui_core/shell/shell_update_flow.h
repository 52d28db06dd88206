#pragma once

#include "kestrix_gui_core/services/app_update_service.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

namespace kestrix {

class ShellDialogPresenter;
class SnackBarMessenger;

// The shell's side of the application update check: the silent check after start-up, the update button's
// check that reports every outcome, and the one update dialog that offers to open the download address.
// Its flags keep checks and dialogs from overlapping. Owned by the shell's state, with the service it uses.
class ShellUpdateFlow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool manualCheckRunning READ manualCheckRunning NOTIFY manualCheckRunningChanged)

public:
    static constexpr auto kDialogKey = "update.gui";

    ShellUpdateFlow(AppUpdateService *service, ShellDialogPresenter &dialogs, SnackBarMessenger *messenger,
                    QObject *parent = nullptr);

    bool manualCheckRunning() const { return _manualCheckRunning; }
    bool startupCheckDone() const { return _startupCheckDone; }
    bool dialogShown() const { return _dialogShown; }

    // Once per shell; speaks up only when an update exists (a failure goes to the developer console).
    QCoro::Task<> checkOnStartup();
    // The update button: one check at a time, every outcome reported.
    QCoro::Task<> checkManually();
    QCoro::Task<> showUpdateDialog(AppUpdateCheckResult result);

signals:
    void manualCheckRunningChanged();

private:
    bool _shown() const;
    void _setManualCheckRunning(bool running);
    QCoro::Task<> _openLink(QString url);

    QPointer<AppUpdateService> _service;
    QPointer<ShellDialogPresenter> _dialogs;
    QPointer<SnackBarMessenger> _messenger;
    bool _startupCheckDone = false;
    bool _dialogShown = false;
    bool _manualCheckRunning = false;
};

} // namespace kestrix
