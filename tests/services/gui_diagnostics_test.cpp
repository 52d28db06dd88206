/*
 * Tests the recorder from start to close by reading back what it leaves in a temporary folder:
 * events.jsonl, its write records, health.json and ui.json. Events pass through a queue in memory,
 * leave it in batches for the writer thread and count as written once answered. One recorder at a
 * time holds the process-wide slot behind current(), so a test has to free it before the next one
 * starts. Timing rules run on a fake clock with the flush timer stopped, while tests of the whole
 * run use the real one. Secrets have to be masked in whatever reaches the disk.
 */
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include "support/fake_controller.h"
#include "support/task_helpers.h"
#include "support/task_outcome.h"
#include "support/recorded_files.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace kestrix {

// Reaches the recorder's timer tick and queue, so timing rules can be driven by a fake clock without waiting.
class GuiDiagnosticsTestProbe {
public:
    static void tick(GuiDiagnostics &recorder) { recorder._onFlushTimer(); }
    // The timer goes by real time even when the clock is fake. Left running, it could tick
    // whenever the event loop turns and flush events a test still expects in the queue.
    static void stopTimer(GuiDiagnostics &recorder) { recorder._flushTimer.stop(); }
    // Counts only what has not been handed to the writer, so 0 means sent, not yet on disk.
    static qsizetype queued(const GuiDiagnostics &recorder) { return recorder._queue.size(); }
    static QThread *writerThread(const GuiDiagnostics &recorder) { return recorder._writer->workerThread(); }
};

} // namespace kestrix

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using Probe = kestrix::GuiDiagnosticsTestProbe;

namespace {

// Checked by the compiler without running the call. It also covers building the two arguments,
// since noexcept looks at the whole expression.
static_assert(noexcept(std::declval<GuiDiagnostics &>().record(QString(), QVariant())),
              "recording must never fail towards the caller");

// Keeps the file's order, so one comparison checks which events were written and in what sequence.
QStringList kindsOf(const QList<QJsonObject> &events)
{
    QStringList kinds;
    for (const QJsonObject &event : events) {
        kinds.append(event.value("kind").toString());
    }
    return kinds;
}

// An empty text means success. Other exception types are let through, so they fail the test with
// their own message.
template <typename T> QString failureText(const TaskOutcome<T> &outcome)
{
    try {
        outcome.rethrow();
    } catch (const KestrixException &error) {
        return error.message();
    }
    return {};
}

TEST(GuiDiagnosticsHookTest, NoRecorderIsOpenInOrdinaryUse)
{
    // Also fails if an earlier test in the same process left its recorder in the slot.
    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
}

TEST(GuiDiagnosticsHookTest, RecordingWithoutRecorderBuildsNoDataAndNeverThrows)
{
    int builds = 0;

    // The data is passed as a function so that its cost falls away when nobody records. The
    // counter shows that the function was not called at all, not merely that its result was thrown
    // away.
    EXPECT_NO_THROW(GuiDiagnostics::recordIfActive(QStringLiteral("target_dispatch"), [&] {
        ++builds;
        QVariantMap large;
        for (int i = 0; i < 10000; ++i) {
            large.insert(QString::number(i), i);
        }
        return QVariant(large);
    }));

    EXPECT_EQ(builds, 0);
    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
}

class GuiDiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    void TearDown() override
    {
        if (recorder && !recorder->isClosed()) {
            // Not rethrown, since some tests leave a recorder whose close must fail. Destroying it
            // frees the slot all the same, which the check below relies on.
            runToOutcome(recorder->close());
        }
        recorder.reset();
        EXPECT_EQ(GuiDiagnostics::current(), nullptr);
    }

    QString path(const QString &name) const { return folder.filePath(name); }

    // A recorder on a clock that moves only when the test moves it.
    void startWithFakeClock()
    {
        GuiDiagnostics::Settings settings;
        // Time is in microseconds and starts at 0. The function reads now afresh at each call, so
        // assigning to it is enough to move the recorder's clock.
        settings.monotonicMicros = [this] { return now; };
        auto started = runToOutcome(GuiDiagnostics::start(folder.path(), QStringLiteral("run-1"), settings));
        started.rethrow();
        ASSERT_TRUE(started.value);
        recorder = std::move(*started.value);
        // From here on only flush, a tick through the probe or the recorder's own rules for record
        // move events out of the queue.
        Probe::stopTimer(*recorder);
    }

    void startReal(const QString &runId = QStringLiteral("run-1"))
    {
        auto started = runToOutcome(GuiDiagnostics::start(folder.path(), runId));
        started.rethrow();
        ASSERT_TRUE(started.value);
        recorder = std::move(*started.value);
    }

    // Returns after the writer has answered, so a test can read the files straight afterwards.
    void flush() { runToOutcome(recorder->flush()).rethrow(); }
    void close() { runToOutcome(recorder->close()).rethrow(); }
    // Reads the file anew at each call, so events still in the queue are not part of the result.
    QList<QJsonObject> events() const { return jsonLines(path("events.jsonl")); }
    QList<QJsonObject> writes() const { return jsonLines(path("events.jsonl.writes.jsonl")); }

    // Declared before the recorder and therefore destroyed after it, so the files stay in place as
    // long as something may write to them.
    QTemporaryDir folder;
    qint64 now = 0;
    std::unique_ptr<GuiDiagnostics> recorder;
};

TEST_F(GuiDiagnosticsTest, WithoutADiagnosticsFolderNothingIsCreated)
{
    for (const QString &value : {QString(), QStringLiteral(""), QStringLiteral("  \t")}) {
        QProcessEnvironment environment;
        // The null string stands for a variable that is not set at all, which is a different case
        // from one set to blanks.
        if (!value.isNull()) {
            environment.insert(QStringLiteral("KESTRIX_GUI_DIAGNOSTICS_DIR"), value);
        }
        // The environment is passed in, so variables set on the machine running the tests have no
        // influence.
        const auto outcome = runToOutcome(GuiDiagnostics::fromEnvironment({}, environment));
        outcome.rethrow();
        // Two separate facts: the call finished without an error, and what it delivered is a null
        // recorder.
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, nullptr);
        EXPECT_EQ(GuiDiagnostics::current(), nullptr);
    }
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(GuiDiagnosticsTest, RunIdComesFromTheFirstRunVariablePresent)
{
    struct Case {
        QList<std::pair<QString, QString>> variables;
        QString expected; // empty with `generated`: "gui-" and the UTC microseconds
        bool generated = false;
    };
    // The order is KESTRIX_GUI_RUN_ID, KESTRIX_HIL_RUN_ID, RUN_ID, and the first one present wins.
    // Its value is taken with its blanks, but secrets in it are masked, so token=abc becomes
    // token=[REDACTED].
    const QList<Case> cases{
        {{{"KESTRIX_GUI_RUN_ID", "gui-run"}, {"KESTRIX_HIL_RUN_ID", "hil-run"}, {"RUN_ID", "plain"}}, "gui-run"},
        {{{"KESTRIX_HIL_RUN_ID", " hil-run "}, {"RUN_ID", "plain"}}, " hil-run "},
        {{{"RUN_ID", "plain"}}, "plain"},
        {{{"KESTRIX_GUI_RUN_ID", ""}, {"KESTRIX_HIL_RUN_ID", "hil-run"}}, ""},
        {{{"KESTRIX_GUI_RUN_ID", "token=abc"}}, "token=[REDACTED]"},
        {{}, {}, true},
    };
    int index = 0;
    for (const Case &testCase : cases) {
        // Each case needs a folder of its own because one that already holds an events file is
        // refused. The nested part checks that missing parent folders are created.
        const QString runFolder = path(QStringLiteral("run%1/nested").arg(index++));
        QProcessEnvironment environment;
        // The blanks around the path have to be trimmed, unlike those of a run id.
        environment.insert(QStringLiteral("KESTRIX_GUI_DIAGNOSTICS_DIR"), QStringLiteral(" ") + runFolder + " ");
        for (const auto &[name, value] : testCase.variables) {
            environment.insert(name, value);
        }
        auto outcome = runToOutcome(GuiDiagnostics::fromEnvironment({}, environment));
        outcome.rethrow();
        ASSERT_TRUE(outcome.value && *outcome.value);
        std::unique_ptr<GuiDiagnostics> run = std::move(*outcome.value);
        EXPECT_EQ(GuiDiagnostics::current(), run.get());
        EXPECT_EQ(run->directory(), runFolder);
        if (testCase.generated) {
            // Microseconds since 1970 have 16 digits today, hence the lower limit.
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^gui-\\d{16,}$")).match(run->runId()).hasMatch())
                << run->runId().toStdString();
        } else {
            EXPECT_EQ(run->runId(), testCase.expected);
        }
        // Frees the slot for the recorder of the next case.
        runToOutcome(run->close()).rethrow();
        EXPECT_EQ(jsonLines(runFolder + "/events.jsonl").first().value("run_id").toString(), run->runId());
    }
}

TEST_F(GuiDiagnosticsTest, FolderWithAnEventsFileIsRefusedAndTheFileLeftUntouched)
{
    QFile earlier(path("events.jsonl"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier run\n");
    // Closing writes the buffered text to disk, so the recorder finds a file with contents.
    earlier.close();

    const auto outcome = runToOutcome(GuiDiagnostics::start(folder.path(), QStringLiteral("run")));

    EXPECT_THROW(outcome.rethrow(), StateException);
    EXPECT_EQ(failureText(outcome), QStringLiteral("Diagnostics directory already contains events.jsonl"));
    EXPECT_EQ(recordedBytes(path("events.jsonl")), "earlier run\n");
    // The refusal has to come before anything is created: neither the write records nor the slot
    // may show a trace of the failed start.
    EXPECT_FALSE(QFile::exists(path("events.jsonl.writes.jsonl")));
    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
}

TEST_F(GuiDiagnosticsTest, ARunIsRecordedFromStartToCloseWithItsHealth)
{
    startReal();
    ASSERT_EQ(GuiDiagnostics::current(), recorder.get());
    GuiDiagnostics::recordIfActive(QStringLiteral("window_close"), [] {
        return QVariantMap{{"phase", "destroy_requested"}, {"password", "hunter2"}};
    });

    // Two closes at once share one run of the steps.
    auto first = recorder->close();
    auto second = recorder->close();
    runToOutcome(std::move(first)).rethrow();
    runToOutcome(std::move(second)).rethrow();

    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
    const QList<QJsonObject> recorded = events();
    ASSERT_EQ(kindsOf(recorded), (QStringList{"diagnostics_started", "window_close", "diagnostics_closed"}));
    // The raw bytes are compared because parsing into a QJsonObject would lose the order of the
    // keys.
    EXPECT_TRUE(recordedBytes(path("events.jsonl"))
                    .startsWith(R"({"schema":"kestrix.gui.diagnostics.v1","run_id":"run-1","sequence":1,"utc":")"))
        << "event keys in their fixed order";
    const QJsonObject started = recorded.first();
    EXPECT_EQ(started.value("data").toObject().value("pid").toInteger(), QCoreApplication::applicationPid());
    EXPECT_EQ(started.value("data").toObject().value("max_queued_events").toInt(), 4096);
    EXPECT_EQ(started.value("data").toObject().value("flush_interval_ms").toInt(), 50);
    // Three digits of a second may be followed by three more, so milliseconds and microseconds are
    // both accepted.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z$)"))
                    .match(started.value("utc").toString())
                    .hasMatch());
    EXPECT_EQ(recorded[1].value("data").toObject().value("password").toString(), QStringLiteral("[REDACTED]"));
    EXPECT_EQ(recorded[1].value("data").toObject().value("phase").toString(), QStringLiteral("destroy_requested"));
    // The closing event is itself recorded before the recorder counts as closed, so it still says
    // false; health.json, written later, says true.
    EXPECT_FALSE(recorded.last().value("data").toObject().value("closed").toBool());
    for (int index = 0; index < recorded.size(); ++index) {
        EXPECT_EQ(recorded[index].value("sequence").toInteger(), index + 1);
    }

    const QList<QJsonObject> records = writes();
    ASSERT_FALSE(records.isEmpty());
    for (int index = 0; index < records.size(); ++index) {
        EXPECT_EQ(records[index].value("batch_id").toInteger(), index + 1);
    }
    // The three events carry the numbers 1 to 3. How many batches they went out in depends on the
    // real timer, so only the last number is fixed.
    EXPECT_EQ(records.last().value("last_sequence").toInteger(), 3);

    const QJsonObject health = jsonFile(path("health.json"));
    EXPECT_EQ(health.value("schema").toString(), QStringLiteral("kestrix.gui.health.v1"));
    EXPECT_EQ(health.value("run_id").toString(), QStringLiteral("run-1"));
    EXPECT_TRUE(health.value("closed").toBool());
    EXPECT_EQ(health.value("queued_events").toInt(), 0);
    EXPECT_EQ(health.value("events_written").toInt(), 3);
    EXPECT_EQ(health.value("write_errors").toInt(), 0);
    EXPECT_FALSE(health.contains("last_error"));
    EXPECT_TRUE(health.value("last_flush").toObject().contains("ack_received_us"));
    EXPECT_TRUE(health.value("slow_flushes").isArray());
    EXPECT_TRUE(
        recordedBytes(path("health.json")).startsWith(R"({"schema":"kestrix.gui.health.v1","run_id":"run-1","utc":")"));
    // The temporary file used for writing health.json must not be left behind.
    EXPECT_FALSE(QFile::exists(path(".health.json.tmp")));

    // A caller still holding the closed recorder changes nothing.
    recorder->record(QStringLiteral("late"), QVariantMap{{"x", 1}});
    recorder->publishUi(OrderedVariantMap{{QStringLiteral("controls"), QVariantList{}}});
    recorder->setCustomControls(QStringLiteral("arm3d:1"), {QVariantMap{{"id", "x"}}});
    // A late event is not even counted as an attempt, so the numbers in health.json stay true
    // after the close.
    EXPECT_EQ(recorder->health().value("events_attempted").toLongLong(), 3);
    EXPECT_EQ(events().size(), 3);
    EXPECT_FALSE(QFile::exists(path("ui.json")));
}

TEST_F(GuiDiagnosticsTest, SixHundredQueuedEventsGoOutAsBatchesOf256And256And88)
{
    startWithFakeClock();
    // Puts the start event on disk first, so that the 600 events are not mixed with it and the
    // batch sizes are theirs alone.
    flush();
    const qsizetype earlierBatches = writes().size();

    for (int index = 0; index < 600; ++index) {
        recorder->record(QStringLiteral("target_input"), QVariantMap{{"index", index}});
    }
    ASSERT_EQ(Probe::queued(*recorder), 600) << "nothing is written while the clock stands";
    flush();

    // Skips the records of the first flush, whose number is read rather than assumed.
    const QList<QJsonObject> records = writes().mid(earlierBatches);
    ASSERT_EQ(records.size(), 3);
    QList<int> sizes;
    for (const QJsonObject &record : records) {
        sizes.append(record.value("events").toInt());
    }
    EXPECT_EQ(sizes, (QList<int>{256, 256, 88}));
    // The start event took number 1, so the 600 events run from 2 to 601. The batches cover 2 to
    // 257, 258 to 513 and 514 to 601, the last holding 600 - 512 = 88.
    EXPECT_EQ(records[0].value("first_sequence").toInteger(), 2);
    EXPECT_EQ(records[1].value("first_sequence").toInteger(), 258);
    EXPECT_EQ(records[2].value("last_sequence").toInteger(), 601);
    EXPECT_EQ(records[1].value("batch_id").toInteger(), records[0].value("batch_id").toInteger() + 1);
    EXPECT_EQ(records[2].value("batch_id").toInteger(), records[1].value("batch_id").toInteger() + 1);
    // Adding or removing a member of a write record changes this number.
    EXPECT_EQ(records[0].keys().size(), 12);
    EXPECT_EQ(events().size(), 601);
    EXPECT_EQ(recorder->health().value("queued_events").toLongLong(), 0);
}

TEST_F(GuiDiagnosticsTest, EventBeyondCapacityIsDroppedAndUsesUpItsSequenceNumber)
{
    startWithFakeClock();
    // One less than the capacity of 4096, because the start event already takes a place.
    for (int index = 0; index < 4095; ++index) {
        recorder->record(QStringLiteral("target_input"), index);
    }
    ASSERT_EQ(Probe::queued(*recorder), 4096);

    recorder->record(QStringLiteral("overflow"), 1);
    EXPECT_EQ(recorder->health().value("dropped_events").toLongLong(), 1);
    EXPECT_EQ(recorder->health().value("events_enqueued").toLongLong(), 4096);
    // Makes room in the queue. Until then a report about the loss would have nowhere to go.
    flush();
    recorder->record(QStringLiteral("after"), 2);
    flush();

    const QList<QJsonObject> recorded = events();
    // The 4096 events that fitted, the drop report and the last event. The lost event has no line
    // of its own.
    ASSERT_EQ(recorded.size(), 4098);
    EXPECT_EQ(recorded[4095].value("sequence").toInteger(), 4096);
    EXPECT_EQ(recorded[4096].value("kind").toString(), QStringLiteral("events_dropped"));
    EXPECT_EQ(recorded[4096].value("data").toObject(), (QJsonObject{{"count", 1}, {"total", 1}}));
    // Number 4097 belonged to the lost event, so the gap in the file shows where it is missing.
    // The report takes 4098 and goes ahead of the event that follows it.
    EXPECT_EQ(recorded[4096].value("sequence").toInteger(), 4098);
    EXPECT_EQ(recorded[4097].value("kind").toString(), QStringLiteral("after"));
    EXPECT_EQ(recorded[4097].value("sequence").toInteger(), 4099);
}

TEST_F(GuiDiagnosticsTest, ReceivedStateFramesForceAFlushOnlyAfterAQuietSpell)
{
    startWithFakeClock();
    // Sends the start event at time 0, so the queue is empty before the first frame.
    flush();
    const QVariantMap stateFrame{{"direction", "received"}, {"payload", QVariantMap{{"type", "state_frame"}}}};

    now = 10;
    recorder->record(QStringLiteral("transport"), stateFrame);
    EXPECT_EQ(Probe::queued(*recorder), 0) << "the first received state frame is written at once";

    // 49'989 microseconds after the frame at 10, just short of the 50 ms. The sent frame and the
    // pong stay in the queue as well, since neither is a received state frame.
    now = 49'999;
    recorder->record(QStringLiteral("transport"), stateFrame);
    recorder->record(QStringLiteral("transport"),
                     QVariantMap{{"direction", "sent"}, {"payload", QVariantMap{{"type", "state_frame"}}}});
    recorder->record(QStringLiteral("transport"),
                     QVariantMap{{"direction", "received"}, {"payload", QVariantMap{{"type", "pong"}}}});
    EXPECT_EQ(Probe::queued(*recorder), 3) << "frames less than 50 ms after the last one wait for the timer";

    // Now 99'990 microseconds have passed since the frame written at once and 50'001 since the one
    // that had to wait. The new frame takes the three waiting events along.
    now = 100'000;
    recorder->record(QStringLiteral("transport"),
                     QVariantMap{{"direction", "received"}, {"payload", QVariantMap{{"type", "full_arm_state"}}}});
    EXPECT_EQ(Probe::queued(*recorder), 0);
    flush();
}

TEST_F(GuiDiagnosticsTest, TransportEventsOfTheControllerLinksAreRecordedUntilClose)
{
    startReal();
    RobotTransportDiagnostics::record(RobotTransportDiagnostics::Direction::received,
                                      QStringLiteral("ws://10.0.0.5:8888"),
                                      QStringLiteral(R"({"type":"state_frame","access_token":"abc"})"));
    // Attached after the call and still in time, because the event is delivered later through the
    // event loop. Waiting for it makes sure the recorder is still open when it arrives.
    QSignalSpy delivered(RobotTransportDiagnostics::events(), &RobotTransportDiagnostics::eventRecorded);
    ASSERT_TRUE(delivered.wait(5000));
    close();
    RobotTransportDiagnostics::record(RobotTransportDiagnostics::Direction::sent, QStringLiteral("SN1"),
                                      QStringLiteral(R"({"type":"after_close"})"));
    // Gives the late event its chance to be delivered, so that its absence below shows that a
    // closed recorder no longer takes it.
    QCoreApplication::processEvents();

    QList<QJsonObject> transport;
    for (const QJsonObject &event : events()) {
        if (event.value("kind") == QStringLiteral("transport")) {
            transport.append(event.value("data").toObject());
        }
    }
    ASSERT_EQ(transport.size(), 1);
    EXPECT_EQ(transport[0].value("direction").toString(), QStringLiteral("received"));
    EXPECT_EQ(transport[0].value("endpoint").toString(), QStringLiteral("ws://10.0.0.5:8888"));
    // The link passes text, yet the payload is an object in the file, so its members can be masked
    // one by one.
    EXPECT_EQ(transport[0].value("payload").toObject().value("type").toString(), QStringLiteral("state_frame"));
    EXPECT_EQ(transport[0].value("payload").toObject().value("access_token").toString(), QStringLiteral("[REDACTED]"));
}

// A state frame a link takes in is recorded as it arrived, its secrets masked in the file: the frame text
// inside the envelope as well as the envelope's own members.
TEST_F(GuiDiagnosticsTest, StateFramesOfALinkAreRecordedWithTheirSecretsMasked)
{
    startReal();
    kestrix::testing::FakeController::Options options;
    options.gatewayPort = 0;
    kestrix::testing::FakeController controller(options);
    ASSERT_TRUE(controller.start());
    WsCommunicatorTimings timings;
    timings.closeWait = std::chrono::milliseconds(200);
    std::unique_ptr<RobotCommunicator> link = kestrix::testing::awaitTask(createCommunicator(
        {{"ip", "127.0.0.1"}, {"ws_port", QString::number(controller.bridgePort())}, {"serial", options.serial}}, true,
        timings));
    // Set up before the frame is sent, so that a quick arrival is not missed.
    QSignalSpy states(link.get(), &RobotCommunicator::stateReceived);
    // The state is built for a certain connection, so the controller has to know the link's
    // connection id first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.lastConnectionId().isEmpty(); }, 10'000));
    QJsonObject state = controller.fullArmState(controller.lastConnectionId());
    state.insert("state_reason", "password=hunter2");
    state.insert("api_key", "k-123");
    // The state becomes a text inside the envelope. Masking by member name in the envelope alone
    // would therefore miss the two secrets in it.
    const QString frame = QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
    controller.sendToBridge(
        QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "state_frame"}, {"frame", frame}, {"access_token", "t0k"}})
                              .toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(states.wait(10'000));
    EXPECT_EQ(states.at(0).at(0).toJsonObject().value("state_reason").toString(), "password=hunter2")
        << "the readers get the frame as sent";
    // The order matters: the link ends, the transport events still waiting are delivered, and only
    // then does the recorder close and stop taking them.
    kestrix::testing::awaitTask(link->dispose());
    QCoreApplication::processEvents();
    close();

    QList<QJsonObject> recorded;
    for (const QJsonObject &event : events()) {
        const QJsonObject payload = event.value("data").toObject().value("payload").toObject();
        if (event.value("kind") == QStringLiteral("transport") &&
            payload.value("type") == QStringLiteral("state_frame")) {
            recorded.append(payload);
        }
    }
    ASSERT_EQ(recorded.size(), 1);
    EXPECT_EQ(recorded[0].value("access_token").toString(), "[REDACTED]");
    const QString recordedFrame = recorded[0].value("frame").toString();
    // The masking works on the frame's text and replaces the quoted api_key value with a bare
    // [REDACTED]. The result need not parse as JSON any more, so the checks look for pieces of
    // text.
    EXPECT_TRUE(recordedFrame.contains(R"("state_reason":"password=[REDACTED])")) << recordedFrame.toStdString();
    EXPECT_TRUE(recordedFrame.contains(R"("api_key":[REDACTED])")) << recordedFrame.toStdString();
    EXPECT_FALSE(recordedFrame.contains("hunter2") || recordedFrame.contains("k-123")) << recordedFrame.toStdString();
    // Searches the whole file, since the same secret could also slip through in another event.
    EXPECT_FALSE(recordedBytes(path("events.jsonl")).contains("hunter2"));
}

TEST_F(GuiDiagnosticsTest, LateTimerTickIsRecordedAsEventLoopDelay)
{
    startWithFakeClock();
    // The last tick was at 0 and the next was due after 50 ms, so this one is 160 - 50 = 110 ms
    // late.
    now = 160'000;
    Probe::tick(*recorder); // 160 ms after the previous tick
    // Only 140 - 50 = 90 ms late, which is not enough for a record. The one entry found below is
    // therefore the first tick's.
    now = 300'000;
    Probe::tick(*recorder); // 140 ms after
    flush();

    QList<QJsonObject> delays;
    for (const QJsonObject &event : events()) {
        if (event.value("kind") == QStringLiteral("event_loop_delay")) {
            delays.append(event.value("data").toObject());
        }
    }
    ASSERT_EQ(delays.size(), 1);
    EXPECT_EQ(delays[0].value("previous_tick_us").toInteger(), 0);
    EXPECT_EQ(delays[0].value("current_tick_us").toInteger(), 160'000);
    EXPECT_EQ(delays[0].value("late_by_us").toInteger(), 110'000);
}

TEST_F(GuiDiagnosticsTest, SlowFlushesKeepTheLatest32)
{
    startWithFakeClock();
    flush();
    EXPECT_TRUE(recorder->health().value("slow_flushes").toList().isEmpty());

    now = 1'000'000;
    recorder->record(QStringLiteral("on_time"), 0);
    // Exactly 100'000 microseconds pass before the flush, which is still in time; the loop below
    // uses one more to cross the limit.
    now += 100'000;
    flush();
    EXPECT_TRUE(recorder->health().value("slow_flushes").toList().isEmpty()) << "100 000 us is not yet slow";

    // One round more than the list holds, so the oldest entry has to give way.
    for (int batch = 0; batch < 33; ++batch) {
        now += 1'000'000;
        recorder->record(QStringLiteral("slow"), batch);
        now += 100'001;
        flush();
    }
    const QVariantList slow = recorder->health().value("slow_flushes").toList();
    ASSERT_EQ(slow.size(), 32);
    // The slow events are the last 33 lines of the file, one to a batch. The 32nd from the end is
    // thus the second of them, which must now open the list.
    const qint64 secondSequence = events()[events().size() - 32].value("sequence").toInteger();
    EXPECT_EQ(slow.first().value<OrderedVariantMap>().value("first_sequence").toLongLong(), secondSequence);
    EXPECT_EQ(slow.last().value<OrderedVariantMap>(),
              recorder->health().value("last_flush").value<OrderedVariantMap>());
}

TEST_F(GuiDiagnosticsTest, SnapshotsAreCoalescedRedactedAndCarryTheCustomControls)
{
    startWithFakeClock();
    recorder->setCustomControls(QStringLiteral("arm3d:1"),
                                {QVariantMap{{"id", "key:3d.joint.1"}, {"kind", "gesture"}}});
    recorder->setCustomControls(QStringLiteral("arm3d:2"), {QVariantMap{{"id", "key:3d.joint.2"}}});
    // Setting a source again replaces its controls but keeps its place, so arm3d:1 still comes
    // before arm3d:2 in the file.
    recorder->setCustomControls(QStringLiteral("arm3d:1"), {QVariantMap{{"id", "key:3d.joint.1b"}}});
    recorder->setCustomControls(QStringLiteral("arm3d:3"), {QVariantMap{{"id", "gone"}}});
    // A removed source must leave nothing in the snapshot, so no control with the id gone may
    // follow.
    recorder->removeCustomControls(QStringLiteral("arm3d:3"));
    auto snapshot = [](const QString &label) {
        return OrderedVariantMap{
            {QStringLiteral("window"), QVariant::fromValue(OrderedVariantMap{{QStringLiteral("width"), 1200}})},
            {QStringLiteral("controls"),
             QVariantList{QVariant::fromValue(OrderedVariantMap{{QStringLiteral("kind"), QStringLiteral("button")},
                                                                {QStringLiteral("label"), label}})}},
            {QStringLiteral("texts"), QVariantList{}},
        };
    };

    recorder->publishUi(snapshot("first"));                 // its write starts at once
    recorder->publishUi(snapshot("second"));                // waits
    recorder->publishUi(snapshot("password=secret third")); // replaces the waiting one
    EXPECT_EQ(recorder->health().value("coalesced_snapshots").toLongLong(), 1);
    close(); // waits for the snapshot writes

    // The first and the third; the second was replaced before its turn came.
    EXPECT_EQ(jsonFile(path("health.json")).value("snapshots_written").toInt(), 2);

    const QJsonObject ui = jsonFile(path("ui.json"));
    EXPECT_EQ(ui.value("schema").toString(), QStringLiteral("kestrix.gui.ui.v1"));
    EXPECT_EQ(ui.value("run_id").toString(), QStringLiteral("run-1"));
    // The replaced snapshot used up number 2, so a gap in the sequence tells a reader that one was
    // skipped.
    EXPECT_EQ(ui.value("snapshot_sequence").toInt(), 3);
    EXPECT_EQ(ui.value("health").toObject().value("coalesced_snapshots").toInt(), 1);
    const QJsonArray controls = ui.value("controls").toArray();
    // One control from the published snapshot, then one from each of the two sources left.
    ASSERT_EQ(controls.size(), 3);
    EXPECT_EQ(controls[0].toObject().value("label").toString(), QStringLiteral("password=[REDACTED] third"));
    EXPECT_EQ(controls[1].toObject().value("id").toString(), QStringLiteral("key:3d.joint.1b"));
    EXPECT_EQ(controls[1].toObject().value("source").toString(), QStringLiteral("arm3d:1"));
    EXPECT_EQ(controls[2].toObject().value("source").toString(), QStringLiteral("arm3d:2"));
    EXPECT_TRUE(recordedBytes(path("ui.json")).startsWith(R"({"window":{"width":1200},"controls":[{"kind":"button")"));
    EXPECT_FALSE(QFile::exists(path(".ui.json.tmp")));
}

TEST_F(GuiDiagnosticsTest, WriterThatEndedLosesLaterBatchesAndCloseFailsButStillWritesHealth)
{
    startWithFakeClock();
    flush();
    QThread *thread = Probe::writerThread(*recorder);
    // Ends the worker's event loop without a close, as an unexpected exit would. The wait makes
    // sure that the thread has really ended before the next event is recorded.
    thread->quit();
    ASSERT_TRUE(thread->wait(5000));
    QCoreApplication::processEvents(); // the client takes note of the exit

    recorder->record(QStringLiteral("lost"), QVariantMap{{"token", "abc"}});
    // Does not throw although the batch is lost. A failed write shows only in the health values,
    // so recording goes on undisturbed; the close is where the error reaches the caller.
    flush();
    OrderedVariantMap health = recorder->health();
    EXPECT_EQ(health.value("dropped_events").toLongLong(), 1);
    EXPECT_EQ(health.value("write_errors").toLongLong(), 1);
    EXPECT_TRUE(health.value("last_error").toString().startsWith(QStringLiteral("Diagnostic event writer exited: ")));
    // A failed batch still fills last_flush, with the time of the failure.
    EXPECT_TRUE(health.value("last_flush").value<OrderedVariantMap>().contains(QStringLiteral("write_failed_us")));

    const auto closing = runToOutcome(recorder->close());
    EXPECT_TRUE(failureText(closing).startsWith(QStringLiteral("Diagnostic event writer exited: ")));
    EXPECT_TRUE(recorder->isClosed());
    // The health file does not go through the writer thread, so it can still tell how the run
    // ended.
    const QJsonObject written = jsonFile(path("health.json"));
    EXPECT_TRUE(written.value("closed").toBool());
    EXPECT_EQ(written.value("write_errors").toInt(), 3) << "the lost batch, the closing event's batch, the close";
    EXPECT_EQ(GuiDiagnostics::current(), recorder.get()) << "a failed close keeps the slot until a retry succeeds";

    const auto retried = runToOutcome(recorder->close());
    EXPECT_FALSE(retried.value) << "the writer stays gone, so the retry fails again";
    // Destroying the recorder frees the slot that its failed closes kept, as the check after each
    // test demands.
    recorder.reset();
}

TEST_F(GuiDiagnosticsTest, AppLogEntriesAfterAttachingAreForwarded)
{
    startWithFakeClock();
    AppLogService log;
    // Already in the log when the recorder is attached, so it must not turn up among the events.
    log.info(QStringLiteral("system"), QStringLiteral("before attaching"));
    recorder->attachAppLogService(&log);

    log.warning(QStringLiteral("connection"), QStringLiteral("first"));
    log.error(QStringLiteral("arm_command"), QStringLiteral("second"));
    // Emptying the log must neither repeat the forwarded entries nor keep the next one from being
    // forwarded.
    runToOutcome(log.clear()).rethrow();
    log.info(QStringLiteral("system"), QStringLiteral("after clearing"));
    flush();

    QStringList messages;
    for (const QJsonObject &event : events()) {
        if (event.value("kind") == QStringLiteral("app_log")) {
            messages.append(event.value("data").toObject().value("message").toString());
            EXPECT_FALSE(event.value("data").toObject().value("id").toString().isEmpty());
        }
    }
    EXPECT_EQ(messages, (QStringList{"first", "second", "after clearing"}));
}

} // namespace
