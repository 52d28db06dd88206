/*
 * Starts the application with two plug-in programs as its children, quits it through the exit
 * confirmation and checks that no process of either plug-in is left. Each plug-in is entered in
 * the registry and started on its own loopback port; its process id is then read back from its
 * runtime log and used as a process group id. The process check reads /proc, so it needs Linux.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_providers.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "support/application_surroundings.h"
#include "support/await_task.h"
#include "support/event_loop_wait.h"
#include "support/keyed_controls.h"
#include "support/started_application.h"
#include "support/test_files.h"

#include <QDir>
#include <QHostAddress>
#include <QQuickView>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The process ids the test plug-in program printed first, from its runtime log.
qint64 loggedPid(const QString &home, const QString &pluginId)
{
    // The first line that begins with "pid=" wins: "pid=4321" gives 4321. Without such a line the
    // result is 0.
    const QByteArray log = readTestFile(home + "/.kestrix/state/" + pluginId + "/logs/runtime.log");
    for (const QByteArray &line : log.split('\n')) {
        if (line.startsWith("pid=")) {
            return line.mid(4).toLongLong();
        }
    }
    return 0;
}

// Tells whether a process of the group is still executing. Looking at the whole group finds
// children of the wrapper too, even after the wrapper itself has ended.
bool groupRuns(qint64 groupId)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // Entries such as "self" are not numbers. For a process that ended since the listing,
        // getpgid returns -1, which matches no group asked for here.
        if (!number || ::getpgid(pid_t(pid)) != groupId) {
            continue;
        }
        const QByteArray stat = readTestFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The program name stands in parentheses and may itself contain some, so the last one is
        // searched: in "12 (a) b) S 1" the state letter S stands two places after it. A zombie,
        // state Z, has already ended and merely awaits its parent, so it does not count as
        // running.
        const int close = stat.lastIndexOf(')');
        if (close > 0 && stat.size() > close + 2 && stat.at(close + 2) != 'Z') {
            return true;
        }
    }
    return false;
}

// The application as the host starts it, with two workstation plug-ins running as its children.
TEST(ShellExitPluginsWindowTest, QuittingStopsEveryPluginProcessTheApplicationStarted)
{
    QQuickView view;
    ApplicationSurroundings surroundings{view};
    ASSERT_TRUE(surroundings.isValid());
    ControlAppShellState *shell = startApplication(view);
    ASSERT_NE(shell, nullptr);
    const auto plugins = ProviderScope::current()->container().read(workstationPluginManagerServiceProvider);
    const QString home = surroundings.homeFilePath("HOME");

    for (const QString id : {"first", "second"}) {
        // Listening on port 0 lets the system pick a free port. The probe is closed before the
        // plug-in starts, because the plug-in has to listen there itself.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        InstalledWorkstationPluginRecord record;
        record.pluginId = id;
        record.version = "1.0.0";
        record.installDir = home + "/.kestrix/plugins/" + id + "/1.0.0";
        QDir().mkpath(record.installDir);
        record.entry.command = QStringLiteral(KESTRIX_TEST_PLUGIN_PROGRAM);
        record.entry.args = {"wrapper", QString::number(port)};
        record.entry.healthUrl = QUrl(QStringLiteral("http://127.0.0.1:%1/health").arg(port));
        // The record must be in the registry before the start, which is given only the plug-in's
        // id.
        awaitTask(
            plugins->_mutateRegistry([record](WorkstationPluginRegistry &r) { r.insert(record.pluginId, record); }));
        awaitTask(plugins->startPlugin(id), 20s);
    }
    const qint64 first = loggedPid(home, "first");
    const qint64 second = loggedPid(home, "second");
    // Without this check the test could pass at the end merely because the groups had never run.
    // It also shows that each logged process leads its own group.
    ASSERT_TRUE(groupRuns(first) && groupRuns(second));

    EXPECT_FALSE(view.close());
    ASSERT_TRUE(clickKeyed(view, "shell.exit-confirm", 15000ms));
    ASSERT_TRUE(waitOnEventLoop([&] { return !view.isVisible(); }, 60000ms));
    EXPECT_TRUE(plugins->isDisposed());
    // Each wrapper's child ignores SIGTERM: only the SIGKILL sent before the window went ends it, which on a busy
    // machine may take a moment to be carried out.
    EXPECT_TRUE(waitOnEventLoop([&] { return !groupRuns(first) && !groupRuns(second); }, 10000ms));
}

} // namespace
