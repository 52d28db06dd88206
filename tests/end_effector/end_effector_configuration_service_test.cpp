/*
 * Runs the end effector configuration service against a fake controller over an open gateway link
 * and checks the order of requests, the failure reason and the state left behind. A change starts
 * with two queries; an active runtime is then stopped inside a maintenance window, and the
 * configure request goes out after that window has ended. The base fixture owns the fake and the
 * link, and its apply helper is the entry for an arm that has a stop step of its own. The
 * take-over fixture adds the route that opens a temporary maintenance runtime and has to close it
 * again. Tests arrange faults by editing or replacing single replies of the fake before the
 * exchange starts.
 */
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/services/end_effector_configuration_exception.h"
#include "kestrix_gui_core/services/end_effector_configuration_service.h"
#include "kestrix_gui_core/services/firmware_maintenance_runtime.h"

#include "support/fake_controller.h"
#include "support/json_key_order.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using testing::FakeController;

// This is the wanted form, with the model under model; a reported gripper is compared by its
// gripper_model instead. The fake starts with type none, so applying this is a real change.
const QJsonObject kGripper{{"type", "gripper"}, {"model", "standardParallel"}, {"ff_kp", "4"}};

// How a task ended: "" for success, the code of a coordinator failure, else the failure's text.
QString failureText(const test::TaskOutcome<void> &outcome)
{
    // Checked first, so that a task which has not ended is not taken for a success.
    if (!outcome.finished()) {
        return QStringLiteral("<still running>");
    }
    try {
        // The handlers go from the special to the general: a failure that carries a code must give
        // that code, which the rows compare, and not its message text.
        outcome.rethrow();
    } catch (const ArmCommandException &error) {
        return error.code();
    } catch (const KestrixException &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// A fake controller on the loopback address with the service on a gateway link of its own; the stop step
// of `apply` disables the fake arm's joints, as a coordinator's stopAndDisable does.
class EndEffectorConfigurationTest : public ::testing::Test {
protected:
    // A failed ASSERT in here keeps the test body from running, so the tests may use fake and link
    // without checking them.
    void SetUp() override
    {
        FakeController::Options options;
        // Port 0 names no fixed port; the one in use is read back from gatewayPort() after the
        // start and handed to the link as ws_port.
        options.gatewayPort = 0;
        fake = std::make_unique<FakeController>(options);
        ASSERT_TRUE(fake->start()) << fake->errorString().toStdString();
        OrderedTextMap robot;
        robot.set(QStringLiteral("ip"), fake->host());
        robot.set(QStringLiteral("ws_port"), QString::number(fake->gatewayPort()));
        robot.set(QStringLiteral("serial"), fake->options().serial);
        auto opened = test::runToOutcome(createCommunicator(robot, false));
        ASSERT_TRUE(opened.value) << "the gateway link did not open";
        link = std::move(*opened.value);
    }

    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when there may be no link. Disposal is a task,
        // so it is run to its end here while the fake is still alive to see the link close.
        if (link) {
            test::runToOutcome(link->dispose());
        }
    }

    // The count goes up in the coroutine body and not when the step is made. A test that finds
    // stopCalls at 0 therefore proves that the service was given the step but did not run it.
    EndEffectorConfigurationService::StopRuntime disablingStop()
    {
        return [this]() -> QCoro::Task<> {
            ++stopCalls;
            for (auto &joint : fake->arm().joints) {
                joint.enable = false;
            }
            co_return;
        };
    }

    // Each call builds its own service on the shared link, and the service stays alive until the
    // task's outcome is in. The ids come from the fake's own options, so an identity mismatch in a
    // test can only come from an altered reply. Tests of a silent or dropped controller pass their
    // own replyLimit.
    test::TaskOutcome<void> apply(const QJsonObject &wanted, std::chrono::milliseconds replyLimit = 5s)
    {
        EndEffectorConfigurationService service(link.get(), replyLimit);
        return test::runToOutcome(service.apply(fake->options().armId, fake->options().controllerId,
                                                fake->options().serial, wanted, disablingStop()));
    }

    // Describes the same arm that the fake serves. The bridge port matters: a selection reply that
    // names another port is turned down before a runtime is opened.
    ProductArm productArm() const
    {
        return ProductArm(fake->options().armId, "left", fake->options().serial, "mk6", "upright", fake->bridgePort(),
                          std::nullopt);
    }

    // Declared before link and so destroyed after it; the link never outlives the controller it
    // talks to.
    std::unique_ptr<FakeController> fake;
    std::unique_ptr<RobotCommunicator> link;
    int stopCalls = 0;
};

// --- comparison

struct MatchRow {
    const char *name;
    // A plain value and not an object, so that a row can report something like the text none,
    // which must not match.
    QJsonValue reported;
    QJsonObject wanted;
    bool matches;
};

class EndEffectorMatchTest : public ::testing::TestWithParam<MatchRow> {};

TEST_P(EndEffectorMatchTest, ComparesOnlyTheKeysThatCountForTheType)
{
    // The comparison is static and needs no controller, which is why this fixture does not derive
    // from the one with the link.
    EXPECT_EQ(EndEffectorConfigurationService::matchesConfiguration(GetParam().reported, GetParam().wanted),
              GetParam().matches);
}

// Values are compared as JSON values, type included: the text 4 differs from the number 4 for
// ff_kp, while a strength of 4.0 equals 4 because both are the same number. Keys that do not count
// for a type are passed over, as extra is for none. A key that does count but is absent from the
// report fails the match: without stroke_max there is nothing equal to 2.2. An unknown type does
// not match even itself, so laser against laser is false.
INSTANTIATE_TEST_SUITE_P(
    Values, EndEffectorMatchTest,
    ::testing::Values(
        MatchRow{"NoneEqualsNone", QJsonObject{{"type", "none"}, {"extra", 1}}, {{"type", "none"}}, true},
        MatchRow{"GripperWithItsModelUnderGripperModel",
                 QJsonObject{{"type", "gripper"}, {"gripper_model", "standardParallel"}, {"ff_kp", "4"}}, kGripper,
                 true},
        MatchRow{"GripperModelOnlyUnderModelNeverMatches",
                 QJsonObject{{"type", "gripper"}, {"model", "standardParallel"}, {"ff_kp", "4"}}, kGripper, false},
        MatchRow{"NumberNeverEqualsText",
                 QJsonObject{{"type", "gripper"}, {"gripper_model", "standardParallel"}, {"ff_kp", 4}}, kGripper,
                 false},
        MatchRow{"ScrewdriverVelocities",
                 QJsonObject{{"type", "screwdriver"}, {"default_vel", "2.0"}, {"max_vel", "6.0"}},
                 {{"type", "screwdriver"}, {"default_vel", "2.0"}, {"max_vel", "6.0"}},
                 true},
        MatchRow{"ScrewdriverMaximumDiffers",
                 QJsonObject{{"type", "screwdriver"}, {"default_vel", "2.0"}, {"max_vel", "5.0"}},
                 {{"type", "screwdriver"}, {"default_vel", "2.0"}, {"max_vel", "6.0"}},
                 false},
        MatchRow{
            "CustomIntegerEqualsWholeReal",
            QJsonObject{
                {"type", "custom"}, {"model", "DM4310"}, {"strength", 4.0}, {"stroke_min", 0.01}, {"stroke_max", 2.2}},
            {{"type", "custom"}, {"model", "DM4310"}, {"strength", 4}, {"stroke_min", 0.01}, {"stroke_max", 2.2}},
            true},
        MatchRow{"CustomMissingStrokeReadsAsNull",
                 QJsonObject{{"type", "custom"}, {"model", "DM4340"}, {"strength", 4}, {"stroke_min", 0.01}},
                 {{"type", "custom"}, {"model", "DM4340"}, {"strength", 4}, {"stroke_min", 0.01}, {"stroke_max", 2.2}},
                 false},
        MatchRow{"OtherType", QJsonObject{{"type", "gripper"}}, {{"type", "none"}}, false},
        MatchRow{"UnknownTypeNeverMatches", QJsonObject{{"type", "laser"}}, {{"type", "laser"}}, false},
        MatchRow{"ReportedValueNotAnObject", QJsonValue("none"), {{"type", "none"}}, false},
        MatchRow{"WantedTypeNotText", QJsonObject{{"type", 1}}, {{"type", 1}}, false}),
    [](const auto &info) { return info.param.name; });

// --- the exchange against the fake controller

TEST_F(EndEffectorConfigurationTest, AnAlreadyEqualEndEffectorEndsAfterTwoQueriesWithNothingChanged)
{
    // The fake already reports none, so the exchange ends on the second reply, with no window and
    // no configure request.
    const auto outcome = apply({{"type", "none"}});
    EXPECT_EQ(failureText(outcome), QString());
    EXPECT_EQ(fake->gatewayRequestTypes(), (QStringList{"list_arms", "get_end_effector_config"}));
    // value(0) gives an empty object when no such request was recorded, so the checks below would
    // fail instead of reading past the end of the list.
    const QJsonObject query = fake->gatewayRequests("get_end_effector_config").value(0);
    EXPECT_EQ(query.value("controller_id"), fake->options().controllerId);
    EXPECT_EQ(query.value("arm_id"), fake->options().armId);
    EXPECT_EQ(query.value("sn"), fake->options().serial);
    EXPECT_EQ(stopCalls, 0);
}

struct InactiveRow {
    const char *name;
    // STOPPED, EXITED and FATAL each count as inactive, and they may be mixed. Every entry has to
    // be one of them: control RUNNING beside io STOPPED still opens a window, as a failure row
    // further down shows.
    QJsonObject states;
};

class InactiveRuntimeTest : public EndEffectorConfigurationTest, public ::testing::WithParamInterface<InactiveRow> {};

TEST_P(InactiveRuntimeTest, AnInactiveRuntimeIsConfiguredWithoutAMaintenanceWindow)
{
    fake->setRuntimeStates(GetParam().states);
    const auto outcome = apply(kGripper);
    EXPECT_EQ(failureText(outcome), QString());
    EXPECT_EQ(fake->gatewayRequestTypes(),
              (QStringList{"list_arms", "get_end_effector_config", "configure_end_effector"}));
    // The fake keeps the configuration in the form it was sent, so it equals the wanted object,
    // model key included.
    EXPECT_EQ(fake->endEffectorConfig(), kGripper);
    EXPECT_EQ(stopCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(States, InactiveRuntimeTest,
                         ::testing::Values(InactiveRow{"AllFatal", {{"control", "FATAL"}, {"io", "FATAL"}}},
                                           InactiveRow{"StoppedExitedFatal",
                                                       {{"control", "STOPPED"}, {"io", "EXITED"}, {"aux", "FATAL"}}}),
                         [](const auto &info) { return info.param.name; });

TEST_F(EndEffectorConfigurationTest, ARunningRuntimeIsStoppedInsideAWindowThenConfigured)
{
    const auto outcome = apply(kGripper);
    EXPECT_EQ(failureText(outcome), QString());
    // The window ends before the configure request goes out, so a failure while configuring cannot
    // leave the controller in maintenance.
    EXPECT_EQ(fake->gatewayRequestTypes(),
              (QStringList{"list_arms", "get_end_effector_config", "maintenance_begin", "shutdown_control",
                           "maintenance_end", "configure_end_effector"}));
    EXPECT_EQ(stopCalls, 1);
    EXPECT_FALSE(fake->inMaintenance());
    EXPECT_EQ(fake->endEffectorConfig(), kGripper);
    EXPECT_EQ(fake->runtimeStates(), (QJsonObject{{"control", "STOPPED"}}));

    // The wire form keeps its keys in the order the controller reads them.
    QStringList configureKeys;
    QStringList shutdownKeys;
    // Key order has to be read from the frame text, because QJsonObject sorts its keys and a
    // parsed request would no longer show the order on the wire. Each of the two types is sent
    // once here; with more, the last frame would be the one compared.
    for (const QString &frame : fake->gatewayFrames()) {
        const QStringList keys = testing::topLevelJsonKeys(frame);
        if (frame.contains(QLatin1String("\"configure_end_effector\""))) {
            configureKeys = keys;
        } else if (frame.contains(QLatin1String("\"shutdown_control\""))) {
            shutdownKeys = keys;
        }
    }
    EXPECT_EQ(configureKeys, (QStringList{"type", "request_id", "controller_id", "arm_id", "sn", "end_effector"}));
    EXPECT_EQ(shutdownKeys, (QStringList{"type", "controller_id", "arm_id", "sn", "maintenance"}));
    const QString requestId = fake->gatewayRequests("configure_end_effector").value(0).value("request_id").toString();
    // The prefix is four characters long, so for eef-17 the rest is 17. toLongLong gives 0 for
    // text that is not a number, which the comparison turns down together with zero and negative
    // ids.
    EXPECT_TRUE(requestId.startsWith(QLatin1String("eef-")) && requestId.mid(4).toLongLong() > 0)
        << requestId.toStdString();
}

TEST_F(EndEffectorConfigurationTest, AResourceAlreadyStoppedNeedsNoStopAndTheWindowStillEnds)
{
    // The first query still sees the runtime starting; by the window it has stopped on its own.
    fake->setRuntimeStates({{"control", "STOPPED"}});
    // Only the reply is altered; the fake itself stays at STOPPED. The service sees STARTING,
    // which is not inactive, and opens a window. The resource listed there is no longer running,
    // so neither the stop step nor shutdown_control follows.
    fake->setReplyEditor("get_end_effector_config", [](QJsonObject &reply) {
        reply.insert("runtime_states", QJsonObject{{"control", "STARTING"}});
    });
    const auto outcome = apply(kGripper);
    EXPECT_EQ(failureText(outcome), QString());
    EXPECT_EQ(fake->gatewayRequestTypes(), (QStringList{"list_arms", "get_end_effector_config", "maintenance_begin",
                                                        "maintenance_end", "configure_end_effector"}));
    EXPECT_EQ(stopCalls, 0);
    EXPECT_EQ(fake->endEffectorConfig(), kGripper);
}

// --- failures

struct FailureRow {
    const char *name;
    // Runs once the link is open and before the exchange starts, so it can alter any reply of the
    // exchange but not the opening of the link.
    std::function<void(FakeController &)> arrange;
    QString failure;
    // True when maintenance_end is expected among the requests, whether or not the controller
    // accepts it. It is false when the exchange failed before a window, when the window was
    // refused, or when none was needed.
    bool windowEnded;
    bool configureSent;
};

class EndEffectorFailureTest : public EndEffectorConfigurationTest, public ::testing::WithParamInterface<FailureRow> {};

// An editor changes fields in the reply the fake would give anyway, while setGatewayHandler puts
// another reply in its place. Rows use the editor when the rest of the reply has to stay valid, so
// that a single field is the cause of the failure.
void edit(FakeController &fake, const QString &type, const std::function<void(QJsonObject &)> &editor)
{
    fake.setReplyEditor(type, editor);
}

TEST_P(EndEffectorFailureTest, FailsWithItsReasonAndEndsAnAcknowledgedWindow)
{
    const QJsonObject before = fake->endEffectorConfig();
    GetParam().arrange(*fake);
    const auto outcome = apply(kGripper);
    EXPECT_EQ(failureText(outcome), GetParam().failure);
    const QStringList sent = fake->gatewayRequestTypes();
    EXPECT_EQ(sent.contains("maintenance_end"), GetParam().windowEnded) << sent.join(',').toStdString();
    EXPECT_EQ(sent.contains("configure_end_effector"), GetParam().configureSent) << sent.join(',').toStdString();
    // Once the configure request is out the fake may have stored the new value although the
    // service reports a failure, so the old value is expected only when the request was never
    // sent.
    if (!GetParam().configureSent) {
        EXPECT_EQ(fake->endEffectorConfig(), before);
    }
    // The link is the caller's: it stays open after any failure of the exchange.
    EXPECT_FALSE(link->hasRawStreamEnded());
}

// The rows follow the exchange: arm list, query, start of the window, shutdown, end of the window,
// configure. From the first acknowledged maintenance_begin on, each row that opens a window
// expects its end, even if the acknowledgement itself is at fault. Only the last three rows get as
// far as the configure request, and the last of them does so without a window.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EndEffectorFailureTest,
    ::testing::Values(
        FailureRow{
            "ArmsListOfAnotherController",
            [](FakeController &f) { edit(f, "list_arms", [](QJsonObject &r) { r.insert("controller_id", "x"); }); },
            "custom_end_effector_unsupported", false, false},
        FailureRow{"NoCapabilitiesObject",
                   [](FakeController &f) { edit(f, "list_arms", [](QJsonObject &r) { r.insert("capabilities", 1); }); },
                   "custom_end_effector_unsupported", false, false},
        FailureRow{"CapabilityNotDeclaredTrue",
                   [](FakeController &f) {
                       // The text true is not the JSON value true; the capability counts only as a
                       // real boolean.
                       edit(f, "list_arms", [](QJsonObject &r) {
                           r.insert("capabilities", QJsonObject{{"custom_mit_end_effector", "true"}});
                       });
                   },
                   "custom_end_effector_unsupported", false, false},
        FailureRow{"QueryNotReady",
                   [](FakeController &f) {
                       edit(f, "get_end_effector_config", [](QJsonObject &r) { r.insert("status", "booting"); });
                   },
                   "end_effector_runtime_unknown", false, false},
        FailureRow{"QueryForAnotherSerial",
                   [](FakeController &f) {
                       edit(f, "get_end_effector_config", [](QJsonObject &r) { r.insert("sn", "KX6A-999999"); });
                   },
                   "end_effector_runtime_unknown", false, false},
        FailureRow{"QueryWithoutRuntimeStates",
                   [](FakeController &f) {
                       // With no entries, a check that every runtime is inactive would hold
                       // trivially and the window would be skipped. An empty object therefore has
                       // to fail as unknown.
                       edit(f, "get_end_effector_config",
                            [](QJsonObject &r) { r.insert("runtime_states", QJsonObject{}); });
                   },
                   "end_effector_runtime_unknown", false, false},
        FailureRow{"ErrorFrameWithoutReason",
                   [](FakeController &f) {
                       // An error frame without a reason falls back to a general code; where a
                       // reason is given, as in the next row, that reason becomes the failure.
                       f.setGatewayHandler("get_end_effector_config", [](const QJsonObject &) {
                           return QJsonObject{{"type", "error"}};
                       });
                   },
                   "configuration_failed", false, false},
        FailureRow{"MaintenanceRefused",
                   [](FakeController &f) {
                       // A refused begin opened nothing, so no maintenance_end may follow.
                       f.setGatewayHandler("maintenance_begin", [](const QJsonObject &) {
                           return QJsonObject{{"type", "maintenance_error"}, {"reason", "controller_busy"}};
                       });
                   },
                   "controller_busy", false, false},
        FailureRow{"MaintenanceAckOfAnotherController",
                   [](FakeController &f) {
                       // The controller has opened its window even though the acknowledgement
                       // names another one, so the service has to end it before it reports the
                       // mismatch.
                       edit(f, "maintenance_begin", [](QJsonObject &r) { r.insert("controller_id", "x"); });
                   },
                   "end_effector_maintenance_identity_mismatch", true, false},
        FailureRow{"MaintenanceAckWithoutResources",
                   [](FakeController &f) {
                       // An object where a list is expected counts as a faulty acknowledgement and
                       // gives the identity reason; a proper list with the wrong number of entries
                       // gives the resource reason of the next row.
                       edit(f, "maintenance_begin", [](QJsonObject &r) { r.insert("resources", QJsonObject{}); });
                   },
                   "end_effector_maintenance_identity_mismatch", true, false},
        FailureRow{"TwoResourcesForTheArm",
                   [](FakeController &f) {
                       // Turns a list of one resource into two equal ones. Even an exact duplicate
                       // is refused, since the arm must have exactly one resource.
                       edit(f, "maintenance_begin", [](QJsonObject &r) {
                           QJsonArray resources = r.value("resources").toArray();
                           resources.append(resources.first());
                           r.insert("resources", resources);
                       });
                   },
                   "end_effector_maintenance_resource_mismatch", true, false},
        FailureRow{"RunningResourceWithAStoppedRuntime",
                   [](FakeController &f) {
                       // One stopped runtime does not make the whole inactive, so a window is
                       // opened; but a running resource with a stopped part is not ready for the
                       // stop step either.
                       f.setRuntimeStates({{"control", "RUNNING"}, {"io", "STOPPED"}});
                   },
                   "end_effector_runtime_not_ready", true, false},
        FailureRow{"ResourceWithoutRunningFlag",
                   [](FakeController &f) {
                       // A missing flag must not be read as not running: that would skip the stop,
                       // as for a resource that has already stopped, and go on to configure a
                       // runtime that may still be active.
                       edit(f, "maintenance_begin", [](QJsonObject &r) {
                           QJsonObject resource = r.value("resources").toArray().first().toObject();
                           resource.remove("running");
                           r.insert("resources", QJsonArray{resource});
                       });
                   },
                   "end_effector_runtime_not_ready", true, false},
        FailureRow{"ShutdownAckNotUnderMaintenance",
                   [](FakeController &f) {
                       edit(f, "shutdown_control", [](QJsonObject &r) { r.insert("maintenance", false); });
                   },
                   "end_effector_shutdown_unconfirmed", true, false},
        FailureRow{"ShutdownAckNamesAnotherRuntime",
                   [](FakeController &f) {
                       // The fake's runtime is called control. A STOPPED state under another name
                       // confirms nothing about it.
                       edit(f, "shutdown_control", [](QJsonObject &r) {
                           r.insert("runtime_states", QJsonObject{{"other", "STOPPED"}});
                       });
                   },
                   "end_effector_shutdown_unconfirmed", true, false},
        FailureRow{"ShutdownRefusedWhileTheArmIsEnabled",
                   [](FakeController &f) {
                       // The capture refers to the fake itself, not to the parameter, so it stays
                       // valid after arrange has returned. The joint is enabled again because the
                       // stop step has just disabled it; the refusal's reason then comes through
                       // unchanged.
                       f.setGatewayHandler("shutdown_control", [&f](const QJsonObject &) {
                           f.arm().joints[0].enable = true;
                           return QJsonObject{{"type", "shutdown_error"}, {"reason", "arm_still_enabled"}};
                       });
                   },
                   "arm_still_enabled", true, false},
        FailureRow{"WindowFailureWinsOverAFailedEnd",
                   [](FakeController &f) {
                       // Both the window and its end fail here. The first failure is the one
                       // reported, since the later end_refused would hide the cause.
                       edit(f, "maintenance_begin", [](QJsonObject &r) { r.insert("controller_id", "x"); });
                       f.setGatewayHandler("maintenance_end", [](const QJsonObject &) {
                           return QJsonObject{{"type", "maintenance_error"}, {"reason", "end_refused"}};
                       });
                   },
                   "end_effector_maintenance_identity_mismatch", true, false},
        FailureRow{"FailedEndOfASoundWindow",
                   [](FakeController &f) {
                       // With nothing else wrong the failed end is itself the failure, and the
                       // configure request is held back.
                       f.setGatewayHandler("maintenance_end", [](const QJsonObject &) {
                           return QJsonObject{{"type", "maintenance_error"}, {"reason", "end_refused"}};
                       });
                   },
                   "end_refused", true, false},
        FailureRow{"ConfiguredWithAnotherEndEffector",
                   [](FakeController &f) {
                       // A ready status is not enough: the end effector named in the reply is
                       // compared with the wanted one, and none is not the gripper.
                       edit(f, "configure_end_effector", [](QJsonObject &r) {
                           r.insert("end_effector", QJsonObject{{"type", "none"}});
                       });
                   },
                   "end_effector_configuration_mismatch", true, true},
        FailureRow{"ConfigureFailedWithoutReason",
                   [](FakeController &f) {
                       // The failure is a fixed prefix, a colon and the reply's reason. A missing
                       // reason shows as null, where the next row has runtime_active.
                       edit(f, "configure_end_effector", [](QJsonObject &r) {
                           r.insert("status", "failed");
                           r.remove("reason");
                       });
                   },
                   "end_effector_configuration_failed:null", true, true},
        FailureRow{"ConfigureRefusedWhileTheRuntimeRuns",
                   [](FakeController &f) {
                       // The query claims EXITED while the fake's own runtime still runs. The
                       // service therefore skips the window and configures directly, and the
                       // controller is the one to refuse.
                       edit(f, "get_end_effector_config", [](QJsonObject &r) {
                           r.insert("runtime_states", QJsonObject{{"control", "EXITED"}});
                       });
                   },
                   "end_effector_configuration_failed:runtime_active", false, true}),
    [](const auto &info) { return info.param.name; });

TEST_F(EndEffectorConfigurationTest, ForeignRepliesAreIgnoredAndBrokenFramesFailTheExchange)
{
    // A reply to some other configure request comes first and is not taken for this one.
    fake->setGatewayHandler("configure_end_effector", [this](const QJsonObject &request) {
        QJsonObject foreign{
            {"type", "end_effector_config"}, {"request_id", "eef-1"}, {"status", "failed"}, {"reason", "stale"}};
        // Sent from inside the handler, so it arrives ahead of the reply returned below. Its
        // status is failed, so taking it for the answer would fail the exchange.
        fake->sendToGateway(QString::fromUtf8(QJsonDocument(foreign).toJson(QJsonDocument::Compact)));
        return QJsonObject{
            {"type", "end_effector_config"},
            {"request_id", request.value("request_id")},
            {"status", "ready"},
            {"controller_id", request.value("controller_id")},
            {"sn", request.value("sn")},
            {"end_effector", QJsonObject{{"type", "gripper"}, {"gripper_model", "standardParallel"}, {"ff_kp", "4"}}}};
    });
    // An inactive runtime keeps the window out of this exchange.
    fake->setRuntimeStates({{"control", "STOPPED"}});
    EXPECT_EQ(failureText(apply(kGripper)), QString());

    // A frame that is not JSON ends the exchange with the decoding error; one that is JSON but no object
    // is passed over.
    fake->setGatewayHandler("list_arms", [this](const QJsonObject &) {
        fake->sendToGateway(QStringLiteral("[1,2]"));
        // Both frames go out before the arm list, so the exchange fails on the broken one although
        // a sound reply follows it.
        fake->sendToGateway(QStringLiteral("{not json"));
        return fake->armsListReply();
    });
    const auto broken = apply(kGripper);
    ASSERT_TRUE(broken.error);
    EXPECT_THROW(broken.rethrow(), FormatException);
}

TEST_F(EndEffectorConfigurationTest, AReplyThatNeverComesFailsAfterTheLimitAndTheWindowIsStillEnded)
{
    fake->setReplyFault("shutdown_control", {.drop = true});
    // The short limit keeps the wait for the dropped reply brief. Ending the window needs a reply
    // of its own after that, so the time-out must not stop the exchange from sending further
    // requests.
    const auto outcome = apply(kGripper, 300ms);
    ASSERT_TRUE(outcome.error);
    EXPECT_THROW(outcome.rethrow(), RobotLinkTimeoutException);
    EXPECT_TRUE(fake->gatewayRequestTypes().endsWith("maintenance_end"));
    EXPECT_FALSE(fake->inMaintenance());
    EXPECT_EQ(fake->endEffectorConfig(), (QJsonObject{{"type", "none"}}));
}

TEST_F(EndEffectorConfigurationTest, AGatewayThatDropsMidExchangeFailsItAtOnceNotAtTheLimit)
{
    fake->setGatewayHandler("get_end_effector_config", [this](const QJsonObject &) {
        fake->dropLinks();
        return QJsonObject{};
    });
    // The limit is set far above the time a dropped link needs to show; a service that missed the
    // drop would end in a time-out, which the check below tells apart.
    const auto outcome = apply(kGripper, 10s);
    ASSERT_TRUE(outcome.error);
    // Closed ("gateway_closed") or broken (the socket's error), but never left to run into the time-out.
    EXPECT_THROW(
        {
            try {
                // EXPECT_THROW takes a single type, so the outcomes are mapped to two unrelated
                // ones: a time-out becomes a logic_error and fails the check, another failure of
                // the application becomes the expected runtime_error. The time-out handler has to
                // come first, or the general one could take it.
                outcome.rethrow();
            } catch (const RobotLinkTimeoutException &) {
                throw std::logic_error("timed out");
            } catch (const KestrixException &) {
                throw std::runtime_error("ended");
            }
        },
        std::runtime_error);
    EXPECT_EQ(fake->gatewayRequestTypes(), (QStringList{"list_arms", "get_end_effector_config"}));
}

// --- taking over a running runtime before the arm is connected

class TakeOverTest : public EndEffectorConfigurationTest {
protected:
    void SetUp() override
    {
        // The base creates the fake, so it has to run first. A failed ASSERT in it returns only
        // from the base; the lines below still run and need nothing but the fake.
        EndEffectorConfigurationTest::SetUp();
        fake->arm().stopState = QStringLiteral("CONFIRMED");
        fake->setStateRate(50);
    }

    void TearDown() override
    {
        // The fake stops sending arm states before the base closes the link.
        fake->setStateRate(0);
        EndEffectorConfigurationTest::TearDown();
    }

    // Opens the real maintenance runtime (for `opened` when given, else the arm itself) and counts it.
    EndEffectorConfigurationService::RuntimeConnector connector(std::optional<ProductArm> opened = std::nullopt)
    {
        // The arm to open is captured by value, because the parameter is gone by the time the
        // service calls this. The call is counted before the runtime opens, so an attempt that
        // fails counts as well.
        return [this, opened](ProductArm arm) {
            ++connectorCalls;
            return connectMaintenanceRuntime(opened.value_or(arm), fake->host());
        };
    }

    test::TaskOutcome<void> applyBeforeConnect(EndEffectorConfigurationService::RuntimeConnector connect)
    {
        EndEffectorConfigurationService service(link.get(), 5s);
        // The reply limit of 5 s holds for single replies, and a take-over waits for several in a
        // row besides opening a runtime; the whole therefore gets 30 s.
        return test::runToOutcome(
            service.applyBeforeConnect(productArm(), kGripper, std::move(connect), fake->options().controllerId), 30s);
    }

    QStringList apiMethods() const
    {
        QStringList methods;
        for (const QJsonObject &request : fake->bridgeRequests(QStringLiteral("api_request"))) {
            methods.append(request.value("method").toString());
        }
        return methods;
    }

    int connectorCalls = 0;
};

TEST_F(TakeOverTest, TheRunningRuntimeIsTakenOverStoppedDisabledAndItsMaintenanceRuntimeClosed)
{
    const auto outcome = applyBeforeConnect(connector());
    EXPECT_EQ(failureText(outcome), QString());
    // Against the plain exchange there is one request more: the running runtime is selected inside
    // the window and before its shutdown.
    EXPECT_EQ(fake->gatewayRequestTypes(),
              (QStringList{"list_arms", "get_end_effector_config", "maintenance_begin", "select_existing_runtime",
                           "shutdown_control", "maintenance_end", "configure_end_effector"}));
    EXPECT_EQ(connectorCalls, 1);
    // No stop step is passed in on this route. The service disables the arm itself through the
    // maintenance runtime, which shows as an API request on the bridge.
    EXPECT_TRUE(apiMethods().contains("disable")) << apiMethods().join(',').toStdString();
    EXPECT_EQ(fake->endEffectorConfig(), kGripper);
    EXPECT_FALSE(fake->inMaintenance());
    // The fake notices the closed link only when its events are handled, which may be after the
    // task has ended, so the count is awaited for up to 5000 ms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake->openBridgeLinkCount() == 0; }, 5000));
}

TEST_F(TakeOverTest, ASelectionOnAnotherBridgePortOpensNoRuntime)
{
    // Port 1 is not the port in productArm(), so the selection does not confirm the arm's runtime
    // and the connector must not be called.
    fake->setReplyEditor("select_existing_runtime", [](QJsonObject &reply) { reply.insert("bridge_port", 1); });
    const auto outcome = applyBeforeConnect(connector());
    EXPECT_EQ(failureText(outcome), QStringLiteral("end_effector_existing_runtime_unconfirmed"));
    EXPECT_EQ(connectorCalls, 0);
    EXPECT_EQ(fake->bridgeLinkCount(), 0);
    EXPECT_TRUE(fake->gatewayRequestTypes().endsWith("maintenance_end"));
}

struct TakeOverFailureRow {
    const char *name;
    // When set, the connector opens a runtime for another arm than the one asked for.
    bool otherArm;
    std::function<void(FakeController &)> arrange;
    QString failure;
};

class TakeOverFailureTest : public TakeOverTest, public ::testing::WithParamInterface<TakeOverFailureRow> {};

TEST_P(TakeOverFailureTest, TheOpenedRuntimeIsClosedAndTheWindowEnded)
{
    GetParam().arrange(*fake);
    // Serial and bridge port are the fake's own, so the connection succeeds; only the arm id and
    // the side differ. The mismatch thus shows after the runtime is open, when there is something
    // to close.
    const std::optional<ProductArm> other =
        GetParam().otherArm ? std::optional<ProductArm>(ProductArm("arm-right", "right", fake->options().serial, "mk6",
                                                                   "upright", fake->bridgePort(), std::nullopt))
                            : std::nullopt;
    const auto outcome = applyBeforeConnect(connector(other));
    EXPECT_EQ(failureText(outcome), GetParam().failure);
    EXPECT_EQ(connectorCalls, 1);
    // This count keeps links that have closed since, whereas openBridgeLinkCount() falls back to
    // 0. Together they show that one link was opened and that it was closed again.
    EXPECT_EQ(fake->bridgeLinkCount(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fake->openBridgeLinkCount() == 0; }, 5000));
    EXPECT_TRUE(fake->gatewayRequestTypes().endsWith("maintenance_end"));
    // A take-over that failed must leave the runtime running: no shutdown is sent, and the end
    // effector stays as it was.
    EXPECT_FALSE(fake->gatewayRequestTypes().contains("shutdown_control"));
    EXPECT_EQ(fake->endEffectorConfig(), (QJsonObject{{"type", "none"}}));
}

// Both rows fail after the connector has run, one on the identity of the opened runtime and one on
// the reservation, which an arm with a fault flag set does not get.
INSTANTIATE_TEST_SUITE_P(Steps, TakeOverFailureTest,
                         ::testing::Values(TakeOverFailureRow{"RuntimeOfAnotherArm", true, [](FakeController &) {},
                                                              "end_effector_runtime_identity_mismatch"},
                                           TakeOverFailureRow{"ReservationRefusedOnAFaultedArm", false,
                                                              [](FakeController &f) { f.arm().activeFaultFlags = 2; },
                                                              "maintenance_fault_or_unknown"}),
                         [](const auto &info) { return info.param.name; });

} // namespace
} // namespace kestrix
