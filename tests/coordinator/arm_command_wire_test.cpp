/*
 * Compares the JSON frames the fake controller received with what was asked of the coordinator and
 * with what the diagnostics run wrote. The fixture starts the run and then opens the session; the
 * tests send commands through the coordinator, directly or by way of a target session, and
 * afterwards read the fake's recorded frames and requests. The tracing tests also read
 * events.jsonl from the run's folder, which is flushed before each read. Nothing is checked until
 * the sends have been awaited, so the recordings can be compared by position.
 */
#include "coordinator_test_support.h"

#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "support/recorded_files.h"
#include "support/task_outcome.h"

#include <QJsonArray>
#include <QTemporaryDir>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QString kOwner = ArmCommandOwners::forFeature(QStringLiteral("manual_joint"));

// With 0.1 this equals the target inside jointMove(); the other five joints stay fixed so that two
// targets differ in one number only.
QJsonObject jointTarget(double first)
{
    return {{"type", "JOINT"}, {"q_rad", QJsonArray{first, 0.2, 0.3, 0.0, 0.0, 0.0}}};
}

// Every key of the value, at any depth, that starts with "_", with the path that leads to it.
void collectClientKeys(const QJsonValue &value, const QString &path, QStringList &found)
{
    // Array elements have no key of their own, so only their index enters the path. Starting from
    // an empty path, {"params": {"list": [{"_x": 1}]}} yields ".params.list[0]._x".
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype index = 0; index < array.size(); ++index) {
            collectClientKeys(array.at(index), path + QStringLiteral("[%1]").arg(index), found);
        }
        return;
    }
    if (!value.isObject()) {
        return;
    }
    const QJsonObject object = value.toObject();
    for (auto member = object.begin(); member != object.end(); ++member) {
        const QString memberPath = path + QLatin1Char('.') + member.key();
        if (member.key().startsWith(QLatin1Char('_'))) {
            found.append(memberPath);
        }
        // The walk also goes below a key that already matched, so a client key nested in another
        // gets its own entry.
        collectClientKeys(member.value(), memberPath, found);
    }
}

// A coordinator on the fake arm while a diagnostics run records, so that target sessions number
// their inputs and the dispatch traces them: every piece of client data the command path carries is
// in play.
class ArmCommandWireTest : public CoordinatorTest {
protected:
    // The recorder has to run before openSession() and before any target session is made, or their
    // inputs would go unnumbered. Both the optional outcome and the pointer in it are checked
    // before the move.
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        auto started = kestrix::test::runToOutcome(GuiDiagnostics::start(folder.path(), QStringLiteral("wire-run")));
        started.rethrow();
        ASSERT_TRUE(started.value && *started.value);
        recorder = std::move(*started.value);
        openSession();
    }

    // Sessions are built on a plain pointer to the coordinator, so they go first. The recorder is
    // closed once neither can produce events, and is null here if SetUp() stopped early. A failed
    // close is rethrown and fails the test.
    void TearDown() override
    {
        sessions.clear();
        coordinator.reset();
        if (recorder) {
            kestrix::test::runToOutcome(recorder->close()).rethrow();
            recorder.reset();
        }
        CoordinatorTest::TearDown();
    }

    // Sends first and then follows the submitted result to its end. A refused send throws out of
    // awaitTask(), so observeCommand() is not reached.
    ArmCommandResult finalResultOf(const QJsonObject &command)
    {
        const ArmCommandResult submitted = awaitTask(coordinator->send(command, kOwner));
        return awaitWithin(coordinator->observeCommand(submitted));
    }

    ArmTargetSession &newSession()
    {
        // The vector owns the sessions through pointers, so references handed out earlier stay
        // valid when it grows.
        sessions.push_back(
            std::make_unique<ArmTargetSession>(coordinator.get(), kOwner, QJsonObject{{"path", "JOINT"}}));
        return *sessions.back();
    }

    QList<QJsonObject> recordedEvents(const QString &kind)
    {
        // Events may still be buffered; without the flush a missing line would not prove a missing
        // event.
        kestrix::test::runToOutcome(recorder->flush()).rethrow();
        QList<QJsonObject> events;
        for (const QJsonObject &event : jsonLines(folder.filePath(QStringLiteral("events.jsonl")))) {
            if (event.value("kind").toString() == kind) {
                events.append(event.value("data").toObject());
            }
        }
        return events;
    }

    QTemporaryDir folder;
    std::unique_ptr<GuiDiagnostics> recorder;
    std::vector<std::unique_ptr<ArmTargetSession>> sessions;
};

} // namespace

TEST_F(ArmCommandWireTest, NoClientKeyEverReachesTheController)
{
    // Client keys handed in by a caller, anchors frozen by the coordinator and by a target session,
    // diagnostics' input numbers, a stream start, a sequence and the polls of its completion.
    fake->setOperationScript(1, "SUCCEEDED", true);
    awaitTask(coordinator->sendSequenceAndWait(
        {jointMove()}, kOwner,
        ArmStateCompletionTarget({}, std::nullopt, 0.02, ArmStateCompletionTarget::kGripperMoveTolerances)));
    finalResultOf({{"type", "set_gripper"},
                   {"target_pos", 0.02},
                   {"_frozen_anchor_id", fake->anchorId()},
                   {"_frozen_valid_for_ns", qint64(300'000'000)},
                   {"_diagnostic_input_id", 7}});
    finalResultOf({{"type", "start_stream"},
                   {"target_type", "JOINT"},
                   {"first_target", QJsonObject{{"seq", 1}, {"target", jointTarget(0.1)}}},
                   {"requirements", QJsonObject{}},
                   {"_frozen_anchor_id", fake->anchorId()},
                   {"_frozen_valid_for_ns", qint64(150'000'000)}});
    finalResultOf({{"type", "get_status"}});
    ArmTargetSession &session = newSession();
    awaitWithin(session.update(jointTarget(0.3)));

    const QStringList frames = fake->bridgeFrames();
    // Guards the loop below, which would pass without checking anything if no frames had been
    // recorded.
    ASSERT_GE(framesOfType("api_request").size(), 6);
    for (const QString &frame : frames) {
        QStringList clientKeys;
        collectClientKeys(objectOf(frame), QString(), clientKeys);
        EXPECT_TRUE(clientKeys.isEmpty()) << clientKeys.join(", ").toStdString() << " in " << frame.toStdString();
    }
}

// Each update is awaited before the next, so the two targets cannot merge into one request and
// index n means the same target in all three lists.
TEST_F(ArmCommandWireTest, DiagnosticsTraceATargetFromItsInputToTheRequestThatCarriedIt)
{
    ArmTargetSession &session = newSession();
    awaitWithin(session.update(jointTarget(0.1)));
    awaitWithin(session.update(jointTarget(0.2)));

    const QList<QJsonObject> moves = requestsFor("move_once");
    const QList<QJsonObject> inputs = recordedEvents("target_input");
    const QList<QJsonObject> dispatches = recordedEvents("target_dispatch");
    ASSERT_EQ(moves.size(), 2);
    ASSERT_EQ(inputs.size(), 2);
    ASSERT_EQ(dispatches.size(), 2);
    // Without distinct numbers, the pairwise comparisons below could not tell one target's trace
    // from the other's.
    EXPECT_NE(inputs[0].value("input_id"), inputs[1].value("input_id"));
    for (qsizetype index = 0; index < moves.size(); ++index) {
        // The input number joins input to dispatch, and the request id joins dispatch to the frame
        // on the wire; anchor and validity must then agree along that chain.
        EXPECT_EQ(dispatches[index].value("input_id"), inputs[index].value("input_id"));
        EXPECT_EQ(dispatches[index].value("request_id"), moves[index].value("request_id"));
        EXPECT_EQ(dispatches[index].value("anchor_id"), moves[index].value("anchor_id"));
        EXPECT_EQ(dispatches[index].value("valid_for_ns"), moves[index].value("valid_for_ns"));
        EXPECT_EQ(inputs[index].value("anchor_id"), moves[index].value("anchor_id"));
    }
}

// The move goes straight to the coordinator, with no target session to number it. The single
// request proves that it was sent, which gives the empty trace its meaning.
TEST_F(ArmCommandWireTest, CommandsWithoutAnInputNumberAreNotTraced)
{
    finalResultOf(jointMove());

    EXPECT_EQ(requestsFor("move_once").size(), 1);
    EXPECT_TRUE(recordedEvents("target_dispatch").isEmpty());
}
