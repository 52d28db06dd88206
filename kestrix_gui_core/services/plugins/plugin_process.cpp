#include "kestrix_gui_core/services/plugins/plugin_process.h"

#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QTimer>

#include <cerrno>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace kestrix {

namespace {

// The completer's own limit only guards against a grace timer that never fires.
constexpr std::chrono::milliseconds kWaitBackstop{1000};
constexpr std::chrono::milliseconds kStartLimit{10000};

} // namespace

PluginProcess::PluginProcess(QObject *parent) : QObject(parent)
{
    // Runs in the child between fork and exec: the plug-in and everything it starts form their own group,
    // which the stop signals as a whole.
    _process.setChildProcessModifier([] { ::setpgid(0, 0); });
    connect(&_process, &QProcess::readyReadStandardOutput, this, [this] { _drain(QProcess::StandardOutput); });
    connect(&_process, &QProcess::readyReadStandardError, this, [this] { _drain(QProcess::StandardError); });
    connect(&_process, &QProcess::finished, this, [this] {
        _drain(QProcess::StandardOutput);
        _drain(QProcess::StandardError);
        _exited = true;
        emit exited();
    });
}

PluginProcess::~PluginProcess()
{
    _process.disconnect(this);
    if (_groupId > 0 && (!_exited || groupAlive())) {
        signalGroup(SIGKILL);
    }
    if (_process.state() != QProcess::NotRunning) {
        // SIGKILL was sent: the wait only reaps the leader and cannot hang.
        _process.waitForFinished(1000);
    }
}

QCoro::Task<void> PluginProcess::start(QString program, QStringList arguments, QString workingDirectory,
                                       QProcessEnvironment environment)
{
    _process.setProgram(program);
    _process.setArguments(arguments);
    _process.setWorkingDirectory(workingDirectory);
    _process.setProcessEnvironment(environment);
    _process.setProcessChannelMode(QProcess::SeparateChannels);
    _process.setInputChannelMode(QProcess::ManagedInputChannel);
    _process.start(QIODevice::ReadOnly);
    if (_process.state() == QProcess::Starting) {
        // QProcess leaves Starting for Running or NotRunning (with an error) on its own; the limit only
        // guards against a start that never settles.
        Completer<bool> settled;
        connect(&_process, &QProcess::stateChanged, settled.context(),
                [&settled](QProcess::ProcessState) { settled.complete(true); });
        QCoro::Task<std::optional<bool>> starting = settled.wait(kStartLimit);
        co_await std::move(starting);
    }
    if (_process.state() != QProcess::Running) {
        throw KestrixException(_process.errorString());
    }
    _groupId = _process.processId();
}

QCoro::Task<bool> PluginProcess::waitForExit(std::chrono::milliseconds limit)
{
    if (_exited || limit <= std::chrono::milliseconds::zero()) {
        co_return _exited;
    }
    // A grace period is a promise to the plug-in: a coarse timer could end it up to 5 % early.
    Completer<bool> outcome;
    QTimer grace;
    grace.setTimerType(Qt::PreciseTimer);
    grace.setSingleShot(true);
    connect(this, &PluginProcess::exited, outcome.context(), [&outcome] { outcome.complete(true); });
    connect(&grace, &QTimer::timeout, outcome.context(), [&outcome] { outcome.complete(false); });
    grace.start(limit);
    co_await outcome.wait(limit + kWaitBackstop);
    co_return _exited;
}

void PluginProcess::signalGroup(int signal) const
{
    if (_groupId > 0) {
        ::kill(-pid_t(_groupId), signal);
    }
}

bool PluginProcess::groupAlive() const
{
    return _groupId > 0 && ::kill(-pid_t(_groupId), 0) == 0;
}

void PluginProcess::_drain(QProcess::ProcessChannel channel)
{
    _process.setReadChannel(channel);
    const QByteArray bytes = _process.readAll();
    if (!bytes.isEmpty()) {
        emit output(bytes);
    }
}

} // namespace kestrix
