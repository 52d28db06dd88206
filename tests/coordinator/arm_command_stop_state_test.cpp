/*
 * Checks the rules by which one arm state frame can prove a shutdown stop, and the lowering of the
 * input fence when that proof comes late. Most tests hand JSON straight to the predicates behind
 * ArmCommandCoordinatorTestPeer; the feedback rows start from a complete frame and change one
 * thing, so a wrong verdict points at one rule. The late-release test instead sends frames through
 * a live coordinator and watches its quiescing flag.
 */
#include "coordinator_test_support.h"

using namespace kestrix;
using namespace kestrix::testing;

namespace {

using StateEdit = std::function<void(QJsonObject &)>;

// The edit runs on an otherwise acceptable frame, and valid is the verdict expected afterwards.
// The name becomes part of the test name, so it must be unique and use only characters GoogleTest
// accepts there.
struct FeedbackRow {
    const char *name;
    StateEdit edit;
    bool valid;
};

class ArmStopFeedbackTest : public CoordinatorTest, public ::testing::WithParamInterface<FeedbackRow> {};

class ArmLateReleaseTest : public CoordinatorTest {};

// Works on a copy of the frame and returns it. Qt JSON values are copies too, so each edited joint
// has to be written back into the array and the array into the state, or the edits would be lost.
QJsonObject withJoints(QJsonObject state, const std::function<void(QJsonObject &, int)> &edit)
{
    QJsonArray joints = state.value("joints").toArray();
    for (int index = 0; index < joints.size(); ++index) {
        QJsonObject joint = joints[index].toObject();
        edit(joint, index);
        joints[index] = joint;
    }
    state.insert("joints", joints);
    return state;
}

} // namespace

TEST_P(ArmStopFeedbackTest, OnlyFreshCompleteFramesOfTheCurrentSessionCanConfirmAStop)
{
    // Built for the connection the fake saw last, so the unedited frame belongs to the
    // coordinator's own session.
    QJsonObject state = fake->fullArmState(fake->lastConnectionId());
    // One above the baseline of 4 passed below. It is set before the edit so that a row can lower
    // it again: a frame with sequence 4 equals the baseline and must be refused.
    state.insert("state_seq", 5);
    GetParam().edit(state);
    EXPECT_EQ(ArmCommandCoordinatorTestPeer::shutdownFeedbackValid(*coordinator, state, 4), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ArmStopFeedbackTest,
    ::testing::Values(
        FeedbackRow{"Complete", [](QJsonObject &) {}, true},
        FeedbackRow{"NotNewerThanTheBaseline", [](QJsonObject &state) { state.insert("state_seq", 4); }, false},
        FeedbackRow{"OtherRuntime", [](QJsonObject &state) { state.insert("runtime_id", QString(32, 'b')); }, false},
        FeedbackRow{"OtherStateEpoch", [](QJsonObject &state) { state.insert("state_epoch", "epoch-9"); }, false},
        FeedbackRow{"OtherBridgeConnection",
                    [](QJsonObject &state) { state.insert("bridge_connection_id", "bridge-conn-99"); }, false},
        FeedbackRow{"StaleFeedback",
                    [](QJsonObject &state) {
                        // Replaces the whole object and leaves all_feedback_valid true, so
                        // staleness alone has to cause the refusal.
                        state.insert("operational_detail",
                                     QJsonObject{{"feedback_fresh", false}, {"all_feedback_valid", true}});
                    },
                    false},
        FeedbackRow{"NegativeFeedbackAge", [](QJsonObject &state) { state.insert("feedback_age_ms", -1); }, false},
        FeedbackRow{"FiveJoints",
                    [](QJsonObject &state) {
                        QJsonArray joints = state.value("joints").toArray();
                        joints.removeLast();
                        state.insert("joints", joints);
                    },
                    false},
        FeedbackRow{"InvalidJoint",
                    [](QJsonObject &state) {
                        // Assigning through the reference is what changes the caller's frame,
                        // since withJoints only returns an edited copy.
                        state = withJoints(state, [](QJsonObject &joint, int index) {
                            if (index == 2) {
                                joint.insert("valid", false);
                            }
                        });
                    },
                    false},
        FeedbackRow{"RepeatedCanId",
                    [](QJsonObject &state) {
                        state = withJoints(state, [](QJsonObject &joint, int index) {
                            // The joint count is unchanged and the joint's other fields are
                            // untouched, so a check that only counts joints would accept this
                            // frame.
                            if (index == 5) {
                                joint.insert("can_id", 1);
                            }
                        });
                    },
                    false}),
    [](const ::testing::TestParamInfo<FeedbackRow> &info) { return std::string(info.param.name); });

// A confirmed stop_state is necessary but not sufficient, because one sign of activity under
// operation overrules it. A frame with no operation object at all passes.
TEST(ArmStopStateTest, StopIsConfirmedOnlyWithoutActiveOperations)
{
    const QJsonObject confirmed{{"execution", QJsonObject{{"stop_state", "CONFIRMED"}}}};
    EXPECT_TRUE(ArmCommandCoordinatorTestPeer::shutdownStopConfirmed(confirmed));

    QJsonObject pending = confirmed;
    pending.insert("execution", QJsonObject{{"stop_state", "PENDING"}});
    EXPECT_FALSE(ArmCommandCoordinatorTestPeer::shutdownStopConfirmed(pending));

    QJsonObject running = confirmed;
    // The two flags disagree on purpose: active_operation blocks the confirmation even though
    // active is false.
    running.insert("operation", QJsonObject{{"active", false}, {"active_operation", true}});
    EXPECT_FALSE(ArmCommandCoordinatorTestPeer::shutdownStopConfirmed(running));

    QJsonObject toolActive = confirmed;
    // Activity is also looked for one level down. The arm is inactive here, yet the active end
    // effector alone keeps the stop unconfirmed.
    toolActive.insert("operation",
                      QJsonObject{{"active", false},
                                  {"activity", QJsonObject{{"arm", QJsonObject{{"active", false}}},
                                                           {"end_effector", QJsonObject{{"active", true}}}}}});
    EXPECT_FALSE(ArmCommandCoordinatorTestPeer::shutdownStopConfirmed(toolActive));

    QJsonObject idle = confirmed;
    // An activity entry may be plain text instead of an object, and "idle" must not be taken for a
    // running activity.
    idle.insert("operation", QJsonObject{{"active", false}, {"activity", QJsonObject{{"arm", "idle"}}}});
    EXPECT_TRUE(ArmCommandCoordinatorTestPeer::shutdownStopConfirmed(idle));
}

TEST(ArmStopStateTest, ToolCountsAsDisabledWhenAbsentOrReportedOff)
{
    const auto disabled = [](const QJsonObject &tool) {
        return ArmCommandCoordinatorTestPeer::shutdownEndEffectorDisabled(QJsonObject{{"end_effector", tool}});
    };
    EXPECT_TRUE(ArmCommandCoordinatorTestPeer::shutdownEndEffectorDisabled(QJsonObject()));
    // A can_id of 0 counts as no tool, so the enable flag beside it is ignored.
    EXPECT_TRUE(disabled(QJsonObject{{"can_id", 0}, {"enable", true}}));
    // Type "none" has the same effect even with a nonzero can_id.
    EXPECT_TRUE(disabled(QJsonObject{{"can_id", 7}, {"type", "none"}, {"enable", true}}));
    EXPECT_TRUE(disabled(QJsonObject{{"can_id", 7}, {"type", "gripper"}, {"valid", true}, {"enable", false}}));
    EXPECT_FALSE(disabled(QJsonObject{{"can_id", 7}, {"type", "gripper"}, {"valid", true}, {"enable", true}}));
    // Reported off, but with invalid feedback: enable false proves nothing unless valid is true.
    EXPECT_FALSE(disabled(QJsonObject{{"can_id", 7}, {"type", "gripper"}, {"valid", false}, {"enable", false}}));
}

// Walks the fence through its partial and full proof: a confirmed stop alone leaves it up, and
// only the disabled arm lowers it.
TEST_F(ArmLateReleaseTest, LateDisableConfirmationReleasesTheInputFence)
{
    awaitWithin(coordinator->prepareSession());
    int frames = 0;
    QObject::connect(coordinator.get(), &ArmCommandCoordinator::stateFrameAccepted, [&frames] { ++frames; });
    const auto frameArrives = [&] {
        // The count is taken before sending, so the wait ends only on a frame accepted after this
        // call.
        const int before = frames;
        fake->sendStateFrameNow();
        return waitUntil([&] { return frames > before; });
    };
    // The current sequence number serves as the baseline for the late proof. From here on the
    // coordinator refuses commands, as the next line checks.
    ArmCommandCoordinatorTestPeer::awaitLateDisable(*coordinator, fake->stateSeq());
    EXPECT_EQ(failureOfTask(coordinator->send(jointMove(), ArmCommandOwners::manualJoint())).code(), "arm_quiescing");

    fake->arm().stopState = QStringLiteral("CONFIRMED");
    ASSERT_TRUE(frameArrives());
    EXPECT_TRUE(ArmCommandCoordinatorTestPeer::isQuiescing(*coordinator));

    // With the joints off and the gripper gone from the fake, the next frame completes the proof.
    for (FakeMotor &joint : fake->arm().joints) {
        joint.enable = false;
    }
    fake->arm().gripper.reset();
    ASSERT_TRUE(frameArrives());
    EXPECT_FALSE(ArmCommandCoordinatorTestPeer::isQuiescing(*coordinator));
    // Sends a real command as well, because the flag alone would not show that input is taken
    // again.
    const ArmCommandResult submitted =
        awaitTask(coordinator->send({{"type", "recover_fault"}}, ArmCommandOwners::forFeature("fault_recovery")));
    EXPECT_EQ(submitted.type(), ArmCommandResultType::submitted);
}

namespace {

// A coordinator whose arm record lacks one identity, and a frame that lacks the same key.
struct MissingIdentityRow {
    const char *name;
    // Empties one identity in the fields the connection is made from; key names the same identity
    // in the frame.
    std::function<void(ArmConnection::Fields &)> blank;
    const char *key;
};

class ArmStopIdentityTest : public CoordinatorTest, public ::testing::WithParamInterface<MissingIdentityRow> {};

} // namespace

// Guards against two missing identities comparing as equal. A missing JSON key reads as an empty
// string, so a plain comparison with the coordinator's blank field would match.
TEST_P(ArmStopIdentityTest, CoordinatorWithoutAnIdentityAcceptsNoFrameAsProof)
{
    coordinator = makeCoordinator(connection(GetParam().blank));
    QJsonObject state = fake->fullArmState(fake->lastConnectionId());
    state.insert("state_seq", 5);
    state.remove(QLatin1String(GetParam().key));
    EXPECT_FALSE(ArmCommandCoordinatorTestPeer::shutdownFeedbackValid(*coordinator, state, 4));
    // The same must hold when the key is present but empty, not just when it is absent.
    state.insert(QLatin1String(GetParam().key), QString());
    EXPECT_FALSE(ArmCommandCoordinatorTestPeer::shutdownFeedbackValid(*coordinator, state, 4));
}

INSTANTIATE_TEST_SUITE_P(
    Identities, ArmStopIdentityTest,
    ::testing::Values(
        MissingIdentityRow{"RuntimeId", [](ArmConnection::Fields &fields) { fields.runtimeId.clear(); }, "runtime_id"},
        MissingIdentityRow{"StateEpoch", [](ArmConnection::Fields &fields) { fields.stateEpoch.clear(); },
                           "state_epoch"},
        MissingIdentityRow{"BridgeConnection",
                           [](ArmConnection::Fields &fields) { fields.bridgeConnectionId.clear(); },
                           "bridge_connection_id"}),
    [](const ::testing::TestParamInfo<MissingIdentityRow> &info) { return std::string(info.param.name); });
