#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/providers/app_shell_command_provider.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/widgets/connection_page_key.h"
#include "kestrix_gui_core/shell/control_app_tab.h"
#include "kestrix_gui_core/shell/shell_dialog_presenter.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace kestrix {

class AppLogService;
class ArmDisconnectService;
class ShellDisconnectFlow;
class ShellUpdateFlow;
class AppUpdateService;
class WindowManager;

// State of ControlAppShell, the page that fills the main window for the whole run: which tabs
// exist for the window width and the connection, which one is selected and how the selection
// follows layout changes, the one-shot requests of appShellCommandProvider, the refresh of the
// connection page and the window's close button. Created by ControlAppShell.qml; reaches the
// providers through the current ProviderScope.
class ControlAppShellState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool compact READ compact NOTIFY layoutChanged)
    Q_PROPERTY(bool connected READ connected NOTIFY layoutChanged)
    Q_PROPERTY(bool cameraAvailable READ cameraAvailable NOTIFY layoutChanged)
    Q_PROPERTY(QStringList tabNames READ tabNames NOTIFY layoutChanged)
    Q_PROPERTY(QVariantList navigationItems READ navigationItems NOTIFY layoutChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString currentTab READ currentTab NOTIFY selectionChanged)
    Q_PROPERTY(QString currentTabLabel READ currentTabLabel NOTIFY selectionChanged)
    Q_PROPERTY(kestrix::ConnectionPageKey *connectionPageKey READ connectionPageKey CONSTANT)
    Q_PROPERTY(kestrix::ShellDialogPresenter *dialogs READ dialogs CONSTANT)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger CONSTANT)
    Q_PROPERTY(QString updateChannel READ updateChannel WRITE setUpdateChannel NOTIFY updateChannelChanged)
    Q_PROPERTY(bool manualUpdateCheckRunning READ manualUpdateCheckRunning NOTIFY manualUpdateCheckRunningChanged)

public:
    static constexpr double kCompactBelowWidth = 1024;

    explicit ControlAppShellState(QObject *parent = nullptr);
    ~ControlAppShellState() override;

    double windowWidth() const { return _windowWidth; }
    void setWindowWidth(double width);
    bool compact() const { return _windowWidth < kCompactBelowWidth; }
    bool connected() const { return _inputs.connected(); }
    bool cameraAvailable() const { return _inputs.cameraAvailable(); }
    QList<ControlAppTab> tabs() const { return _tabs; }
    QStringList tabNames() const;
    QVariantList navigationItems() const;
    int selectedIndex() const { return _selectedIndex; }
    QString currentTab() const;
    // The navigation label of the selected tab ("姿态").
    QString currentTabLabel() const;
    ConnectionPageKey *connectionPageKey() const { return _connectionPageKey; }

    // The robot state the shell follows. Fed from the robot state providers of the current scope;
    // also settable directly where no scope exists.
    void setConnectionInputs(const ShellConnectionInputs &inputs);

    // A tap on a navigation item: only connection and logs can be chosen without a connected arm.
    Q_INVOKABLE void selectTab(int index);
    // The connection page's callback after a successful connection: go to the arm's first page.
    Q_INVOKABLE void enterControl();
    // The refresh button of the connection tab.
    Q_INVOKABLE void refreshDiscovery();
    ShellDialogPresenter *dialogs() const { return _dialogs; }
    SnackBarMessenger *messenger() const { return _messenger; }
    // The disconnect and exit flows; none without a provider scope.
    ShellDisconnectFlow *disconnectFlow() const { return _disconnectFlow; }
    ArmDisconnectService *disconnectService() const { return _disconnectService; }

    // The product's update channel; setting it creates the update service for the channel's release manifest.
    QString updateChannel() const { return _updateChannel; }
    void setUpdateChannel(const QString &channel);
    ShellUpdateFlow *updateFlow() const { return _updateFlow; }
    bool manualUpdateCheckRunning() const;
    // The update buttons of the connection tab and the status bar.
    Q_INVOKABLE void checkForGuiUpdateManually();
    // After the first frame; runs once per shell.
    Q_INVOKABLE void checkForGuiUpdateOnStartup();

    // The status bar's disconnect button: confirmation, then parking and disconnecting every arm.
    Q_INVOKABLE void requestDisconnect();
    // The status bar's arm selector.
    Q_INVOKABLE void setActiveArmSlot(const QString &slotName);
    Q_INVOKABLE void setActiveArmId(const QString &armId);

signals:
    void layoutChanged();
    void selectionChanged();
    // Close every page and dialog opened over the shell (the navigator goes back to its first route).
    void closeRoutesRequested();
    void updateChannelChanged();
    void manualUpdateCheckRunningChanged();

private:
    void _recomputeLayout();
    void _setSelectedIndex(int index);
    void _onShellCommand(const std::optional<AppShellCommand> &command);
    QCoro::Task<> _carryOut(AppShellCommand command);
    void _onWindowClose();
    void _logConnectionChanges(const ShellConnectionInputs &previous, const ShellConnectionInputs &current);
    void _attachWindowManager();
    void _followRobotState();
    void _readConnectionInputs();
    void _keepFanOutAlive();
    void _logCommandErrors(const BySlot<ArmCommandException> &errors);
    std::shared_ptr<AppLogService> _log() const;

    ProviderContainer *_container = nullptr;
    ShellDialogPresenter *_dialogs = nullptr;
    SnackBarMessenger *_messenger = nullptr;
    ArmDisconnectService *_disconnectService = nullptr;
    ShellDisconnectFlow *_disconnectFlow = nullptr;
    AppUpdateService *_updateService = nullptr;
    ShellUpdateFlow *_updateFlow = nullptr;
    QString _updateChannel;
    ConnectionPageKey *_connectionPageKey;
    QPointer<WindowManager> _windowManager;
    ProviderSubscription _commandSubscription;
    std::vector<ProviderSubscription> _robotStateSubscriptions;
    ProviderSubscription _fanOutSubscription;
    BySlot<ArmCommandException> _loggedErrors;
    ShellConnectionInputs _inputs;
    bool _inputsKnown = false;
    double _windowWidth = 1200;
    QList<ControlAppTab> _tabs;
    int _selectedIndex = 0;
    std::optional<std::pair<bool, bool>> _layoutMemory; // compact, camera available of the last layout
};

} // namespace kestrix
