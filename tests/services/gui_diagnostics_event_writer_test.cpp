/*
 * Drives the event writer from the client side: each request hands over bytes, a worker thread
 * appends them to the events file, and the answer returns the metadata with a batch id and times.
 * A second file gets one JSON line for each batch written. The fixture starts a fresh writer in a
 * temporary folder, and send runs one request to its end. Tests that need several requests under
 * way call request directly and collect the tasks first. Answers arrive through the test thread's
 * event loop, so when that loop turns decides what a test can see.
 */
#include "kestrix_gui_core/diagnostics/gui_diagnostics_event_writer.h"

#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include "support/task_outcome.h"
#include "support/recorded_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;

namespace {

// Empty when the outcome holds no error. An exception that is not a KestrixException passes
// through and fails the test.
template <typename T> QString failureText(const TaskOutcome<T> &outcome)
{
    try {
        outcome.rethrow();
    } catch (const KestrixException &error) {
        return error.message();
    }
    return {};
}

class GuiDiagnosticsEventWriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        eventsPath = folder.filePath(QStringLiteral("events.jsonl"));
        writesPath = GuiDiagnosticsEventWriter::writesPathFor(eventsPath);
        // Rethrowing before the value check makes a failed start report its own error rather than
        // just a missing value.
        auto started = runToOutcome(GuiDiagnosticsEventWriter::start(eventsPath));
        started.rethrow();
        ASSERT_TRUE(started.value);
        writer = std::move(*started.value);
    }

    TaskOutcome<OrderedVariantMap> send(const QByteArray &bytes, const OrderedVariantMap &metadata = {})
    {
        return runToOutcome(writer->request(bytes, metadata));
    }

    // Members are destroyed in reverse order, so the folder is declared first: the writer is gone
    // before its files are deleted.
    QTemporaryDir folder;
    QString eventsPath;
    QString writesPath;
    std::unique_ptr<GuiDiagnosticsEventWriter> writer;
};

TEST_F(GuiDiagnosticsEventWriterTest, RequestsSentBackToBackAreWrittenAndAnsweredInOrder)
{
    // A QCoro task starts running when it is created, so all three requests are posted before the
    // first answer is awaited.
    std::vector<QCoro::Task<OrderedVariantMap>> requests;
    for (int batch = 1; batch <= 3; ++batch) {
        requests.push_back(writer->request(QByteArray("line ") + QByteArray::number(batch) + '\n',
                                           OrderedVariantMap{{QStringLiteral("first_sequence"), batch}}));
    }
    QList<qint64> batchIds;
    for (QCoro::Task<OrderedVariantMap> &request : requests) {
        const auto outcome = runToOutcome(std::move(request));
        outcome.rethrow();
        ASSERT_TRUE(outcome.value);
        // The caller's metadata comes first and the writer's own four members follow.
        EXPECT_EQ(outcome.value->keys(), (QStringList{"first_sequence", "batch_id", "worker_received_utc",
                                                      "write_started_utc", "write_completed_utc"}));
        batchIds.append(outcome.value->value(QStringLiteral("batch_id")).toLongLong());
    }

    EXPECT_EQ(batchIds, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(recordedBytes(eventsPath), "line 1\nline 2\nline 3\n");
    const QList<QJsonObject> records = jsonLines(writesPath);
    ASSERT_EQ(records.size(), 3);
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(records[index].value("batch_id").toInteger(), index + 1);
        EXPECT_EQ(records[index].value("first_sequence").toInteger(), index + 1);
        EXPECT_TRUE(records[index].value("write_completed_utc").toString().endsWith('Z'));
    }
    // Compared as raw bytes because QJsonObject sorts its keys and would hide the written order.
    EXPECT_TRUE(recordedBytes(writesPath).startsWith(R"({"first_sequence":1,"batch_id":1,"worker_received_utc":")"))
        << "write records keep the metadata's key order";
}

TEST_F(GuiDiagnosticsEventWriterTest, CloseWithoutBatchCreatesNoFileAndLaterRequestsFail)
{
    const auto closed = runToOutcome(writer->close());
    closed.rethrow();

    EXPECT_TRUE(writer->isClosed());
    // The files come into being with the first batch, not with the start, so an idle run leaves
    // nothing behind.
    EXPECT_FALSE(QFile::exists(eventsPath));
    EXPECT_FALSE(QFile::exists(writesPath));
    EXPECT_EQ(failureText(send("late\n")), QStringLiteral("Writer is closed"));
    runToOutcome(writer->close()).rethrow(); // a second close does nothing
}

TEST_F(GuiDiagnosticsEventWriterTest, FailedAppendFailsOnlyItsRequestAndTheFileIsOpenedAgainLater)
{
    // A folder where the events file should be cannot be opened for appending.
    ASSERT_TRUE(QDir().mkpath(eventsPath));
    const auto refused = send("first\n");
    EXPECT_FALSE(refused.value);
    EXPECT_THROW(refused.rethrow(), FileSystemException);
    EXPECT_TRUE(failureText(refused).contains(eventsPath));

    // Clearing the path lets the next request open the file, which shows that the writer tries
    // again after a failure.
    ASSERT_TRUE(QDir(eventsPath).removeRecursively());
    const auto accepted = send("second\n");
    accepted.rethrow();
    ASSERT_TRUE(accepted.value);
    // The refused batch used up id 1, so ids can have gaps in the write records.
    EXPECT_EQ(accepted.value->value(QStringLiteral("batch_id")).toLongLong(), 2);
    EXPECT_EQ(recordedBytes(eventsPath), "second\n");
    EXPECT_EQ(jsonLines(writesPath).size(), 1) << "no write record for the failed batch";
}

TEST_F(GuiDiagnosticsEventWriterTest, WorkerEndingUnexpectedlyFailsEveryLaterRequestWithTheExitError)
{
    send("before\n").rethrow();
    // Ends the worker's event loop behind the client's back, in place of an orderly close.
    writer->workerThread()->quit();
    ASSERT_TRUE(writer->workerThread()->wait(5000));
    QCoreApplication::processEvents(); // the client takes note of the exit

    const auto afterExit = send("after\n");
    EXPECT_THROW(afterExit.rethrow(), StateException);
    EXPECT_TRUE(failureText(afterExit).startsWith(QStringLiteral("Diagnostic event writer exited: ")))
        << failureText(afterExit).toStdString();
    // Closing reports the exit as well, so a lost worker cannot pass for a clean end.
    EXPECT_TRUE(
        failureText(runToOutcome(writer->close())).startsWith(QStringLiteral("Diagnostic event writer exited: ")));
    EXPECT_EQ(recordedBytes(eventsPath), "before\n");
}

} // namespace

TEST_F(GuiDiagnosticsEventWriterTest, RequestsTheWorkerHasNotAnsweredAreBoundedAndTheRestFailAtOnce)
{
    // Nothing turns the event loop while the requests go out, so no answer can come back in between: the
    // worker's backlog is exactly what was posted.
    constexpr int kPosted = 100;
    // This repeats the writer's own limit and has to change with it. Of 100 requests 64 are taken
    // and 36 refused.
    constexpr int kBound = 64;
    std::vector<QCoro::Task<OrderedVariantMap>> requests;
    for (int batch = 1; batch <= kPosted; ++batch) {
        requests.push_back(writer->request(QByteArray::number(batch) + '\n'));
    }
    EXPECT_EQ(writer->unansweredRequests(), kBound);

    int answered = 0;
    QStringList refusals;
    // Awaiting turns the event loop, so answers start to count down the backlog only here. A
    // refusal is kept in its task until then.
    for (QCoro::Task<OrderedVariantMap> &request : requests) {
        const auto outcome = runToOutcome(std::move(request));
        if (outcome.value) {
            ++answered;
        } else {
            refusals.append(failureText(outcome));
        }
    }
    EXPECT_EQ(answered, kBound);
    EXPECT_EQ(refusals, QStringList(kPosted - kBound, QStringLiteral("Diagnostic event writer queue is full")));
    // Each batch is one line, so 64 line ends mean that no refused batch reached the file.
    EXPECT_EQ(recordedBytes(eventsPath).count('\n'), kBound);
    EXPECT_EQ(writer->unansweredRequests(), 0);
    EXPECT_EQ(writer->unansweredBytes(), 0);

    const auto later = send("after\n");
    later.rethrow();
    EXPECT_TRUE(recordedBytes(eventsPath).endsWith("after\n")) << "the bound frees up as the worker answers";
}
