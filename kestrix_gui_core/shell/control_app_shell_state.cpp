/*
 * Turns provider values, the window width and user requests into the tab list, the selected tab
 * and the running of the disconnect and update flows. Robot state providers feed
 * _readConnectionInputs, which passes a snapshot to setConnectionInputs; that call and
 * setWindowWidth both end in _recomputeLayout, which rebuilds the tabs and then corrects the
 * selected index. Shell commands take another path: they are queued to the event loop, carried out
 * by a coroutine and then cleared in their provider. Without a ProviderScope there are no
 * subscriptions and no disconnect flow, and the methods that need them do nothing, while layout
 * and update checks still work.
 */
#include "kestrix_gui_core/shell/control_app_shell_state.h"

#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/platform/window_manager.h"
#include "kestrix_gui_core/providers/arm_command_error_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/services/app_update_service.h"
#include "kestrix_gui_core/services/arm_disconnect_service.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/developer_console.h"
#include "kestrix_gui_core/utils/freed_heap_release.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/shell/robot_diagnostic_notices.h"
#include "kestrix_gui_core/shell/shell_disconnect_flow.h"
#include "kestrix_gui_core/shell/shell_update_flow.h"

#include <QTimer>

#include <algorithm>

namespace kestrix {

namespace {

struct NavigationItem {
    ControlAppTab tab;
    const char *label;
    const char *icon;
};

// Lookup is by tab, so the order of these rows does not set the order of the navigation; that
// comes from _tabs.
constexpr NavigationItem kNavigationItems[] = {
    {ControlAppTab::connection, "连接", "wifi"},   {ControlAppTab::joints, "关节", "tune"},
    {ControlAppTab::pose, "姿态", "open_with"},    {ControlAppTab::interaction, "交互", "touch_app"},
    {ControlAppTab::camera, "末端画面", "camera"}, {ControlAppTab::apps, "应用", "shopping_bag"},
    {ControlAppTab::logs, "日志", "receipt"},
};

// The search result is dereferenced directly, so each tab that controlAppTabsForLayout can return
// needs a row in kNavigationItems. Add the row together with a new tab.
const NavigationItem &itemFor(ControlAppTab tab)
{
    return *std::find_if(std::begin(kNavigationItems), std::end(kNavigationItems),
                         [tab](const NavigationItem &item) { return item.tab == tab; });
}

// Errors are values here: the same failure republished is not a new one.
bool sameError(const ArmCommandException &a, const ArmCommandException &b)
{
    // The request id takes part, so the same code raised by a second request counts as a new
    // failure and is logged again.
    return a.code() == b.code() && a.requestId() == b.requestId() && a.resultType() == b.resultType() &&
           a.deviceReason() == b.deviceReason() && a.connectionScope() == b.connectionScope();
}

} // namespace

ControlAppShellState::ControlAppShellState(QObject *parent)
    : QObject(parent), _connectionPageKey(new ConnectionPageKey(this))
{
    // Dialogs and messenger are created first because the disconnect flow, the diagnostic notices
    // and the update flow are all handed these objects.
    _dialogs = new ShellDialogPresenter(this);
    _messenger = new SnackBarMessenger(this);
    if (auto *scope = ProviderScope::current()) {
        _container = &scope->container();
        _commandSubscription =
            _container->listen(appShellCommandProvider,
                               [this](const std::optional<AppShellCommand> &command) { _onShellCommand(command); });
        // This already reads the robot state once and computes a layout, before the window manager
        // and the disconnect flow exist. Nothing on that path may rely on either of them.
        _followRobotState();
    }
    // Must run before the disconnect flow is built, which receives _windowManager as a constructor
    // argument.
    _attachWindowManager();
    if (_container) {
        _disconnectService = new ArmDisconnectService(*_container, this);
        _disconnectFlow =
            new ShellDisconnectFlow(*_container, *_disconnectService, *_dialogs, _messenger, _windowManager, this);
        // Index 0 is used as the connection tab here and in _carryOut, so that tab has to stay
        // first in every layout.
        connect(_disconnectFlow, &ShellDisconnectFlow::disconnected, this, [this] { _setSelectedIndex(0); });
        new RobotDiagnosticNotices(*_container, *_messenger, Clock::system(), this);
    }
    // Needed when there is no scope, since nothing else has filled _tabs by then. With a scope it
    // repeats the layout just computed.
    _recomputeLayout();
}

// The flows hold references to the service; they go first.
ControlAppShellState::~ControlAppShellState()
{
    // Deleted by hand because QObject would destroy its children only in the base destructor,
    // after the members of this class are gone and in an order not chosen here. Deleting a null
    // pointer is harmless, so flows that were never created need no check.
    delete _updateFlow;
    if (_updateService) {
        _updateService->dispose();
    }
    delete _disconnectFlow;
    delete _disconnectService;
}

// Replaces the update service and its flow as a pair. An empty channel leaves both null, which
// turns the two check methods into no-ops; setting the current channel again changes nothing and
// keeps a running check alive.
void ControlAppShellState::setUpdateChannel(const QString &channel)
{
    if (channel == _updateChannel) {
        return;
    }
    _updateChannel = channel;
    // The flow goes before the service it was built on. The service is disposed at once, but its
    // object lives until control returns to the event loop.
    delete _updateFlow;
    _updateFlow = nullptr;
    if (_updateService) {
        _updateService->dispose();
        _updateService->deleteLater();
        _updateService = nullptr;
    }
    if (!channel.isEmpty()) {
        // A test-server replacement it may not use leaves no address: every check then fails before sending
        // anything, rather than falling back to another server.
        QUrl address;
        try {
            address = QUrl(guiUpdateManifestUri(channel));
        } catch (const KestrixException &error) {
            writeDeveloperConsoleLine(QStringLiteral("【GUI 更新】检查失败: ") + error.message());
        }
        _updateService = new AppUpdateService(address, this);
        _updateFlow = new ShellUpdateFlow(_updateService, *_dialogs, _messenger, this);
        connect(_updateFlow, &ShellUpdateFlow::manualCheckRunningChanged, this,
                &ControlAppShellState::manualUpdateCheckRunningChanged);
    }
    emit updateChannelChanged();
    // The running state is read from the flow, which has just been replaced. If the old flow was
    // in the middle of a manual check, the property drops from true to false without any signal
    // from that flow, so it is announced here.
    emit manualUpdateCheckRunningChanged();
}

bool ControlAppShellState::manualUpdateCheckRunning() const
{
    return _updateFlow && _updateFlow->manualCheckRunning();
}

void ControlAppShellState::checkForGuiUpdateManually()
{
    if (_updateFlow) {
        startGuarded(_updateFlow->checkManually());
    }
}

void ControlAppShellState::checkForGuiUpdateOnStartup()
{
    if (_updateFlow) {
        startGuarded(_updateFlow->checkOnStartup());
    }
}

void ControlAppShellState::requestDisconnect()
{
    if (_disconnectFlow) {
        startGuarded(_disconnectFlow->confirmDisconnect());
    }
}

void ControlAppShellState::setActiveArmSlot(const QString &slotName)
{
    if (_disconnectService) {
        _disconnectService->setActiveArmSlot(armSlotFromName(slotName));
    }
}

void ControlAppShellState::setActiveArmId(const QString &armId)
{
    if (_disconnectService) {
        _disconnectService->setActiveArmId(armId);
    }
}

void ControlAppShellState::setWindowWidth(double width)
{
    // Past this check each new width emits layoutChanged, even when the tabs stay the same,
    // because windowWidth shares that signal. The compact limit is exclusive: 1023 is compact,
    // 1024 is not.
    if (width == _windowWidth) {
        return;
    }
    _windowWidth = width;
    _recomputeLayout();
}

QStringList ControlAppShellState::tabNames() const
{
    QStringList names;
    for (ControlAppTab tab : _tabs) {
        names << controlAppTabName(tab);
    }
    return names;
}

QVariantList ControlAppShellState::navigationItems() const
{
    QVariantList items;
    for (ControlAppTab tab : _tabs) {
        const NavigationItem &item = itemFor(tab);
        const QString name = controlAppTabName(tab);
        items << QVariantMap{{QStringLiteral("tab"), name},
                             {QStringLiteral("label"), QString::fromUtf8(item.label)},
                             {QStringLiteral("icon"), QString::fromUtf8(item.icon)},
                             {QStringLiteral("key"), QStringLiteral("shell.tab.") + name}};
    }
    return items;
}

QString ControlAppShellState::currentTab() const
{
    if (_tabs.isEmpty()) {
        return {};
    }
    // The index can briefly point past the list, because _recomputeLayout swaps _tabs and emits
    // layoutChanged before it corrects the selection. With index 5 and a new list of 3 tabs, a
    // reader in that moment gets the tab at index 2.
    return controlAppTabName(_tabs.at(std::clamp(_selectedIndex, 0, int(_tabs.size()) - 1)));
}

QString ControlAppShellState::currentTabLabel() const
{
    if (_tabs.isEmpty()) {
        return {};
    }
    return QString::fromUtf8(itemFor(_tabs.at(std::clamp(_selectedIndex, 0, int(_tabs.size()) - 1))).label);
}

void ControlAppShellState::setConnectionInputs(const ShellConnectionInputs &inputs)
{
    const ShellConnectionInputs previous = _inputs;
    _inputs = inputs;
    // The first snapshot has nothing to be compared with; logging it would report the
    // default-constructed inputs as a previous state.
    if (_inputsKnown) {
        _logConnectionChanges(previous, inputs);
    }
    _inputsKnown = true;
    _recomputeLayout();
}

// Each of the three state providers triggers a full reread instead of a partial update, so a
// snapshot is always built from the current values of all of them.
void ControlAppShellState::_followRobotState()
{
    auto reread = [this](const auto &) { _readConnectionInputs(); };
    _robotStateSubscriptions.push_back(_container->listen(connectedArmsProvider, reread));
    _robotStateSubscriptions.push_back(_container->listen(activeArmConnectionStatusProvider, reread));
    _robotStateSubscriptions.push_back(_container->listen(selectedRobotProvider, reread));
    // Taken before listening, so errors already present when the shell starts are treated as known
    // and not logged as new.
    _loggedErrors = _container->read(armCommandErrorBySlotProvider);
    _robotStateSubscriptions.push_back(
        _container->listen(armCommandErrorBySlotProvider,
                           [this](const BySlot<ArmCommandException> &errors) { _logCommandErrors(errors); }));
    _readConnectionInputs();
}

void ControlAppShellState::_readConnectionInputs()
{
    ShellConnectionInputs inputs;
    // Slot and arm id are appended in step, so equal positions in the two lists belong to the same
    // arm.
    for (const auto &[slot, connection] : _container->read(connectedArmsProvider)) {
        inputs.connectedSlots << enumName(slot);
        inputs.connectedArmIds << connection.armId();
    }
    inputs.activeArmStatus = _container->read(activeArmConnectionStatusProvider);
    if (const std::optional<OrderedTextMap> selected = _container->read(selectedRobotProvider)) {
        for (const auto &[key, value] : selected->entries()) {
            inputs.selectedRobot.insert(key, value);
        }
    }
    setConnectionInputs(inputs);
    // Has to follow setConnectionInputs, because connected() answers from the inputs stored there.
    _keepFanOutAlive();
}

// While an arm is connected the state frames of every link must reach the providers; listening
// keeps the fan-out built, and letting go ends its subscriptions and watchdogs.
void ControlAppShellState::_keepFanOutAlive()
{
    // Runs after every reread. Checking active() makes it act only on a change between connected
    // and not connected, so repeated snapshots neither subscribe twice nor invalidate again.
    if (connected() && !_fanOutSubscription.active()) {
        _fanOutSubscription = _container->listen(robotStateListenerProvider, [](int) {});
    } else if (!connected() && _fanOutSubscription.active()) {
        _fanOutSubscription.reset();
        // Unobserved, the fan-out would keep its subscriptions and watchdogs until its next read,
        // and a watchdog could write the status of an arm that was just cleared.
        _container->invalidate(robotStateListenerProvider);
    }
}

void ControlAppShellState::_logCommandErrors(const BySlot<ArmCommandException> &errors)
{
    // The new errors are remembered before the log is looked up, so those that arrive while there
    // is no log are not written later.
    const BySlot<ArmCommandException> previous = std::exchange(_loggedErrors, errors);
    const std::shared_ptr<AppLogService> log = _log();
    if (!log) {
        return;
    }
    // Only slots that hold an error now are visited, so clearing one writes nothing. An error that
    // is cleared and then set again with the same values is logged twice, because the map in
    // between had no entry for its slot.
    for (const auto &[slot, error] : errors) {
        const std::optional<ArmCommandException> before = previous.get(slot);
        if (before && sameError(*before, error)) {
            continue;
        }
        AppLogDetailsInput details{{QStringLiteral("slot"), enumName(slot)}, {QStringLiteral("reason"), error.code()}};
        if (error.deviceReason()) {
            details.append({QStringLiteral("operation_reason"), *error.deviceReason()});
        }
        if (error.requestId()) {
            details.append({QStringLiteral("request_id"), *error.requestId()});
        }
        log->error(QStringLiteral("arm_command"), QStringLiteral("机械臂指令执行失败"), {}, {}, details);
    }
}

void ControlAppShellState::selectTab(int index)
{
    if (index < 0 || index >= _tabs.size()) {
        return;
    }
    const ControlAppTab tab = _tabs.at(index);
    // Without a connected arm a tap on any other tab is ignored and the selection stays where it
    // was.
    if (tab == ControlAppTab::connection || tab == ControlAppTab::logs || connected()) {
        _setSelectedIndex(index);
    }
}

void ControlAppShellState::enterControl()
{
    // The target is looked up by tab and not by a fixed index, since positions differ between
    // layouts. Unlike selectTab this does not check connected(); if the layout lacks the target
    // tab, the selection is left alone.
    const ControlAppTab target = compact() ? ControlAppTab::interaction : ControlAppTab::joints;
    const auto index = _tabs.indexOf(target);
    if (index >= 0) {
        _setSelectedIndex(int(index));
    }
}

void ControlAppShellState::refreshDiscovery()
{
    // There is no current state while no connection page has registered one, and the request is
    // then dropped.
    if (auto *page = _connectionPageKey->currentState()) {
        page->refreshDiscovery();
    }
}

// Rebuilds the tabs from width and connection, then moves the selection. The previous list is
// recreated from the two remembered flags, and syncedTabIndex maps the old index from that list to
// the new one. On the first run there is no memory and the index is only clamped.
void ControlAppShellState::_recomputeLayout()
{
    const bool isCompact = compact();
    const bool camera = cameraAvailable();
    const QList<ControlAppTab> next = controlAppTabsForLayout(isCompact, camera);
    int index = _selectedIndex;
    if (_layoutMemory) {
        index = syncedTabIndex(controlAppTabsForLayout(_layoutMemory->first, _layoutMemory->second), index, next);
    }
    _layoutMemory = std::make_pair(isCompact, camera);
    _tabs = next;
    // Sent before the index moves, so whoever handles selectionChanged already finds the new tabs.
    // The clamp below needs a list with at least one tab, because its upper bound is the size
    // minus one.
    emit layoutChanged();
    _setSelectedIndex(std::clamp(index, 0, int(next.size()) - 1));
}

void ControlAppShellState::_setSelectedIndex(int index)
{
    if (index == _selectedIndex) {
        return;
    }
    _selectedIndex = index;
    emit selectionChanged();
    // The page that opens (and the one that closes) leave freed memory behind.
    FreedHeapRelease::requestForApplication();
}

void ControlAppShellState::_onShellCommand(const std::optional<AppShellCommand> &command)
{
    // An empty value is the reset that _carryOut writes itself once a request is done, so it must
    // not start anything.
    if (!command) {
        return;
    }
    // Carried out after the notification that announced it, never inside it.
    QTimer::singleShot(0, this, [this, request = *command] { startGuarded(_carryOut(request)); });
}

QCoro::Task<> ControlAppShellState::_carryOut(AppShellCommand command)
{
    // The shell may be destroyed while the disconnect flow is awaited. The pointer is checked
    // before any member is touched again.
    const QPointer<ControlAppShellState> self(this);
    switch (command) {
    case AppShellCommand::goConnectionPage:
        emit closeRoutesRequested();
        _setSelectedIndex(0);
        break;
    case AppShellCommand::disconnectRobot:
        // The request stays set while the flow runs; a second one finds the flow busy.
        if (_disconnectFlow) {
            QCoro::Task<> flow = _disconnectFlow->runDisconnectFlow(false);
            co_await std::move(flow);
        }
        break;
    }
    if (!self) {
        co_return;
    }
    // Cleared only if the provider still holds this request. If goConnectionPage was stored while
    // disconnectRobot was running, it stays until its own run clears it.
    if (_container && _container->read(appShellCommandProvider) == command) {
        _container->set(appShellCommandProvider, std::optional<AppShellCommand>{});
    }
}

void ControlAppShellState::_attachWindowManager()
{
    _windowManager = PlatformRegistry::instance().lookup<WindowManager>(QString::fromUtf8(WindowManager::kChannel));
    if (_windowManager) {
        connect(_windowManager, &WindowManager::closeRequested, this, &ControlAppShellState::_onWindowClose);
    }
}

std::shared_ptr<AppLogService> ControlAppShellState::_log() const
{
    // Null without a scope, so callers check the result before logging.
    return _container ? _container->read(appLogServiceProvider) : nullptr;
}

void ControlAppShellState::_onWindowClose()
{
    // The window stays open until the exit flow has parked the arms and closed the recorder.
    if (_disconnectFlow) {
        startGuarded(_disconnectFlow->onWindowClose());
    }
}

void ControlAppShellState::_logConnectionChanges(const ShellConnectionInputs &previous,
                                                 const ShellConnectionInputs &current)
{
    const auto log = _log();
    if (!log) {
        return;
    }
    if (previous.activeArmStatus != current.activeArmStatus) {
        const QString &text = current.activeArmStatus;
        // The log level depends on the wording of the status: text containing "超时" (timeout) or
        // "失败" (failure) becomes a warning, the rest is info. Rewording those statuses changes the
        // level.
        const bool troubled = text.contains(QStringLiteral("超时")) || text.contains(QStringLiteral("失败"));
        const AppLogDetailsInput details{{QStringLiteral("previous"), previous.activeArmStatus},
                                         {QStringLiteral("current"), text}};
        const QString message = QStringLiteral("机械臂连接状态：") + text;
        if (troubled) {
            log->warning(QStringLiteral("connection"), message, details);
        } else {
            log->info(QStringLiteral("connection"), message, details);
        }
    }
    // Sorted copies make the comparison ignore order: slots A,B followed by B,A are no change. The
    // entry below joins the unsorted lists, so slots and arm_ids still match by position. A
    // different arm id in an unchanged set of slots is not logged.
    QStringList before = previous.connectedSlots;
    QStringList after = current.connectedSlots;
    before.sort();
    after.sort();
    if (before != after) {
        log->info(QStringLiteral("connection"),
                  after.isEmpty() ? QStringLiteral("机械臂已断开") : QStringLiteral("机械臂连接状态已更新"),
                  {{QStringLiteral("connected_count"), int(after.size())},
                   {QStringLiteral("slots"), current.connectedSlots.join(QLatin1Char(','))},
                   {QStringLiteral("arm_ids"), current.connectedArmIds.join(QLatin1Char(','))}});
    }
}

} // namespace kestrix
