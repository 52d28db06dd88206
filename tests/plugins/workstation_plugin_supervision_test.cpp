/*
 * Runs the real plug-in manager service against a test program that it starts as child processes,
 * and checks starting, stopping, logging, health probing, disposal and rollback. Each test
 * registers the program in a registry under a temporary HOME, with a mode that decides how it
 * behaves. The program writes its process id and other facts to its runtime log, and the tests
 * read them back there. Whether processes have really ended is checked through /proc, apart from
 * what the service reports. Options have to be set before the service is first used, because it is
 * built on first use.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_exception.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_service.h"
#include "kestrix_gui_core/diagnostics/bounded_file_log_writer.h"
#include "support/await_task.h"
#include "support/event_loop_wait.h"
#include "support/loopback_http_server.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"
#include "support/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

#include <sys/types.h>
#include <unistd.h>

using namespace kestrix;
using namespace kestrix::test;
using kestrix::testing::readTestFile;
using kestrix::testing::waitOnEventLoop;
using kestrix::testing::writeTestFile;

namespace {

// Just an upper bound, well above the deliberate delays in these tests such as the 3 second grace;
// the waits end as soon as their condition holds.
constexpr std::chrono::seconds kPatience{20};

// Port 0 lets the system choose a port. The probe closes when the function returns, which lets the
// plug-in bind the same number.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A process that exists and has not ended (a zombie waiting for its parent counts as ended).
bool processRuns(qint64 pid)
{
    // The line reads like "123 (name) S 1", and the name may itself contain spaces or brackets.
    // The last ')' is therefore searched, and the state letter stands two characters after it. An
    // empty read gives -1 and so false. A process stopped by a signal still counts as running.
    const QByteArray stat = readTestFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const int close = stat.lastIndexOf(')');
    return close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z';
}

// Looks for a living member of the process group, even when its leader is gone. Tests pass the
// leader's process id, which is also the group id.
bool groupRuns(qint64 groupId)
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // getpgid returns -1 for a process that ended during the scan, so such an entry does not
        // match.
        if (number && ::getpgid(pid_t(pid)) == groupId && processRuns(pid)) {
            return true;
        }
    }
    return false;
}

// An empty string means that the task succeeded. Just KestrixException is turned into its message;
// any other exception leaves this function and fails the test.
QString failureOf(auto task)
{
    try {
        awaitTask(std::move(task), kPatience);
    } catch (const KestrixException &error) {
        return error.message();
    }
    return QString();
}

// A temp HOME whose registry lists the test plug-in program in the modes each test needs; the processes are real
// children answering on loopback ports.
class WorkstationPluginSupervisionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        options.environment.insert("HOME", home.path());
        // Short intervals let a start notice a healthy plug-in quickly and give up soon on a probe
        // without an answer.
        options.healthPollInterval = std::chrono::milliseconds(50);
        options.healthProbeTimeout = std::chrono::milliseconds(500);
    }

    void TearDown() override
    {
        // Ends children that a test left running. The outcome is ignored because a test may
        // already have disposed the service or made its disposal fail.
        if (service) {
            (void)runToOutcome(service->dispose(), kPatience);
        }
    }

    WorkstationPluginManagerService &manager()
    {
        // The service is built from options on the first call, which often happens inside
        // install(). Tests therefore change options before they install anything.
        if (!service) {
            service = std::make_unique<WorkstationPluginManagerService>(options);
        }
        return *service;
    }

    QString stateDir(const QString &id) const { return home.filePath(".kestrix/state/" + id); }
    QString logPath(const QString &id) const { return stateDir(id) + "/logs/runtime.log"; }
    QByteArray log(const QString &id) const { return readTestFile(logPath(id)); }

    // Registers the program under `id`; returns the port its health address uses.
    quint16 install(const QString &id, const QStringList &modeAndExtra, WorkstationPluginEntry entry = {})
    {
        const quint16 port = freeLoopbackPort();
        const QString installDir = home.filePath(".kestrix/plugins/" + id + "/1.0.0");
        QDir().mkpath(installDir);
        entry.command = QStringLiteral(KESTRIX_TEST_PLUGIN_PROGRAM);
        // The program receives its mode, the port, the extra values and then the entry's own
        // arguments. With port 5000, {"exit-on-file", path} becomes "exit-on-file 5000 path".
        entry.args = QStringList{modeAndExtra.first(), QString::number(port)} + modeAndExtra.mid(1) + entry.args;
        // An address given by the caller is kept, so a test can have the health probe answered by
        // another server.
        if (entry.healthUrl.isEmpty()) {
            entry.healthUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port));
        }
        register_(id, installDir, entry);
        return port;
    }

    // Writes the record straight into the registry without the install path of the service.
    // Registering an id again replaces its record.
    void register_(const QString &id, const QString &installDir, const WorkstationPluginEntry &entry)
    {
        InstalledWorkstationPluginRecord record;
        record.pluginId = id;
        record.version = "1.0.0";
        record.installDir = installDir;
        record.entry = entry;
        record.installedAtMicros = 1700000000000000;
        awaitTask(
            manager()._mutateRegistry([record](WorkstationPluginRegistry &r) { r.insert(record.pluginId, record); }));
    }

    // The process id the program printed first.
    qint64 pidOf(const QString &id, const QByteArray &key = "pid=")
    {
        // The log fills while the program starts, so it is read again until the key appears. The
        // last matching line wins, which is the newest process if the log holds several starts. If
        // nothing appears in time the result is 0.
        qint64 pid = 0;
        waitOnEventLoop(
            [&] {
                for (const QByteArray &line : log(id).split('\n')) {
                    if (line.startsWith(key)) {
                        pid = line.mid(key.size()).toLongLong();
                    }
                }
                return pid > 0;
            },
            kPatience);
        return pid;
    }

    QTemporaryDir home;
    // Starts from an empty environment, so HOME and the other variables come from the tests and
    // not from the shell that runs them.
    WorkstationPluginManagerOptions options{.environment = QProcessEnvironment()};
    std::unique_ptr<WorkstationPluginManagerService> service;
};

TEST_F(WorkstationPluginSupervisionTest, AHealthyStartIsRecordedAndAHealthyOwnedProcessIsKept)
{
    install("tool", {"healthy"});
    const InstalledWorkstationPluginRecord started = awaitTask(manager().startPlugin("tool"), kPatience);
    ASSERT_TRUE(started.lastStartedAtMicros);
    EXPECT_FALSE(started.lastError);
    // The start time must be in the stored registry too, not just in the returned record.
    EXPECT_EQ(awaitTask(manager()._loadRegistry()).value("tool").lastStartedAtMicros, started.lastStartedAtMicros);
    EXPECT_TRUE(manager().ownsProcess("tool"));
    const qint64 pid = pidOf("tool");

    // Starting a healthy owned plug-in again changes nothing: same start time, same process.
    const InstalledWorkstationPluginRecord again = awaitTask(manager().startPlugin("tool"), kPatience);
    EXPECT_EQ(again.lastStartedAtMicros, started.lastStartedAtMicros);
    EXPECT_EQ(pidOf("tool"), pid);
    EXPECT_TRUE(processRuns(pid));

    awaitTask(manager().stopPlugin("tool"), kPatience);
    EXPECT_FALSE(manager().ownsProcess("tool"));
    EXPECT_FALSE(groupRuns(pid));
}

TEST_F(WorkstationPluginSupervisionTest, ADeadOwnedProcessIsReplaced)
{
    // A process halted by SIGSTOP cannot act on SIGTERM, so replacing it uses up the whole grace
    // before SIGKILL ends it. A short grace keeps the test fast.
    options.terminateGrace = std::chrono::milliseconds(300);
    install("tool", {"healthy"});
    awaitTask(manager().startPlugin("tool"), kPatience);
    const qint64 first = pidOf("tool");
    // Stopped, it holds its port but answers nothing.
    ::kill(pid_t(first), SIGSTOP);

    // The process is owned but fails its health probe, so it is ended before the new one starts.
    // The old one holds the port, so the new one could not bind it otherwise.
    awaitTask(manager().startPlugin("tool"), kPatience);
    const qint64 second = pidOf("tool");
    EXPECT_NE(second, first);
    EXPECT_FALSE(processRuns(first));
    EXPECT_TRUE(processRuns(second));
    EXPECT_TRUE(manager().ownsProcess("tool"));
}

TEST_F(WorkstationPluginSupervisionTest, APluginThatNeverAnswersIsStoppedAndTheStartFails)
{
    WorkstationPluginEntry entry;
    // The program does not become healthy in this mode, so the start waits out this whole timeout.
    entry.startupTimeoutSeconds = 1;
    install("tool", {"never-healthy"}, entry);
    EXPECT_EQ(failureOf(manager().startPlugin("tool")), "插件启动后未通过健康检查");
    EXPECT_FALSE(manager().ownsProcess("tool"));
    // The process id is still readable after the process has ended, because the log stays.
    EXPECT_FALSE(groupRuns(pidOf("tool")));
    // A failed start must not leave a start time in the registry.
    EXPECT_FALSE(awaitTask(manager()._loadRegistry()).value("tool").lastStartedAtMicros);
}

TEST_F(WorkstationPluginSupervisionTest, SigtermIgnoredMeansSigkillAfterTheGraceAndStopsShareOneTermination)
{
    install("tool", {"ignore-term"});
    awaitTask(manager().startPlugin("tool"), kPatience);
    const qint64 pid = pidOf("tool");

    QElapsedTimer clock;
    clock.start();
    // Both stops are under way before either is awaited, so the second has to join the termination
    // already running.
    auto first = manager().stopPlugin("tool");
    auto second = manager().stopPlugin("tool");
    awaitTask(std::move(second), kPatience);
    awaitTask(std::move(first), kPatience);
    // The grace is left at its default here, and SIGKILL must not come before 3000 ms have passed.
    EXPECT_GE(clock.elapsed(), 3000);
    EXPECT_TRUE(waitOnEventLoop([&] { return !processRuns(pid); }, kPatience));
    // The program logs one "term" line for each SIGTERM it gets. Two separate terminations would
    // leave two.
    EXPECT_EQ(log("tool").split('\n').count("term"), 1);
    EXPECT_FALSE(manager().ownsProcess("tool"));
}

TEST_F(WorkstationPluginSupervisionTest, AStopLeavesNoProcessOfTheGroupBehind)
{
    options.terminateGrace = std::chrono::milliseconds(500);
    install("tool", {"wrapper"});
    awaitTask(manager().startPlugin("tool"), kPatience);
    const qint64 leader = pidOf("tool");
    // In this mode the program starts a child of its own and logs that process id under another
    // key.
    const qint64 grandchild = pidOf("tool", "child=");
    ASSERT_TRUE(processRuns(grandchild));

    awaitTask(manager().stopPlugin("tool"), kPatience);
    // Signalling the leader alone would leave the grandchild running, so the whole group is
    // checked.
    EXPECT_TRUE(waitOnEventLoop([&] { return !groupRuns(leader); }, kPatience));
    EXPECT_FALSE(processRuns(grandchild));
}

TEST_F(WorkstationPluginSupervisionTest, AnExitByItselfIsAnnouncedAndShowsInTheSnapshot)
{
    const QString exitFile = home.filePath("exit-now");
    install("tool", {"exit-on-file", exitFile});
    awaitTask(manager().startPlugin("tool"), kPatience);
    // The spy must be listening before the file is written, or the announcement could come too
    // early to be seen.
    QSignalSpy changes(&manager(), &WorkstationPluginManagerService::changes);

    writeTestFile(exitFile, "");
    ASSERT_TRUE(changes.wait(20000));
    EXPECT_EQ(changes.first().first().toString(), "tool");
    EXPECT_FALSE(manager().ownsProcess("tool"));

    // After an exit by itself the plug-in is simply not running: it is not owned, not taken for an
    // external process, and carries no message.
    const WorkstationPluginManagerSnapshot snapshot = awaitTask(manager().loadSnapshot(), kPatience);
    EXPECT_FALSE(snapshot.healthyById.value("tool"));
    EXPECT_FALSE(snapshot.externallyRunningById.value("tool"));
    EXPECT_TRUE(snapshot.ownedPluginIds.isEmpty());
    EXPECT_FALSE(snapshot.messagesById.contains("tool"));
}

TEST_F(WorkstationPluginSupervisionTest, FloodedOutputEndsWithTheTruncationNoticeAtTheCap)
{
    install("tool", {"flood"});
    awaitTask(manager().startPlugin("tool"), kPatience);
    // The cap is 10 * 1024 * 1024 = 10485760 bytes. The stop comes after it is reached, so the
    // file is complete when it is read.
    EXPECT_TRUE(waitOnEventLoop([&] { return QFileInfo(logPath("tool")).size() >= 10485760; }, kPatience));
    awaitTask(manager().stopPlugin("tool"), kPatience);
    const QByteArray written = log("tool");
    // The size is exactly the cap with the notice included, so room for the notice is kept free.
    // The log still begins with the process id, so it is the later output that is dropped.
    EXPECT_EQ(written.size(), 10485760);
    EXPECT_TRUE(written.startsWith("pid="));
    EXPECT_TRUE(written.endsWith(BoundedFileLogWriter::kTruncationNotice));
}

TEST_F(WorkstationPluginSupervisionTest, TheChildEnvironmentAndTemplatesFollowTheEntry)
{
    // The entry sets the same variable below, and its value must win over the one from the
    // application.
    options.environment.insert("TEST_PLUGIN_VALUE", "from the application");
    WorkstationPluginEntry entry;
    entry.args = {"${stateRoot}/data", "${bundleRoot}/bin"};
    entry.workingDirectory = "${stateRoot}";
    // An entry may replace even the plug-in id variable; the log then shows "renamed" instead of
    // "tool".
    entry.environment.insert("KESTRIX_PLUGIN_ID", "renamed");
    entry.environment.insert("TEST_PLUGIN_VALUE", "${stateRoot}/value");
    const quint16 port = install("tool", {"healthy"}, entry);
    awaitTask(manager().startPlugin("tool"), kPatience);

    const QString state = stateDir("tool");
    const QByteArray written = log("tool");
    // The newlines on both sides make this match a whole line, so the text cannot be found inside
    // a longer one.
    EXPECT_TRUE(written.contains("\nid=renamed\n")) << written.toStdString();
    EXPECT_TRUE(written.contains(("\nstate=" + state + "\n").toUtf8()));
    EXPECT_TRUE(written.contains(("\nvalue=" + state + "/value\n").toUtf8()));
    // A process sees its working directory with symbolic links resolved, so the expected path has
    // to be resolved as well.
    EXPECT_TRUE(written.contains(("\ncwd=" + QFileInfo(state).canonicalFilePath() + "\n").toUtf8()));
    EXPECT_TRUE(written.contains(("\narg=" + state + "/data\n").toUtf8()));
    EXPECT_TRUE(written.contains(("\narg=" + home.filePath(".kestrix/plugins/tool/1.0.0") + "/bin\n").toUtf8()));
    EXPECT_EQ(awaitTask(manager()._loadRegistry()).value("tool").entry.healthUrl.port(), port);
}

TEST_F(WorkstationPluginSupervisionTest, APluginAnsweringFromOutsideIsNeitherStartedNorStopped)
{
    // Plays a plug-in that was started by someone else: its health address answers although the
    // service owns no process.
    LoopbackHttpServer outside;
    outside.setReply("/health", {.status = 200, .body = "{}"});
    WorkstationPluginEntry entry;
    entry.healthUrl = outside.url("/health");
    install("tool", {"healthy"}, entry);

    EXPECT_EQ(failureOf(manager().startPlugin("tool")), "检测到插件已在当前 GUI 之外运行，请先结束已有进程后再启动");
    EXPECT_EQ(failureOf(manager().stopPlugin("tool")), "插件正在当前 GUI 之外运行，无法安全结束该进程");
    const WorkstationPluginManagerSnapshot snapshot = awaitTask(manager().loadSnapshot(), kPatience);
    EXPECT_TRUE(snapshot.healthyById.value("tool"));
    EXPECT_TRUE(snapshot.externallyRunningById.value("tool"));
    EXPECT_EQ(snapshot.messagesById.value("tool"), "插件正在当前 GUI 之外运行");
    // Without a log file the program was not launched, so the refusal came before any process was
    // started.
    EXPECT_FALSE(QFileInfo::exists(logPath("tool")));
}

TEST_F(WorkstationPluginSupervisionTest, StoppingWhatIsNeitherInstalledNorRunningSucceeds)
{
    // Stopping an unknown id succeeds, so a caller need not check first whether the plug-in
    // exists. It also leaves no record behind.
    awaitTask(manager().stopPlugin("absent"), kPatience);
    const WorkstationPluginManagerSnapshot snapshot = awaitTask(manager().loadSnapshot(), kPatience);
    EXPECT_TRUE(snapshot.records.isEmpty());
    EXPECT_TRUE(snapshot.healthyById.isEmpty());
}

TEST_F(WorkstationPluginSupervisionTest, ASnapshotProbesAtMostFourAtATime)
{
    // A probe is in flight at least from its request's arrival until its reply's head, sent 100 ms later; the
    // windows of the arrivals can only understate how many were in flight together.
    constexpr qint64 kHeadDelay = 100;
    LoopbackHttpServer server;
    QElapsedTimer clock;
    clock.start();
    QList<qint64> arrivals;
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, [&] { arrivals.append(clock.elapsed()); });
    // All ten plug-ins point at this one server, and none is started. Odd ones answer 200 and even
    // ones 503, so both results appear in a single snapshot.
    for (int i = 0; i < 10; ++i) {
        const QByteArray path = "/health/" + QByteArray::number(i);
        server.setReply(path, {.status = i % 2 ? 200 : 503, .headDelay = std::chrono::milliseconds(kHeadDelay)});
        WorkstationPluginEntry entry;
        entry.healthUrl = server.url(QString::fromLatin1(path));
        install(QStringLiteral("tool-%1").arg(i), {"healthy"}, entry);
    }
    const WorkstationPluginManagerSnapshot snapshot = awaitTask(manager().loadSnapshot(), kPatience);
    EXPECT_EQ(server.requests().size(), 10);
    qsizetype mostTogether = 0;
    for (const qint64 arrival : arrivals) {
        // Counts the arrivals in the 100 ms up to and including this one. For arrivals at 0, 1, 2,
        // 3 and 101 the count is 4 at 3, and 3 at 101, where 0 and 1 have dropped out.
        mostTogether = std::max(mostTogether, std::count_if(arrivals.begin(), arrivals.end(), [&](qint64 other) {
                                    return other <= arrival && arrival < other + kHeadDelay;
                                }));
    }
    // At least two together rules out probing one by one, and at most four is the limit under
    // test.
    EXPECT_GE(mostTogether, 2);
    EXPECT_LE(mostTogether, 4);
    // Unhealthy plug-ins are recorded as false and not left out, so all ten have an entry.
    EXPECT_EQ(snapshot.healthyById.size(), 10);
    EXPECT_TRUE(snapshot.healthyById.value("tool-1"));
    EXPECT_FALSE(snapshot.healthyById.value("tool-2"));
    EXPECT_EQ(snapshot.records.keys().first(), "tool-0");
}

TEST_F(WorkstationPluginSupervisionTest, DisposalStopsTheOthersWhenOnePluginCannotBeStopped)
{
    // Long enough for the two healthy plug-ins to end on SIGTERM, so that they do not reach
    // SIGKILL.
    options.terminateGrace = std::chrono::milliseconds(1000);
    // With no wait after SIGKILL, the plug-in that ignores SIGTERM is reported as still running.
    // This makes the failure certain without a process that cannot be killed.
    options.killGrace = std::chrono::milliseconds(0);
    install("alpha", {"healthy"});
    install("stubborn", {"ignore-term"});
    install("zeta", {"healthy"});
    for (const QString id : {"alpha", "stubborn", "zeta"}) {
        awaitTask(manager().startPlugin(id), kPatience);
    }
    const qint64 alpha = pidOf("alpha");
    const qint64 zeta = pidOf("zeta");

    // The failure names just the plug-in in the middle. The ones registered before and after it
    // must both have ended, so one failure does not cut the disposal short.
    EXPECT_EQ(failureOf(manager().dispose()), "插件进程在 SIGKILL 后仍未退出: stubborn");
    EXPECT_TRUE(waitOnEventLoop([&] { return !processRuns(alpha) && !processRuns(zeta); }, kPatience));
    // The service counts as disposed even though its disposal reported a failure.
    EXPECT_TRUE(manager().isDisposed());
}

TEST_F(WorkstationPluginSupervisionTest, ARollbackRestartsAPluginThatRanHere)
{
    install("tool", {"healthy"});
    // The older version exists just as a directory with its plugin.json; the registry knows 1.0.0.
    // The rollback therefore has to find it on disk.
    const QString older = home.filePath(".kestrix/plugins/tool/0.9.0");
    writeTestFile(older + "/plugin.json", "{\"pluginId\":\"tool\",\"name\":\"Tool\",\"version\":\"0.9.0\"}");
    awaitTask(manager().startPlugin("tool"), kPatience);
    const qint64 before = pidOf("tool");

    const auto rolledBack = awaitTask(manager().rollbackPlugin("tool"), kPatience);
    ASSERT_TRUE(rolledBack);
    EXPECT_EQ(rolledBack->version, "0.9.0");
    // A start time in the returned record, together with the new process id below, shows that the
    // plug-in was started again and not just switched to the older version.
    EXPECT_TRUE(rolledBack->lastStartedAtMicros);
    EXPECT_TRUE(manager().ownsProcess("tool"));
    EXPECT_FALSE(processRuns(before));
    EXPECT_NE(pidOf("tool"), before);
}

} // namespace
