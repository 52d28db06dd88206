#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <memory>

namespace kestrix {

class AppLogService;
class ArmDisconnectService;
class ProviderContainer;
class ShellDialogPresenter;
class SnackBarMessenger;
class WindowManager;

// The operator-facing ways of ending arm connections: the disconnect button with its
// confirmation, progress and failure dialogs, and the window's close button with the exit
// confirmation, the normal and forced exits and the closing of the diagnostics recorder before
// the window goes. Owned by the shell's state; asks through the shell's dialog presenter and
// leaves the arms to ArmDisconnectService. A busy flag and the exit-confirmation flag keep a
// second flow from starting while one runs.
class ShellDisconnectFlow : public QObject {
    Q_OBJECT

public:
    ShellDisconnectFlow(ProviderContainer &container, ArmDisconnectService &service, ShellDialogPresenter &dialogs,
                        SnackBarMessenger *messenger, WindowManager *windowManager, QObject *parent = nullptr);

    bool isBusy() const { return _busy; }
    bool isExitConfirmationShown() const { return _exitConfirmationShown; }

    // The disconnect button: confirmation, then the disconnect flow.
    QCoro::Task<> confirmDisconnect();
    // The flow itself; `exitVariant` ends with closing the window instead of the connection tab.
    QCoro::Task<> runDisconnectFlow(bool exitVariant);
    QCoro::Task<> onWindowClose();
    QCoro::Task<bool> showExitConfirmation();
    QCoro::Task<> forceExitWithoutParking();
    QCoro::Task<> performExitCleanupAndClose();

    // The operator's text of a failed disconnect.
    static QString disconnectFailureMessage(const std::exception_ptr &error);

signals:
    // Every arm was parked and forgotten by the plain disconnect: the shell shows the connection tab.
    void disconnected();
    // The window was destroyed at the end of an exit.
    void windowClosed();

private:
    std::shared_ptr<AppLogService> _log() const;
    // A trace of the close requests: a request that changes nothing must still be found in the log.
    void _logExit(const QString &message) const;
    int _armCount() const;
    QCoro::Task<> _stopWorkstationPlugins();

    ProviderContainer &_container;
    ArmDisconnectService &_service;
    QPointer<ShellDialogPresenter> _dialogs;
    QPointer<SnackBarMessenger> _messenger;
    QPointer<WindowManager> _windowManager;
    bool _busy = false;
    bool _exitConfirmationShown = false;
};

} // namespace kestrix
