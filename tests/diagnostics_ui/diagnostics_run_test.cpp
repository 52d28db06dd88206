/*
 * Starts the whole application with diagnostics requested through environment variables and checks
 * the files it leaves behind. Two tests run the entry function inside this process, where the
 * fixture redirects the environment and puts it back afterwards. The last test starts the built
 * host program as a process of its own with a prepared environment. In each case the folder is
 * only named beforehand, and the recorded files are read after the recorder has been closed or the
 * program has ended.
 */
#include "host/plugins/generated_plugin_registrant.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics_scope.h"
#include "pelbay_gui/main/run_control_app.h"

#include "support/await_task.h"
#include "support/recorded_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;

namespace {

// Applied separately to the start of the process and to the wait for its first files, so the two
// together may take up to 60 seconds.
constexpr int kStartLimitMs = 30000;

// Lists the ids in snapshot order. A document without a controls array, such as an empty object,
// gives an empty list.
QStringList controlIds(const QJsonObject &ui)
{
    QStringList ids;
    for (const QJsonValue &control : ui.value("controls").toArray()) {
        ids.append(control.toObject().value("id").toString());
    }
    return ids;
}

// The application's entry run in this process, as the host starts it, with a diagnostics folder named in the
// environment; home and the XDG folders point into a temporary folder.
class DiagnosticsRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Only the path is formed here and no folder is made, which lets a test tell from its
        // existence whether a run began recording.
        runFolder = home.filePath(QStringLiteral("diagnostics/run-1"));
        setVariable("KESTRIX_GUI_DIAGNOSTICS_DIR", runFolder.toUtf8());
        setVariable("KESTRIX_GUI_RUN_ID", "acceptance");
        // Each variable gets a folder named after itself, for example XDG_DATA_HOME below the
        // temporary home, so the run leaves the user's own data alone.
        for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            setVariable(variable, home.filePath(QString::fromUtf8(variable)).toUtf8());
        }
        // The registry is shared by the whole process, so TearDown has to take the channels out
        // again before the next test registers them.
        host::registerGeneratedPlugins(PlatformRegistry::instance(), view, &plugins);
    }

    void TearDown() override
    {
        // Covers a test that ended early with its recorder still running. It is closed while the
        // temporary folder still exists.
        if (GuiDiagnostics::current()) {
            awaitTask(GuiDiagnostics::current()->close());
        }
        for (const QString &channel : PlatformRegistry::instance().channels()) {
            PlatformRegistry::instance().unregisterPlugin(channel);
        }
        for (const auto &[variable, value] : saved) {
            if (value) {
                qputenv(variable, *value);
            } else {
                qunsetenv(variable);
            }
        }
    }

    // Remembers the old value for TearDown and then sets the new one. Use it once per variable,
    // since a second call would save the test's own value as the old one. The name is kept as a
    // pointer, so it has to be a string literal or live as long as the fixture.
    void setVariable(const char *variable, const QByteArray &value)
    {
        // An unset variable is saved as nullopt and an empty one as an empty value, so that
        // TearDown can remove the first and restore the second.
        saved.emplace_back(variable,
                           qEnvironmentVariableIsSet(variable) ? std::optional(qgetenv(variable)) : std::nullopt);
        qputenv(variable, value);
    }

    QString file(const QString &name) const { return runFolder + QLatin1Char('/') + name; }

    QTemporaryDir home;
    QString runFolder;
    std::vector<std::pair<const char *, std::optional<QByteArray>>> saved;
    QObject plugins;
    QQuickView view;
};

TEST_F(DiagnosticsRun, ARunRecordsFromStartUpToTheExitFlowsClose)
{
    awaitTask(pelbay::runControlApp(view));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    GuiDiagnostics *recorder = GuiDiagnostics::current();
    ASSERT_NE(recorder, nullptr) << "the entry starts the recorder the environment asks for";
    EXPECT_EQ(recorder->runId(), QStringLiteral("acceptance"));
    auto *scope = view.findChild<GuiDiagnosticsScope *>();
    ASSERT_NE(scope, nullptr);
    QSignalSpy published(scope, &GuiDiagnosticsScope::snapshotPublished);
    // Each wait() needs a new signal, so two rounds show that sampling goes on after the first
    // snapshot.
    for (int snapshot = 0; snapshot < 2; ++snapshot) {
        ASSERT_TRUE(published.wait(10000)) << "a snapshot every 200 ms";
    }

    // Closing comes before any file is read, because the last events and the final health record
    // are expected to be complete.
    awaitTask(GuiDiagnostics::closeCurrentForExit());

    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
    const QList<QJsonObject> events = jsonLines(file(QStringLiteral("events.jsonl")));
    // The checks below need three separate events: the start, the window close and the recorder's
    // own closing entry. The lower bound also keeps the index size - 2 valid.
    ASSERT_GE(events.size(), 3);
    EXPECT_EQ(events.first().value("kind").toString(), QStringLiteral("diagnostics_started"));
    EXPECT_EQ(events.last().value("kind").toString(), QStringLiteral("diagnostics_closed"));
    EXPECT_EQ(events[events.size() - 2].value("kind").toString(), QStringLiteral("window_close"));
    bool startEntryForwarded = false;
    // Other events may lie before or after the forwarded entry, so the whole record is searched
    // instead of one position.
    for (const QJsonObject &event : events) {
        startEntryForwarded = startEntryForwarded || (event.value("kind") == QStringLiteral("app_log") &&
                                                      event.value("data").toObject().value("message") ==
                                                          QStringLiteral("Brenvoy Pelbay 启动"));
    }
    EXPECT_TRUE(startEntryForwarded) << "log entries after attaching are recorded";

    const QList<QJsonObject> writes = jsonLines(file(QStringLiteral("events.jsonl.writes.jsonl")));
    ASSERT_FALSE(writes.isEmpty());
    // Batches are numbered from 1 without gaps: three writes must carry 1, 2 and 3, so a lost or
    // repeated batch shows up here.
    for (int index = 0; index < writes.size(); ++index) {
        EXPECT_EQ(writes[index].value("batch_id").toInteger(), index + 1);
    }

    const QJsonObject ui = QJsonDocument::fromJson(recordedBytes(file(QStringLiteral("ui.json")))).object();
    EXPECT_EQ(ui.value("schema").toString(), QStringLiteral("kestrix.gui.ui.v1"));
    EXPECT_EQ(ui.value("run_id").toString(), QStringLiteral("acceptance"));
    const QStringList ids = controlIds(ui);
    for (const char *key : {"shell.refresh", "shell.tab.connection", "shell.tab.logs"}) {
        EXPECT_TRUE(ids.contains(QStringLiteral("key:") + QString::fromUtf8(key))) << key << "\n"
                                                                                   << ids.join('\n').toStdString();
    }
    EXPECT_EQ(ui.value("window").toObject().value("width").toDouble(), 1200);

    const QJsonObject health = QJsonDocument::fromJson(recordedBytes(file(QStringLiteral("health.json")))).object();
    EXPECT_EQ(health.value("schema").toString(), QStringLiteral("kestrix.gui.health.v1"));
    EXPECT_TRUE(health.value("closed").toBool());
    // After closing, no event may still be waiting and none may have been discarded, so the event
    // record holds everything that was accepted.
    EXPECT_EQ(health.value("queued_events").toInt(), 0);
    EXPECT_EQ(health.value("dropped_events").toInt(), 0);
    EXPECT_GE(health.value("snapshots_written").toInt(), 1);
}

TEST_F(DiagnosticsRun, AnOverrideTheRunMayNotUseStopsTheStartBeforeAnyFileIsCreated)
{
    // Set before the entry runs, since the start is expected to end at this variable. TearDown
    // removes or restores it like the others.
    setVariable("KESTRIX_HIL_FIRMWARE_MANIFEST_URL", "http://127.0.0.1:9/manifest.json");

    awaitTask(pelbay::runControlApp(view));

    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
    EXPECT_FALSE(QDir(runFolder).exists());
    EXPECT_EQ(view.findChild<GuiDiagnosticsScope *>(), nullptr);
}

// Needs no fixture, because the changed environment is handed to the child process alone and this
// process keeps its own.
TEST(DiagnosticsHostProgram, TheProgramRecordsItsWindowIntoTheNamedFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString runFolder = home.filePath(QStringLiteral("diagnostics"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        environment.insert(QString::fromUtf8(variable), home.filePath(QString::fromUtf8(variable)));
    }
    environment.insert(QStringLiteral("KESTRIX_GUI_DIAGNOSTICS_DIR"), runFolder);
    // Names inherited from the surrounding test run are taken out, so the program has to make up
    // its own run id, which is checked by its prefix at the end.
    for (const char *variable : {"KESTRIX_GUI_RUN_ID", "KESTRIX_HIL_RUN_ID", "RUN_ID"}) {
        environment.remove(QString::fromUtf8(variable));
    }
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProgram(QStringLiteral(KESTRIX_HOST_BINARY));
    program.start();
    ASSERT_TRUE(program.waitForStarted(kStartLimitMs)) << program.errorString().toStdString();

    // The event writer flushes on its own worker, so the first event may land after the first snapshot.
    const auto shellListed = [&] {
        return controlIds(QJsonDocument::fromJson(recordedBytes(runFolder + QStringLiteral("/ui.json"))).object())
                   .contains(QStringLiteral("key:shell.refresh")) &&
               !jsonLines(runFolder + QStringLiteral("/events.jsonl")).isEmpty();
    };
    // The result is kept and asserted only after the program has been stopped, so a failed wait
    // does not leave it running and its error output can be shown.
    const bool listed = QTest::qWaitFor(shellListed, kStartLimitMs);
    program.terminate();
    // A program that does not react to the polite request within five seconds is killed, which
    // bounds the duration of the test.
    if (!program.waitForFinished(5000)) {
        program.kill();
        program.waitForFinished(5000);
    }

    ASSERT_TRUE(listed) << program.readAllStandardError().toStdString();
    const QList<QJsonObject> events = jsonLines(runFolder + QStringLiteral("/events.jsonl"));
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.first().value("kind").toString(), QStringLiteral("diagnostics_started"));
    EXPECT_TRUE(events.first().value("run_id").toString().startsWith(QStringLiteral("gui-")));
}

} // namespace
