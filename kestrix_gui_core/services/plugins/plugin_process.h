#pragma once

#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

namespace kestrix {

// One running plug-in program: started without a shell as the leader of its own process group, so that a
// signal reaches every process the plug-in starts in turn. Its output arrives through `output`. Owned by the
// manager service while the plug-in runs; destroying it kills a group still alive, so no plug-in process
// outlives its owner.
class PluginProcess : public QObject {
    Q_OBJECT

public:
    explicit PluginProcess(QObject *parent = nullptr);
    ~PluginProcess() override;

    // Starts `program`; throws KestrixException with the platform's text when it cannot be run.
    QCoro::Task<void> start(QString program, QStringList arguments, QString workingDirectory,
                            QProcessEnvironment environment);

    qint64 processId() const { return _groupId; }
    bool hasExited() const { return _exited; }
    // True once the program has ended, false when `limit` passed first; a limit of zero only looks.
    QCoro::Task<bool> waitForExit(std::chrono::milliseconds limit);
    // Sends `signal` to the whole group; a group that is gone already is no failure.
    void signalGroup(int signal) const;
    // Any process of the group is still there (the leader's children included).
    bool groupAlive() const;

signals:
    void output(const QByteArray &bytes);
    void exited();

private:
    void _drain(QProcess::ProcessChannel channel);

    QProcess _process;
    qint64 _groupId = 0;
    bool _exited = false;
};

} // namespace kestrix
