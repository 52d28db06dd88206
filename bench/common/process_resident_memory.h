#pragma once

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <thread>

namespace kestrix::bench {

// How long after its start a program's resident memory is read: the memory goals are stated at this moment.
inline constexpr std::chrono::seconds kResidentSettleTime{10};

// VmRSS of a running process in megabytes ("self" for this one); nothing when the process is gone.
inline std::optional<double> residentMegabytes(const QString &pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return std::nullopt;
}

// A program started as a child with its own empty home and settings folders, stopped when this goes.
class ProgramInOwnHome {
public:
    // False, with an error text, when the program cannot start.
    bool start(const QString &program, QString &error)
    {
        constexpr int kStartTimeoutMs = 10000;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), _home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), _home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), _home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), _home.filePath(QStringLiteral("cache")));
        _process.setProcessEnvironment(environment);
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.setStandardErrorFile(QProcess::nullDevice());
        _process.start(program, {});
        if (!_process.waitForStarted(kStartTimeoutMs)) {
            error = QStringLiteral("cannot start %1: %2").arg(program, _process.errorString());
            return false;
        }
        return true;
    }

    QString pid() const { return QString::number(_process.processId()); }
    bool running() const { return _process.state() == QProcess::Running; }

    ~ProgramInOwnHome()
    {
        constexpr int kStopTimeoutMs = 10000;
        if (_process.state() == QProcess::NotRunning) {
            return;
        }
        _process.terminate();
        if (!_process.waitForFinished(kStopTimeoutMs)) {
            _process.kill();
            _process.waitForFinished(kStopTimeoutMs);
        }
    }

private:
    QTemporaryDir _home;
    QProcess _process;
};

// Starts `program` with its own empty home, waits the settle time and reads its resident memory; an error text
// when it cannot start or ends before.
inline std::optional<double> residentAfterStart(const QString &program, QString &error)
{
    ProgramInOwnHome child;
    if (!child.start(program, error)) {
        return std::nullopt;
    }
    // The goal is stated at a moment after start, so this wait is the measurement itself, not a race.
    std::this_thread::sleep_for(kResidentSettleTime);
    const std::optional<double> resident = residentMegabytes(child.pid());
    if (!resident || !child.running()) {
        error = QStringLiteral("%1 ended before it was measured").arg(program);
        return std::nullopt;
    }
    return resident;
}

// The counters of a memory benchmark: the application's and the bare window's resident memory, their ratio and
// their difference.
inline void reportResidentBesideBare(benchmark::State &state, double application, double bare)
{
    state.counters["app_resident_MB"] = application;
    state.counters["bare_resident_MB"] = bare;
    state.counters["ratio"] = application / bare;
    state.counters["over_bare_MB"] = application - bare;
}

} // namespace kestrix::bench
