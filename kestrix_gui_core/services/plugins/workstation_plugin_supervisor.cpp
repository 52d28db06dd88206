// The supervision side of WorkstationPluginManagerService: starting installed plug-ins as child processes,
// judging their health, stopping them, and the snapshot the plug-in manager state shows.
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_service.h"

#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/diagnostics/bounded_file_log_writer.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_exception.h"
#include "kestrix_gui_core/services/plugins/plugin_process.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/precise_sleep.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QNetworkAccessManager>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <vector>

namespace kestrix {

namespace {

// Thrown inside a coroutine, the exception is kept in its task and comes out at the caller's
// co_await.
[[noreturn]] void fail(const QString &message)
{
    throw WorkstationPluginManagerException(message);
}

// Rethrowing is the way to reach the type behind an exception_ptr. The pointer must not be null;
// exceptions that do not derive from std::exception get a generic text.
QString failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return displayErrorText(error);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

// Leader gone, yet its children may still be ending after SIGTERM: how often the group is looked at again.
constexpr std::chrono::milliseconds kGroupPollInterval{20};

} // namespace

// One started plug-in process with its log. Shared by the owned-process table, its exit watcher and the stops in
// progress, so that a late watcher of an old process never touches the newer process of the same id.
struct WorkstationPluginManagerService::OwnedProcess {
    ~OwnedProcess()
    {
        // The process may be the sender whose signal led here: it goes on a later turn (killing what is left).
        if (process) {
            process.release()->deleteLater();
        }
        if (writer) {
            writer.release()->deleteLater();
        }
    }

    // Created with the struct and released only in its destructor, so holders of the struct use it
    // without a null check.
    std::unique_ptr<PluginProcess> process = std::make_unique<PluginProcess>();
    // Empty until the process has started and the log could be opened.
    std::unique_ptr<BoundedFileLogWriter> writer;
    // The latest stop: invalid before the first one, and kept after it has finished so that
    // _stopProcess can tell a running stop from an old one.
    SharedFuture<> stopping;
};

// Plug-ins that a completed stop has taken out of the table are not touched. The rest get SIGKILL
// without the grace of a normal stop, since nothing can be awaited here.
WorkstationPluginManagerService::~WorkstationPluginManagerService()
{
    // An exit watcher still holds each process; without an event loop to finish it the group must go now.
    for (const auto &[pluginId, owned] : _ownedProcesses) {
        owned->process->signalGroup(SIGKILL);
    }
}

// With a bundle root of "/p/demo", "${bundleRoot}/bin/run" becomes "/p/demo/bin/run". Text without
// placeholders comes back unchanged.
QString WorkstationPluginManagerService::_resolveTemplatePath(QString text, const QString &bundleRoot,
                                                              const QString &stateRoot)
{
    text.replace(QStringLiteral("${bundleRoot}"), bundleRoot);
    text.replace(QStringLiteral("${stateRoot}"), stateRoot);
    return text;
}

// Later inserts replace earlier ones: the entry's own variables win over the two set here, and
// these win over the inherited environment. Placeholders are resolved in values, not in names.
QProcessEnvironment WorkstationPluginManagerService::_childEnvironment(const QString &pluginId,
                                                                       const WorkstationPluginEntry &entry,
                                                                       const QString &bundleRoot,
                                                                       const QString &stateRoot) const
{
    QProcessEnvironment environment = _options.environment;
    environment.insert(QStringLiteral("KESTRIX_PLUGIN_ID"), pluginId);
    environment.insert(QStringLiteral("KESTRIX_PLUGIN_STATE_DIR"), stateRoot);
    for (const auto &[name, value] : entry.environment) {
        environment.insert(name, _resolveTemplatePath(value, bundleRoot, stateRoot));
    }
    return environment;
}

// False means either that the time ran out or that the service was destroyed during the wait, so
// callers must check for the latter first. The steady clock keeps changes of the system time from
// moving the deadline.
QCoro::Task<bool> WorkstationPluginManagerService::_waitForHealth(WorkstationPluginEntry entry)
{
    const QPointer<WorkstationPluginManagerService> self(this);
    const auto seconds = entry.startupTimeoutSeconds.value_or(WorkstationPluginEntry::kDefaultStartupTimeoutSeconds);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The deadline is looked at before a probe, not during it, so the last probe may finish after
    // it. With a timeout of 0 seconds no probe is made.
    while (self && std::chrono::steady_clock::now() < deadline) {
        auto probing = _probeHealth(entry);
        if (co_await probing) {
            co_return true;
        }
        if (!self) {
            break;
        }
        auto pause = preciseSleep(_options.healthPollInterval);
        co_await pause;
    }
    co_return false;
}

// Ownership and health decide: owned and healthy is kept, owned but unhealthy is stopped and
// launched again, healthy but not owned is refused, and neither is launched.
QCoro::Task<InstalledWorkstationPluginRecord> WorkstationPluginManagerService::startPlugin(QString pluginId)
{
    const QPointer<WorkstationPluginManagerService> self(this);
    auto loading = _loadRegistry();
    const WorkstationPluginRegistry registry = co_await loading;
    const std::optional<InstalledWorkstationPluginRecord> record = registry.get(pluginId);
    if (!record) {
        fail(QStringLiteral("插件尚未安装"));
    }
    const WorkstationPluginEntry entry = record->entry;
    const bool owned = ownsProcess(pluginId);
    auto probing = _probeHealth(entry);
    const bool healthy = co_await probing;
    if (!self) {
        fail(QStringLiteral("插件管理服务已关闭"));
    }
    // Ownership is asked again because the process may have ended during the probe. In that case
    // stopPlugin below finds no owned process and checks for one running outside.
    if (owned && healthy && ownsProcess(pluginId)) {
        co_return *record;
    }
    if (owned) {
        auto stopping = stopPlugin(pluginId);
        co_await stopping;
    } else if (healthy) {
        fail(QStringLiteral("检测到插件已在当前 GUI 之外运行，请先结束已有进程后再启动"));
    }

    auto launching = _launch(pluginId, *record);
    const OwnedProcessPointer process = co_await launching;
    auto waiting = _waitForHealth(entry);
    const bool started = co_await waiting;
    // Must come before the test of the health result, which is also false when the service has
    // gone.
    if (!self) {
        fail(QStringLiteral("插件管理服务已关闭"));
    }
    if (!started) {
        // The unhealthy process is ended before the error is reported, so a failed start does not
        // leave it holding the plug-in's address.
        const SharedFuture<> stopping = _stopProcess(pluginId, process);
        co_await stopping;
        fail(QStringLiteral("插件启动后未通过健康检查"));
    }

    InstalledWorkstationPluginRecord result;
    // Milliseconds to microseconds: 1700000000000 becomes 1700000000000000.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000;
    // The record is read anew inside the change, because the one loaded at the start may be
    // outdated after the wait for health: the plug-in may have been updated or uninstalled
    // meanwhile. Capturing the result by reference works because this frame awaits the change.
    auto registering = _mutateRegistry([pluginId, now, &result](WorkstationPluginRegistry &latest) {
        const std::optional<InstalledWorkstationPluginRecord> current = latest.get(pluginId);
        if (!current) {
            fail(QStringLiteral("插件尚未安装"));
        }
        result = current->copyWith(std::nullopt, now, std::optional<QString>());
        latest.insert(pluginId, result);
    });
    co_await registering;
    co_return result;
}

// Starts the process, enters it in the table, opens its log and sets the exit watcher, in that
// order. Folder and start failures leave the table untouched; a log failure stops the process
// again before it is reported.
QCoro::Task<WorkstationPluginManagerService::OwnedProcessPointer>
WorkstationPluginManagerService::_launch(QString pluginId, InstalledWorkstationPluginRecord record)
{
    const QPointer<WorkstationPluginManagerService> self(this);
    const WorkstationPluginEntry &entry = record.entry;
    const QString bundleRoot = record.installDir;
    const QString stateRoot = _pluginStateDirPath(pluginId);
    const QString workingDirectory =
        _resolveTemplatePath(entry.workingDirectory.value_or(bundleRoot), bundleRoot, stateRoot);
    const QString logFolder = QDir(stateRoot).filePath(QStringLiteral("logs"));
    if (!QDir().mkpath(logFolder)) {
        throw FileSystemException(QStringLiteral("创建文件夹"), logFolder, QStringLiteral("无法创建"));
    }
    QStringList arguments;
    for (const QString &argument : entry.args) {
        arguments.append(_resolveTemplatePath(argument, bundleRoot, stateRoot));
    }

    auto process = std::make_shared<OwnedProcess>();
    // The handler is stored with the process, which this struct owns; a shared pointer in it would
    // form a cycle and neither would be freed. Output that arrives without an open writer is
    // dropped.
    const std::weak_ptr<OwnedProcess> weak = process;
    // Both streams go into the one file in the order they arrive.
    connect(process->process.get(), &PluginProcess::output, this, [weak](const QByteArray &bytes) {
        const auto owned = weak.lock();
        if (owned && owned->writer && !owned->writer->isClosed()) {
            owned->writer->add(bytes);
        }
    });
    auto starting =
        process->process->start(_resolveTemplatePath(entry.command, bundleRoot, stateRoot), arguments, workingDirectory,
                                _childEnvironment(pluginId, entry, bundleRoot, stateRoot));
    co_await starting;
    if (!self) {
        fail(QStringLiteral("插件管理服务已关闭"));
    }
    // Entered before the log is opened, so that the stop after a log failure finds the entry and
    // removes it.
    _ownedProcesses.insert(pluginId, process);
    // _recordLogError keeps an existing error, so an old one left here would hide the first log
    // failure of the new process.
    _lastErrors.remove(pluginId);

    // Kept in a variable because C++ does not allow co_await inside a catch block, and the process
    // has to be stopped before the error goes on.
    std::exception_ptr writerFailure;
    try {
        process->writer = std::make_unique<BoundedFileLogWriter>(
            QDir(logFolder).filePath(QStringLiteral("runtime.log")),
            [self, pluginId, weak](const FileSystemException &error) {
                const auto owned = weak.lock();
                if (self && owned) {
                    self->_recordLogError(pluginId, owned, displayErrorText(error));
                }
            });
    } catch (...) {
        writerFailure = std::current_exception();
    }
    if (writerFailure) {
        const SharedFuture<> stopping = _stopProcess(pluginId, process);
        co_await stopping;
        std::rethrow_exception(writerFailure);
    }
    startGuarded(_watchExit(pluginId, process));
    co_return process;
}

// Runs detached for as long as the process lives. Its shared pointer keeps the process and the log
// alive even after the table entry has gone.
QCoro::Task<void> WorkstationPluginManagerService::_watchExit(QString pluginId, OwnedProcessPointer process)
{
    const QPointer<WorkstationPluginManagerService> self(this);
    std::exception_ptr failure;
    try {
        // The signal is not repeated: if the process ended before this point, waiting for it would
        // never finish.
        if (!process->process->hasExited()) {
            // The process's whole life: it ends by itself, by a stop, or by the service's destructor.
            co_await qCoro(process->process.get(), &PluginProcess::exited);
        }
        // A stop that has already finished has removed the entry, and nothing is left to do.
        // Otherwise _stopProcess joins a stop in progress or begins one, which also ends children
        // the leader left behind.
        if (self && _isOwned(pluginId, process)) {
            const SharedFuture<> stopping = _stopProcess(pluginId, process);
            co_await stopping;
            if (self) {
                _announce(pluginId);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Output is read to the end when the process has ended, so the log pump is finished here too.
    if (failure && self && _isOwned(pluginId, process)) {
        _lastErrors.insert(pluginId, QStringLiteral("插件进程退出收尾失败: ") + failureText(failure));
        _announce(pluginId);
    }
    if (process->writer) {
        auto closing = process->writer->close();
        co_await closing;
    }
}

// Keeps the first error: a log that fails on each write is announced once. The text appears in the
// snapshots until the next launch clears it.
void WorkstationPluginManagerService::_recordLogError(const QString &pluginId, const OwnedProcessPointer &process,
                                                      const QString &error)
{
    if (!_isOwned(pluginId, process) || _lastErrors.contains(pluginId)) {
        return;
    }
    _lastErrors.insert(pluginId, QStringLiteral("插件日志写入失败: ") + error);
    _announce(pluginId);
}

// Compares the pointer, not just the id: after a restart the id is still in the table but belongs
// to another process, and the answer for the old one is false.
bool WorkstationPluginManagerService::_isOwned(const QString &pluginId, const OwnedProcessPointer &process) const
{
    const OwnedProcessPointer *owned = _ownedProcesses.find(pluginId);
    return owned && *owned == process;
}

// dispose() sets the flag after its stops, so exits during the disposal may still be announced.
void WorkstationPluginManagerService::_announce(const QString &pluginId)
{
    if (!_changesClosed) {
        emit changes(pluginId);
    }
}

QCoro::Task<void> WorkstationPluginManagerService::stopPlugin(QString pluginId)
{
    // The table hands out a copy of the shared pointer, so the process stays alive when the stop
    // removes its entry.
    if (const std::optional<OwnedProcessPointer> owned = _ownedProcesses.get(pluginId)) {
        const SharedFuture<> stopping = _stopProcess(pluginId, *owned);
        co_await stopping;
        co_return;
    }
    auto loading = _loadRegistry();
    const WorkstationPluginRegistry registry = co_await loading;
    // Without an owned process, a plug-in that is not installed or does not answer counts as
    // stopped, and the call succeeds.
    if (const InstalledWorkstationPluginRecord *record = registry.find(pluginId)) {
        auto probing = _probeHealth(record->entry);
        if (co_await probing) {
            fail(QStringLiteral("插件正在当前 GUI 之外运行，无法安全结束该进程"));
        }
    }
}

// A failed stop passes its error on and nothing is started. A plug-in that was not running is
// simply started.
QCoro::Task<void> WorkstationPluginManagerService::restartPlugin(QString pluginId)
{
    auto stopping = stopPlugin(pluginId);
    co_await stopping;
    auto starting = startPlugin(pluginId);
    co_await starting;
}

// Callers that ask while a stop is running get the same future, so the signals and waits are not
// doubled. A finished stop is not reused, which lets a failed one be tried again.
SharedFuture<> WorkstationPluginManagerService::_stopProcess(QString pluginId, OwnedProcessPointer process)
{
    if (process->stopping.isValid() && !process->stopping.isFinished()) {
        return process->stopping;
    }
    const SharedFuture<> stopping = share(_terminateProcess(pluginId, process));
    process->stopping = stopping;
    return stopping;
}

// SIGTERM first, SIGKILL when the leader outlives the grace. With the defaults that is up to 3 s
// and then up to 3 s more before the stop fails.
QCoro::Task<void> WorkstationPluginManagerService::_terminateProcess(QString pluginId, OwnedProcessPointer process)
{
    const QPointer<WorkstationPluginManagerService> self(this);
    PluginProcess &child = *process->process;
    child.signalGroup(SIGTERM);
    auto waiting = child.waitForExit(_options.terminateGrace);
    bool exited = co_await waiting;
    if (!exited) {
        child.signalGroup(SIGKILL);
        auto killing = child.waitForExit(_options.killGrace);
        exited = co_await killing;
        if (!exited) {
            // The entry stays in the table after this failure, so the process still counts as
            // owned and a later stop can try again.
            fail(QStringLiteral("插件进程在 SIGKILL 后仍未退出: ") + pluginId);
        }
    } else {
        // The leader has gone; what it started had the same SIGTERM and the rest of the grace to follow it.
        const auto deadline = std::chrono::steady_clock::now() + _options.terminateGrace;
        // The deadline counts from the leader's exit: if it went after 1 s, its children have up
        // to 3 s more with the default grace.
        while (child.groupAlive() && std::chrono::steady_clock::now() < deadline) {
            auto pause = preciseSleep(kGroupPollInterval);
            co_await pause;
        }
        if (child.groupAlive()) {
            child.signalGroup(SIGKILL);
        }
    }
    // The waits above give time for the service to go or the entry to change, so both are checked
    // before the removal.
    if (self && _isOwned(pluginId, process)) {
        _ownedProcesses.remove(pluginId);
    }
}

QCoro::Task<WorkstationPluginManagerSnapshot> WorkstationPluginManagerService::loadSnapshot()
{
    // Work shared by the probe loops below. It is held by shared pointer, so a loop still running
    // does not depend on this function's frame.
    struct Probing {
        WorkstationPluginManagerSnapshot snapshot;
        QList<QString> ids;
        qsizetype next = 0;
    };
    const QPointer<WorkstationPluginManagerService> self(this);
    auto loading = _loadRegistry();
    auto probing = std::make_shared<Probing>();
    probing->snapshot.records = co_await loading;
    probing->ids = probing->snapshot.records.keys();
    // Stored errors go in first; a message from the probes below replaces them. They stay visible
    // when the plug-in is owned and healthy, or neither.
    for (const QString &pluginId : probing->ids) {
        if (_lastErrors.contains(pluginId)) {
            probing->snapshot.messagesById.insert(pluginId, _lastErrors.value(pluginId));
        }
    }
    // Captures nothing and takes its state as parameters: those are copied into the coroutine's
    // frame, while captures would stay in the lambda object.
    const auto loop = [](QPointer<WorkstationPluginManagerService> service,
                         std::shared_ptr<Probing> state) -> QCoro::Task<void> {
        while (service && state->next < state->ids.size()) {
            // Taking an index needs no lock, because there is no suspension between the test and
            // the increment. With 6 ids the four loops take 0 to 3, and whichever finishes first
            // takes 4.
            const QString pluginId = state->ids.at(state->next++);
            auto probe = service->_probeHealth(state->snapshot.records.value(pluginId).entry);
            const bool healthy = co_await probe;
            if (!service) {
                break;
            }
            // Read after the probe, so that health and ownership describe nearly the same moment.
            const bool owned = service->ownsProcess(pluginId);
            state->snapshot.healthyById.insert(pluginId, healthy);
            state->snapshot.externallyRunningById.insert(pluginId, healthy && !owned);
            if (healthy && !owned) {
                state->snapshot.messagesById.insert(pluginId, QStringLiteral("插件正在当前 GUI 之外运行"));
            } else if (!healthy && owned) {
                state->snapshot.messagesById.insert(pluginId, QStringLiteral("插件进程仍在运行，健康检查暂未通过"));
            }
        }
    };
    // A QCoro task starts running when it is created, so the probes overlap although the loops are
    // awaited one after another.
    std::vector<QCoro::Task<void>> loops;
    const qsizetype loopCount = std::min<qsizetype>(4, probing->ids.size());
    for (qsizetype i = 0; i < loopCount; ++i) {
        loops.push_back(loop(self, probing));
    }
    for (auto &running : loops) {
        co_await running;
    }
    if (!self) {
        fail(QStringLiteral("插件管理服务已关闭"));
    }
    // Taken from the process table, not the registry, so it can include an owned plug-in that has
    // no record.
    for (const QString &pluginId : _ownedProcesses.keys()) {
        probing->snapshot.ownedPluginIds.insert(pluginId);
    }
    co_return probing->snapshot;
}

QCoro::Task<void> WorkstationPluginManagerService::dispose()
{
    const QPointer<WorkstationPluginManagerService> self(this);
    std::exception_ptr first;
    // keys() returns a separate list, so the stops can remove table entries while this loop goes
    // on.
    for (const QString &pluginId : _ownedProcesses.keys()) {
        try {
            auto stopping = stopPlugin(pluginId);
            co_await stopping;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            if (self && _options.log) {
                _options.log->error(QStringLiteral("plugins"), QStringLiteral("插件进程未能结束: ") + pluginId,
                                    failure);
            }
            // The first failure is held back so that the remaining plug-ins are stopped and the
            // client is closed before it is thrown.
            if (!first) {
                first = failure;
            }
        }
        if (!self) {
            break;
        }
    }
    if (self) {
        // Also destroys replies still in progress; a download waiting for its headers then finds
        // its reply gone and reports that the service is closed.
        _client.reset();
        _changesClosed = true;
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

} // namespace kestrix
