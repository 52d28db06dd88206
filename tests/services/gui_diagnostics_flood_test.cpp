// The recorder under a flood of events: what it holds in memory, what it writes to disk and whether the
// interface snapshots keep coming. Floods are counted in events, never timed, so a busy machine changes nothing.
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"

#include "support/event_loop_wait.h"
#include "support/recorded_files.h"
#include "support/task_outcome.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// About the size of a redacted state frame of a six-axis arm.
QVariantMap frameData(int index)
{
    // The pong type matters: a received state frame can force a write of its own, which would
    // disturb the counting.
    return {{"direction", "received"},
            {"endpoint", "ws://10.0.0.5:9001"},
            {"payload", QVariantMap{{"type", "pong"}, {"index", index}, {"padding", QString(400, QLatin1Char('x'))}}}};
}

class GuiDiagnosticsFloodTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // The outcome of this close is not rethrown, so an error in the cleanup does not cover the
    // test's own result. Tests that care about it call close() themselves.
    void TearDown() override
    {
        if (recorder && !recorder->isClosed()) {
            runToOutcome(recorder->close());
        }
        recorder.reset();
    }

    // A recorder on a clock that moves only when the test moves it.
    void start(GuiDiagnostics::Settings settings = {})
    {
        // The clock reads the fixture's now at each call, so a test moves time by assigning to it.
        // The fixture outlives the recorder, which keeps the captured pointer valid.
        settings.monotonicMicros = [this] { return now; };
        auto started = runToOutcome(GuiDiagnostics::start(folder.path(), QStringLiteral("flood"), settings));
        started.rethrow();
        ASSERT_TRUE(started.value);
        recorder = std::move(*started.value);
    }

    QString path(const QString &name) const { return folder.filePath(name); }
    qint64 healthValue(const char *key) const { return recorder->health().value(QLatin1String(key)).toLongLong(); }
    void close() { runToOutcome(recorder->close()).rethrow(); }

    QTemporaryDir folder;
    qint64 now = 0;
    std::unique_ptr<GuiDiagnostics> recorder;
};

TEST_F(GuiDiagnosticsFloodTest, FloodWithoutAnsweredWritesHoldsAtMostTheQueueBoundAndWritesTheDroppedCount)
{
    start();
    constexpr int kFlood = 20000;
    qint64 mostQueued = 0;
    // The clock moves on, so batches keep going out, but the event loop never turns: no batch can finish.
    for (int index = 0; index < kFlood; ++index) {
        // Each step is 60 ms, more than the 50 ms flush interval, so a batch falls due every 100
        // events.
        if (index % 100 == 0) {
            now += 60'000;
        }
        recorder->record(QStringLiteral("transport"), frameData(index));
        // Read after each event, so that a short rise above the bound would be caught as well.
        mostQueued = std::max(mostQueued, healthValue("queued_events"));
    }
    // Events handed to the writer but not yet answered still count as queued. Otherwise the
    // batches going out would make room and fewer events would be dropped.
    EXPECT_EQ(mostQueued, GuiDiagnostics::kMaxQueuedEvents);
    const qint64 dropped = healthValue("dropped_events");
    // The start event is the one added to the flood. With a bound of 4096 that makes 20000 + 1 -
    // 4096 = 15905 dropped events.
    EXPECT_EQ(dropped, kFlood + 1 - GuiDiagnostics::kMaxQueuedEvents) << "all but the queue's worth, with the start";
    close();

    const QList<QJsonObject> recorded = jsonLines(path("events.jsonl"));
    ASSERT_GE(recorded.size(), 2);
    // The drop report stands just before the closing event. It is the first report of the run, so
    // its count and total are the same.
    const QJsonObject report = recorded[recorded.size() - 2];
    EXPECT_EQ(report.value("kind").toString(), QStringLiteral("events_dropped"));
    EXPECT_EQ(report.value("data").toObject(), (QJsonObject{{"count", dropped}, {"total", dropped}}));
    EXPECT_EQ(recorded.last().value("kind").toString(), QStringLiteral("diagnostics_closed"));
    EXPECT_EQ(jsonFile(path("health.json")).value("dropped_events").toInteger(), dropped);
}

TEST_F(GuiDiagnosticsFloodTest, EventsFilesStopAtTheirLimitAndEndWithTheDroppedCountAndTheClose)
{
    GuiDiagnostics::Settings settings;
    settings.maxEventsFileBytes = 512 * 1024;
    start(settings);
    constexpr int kRounds = 40;
    constexpr int kPerRound = 500; // about 10 MB in all, twenty times the limit
    for (int round = 0; round < kRounds; ++round) {
        for (int index = 0; index < kPerRound; ++index) {
            recorder->record(QStringLiteral("transport"), frameData(round * kPerRound + index));
        }
        // Flushing after 500 events keeps the queue far below its bound, so the drops in this test
        // come from the file limit alone.
        runToOutcome(recorder->flush()).rethrow();
    }
    close();

    // The limit covers the events file and its write records together, 524288 bytes here.
    const qint64 written = QFileInfo(path("events.jsonl")).size() + QFileInfo(path("events.jsonl.writes.jsonl")).size();
    EXPECT_LE(written, settings.maxEventsFileBytes);
    EXPECT_GT(written, settings.maxEventsFileBytes / 2) << "the limit stops the file, nothing earlier";

    const QJsonObject health = jsonFile(path("health.json"));
    const qint64 dropped = health.value("dropped_events").toInteger();
    EXPECT_GT(dropped, kRounds * kPerRound / 2);
    // An event is either written or dropped, and the two numbers have to add up to the attempts.
    EXPECT_EQ(health.value("events_written").toInteger() + dropped, health.value("events_attempted").toInteger());

    const QList<QJsonObject> recorded = jsonLines(path("events.jsonl"));
    ASSERT_GE(recorded.size(), 2);
    // Both final lines are there although the limit was reached long before, so room for them has
    // to be kept back within it.
    const QJsonObject report = recorded[recorded.size() - 2];
    EXPECT_EQ(report.value("kind").toString(), QStringLiteral("events_dropped"));
    EXPECT_EQ(report.value("data").toObject().value("total").toInteger(), dropped);
    EXPECT_EQ(recorded.last().value("kind").toString(), QStringLiteral("diagnostics_closed"));
}

TEST_F(GuiDiagnosticsFloodTest, SnapshotIsWrittenDuringAFloodWhileOtherBackgroundFileWorkIsStuck)
{
    start();
    // Other file work of the process (log persistence, settings) occupies every shared background thread.
    QThreadPool *shared = QThreadPool::globalInstance();
    // One job blocks each thread and four more wait in line, so a thread that came free would be
    // blocked again.
    const int sharedThreads = shared->maxThreadCount();
    // Shared with the jobs, because a job may still be using the semaphore when the test body has
    // returned.
    auto release = std::make_shared<QSemaphore>();
    for (int job = 0; job < sharedThreads + 4; ++job) {
        shared->start([release] { release->acquire(); });
    }
    // Runs on every way out of the test, a failed assertion included. Without it the blocked jobs
    // would hold the shared pool for the rest of the process.
    const auto unblock = qScopeGuard([&] { release->release(sharedThreads + 4); });

    for (int index = 0; index < 5000; ++index) {
        if (index % 100 == 0) {
            now += 60'000;
        }
        recorder->record(QStringLiteral("transport"), frameData(index));
    }
    recorder->publishUi(
        OrderedVariantMap{{QStringLiteral("controls"), QVariantList{}}, {QStringLiteral("texts"), QVariantList{}}});

    // The snapshot can get through only if its write does not depend on the shared pool. The ten
    // seconds are just an upper limit; the wait ends as soon as the count is 1.
    EXPECT_TRUE(kestrix::testing::waitOnEventLoop([&] { return healthValue("snapshots_written") == 1; }, 10s));
    EXPECT_EQ(jsonFile(path("ui.json")).value("snapshot_sequence").toInteger(), 1);
}

} // namespace
