/*
 * Runs the maintenance preparation end to end against a fake controller and judges it by what the
 * fake saw: the order of gateway requests, the requests on the arm's bridge, and which links are
 * still open. A test first shapes the fake, by replacing a gateway handler or editing a reply,
 * then runs the coroutine to an outcome and compares the failure code or text with that record.
 * The fixtures build on one another: the base has one arm, one derived fixture adds a second fake
 * as the right arm, and another swaps in the older shutdown reply. Handlers must be in place
 * before prepare runs, because the whole handshake happens inside that one call.
 */
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/services/firmware_maintenance_exception.h"
#include "kestrix_gui_core/services/firmware_maintenance_runtime.h"
#include "kestrix_gui_core/services/firmware_maintenance_service.h"
#include "kestrix_gui_core/services/legacy_firmware_maintenance_service.h"

#include "firmware_test_support.h"
#include "support/fake_controller.h"
#include "support/manual_clock.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using test::failureText;
using testing::FakeController;
using testing::ManualClock;

// A fake controller on loopback whose gateway speaks the maintenance handshake, with the service on a gateway
// link of its own and real maintenance runtimes on the fake arm's bridge.
class FirmwareMaintenanceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The gateway port is set to 0 and the one in use is read back through gatewayPort(), so
        // tests must not assume a number.
        FakeController::Options options;
        options.gatewayPort = 0;
        fake = std::make_unique<FakeController>(options);
        // A fatal assertion, because the lines below and the test bodies use a started fake;
        // Google Test skips the test body when SetUp fails this way.
        ASSERT_TRUE(fake->start()) << fake->errorString().toStdString();
        fake->arm().stopState = QStringLiteral("CONFIRMED");
        fake->setStateRate(50);
        // The profile is built when the request arrives, not here. Derived fixtures and single
        // tests replace this handler by registering another one under the same request name.
        fake->setGatewayHandler("get_product_profile", [this](const QJsonObject &) {
            return QJsonObject{{"type", "product_profile"}, {"status", "ready"}, {"profile", profile()}};
        });
    }

    void TearDown() override { fake->setStateRate(0); }

    QJsonObject profile() const { return fake->armsListReply().value("product_profile").toObject(); }
    QString controllerId() const { return fake->options().controllerId; }

    // Opens a fresh gateway link on each call, so a test can run several services one after
    // another. ADD_FAILURE is used because the ASSERT macros need a function returning void; the
    // test is marked failed and the caller receives null.
    std::unique_ptr<RobotCommunicator> openGateway()
    {
        auto opened = test::runToOutcome(
            createCommunicator(robotLinkRecord(fake->host(), fake->gatewayPort(), controllerId()), false));
        if (!opened.value) {
            ADD_FAILURE() << "the gateway link did not open";
            return nullptr;
        }
        return std::move(*opened.value);
    }

    // The count goes up before the connection is attempted, so runtimesOpened counts attempts,
    // including ones that fail. A value of 0 therefore proves that the service did not even try to
    // reach a bridge. The lambda holds the fixture pointer, so a service using it must not outlive
    // the fixture.
    FirmwareMaintenanceService::RuntimeConnector connector()
    {
        return [this](ProductArm arm) {
            ++runtimesOpened;
            return connectMaintenanceRuntime(std::move(arm), fake->host());
        };
    }

    // Runs one complete handshake on its own service and link. The service is local and gone by
    // the time the outcome is returned, so link checks in the callers look at the state after its
    // destruction. Tests that need a living service afterwards, such as the one with a late
    // runtime, build it themselves. A null clock selects the system clock.
    test::TaskOutcome<void> prepare(FirmwareMaintenanceService::Timings timings = {}, Clock *clock = nullptr)
    {
        FirmwareMaintenanceService service(connector(), openGateway(), timings, clock ? *clock : Clock::system());
        return test::runToOutcome(service.prepare(controllerId()), 60s);
    }

    // Edits the one resource of every "maintenance_ack".
    void editResource(std::function<void(QJsonObject &)> edit)
    {
        // Qt JSON values are copies, so the edited resource has to be put back into the array and
        // the array back into the reply; without both steps the edit would be lost. A reply
        // without resources passes unchanged.
        fake->setReplyEditor("maintenance_begin", [edit](QJsonObject &reply) {
            QJsonArray resources = reply.value("resources").toArray();
            if (resources.isEmpty()) {
                return;
            }
            QJsonObject resource = resources.at(0).toObject();
            edit(resource);
            resources.replace(0, resource);
            reply.insert("resources", resources);
        });
    }

    // Reduces an outcome to the bare code so tests can compare it directly. Success gives an empty
    // string. An exception of another type gives its full text instead, so a wrong kind of failure
    // shows up readably in the comparison.
    QString code(const test::TaskOutcome<void> &outcome) const
    {
        try {
            outcome.rethrow();
        } catch (const FirmwareMaintenanceException &error) {
            return error.code();
        } catch (...) {
            return failureText(outcome);
        }
        return QString();
    }

    // Polls for up to 5 s while events are processed, since the fake may notice a closed socket
    // later than the side that closed it. Gives false if a bridge or gateway link is still open at
    // the end.
    bool allLinksClosed() const
    {
        return QTest::qWaitFor([this] { return fake->openBridgeLinkCount() == 0 && fake->openGatewayLinkCount() == 0; },
                               5000);
    }

    std::unique_ptr<FakeController> fake;
    int runtimesOpened = 0;
};

// The normal path with one running arm. The exact request list fixes the order: the profile is
// read before maintenance begins, the runtime is selected before control is shut down, and the end
// comes last.
TEST_F(FirmwareMaintenanceTest, ARunningArmIsStoppedDisabledAndShutDownAndMaintenanceEnded)
{
    const auto outcome = prepare();
    EXPECT_EQ(failureText(outcome), QString());
    EXPECT_EQ(fake->gatewayRequestTypes(),
              (QStringList{"get_product_profile", "maintenance_begin", "select_existing_runtime", "shutdown_control",
                           "maintenance_end"}));
    const QJsonObject shutdown = fake->gatewayRequests("shutdown_control").first();
    // Compared as a JSON value, so the flag must be a real boolean; the text "true" would fail.
    EXPECT_EQ(shutdown.value("maintenance"), QJsonValue(true));
    EXPECT_EQ(shutdown.value("arm_id").toString(), fake->options().armId);
    EXPECT_EQ(runtimesOpened, 1);
    QStringList methods;
    // The bridge calls are searched for "disable" without checking their order, so other API calls
    // before or after it do not break the test.
    for (const QJsonObject &request : fake->bridgeRequests(QStringLiteral("api_request"))) {
        methods.append(request.value("method").toString());
    }
    EXPECT_TRUE(methods.contains("disable")) << methods.join(',').toStdString();
    EXPECT_EQ(fake->runtimeStates().value("control").toString(), QStringLiteral("STOPPED"));
    EXPECT_FALSE(fake->inMaintenance());
    EXPECT_TRUE(allLinksClosed());
}

// One process is STOPPED and the other EXITED, and both count as not running. The service then
// goes straight from begin to end: no selection, no shutdown request and no bridge link.
TEST_F(FirmwareMaintenanceTest, AControllerWithoutRunningArmsGoesFromBeginToEnd)
{
    fake->setRuntimeStates(QJsonObject{{"control", "STOPPED"}, {"bridge", "EXITED"}});
    EXPECT_EQ(failureText(prepare()), QString());
    EXPECT_EQ(fake->gatewayRequestTypes(),
              (QStringList{"get_product_profile", "maintenance_begin", "maintenance_end"}));
    EXPECT_EQ(runtimesOpened, 0);
    EXPECT_EQ(fake->bridgeLinkCount(), 0);
}

// One way to make the handshake fail. endsMaintenance tells whether "maintenance_end" must be
// sent: it is false for rows that fail before a "maintenance_ack" arrives, and true once one has
// arrived, even if its content is then rejected.
struct RefusalRow {
    const char *name;
    std::function<void(FirmwareMaintenanceTest &, FakeController &)> arrange;
    QString code;
    bool endsMaintenance;
};

// Rows print as their names in test listings.
void PrintTo(const RefusalRow &row, std::ostream *os)
{
    *os << row.name;
}

class FirmwareMaintenanceRefusals : public FirmwareMaintenanceTest, public ::testing::WithParamInterface<RefusalRow> {
public:
    // The table's lambdas are not members and cannot call the protected editResource, so this
    // public method passes the edit on.
    void resource(std::function<void(QJsonObject &)> edit) { editResource(std::move(edit)); }
};

// Lets a table row edit the resource although arrange receives the base fixture type.
void refusalEdit(FirmwareMaintenanceTest &fixture, std::function<void(QJsonObject &)> edit)
{
    // The downcast holds because arrange is called from the TEST_P body below, where the fixture
    // is a FirmwareMaintenanceRefusals. Calling a row from a plain FirmwareMaintenanceTest would
    // be undefined behaviour.
    static_cast<FirmwareMaintenanceRefusals &>(fixture).resource(std::move(edit));
}

// The rows follow the handshake: profile, begin, the acknowledged resources, selection, shutdown.
// setGatewayHandler supplies a whole reply, while setReplyEditor changes one that is already
// built, which suits rows where a single field should be wrong. A new row needs a unique name made
// of letters and digits, because it becomes part of the test name.
const RefusalRow kRefusals[] = {
    {"ProfileNotReady",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         f.setGatewayHandler("get_product_profile", [](const QJsonObject &) {
             return QJsonObject{{"type", "product_profile"}, {"status", "x"}};
         });
     },
     "profile_not_ready", false},
    {"ProfileOfAnotherController",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         // Starts from the valid profile and changes the controller id alone, so the failure can
         // come from the identity check and not from a missing field.
         QJsonObject profile = f.armsListReply().value("product_profile").toObject();
         profile.insert("controller_id", "rdk-other");
         f.setGatewayHandler("get_product_profile", [profile](const QJsonObject &) {
             return QJsonObject{{"type", "product_profile"}, {"status", "ready"}, {"profile", profile}};
         });
     },
     "controller_identity_mismatch", false},
    {"BusyWhileBeginIsAwaited",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         // The reason given by the gateway becomes the failure code unchanged. The next row leaves
         // the reason out and gets the general code "gateway_rejected".
         f.setGatewayHandler("maintenance_begin", [](const QJsonObject &) {
             return QJsonObject{{"type", "error"}, {"reason", "busy"}};
         });
     },
     "busy", false},
    {"RefusalWithoutReason",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         f.setGatewayHandler("maintenance_begin", [](const QJsonObject &) {
             return QJsonObject{{"type", "maintenance_error"}};
         });
     },
     "gateway_rejected", false},
    {"AckOfAnotherController",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         // The reply is still an acknowledgement, so maintenance has to be ended although the id
         // in it belongs to another controller.
         f.setReplyEditor("maintenance_begin", [](QJsonObject &r) { r.insert("controller_id", "rdk-other"); });
     },
     "inventory_identity_mismatch", true},
    {"OneResourceTooMany",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         // The added entry repeats the first, so each resource is valid taken alone; with one arm
         // in the profile and two resources in the reply, the set as a whole is what fails.
         f.setReplyEditor("maintenance_begin", [](QJsonObject &r) {
             QJsonArray resources = r.value("resources").toArray();
             resources.append(resources.at(0));
             r.insert("resources", resources);
         });
     },
     "resource_set_mismatch", true},
    {"ResourceNotAnObject",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         f.setReplyEditor("maintenance_begin", [](QJsonObject &r) { r.insert("resources", QJsonArray{1}); });
     },
     "resource_invalid", true},
    {"RunningAsText",
     [](FirmwareMaintenanceTest &t, FakeController &) {
         // A text "true" is rejected as a mismatch and is not read as false, which would have let
         // a running arm pass as a stopped one.
         refusalEdit(t, [](QJsonObject &r) { r.insert("running", "true"); });
     },
     "resource_identity_mismatch", true},
    {"OtherBridgePort",
     [](FirmwareMaintenanceTest &t, FakeController &) {
         // The port must agree with the one the profile gives for the same arm, so 1 is refused
         // before any bridge is contacted.
         refusalEdit(t, [](QJsonObject &r) { r.insert("bridge_port", 1); });
     },
     "resource_identity_mismatch", true},
    {"EvidenceMissing",
     [](FirmwareMaintenanceTest &t, FakeController &) {
         // Without process states there is no proof of what runs, so the "running" flag alone is
         // not accepted. The next row has the states but with a number in place of text, and gets
         // a different code.
         refusalEdit(t, [](QJsonObject &r) { r.remove("runtime_states"); });
     },
     "process_evidence_missing", true},
    {"EvidenceStateNotText",
     [](FirmwareMaintenanceTest &t, FakeController &) {
         refusalEdit(t, [](QJsonObject &r) { r.insert("runtime_states", QJsonObject{{"control", 1}}); });
     },
     "process_evidence_invalid", true},
    {"RunningArmWithAStoppedProcess",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         // A mixed state is refused: an arm is handled when its processes run or skipped when they
         // have stopped, but "control" RUNNING beside "camera" STOPPED fits neither.
         f.setRuntimeStates(QJsonObject{{"control", "RUNNING"}, {"camera", "STOPPED"}});
     },
     "runtime_state_not_ready", true},
    {"SelectionNamesAnotherProcess",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         // The selection must report the same processes as the acknowledgement did. Here "camera"
         // is running, which is a good state but for the wrong process.
         f.setReplyEditor("select_existing_runtime", [](QJsonObject &r) {
             r.insert("runtime_states", QJsonObject{{"camera", "RUNNING"}});
         });
     },
     "selection_process_mismatch", true},
    {"SelectionOfAnotherArm",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         f.setReplyEditor("select_existing_runtime", [](QJsonObject &r) { r.insert("arm_id", "arm-right"); });
     },
     "selection_identity_mismatch", true},
    {"ShutdownRefused",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         f.setGatewayHandler("shutdown_control", [](const QJsonObject &) {
             return QJsonObject{{"type", "shutdown_error"}, {"reason", "runtime_busy"}};
         });
     },
     "runtime_busy", true},
    {"ShutdownLeavesAProcessRunning",
     [](FirmwareMaintenanceTest &, FakeController &f) {
         // The reply is still a shutdown acknowledgement, yet "control" is reported as RUNNING, so
         // the states outweigh the message type and the stop counts as unconfirmed.
         f.setReplyEditor("shutdown_control", [](QJsonObject &r) {
             r.insert("runtime_states", QJsonObject{{"control", "RUNNING"}});
         });
     },
     "shutdown_unconfirmed", true},
};

TEST_P(FirmwareMaintenanceRefusals, FailWithTheirCodeEndAnAcknowledgedWindowAndCloseEverything)
{
    // The fake is arranged before prepare opens its link, so the changed reply is in place for the
    // first request.
    GetParam().arrange(*this, *fake);
    const auto outcome = prepare();
    EXPECT_EQ(code(outcome), GetParam().code);
    EXPECT_EQ(failureText(outcome), QStringLiteral("升级维护准备失败：") + GetParam().code);
    // Compares presence with the expected flag, so a row also fails when maintenance is ended
    // without having been acknowledged.
    EXPECT_EQ(fake->gatewayRequestTypes().contains("maintenance_end"), GetParam().endsMaintenance)
        << fake->gatewayRequestTypes().join(',').toStdString();
    EXPECT_TRUE(allLinksClosed());
}

// The row's name replaces the default numeric suffix, which keeps a failing case recognisable and
// selectable by filter.
INSTANTIATE_TEST_SUITE_P(Handshake, FirmwareMaintenanceRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// A lone EXITED process is enough to count the arm as stopped, without a STOPPED entry beside it.
TEST_F(FirmwareMaintenanceTest, AStoppedArmWhoseOnlyProcessExitedNeedsNoRuntime)
{
    fake->setRuntimeStates(QJsonObject{{"control", "EXITED"}});
    EXPECT_EQ(failureText(prepare()), QString());
    EXPECT_EQ(runtimesOpened, 0);
}

// The link breaks while the shutdown reply is awaited. "maintenance_end" is not expected, since
// the link that would carry it is gone, but the runtime opened just before must still be closed.
TEST_F(FirmwareMaintenanceTest, AGatewayThatClosesMidHandshakeFailsAtOnceWithoutEndingAndClosesTheRuntime)
{
    fake->setGatewayHandler("shutdown_control", [this](const QJsonObject &) {
        // The drop is queued for the next pass of the event loop, so the handler returns before
        // its own link is cut. Using the fake as context cancels the timer if the fake is
        // destroyed first.
        QTimer::singleShot(0, fake.get(), [this] { fake->dropLinks(); });
        return QJsonObject();
    });
    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome = prepare();
    EXPECT_EQ(code(outcome), QStringLiteral("gateway_closed"));
    // Shows that the closed link itself ended the wait. The bound is half of the 60 s that prepare
    // may run, so waiting for a long timeout would fail here.
    EXPECT_LT(elapsed.elapsed(), 30000);
    EXPECT_EQ(runtimesOpened, 1);
    EXPECT_FALSE(fake->gatewayRequestTypes().contains("maintenance_end"));
    EXPECT_TRUE(allLinksClosed());
}

// An instance is good for one attempt, even after a success; another attempt needs a new service
// with a new gateway link.
TEST_F(FirmwareMaintenanceTest, ASecondPrepareOnOneInstanceIsRefused)
{
    FirmwareMaintenanceService service(connector(), openGateway());
    EXPECT_EQ(failureText(test::runToOutcome(service.prepare(controllerId()), 60s)), QString());
    EXPECT_EQ(failureText(test::runToOutcome(service.prepare(controllerId()))),
              QStringLiteral("升级维护准备失败：maintenance_already_attempted"));
}

// Time spent in earlier steps is simulated on the manual clock, while the wait itself is measured
// in real time.
TEST_F(FirmwareMaintenanceTest, WaitsAreTheStepLimitOrWhatIsLeftOfTheDeadline)
{
    ManualClock clock;
    // After 85 s in earlier steps the next wait is 5 s, not 40 s (scaled down tenfold here).
    FirmwareMaintenanceService::Timings timings{4000ms, 9000ms};
    fake->setGatewayHandler("maintenance_begin", [this, &clock](const QJsonObject &) {
        // Of the 9000 ms deadline 8500 ms are now used, leaving 500 ms. The selection reply is
        // dropped, so the service waits until its limit: 500 ms if the rest of the deadline
        // counts, 4000 ms if the step limit is used alone.
        clock.advance(8500ms);
        fake->setReplyFault("select_existing_runtime", {.drop = true});
        QJsonObject ack{{"type", "maintenance_ack"}, {"controller_id", controllerId()}};
        ack.insert("resources", QJsonArray{QJsonObject{{"arm_id", fake->options().armId},
                                                       {"sn", fake->options().serial},
                                                       {"bridge_port", fake->bridgePort()},
                                                       {"running", true},
                                                       {"runtime_states", QJsonObject{{"control", "RUNNING"}}}}});
        return ack;
    });
    QElapsedTimer elapsed;
    elapsed.start();
    const auto outcome = prepare(timings, &clock);
    EXPECT_THROW(outcome.rethrow(), RobotLinkTimeoutException);
    // 3500 ms lies between the two possible waits, with room for a slow machine above 500 ms.
    EXPECT_LT(elapsed.elapsed(), 3500) << "the wait was not cut to what is left of the deadline";
    // The selection comes before the connection to the bridge, so a timeout there leaves no
    // runtime opened.
    EXPECT_EQ(runtimesOpened, 0);
}

TEST_F(FirmwareMaintenanceTest, PastTheDeadlineTheNextStepSendsNothingButMaintenanceIsStillEnded)
{
    ManualClock clock;
    // The clock jumps while the acknowledgement is being prepared, so the service receives a valid
    // reply but has no time left for the next step. Ending maintenance must not depend on that
    // same deadline, or the controller would stay in maintenance.
    fake->setReplyEditor("maintenance_begin", [&clock](QJsonObject &) { clock.advance(90s); });
    const auto outcome = prepare({}, &clock);
    EXPECT_EQ(code(outcome), QStringLiteral("maintenance_deadline_expired"));
    EXPECT_FALSE(fake->gatewayRequestTypes().contains("select_existing_runtime"));
    // Polled, because the end request may reach the fake after prepare has already reported its
    // failure.
    EXPECT_TRUE(QTest::qWaitFor([this] { return fake->gatewayRequestTypes().contains("maintenance_end"); }, 5000));
    EXPECT_TRUE(allLinksClosed());
}

// The step limit is 1000 ms and the connector sleeps 2000 ms, so prepare gives up first and the
// connection is made about a second later with nobody waiting for it. The late runtime must then
// be closed by the service, or its bridge link would stay open.
TEST_F(FirmwareMaintenanceTest, ARuntimeThatConnectsAfterItsWaitIsClosedAtOnce)
{
    FirmwareMaintenanceService::Timings timings{1000ms, 90000ms};
    // Declared before the service and so destroyed after it, because the connector writes to it
    // once prepare has finished.
    bool late = false;
    FirmwareMaintenanceService service(
        [this, &late](ProductArm arm) -> QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>> {
            // After this suspension the coroutine reads its captures through the lambda object,
            // which therefore has to exist until the late connection is done; the service stays in
            // scope during the polling below.
            co_await QCoro::sleepFor(2000ms);
            late = true;
            co_return co_await connectMaintenanceRuntime(std::move(arm), fake->host());
        },
        openGateway(), timings);
    const auto outcome = test::runToOutcome(service.prepare(controllerId()), 30s);
    EXPECT_THROW(outcome.rethrow(), RobotLinkTimeoutException);
    // First waits until the late link has really been made. Checking for zero open links at once
    // would pass before the connection existed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return late && fake->bridgeLinkCount() == 1; }, 10000));
    EXPECT_TRUE(QTest::qWaitFor([this] { return fake->openBridgeLinkCount() == 0; }, 10000));
    EXPECT_TRUE(fake->gatewayRequestTypes().endsWith("maintenance_end"));
}

// Goes through the free function, which opens the gateway link itself, so a count of 0 shows that
// the id is checked first.
TEST_F(FirmwareMaintenanceTest, AnEmptyControllerIdIsRefusedBeforeAnyLinkOpens)
{
    const auto outcome = test::runToOutcome(prepareFirmwareMaintenance(QString(), fake->host()));
    EXPECT_EQ(failureText(outcome), QStringLiteral("升级维护准备失败：controller_identity_missing"));
    EXPECT_EQ(fake->gatewayLinkCount(), 0);
}

// --- two arms on one controller

// A controller with two arms: the left one behind the main fake's bridge, the right one behind a second fake's
// bridge; the main fake's gateway answers for both.
class TwoArmMaintenanceTest : public FirmwareMaintenanceTest {
protected:
    // The base set-up runs first because it creates the main fake, whose handlers are then
    // replaced. The right fake must be started before the profile is extended, since its bridge
    // port is written into it.
    void SetUp() override
    {
        FirmwareMaintenanceTest::SetUp();
        FakeController::Options options;
        options.gatewayPort = 0;
        options.serial = QStringLiteral("KX6A-000124");
        options.armId = QStringLiteral("arm-right");
        right = std::make_unique<FakeController>(options);
        ASSERT_TRUE(right->start()) << right->errorString().toStdString();
        right->arm().stopState = QStringLiteral("CONFIRMED");
        right->setStateRate(50);

        QJsonObject twoArms = profile();
        QJsonArray arms = twoArms.value("arms").toArray();
        arms.append(QJsonObject{{"arm_id", "arm-right"},
                                {"role", "right"},
                                {"sn", "KX6A-000124"},
                                {"runtime_index", 1},
                                {"model", "mk6"},
                                {"mount", "upright"},
                                {"bridge_port", right->bridgePort()}});
        twoArms.insert("arms", arms);
        // The finished profile is captured by value, so later requests get the same two arms.
        fake->setGatewayHandler("get_product_profile", [twoArms](const QJsonObject &) {
            return QJsonObject{{"type", "product_profile"}, {"status", "ready"}, {"profile", twoArms}};
        });
        fake->setGatewayHandler("maintenance_begin", [this](const QJsonObject &) {
            return QJsonObject{{"type", "maintenance_ack"},
                               {"controller_id", controllerId()},
                               {"resources", QJsonArray{resource(*fake), resource(*right)}}};
        });
        fake->setGatewayHandler("select_existing_runtime", [this](const QJsonObject &request) {
            // Requests are routed by serial number: the right arm's serial selects the second
            // fake, and any other serial falls to the main one. The shutdown handler below does
            // the same.
            FakeController &owner = request.value("sn") == right->options().serial ? *right : *fake;
            return QJsonObject{{"type", "select_ack"},
                               {"controller_id", controllerId()},
                               {"sn", owner.options().serial},
                               {"arm_id", owner.options().armId},
                               {"bridge_port", owner.bridgePort()},
                               {"selection", "existing_only"},
                               {"status", "already_started"},
                               {"runtime_states", QJsonObject{{"control", "RUNNING"}}}};
        });
        fake->setGatewayHandler("shutdown_control", [this](const QJsonObject &request) {
            FakeController &owner = request.value("sn") == right->options().serial ? *right : *fake;
            // The flag is read when the request arrives, so a test can set it after SetUp. The
            // left arm is still stopped normally, which places the failure on the second arm.
            if (refuseRightShutdown && &owner == right.get()) {
                return QJsonObject{{"type", "shutdown_error"}, {"reason", "runtime_busy"}};
            }
            return QJsonObject{{"type", "shutdown_ack"},
                               {"status", "stopped"},
                               {"controller_id", controllerId()},
                               {"sn", owner.options().serial},
                               {"arm_id", owner.options().armId},
                               {"maintenance", true},
                               {"runtime_states", QJsonObject{{"control", "STOPPED"}}}};
        });
    }

    void TearDown() override
    {
        right->setStateRate(0);
        FirmwareMaintenanceTest::TearDown();
    }

    // Reports the arm as running with "control" RUNNING whatever its fake's state is, so both arms
    // go through selection and shutdown.
    QJsonObject resource(FakeController &owner) const
    {
        return {{"arm_id", owner.options().armId},
                {"sn", owner.options().serial},
                {"bridge_port", owner.bridgePort()},
                {"running", true},
                {"runtime_states", QJsonObject{{"control", "RUNNING"}}}};
    }

    // The handshake with every link's end recorded as this side sees it: each runtime's by its arm id, the
    // gateway's as "gateway".
    test::TaskOutcome<void> prepareRecordingCloses()
    {
        std::unique_ptr<RobotCommunicator> gateway = openGateway();
        // Connected before the pointer is moved into the service, as the local pointer is null
        // afterwards. The object itself stays where it is, so the connection survives the move.
        QObject::connect(gateway.get(), &RobotCommunicator::rawStreamEnded, gateway.get(),
                         [this] { closed.append("gateway"); });
        FirmwareMaintenanceService service(
            [this](ProductArm arm) -> QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>> {
                ++runtimesOpened;
                // Read before the arm is moved into the connection call, because its content must
                // not be relied on after that.
                const QString armId = arm.armId();
                QCoro::Task<std::shared_ptr<FirmwareMaintenanceRuntime>> opening =
                    connectMaintenanceRuntime(std::move(arm), fake->host());
                std::shared_ptr<FirmwareMaintenanceRuntime> runtime = co_await std::move(opening);
                // The end of the stream is recorded through the link's own signal, which gives the
                // order of closing on this side; counts on the fake could not show it.
                QObject::connect(runtime->link(), &RobotCommunicator::rawStreamEnded, runtime->link(),
                                 [this, armId] { closed.append(armId); });
                co_return runtime;
            },
            std::move(gateway));
        return test::runToOutcome(service.prepare(controllerId()), 60s);
    }

    std::unique_ptr<FakeController> right;
    bool refuseRightShutdown = false;
    QStringList closed;
};

// Arms are shut down in profile order, left then right, and released like a stack: right, left,
// then the gateway. The gateway has to be last because "maintenance_end" still travels over it.
TEST_F(TwoArmMaintenanceTest, BothArmsAreHandledInOrderAndTheirRuntimesClosedInReverse)
{
    EXPECT_EQ(failureText(prepareRecordingCloses()), QString());
    QStringList shutDown;
    for (const QJsonObject &request : fake->gatewayRequests("shutdown_control")) {
        shutDown.append(request.value("arm_id").toString());
    }
    EXPECT_EQ(shutDown, (QStringList{"arm-left", "arm-right"}));
    EXPECT_EQ(runtimesOpened, 2);
    EXPECT_EQ(closed, (QStringList{"arm-right", "arm-left", "gateway"}));
}

// The refusal comes when both runtimes are open, so the left arm, already finished, must be closed
// too. The order is the same as after a success.
TEST_F(TwoArmMaintenanceTest, AFailureOnTheSecondArmEndsMaintenanceAndClosesBothRuntimesInReverse)
{
    refuseRightShutdown = true;
    EXPECT_EQ(code(prepareRecordingCloses()), QStringLiteral("runtime_busy"));
    EXPECT_TRUE(fake->gatewayRequestTypes().endsWith("maintenance_end"));
    EXPECT_EQ(closed, (QStringList{"arm-right", "arm-left", "gateway"}));
}

// --- the legacy sequence

class LegacyMaintenanceTest : public FirmwareMaintenanceTest {
protected:
    void SetUp() override
    {
        FirmwareMaintenanceTest::SetUp();
        // The older reply has no controller id, maintenance flag or process states. The legacy
        // service must accept it on the status, serial number and arm id alone.
        fake->setGatewayHandler("shutdown_control", [this](const QJsonObject &request) {
            return QJsonObject{{"type", "shutdown_ack"},
                               {"status", "stopped"},
                               {"sn", request.value("sn")},
                               {"arm_id", fake->options().armId}};
        });
    }

    // Each call uses a new link and a new service, so one test can try several replies in turn.
    // Without an id the service takes the one the controller lists; with an id, the two must
    // agree.
    test::TaskOutcome<QString> prepareLegacy(std::optional<QString> id)
    {
        LegacyFirmwareMaintenanceService service(openGateway(), 3000ms);
        return test::runToOutcome(service.prepare(std::move(id)));
    }
};

TEST_F(LegacyMaintenanceTest, EveryArmOfTheProfileIsStoppedAndTheListedIdReturned)
{
    const auto outcome = prepareLegacy(std::nullopt);
    ASSERT_TRUE(outcome.value) << failureText(outcome).toStdString();
    EXPECT_EQ(*outcome.value, controllerId());
    EXPECT_EQ(fake->gatewayRequestTypes(), (QStringList{"list_arms", "get_product_profile", "shutdown_control"}));
    // QJsonObject returns its keys sorted, so this compares the complete set of fields and would
    // fail if the newer "maintenance" flag were sent.
    EXPECT_EQ(fake->gatewayRequests("shutdown_control").first().keys(), (QStringList{"arm_id", "sn", "type"}));
    EXPECT_TRUE(allLinksClosed());
}

// Without a provisioned profile there is no arm to stop, so the sequence ends after the second
// request and still returns the controller id as a success.
TEST_F(LegacyMaintenanceTest, AnUnprovisionedControllerSucceedsAfterTwoRequests)
{
    fake->setGatewayHandler("get_product_profile", [](const QJsonObject &) {
        return QJsonObject{{"type", "product_profile"}, {"status", "unprovisioned"}};
    });
    const auto outcome = prepareLegacy(controllerId());
    ASSERT_TRUE(outcome.value) << failureText(outcome).toStdString();
    EXPECT_EQ(*outcome.value, controllerId());
    EXPECT_EQ(fake->gatewayRequestTypes(), (QStringList{"list_arms", "get_product_profile"}));
}

// A missing arm id is tolerated, but one that is present must match. Both replies echo the serial
// number, so the arm id alone makes the difference.
TEST_F(LegacyMaintenanceTest, AShutdownAckWithoutArmIdIsAcceptedAndAnotherArmIdIsNot)
{
    fake->setGatewayHandler("shutdown_control", [](const QJsonObject &request) {
        return QJsonObject{{"type", "shutdown_ack"}, {"status", "stopped"}, {"sn", request.value("sn")}};
    });
    EXPECT_EQ(failureText(prepareLegacy(controllerId())), QString());
    fake->setGatewayHandler("shutdown_control", [](const QJsonObject &request) {
        return QJsonObject{
            {"type", "shutdown_ack"}, {"status", "stopped"}, {"sn", request.value("sn")}, {"arm_id", "arm-right"}};
    });
    EXPECT_EQ(failureText(prepareLegacy(controllerId())), QStringLiteral("旧设备控制服务未确认停止，已停止迁移"));
}

// The cases run in sequence on one fake, each replacing the profile handler of the one before.
// After the first, no id is passed, so the identity check cannot fail before the reply under test
// is reached.
TEST_F(LegacyMaintenanceTest, RefusalsCarryTheirTexts)
{
    EXPECT_EQ(failureText(prepareLegacy(QStringLiteral("rdk-other"))), QStringLiteral("设备身份不一致，已停止迁移"));
    // The status is "ready" but no profile is attached, which is a failure, unlike the
    // "unprovisioned" status that ends in success.
    fake->setGatewayHandler("get_product_profile", [](const QJsonObject &) {
        return QJsonObject{{"type", "product_profile"}, {"status", "ready"}};
    });
    EXPECT_EQ(failureText(prepareLegacy(std::nullopt)),
              QStringLiteral("设备缺少完整产品配置，无法自动迁移，请联系技术支持"));
    fake->setGatewayHandler("get_product_profile", [](const QJsonObject &) {
        return QJsonObject{{"type", "error"}, {"reason", "not_supported"}};
    });
    EXPECT_EQ(failureText(prepareLegacy(std::nullopt)), QStringLiteral("旧设备维护失败：not_supported"));
    fake->setGatewayHandler("get_product_profile", [this](const QJsonObject &) {
        // Queued so that the handler returns before the links are cut; the service then has to
        // report the closed connection, not an invalid reply.
        QTimer::singleShot(0, fake.get(), [this] { fake->dropLinks(); });
        return QJsonObject();
    });
    EXPECT_EQ(failureText(prepareLegacy(std::nullopt)), QStringLiteral("设备维护连接已断开"));
}

} // namespace
} // namespace kestrix
