/*
 * Exercises the planning side of the pickup page's state, from the service's health to a plan that
 * could be executed. A test calls open(), swaps canned replies where needed, starts an action and
 * waits for busy() to fall, then compares the page's texts and results with the requests the
 * service logged. Scan, pose estimate and plan build on one another and on the chosen printer and
 * recipe, so the tests also pin which results survive a failed step, another choice, a refresh or
 * the closing of the page.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/workstation/print_bed_pickup_screen.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service_provider.h"
#include "kestrix_gui_core/utils/controller_endpoint_policy.h"

#include "camera/camera_test_peers.h"
#include "support/event_loop_wait.h"
#include "support/fake_camera_runtime.h"
#include "support/fake_workstation_service.h"
#include "support/json_object_edits.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace kestrix {
namespace {

using test::withEntries;

using test::captureService;
using test::FakeCameraRuntime;
using test::FakeWorkstationService;
using test::kSerial;
using test::LoopbackHttpServer;
using testing::FakeControlCommandScript;
using testing::FakeController;
using testing::waitOnEventLoop;
using namespace std::chrono_literals;
using State = PrintBedPickupScreenState;

constexpr auto kPatience = 10s;
const QByteArray kHealth = "/api/print-bed-pickup/health";
const QByteArray kPrinters = "/api/print-bed-pickup/printers";
const QByteArray kRecipes = "/api/print-bed-pickup/recipes";
const QByteArray kCheckReady = "/api/print-bed-pickup/check-ready";
const QByteArray kMarkReady = "/api/print-bed-pickup/mark-ready";
const QByteArray kScan = "/api/print-bed-pickup/scan";
const QByteArray kEstimate = "/api/print-bed-pickup/estimate-pose";
const QByteArray kPlan = "/api/print-bed-pickup/plan";
// The "Bad state: " prefix marks a failure raised inside a running action. A button's own check,
// which starts nothing, shows its text without the prefix.
const QString kNotReady = QStringLiteral("Bad state: 打印机尚未进入可取件状态，请等待冷却或人工 mark ready");

// The default address is padded with blanks on purpose: the scan must still receive the plain
// 127.0.0.1. Passing no serial leaves the key out altogether instead of storing an empty text.
OrderedTextMap robot(QString ip = QStringLiteral(" 127.0.0.1 "), std::optional<QString> serial = kSerial)
{
    OrderedTextMap map;
    map.set(QStringLiteral("ip"), ip);
    if (serial) {
        map.set(QStringLiteral("serial"), *serial);
    }
    return map;
}

QJsonObject printerWithId(const QString &id)
{
    return withEntries(FakeWorkstationService::printerReply(), {{"printerId", id}});
}

QJsonObject recipeWithId(const QString &id)
{
    return withEntries(FakeWorkstationService::recipeReply(), {{"recipeId", id}});
}

// The count is taken from the array, so the reply stays consistent for a list of any length, the
// empty one included.
QJsonObject printersReply(const QJsonArray &printers)
{
    return QJsonObject{{"printers", printers}, {"printerCount", printers.size()}};
}

QJsonObject recipesReply(const QJsonArray &recipes)
{
    return QJsonObject{{"recipes", recipes}, {"recipeCount", recipes.size()}};
}

QJsonObject notReadyReply()
{
    return withEntries(FakeWorkstationService::readyCheckReply(),
                       {{"ready", false}, {"reasons", QJsonArray{"bed too hot"}}});
}

// The page's state over real peers on 127.0.0.1: the workstation service, the arm's gateway (which starts the
// capture runtime) and the capture runtime. The selected robot and the end-effector pose are the test's.
class PrintBedPickupStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = test::startLoopbackController();
        // The runtime says it is ready in its acknowledgement: a scan goes on without polling its health.
        controller->setControlCommandScript(QStringLiteral("start_capture_runtime"),
                                            {FakeControlCommandScript::Answer::Ack, {{"status", "ready"}}});
    }

    void TearDown() override
    {
        // Taken down in the reverse order of open(): the state was built on the scope's container
        // and must go before it.
        state.reset();
        scope.reset();
        QCoreApplication::processEvents();
    }

    // Called by each test, not by SetUp(), because overrides are fixed when the scope is built and
    // the tests differ in robot and pose. The default pose is a position followed by a quaternion
    // with w first: w = 0 and x = 1 make a half turn about x.
    void open(std::optional<OrderedTextMap> selected = robot(),
              std::optional<Pose> pose = Pose(0.3, -0.1, 0.25, 0.0, 1.0, 0.0, 0.0))
    {
        std::shared_ptr<CaptureRuntimeService> capture = captureService(runtime.port(), controller->gatewayPort());
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(captureRuntimeServiceProvider, capture),
            ProviderOverride::withValue(activeEndEffectorPoseProvider, pose),
        });
        scope->container().set(selectedRobotProvider, selected);
        state = std::make_unique<State>(scope->container());
        // The blanks around the address must be trimmed by the state, or no request would reach
        // the fake service.
        state->setServiceUrl(QStringLiteral("  ") + workstation.baseUrl() + QStringLiteral(" "));
    }

    // Runs one action to its end; false when it was not started or did not end in time.
    bool run(void (State::*action)())
    {
        (state.get()->*action)();
        return state->busy() && waitOnEventLoop([this] { return !state->busy(); }, kPatience);
    }

    // For an action that is already under way. It also returns true when nothing was started, so
    // tests that care assert busy() beforehand.
    bool settle()
    {
        return waitOnEventLoop([this] { return !state->busy(); }, kPatience);
    }

    QList<LoopbackHttpServer::Request> requests(const QByteArray &path)
    {
        return workstation.server().requestsFor(path);
    }

    // Without a request the result is an empty object: an expected field then reads as missing and
    // its comparison fails, instead of last() being called on an empty list. A check that a field
    // is absent needs other proof that the request was sent.
    QJsonObject lastBody(const QByteArray &path)
    {
        const QList<LoopbackHttpServer::Request> sent = requests(path);
        return sent.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(sent.last().body).object();
    }

    // Lists paths without their query, across all endpoints: the recipes of printer-1 appear as
    // plain kRecipes, and only the request's target shows "?printerId=printer-1".
    QList<QByteArray> requestOrder()
    {
        QList<QByteArray> order;
        for (const LoopbackHttpServer::Request &request : workstation.server().requests()) {
            order.append(request.path);
        }
        return order;
    }

    // The peers are declared before the scope and the state, so they outlive the page under member
    // destruction as well.
    FakeWorkstationService workstation;
    FakeCameraRuntime runtime;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<State> state;
};

TEST_F(PrintBedPickupStateTest, ThePageOpensWaitingForThePrinterAndRequestsNothing)
{
    open();
    EXPECT_EQ(State::kDefaultServiceUrl, "http://127.0.0.1:8893");
    EXPECT_EQ(State::owner(), "kestrix_gui:print_bed_pickup");
    EXPECT_EQ(state->stageLabel(), "等待打印机就绪");
    EXPECT_FALSE(state->busy());
    EXPECT_FALSE(state->statusMessage());
    EXPECT_FALSE(state->planExecutable());
    // Counts connections, not requests: building the state and setting its address must not even
    // open a socket to the service.
    EXPECT_EQ(workstation.server().connectionCount(), 0);
}

TEST_F(PrintBedPickupStateTest, OneClickPlanningChecksReadinessScansEstimatesAndPlansWhileTheStatusStays)
{
    open();
    // Gives the page an earlier success to keep showing, and a known health that the planning can
    // skip.
    ASSERT_TRUE(run(&State::refreshHealth));
    EXPECT_EQ(state->statusMessage(), "打印板取件服务已刷新");
    ASSERT_TRUE(state->serviceHealth());

    state->runOneClickPlanning();
    ASSERT_TRUE(state->busy());
    EXPECT_EQ(state->busyLabel(), "正在执行一键取件规划...");
    EXPECT_EQ(state->statusMessage(), "打印板取件服务已刷新") << "the last success stays while the action runs";
    ASSERT_TRUE(settle());
    EXPECT_EQ(state->errorMessage(), std::nullopt);
    EXPECT_EQ(state->statusMessage(), "打印板取件规划完成");
    EXPECT_EQ(state->stageLabel(), "取件规划就绪");
    EXPECT_TRUE(state->planExecutable());
    EXPECT_EQ(state->selectedPrinterId(), "printer-1");
    EXPECT_EQ(state->selectedRecipeId(), "bracket-pickup");
    EXPECT_EQ(state->selectedRecipe()->displayName, "支架取件");

    // The health already known is not asked again.
    EXPECT_EQ(requestOrder(), (QList<QByteArray>{kHealth, kPrinters, kRecipes, kCheckReady, kScan, kEstimate, kPlan}));
    EXPECT_EQ(requests(kRecipes).last().target, kRecipes + "?printerId=printer-1");
    // The capture runtime is started through the arm's gateway, not the workstation service, so
    // this call cannot appear in the order checked above.
    EXPECT_FALSE(controller->gatewayRequests(QStringLiteral("start_capture_runtime")).isEmpty());
    const QJsonObject scan = lastBody(kScan);
    EXPECT_EQ(scan.value("deviceBaseUrl").toString(), buildHttpServiceOrigin(QStringLiteral("127.0.0.1")));
    EXPECT_EQ(scan.value("printerId").toString(), "printer-1");
    EXPECT_EQ(scan.value("recipeId").toString(), "bracket-pickup");
    EXPECT_EQ(scan.value("sessionHint").toString(), kSerial + "_printer-1");
    // isNull() is false for a missing key, so the request has to carry sessionId as an explicit
    // null: no session exists before the first scan. The scan's reply supplies the one that the
    // estimate sends next.
    EXPECT_TRUE(scan.value("sessionId").isNull());
    EXPECT_EQ(lastBody(kEstimate).value("sessionId").toString(), "scan-0001");
    // The live end-effector pose (180° about x) is the planner's start.
    EXPECT_EQ(lastBody(kPlan).value("currentEefPose").toObject().value("matrix").toArray(),
              (QJsonArray{QJsonArray{1.0, 0.0, 0.0, 0.3}, QJsonArray{0.0, -1.0, 0.0, -0.1},
                          QJsonArray{0.0, 0.0, -1.0, 0.25}, QJsonArray{0.0, 0.0, 0.0, 1.0}}));
}

TEST_F(PrintBedPickupStateTest, EachStepSaysWhatItGotAndThePlansReadyCheckReplacesTheLastOne)
{
    open();
    // The mode "planner" marks the readiness record inside the plan, so it can be told from the
    // one the gate's own request brought a few steps earlier.
    workstation.replyWith(
        kPlan,
        withEntries(FakeWorkstationService::pickupPlanReply(),
                    {{"readyCheck", withEntries(FakeWorkstationService::readyCheckReply(), {{"mode", "planner"}})}}));
    QStringList statuses;
    // The signal may fire several times under one text, so a text is recorded only when it differs
    // from the last. Planning from scratch gives five: printers and recipes share one, and the
    // readiness check inside a planning adds none.
    QObject::connect(state.get(), &State::changed, [&] {
        if (state->statusMessage() && (statuses.isEmpty() || statuses.last() != *state->statusMessage())) {
            statuses.append(*state->statusMessage());
        }
    });
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(statuses, (QStringList{"打印板取件服务已刷新", "打印机与工艺已刷新", "板面扫描完成，共 2 帧",
                                     "打印件位姿估计完成 · fitness 0.850", "打印板取件规划完成"}));
    ASSERT_TRUE(state->readyCheck());
    EXPECT_EQ(state->readyCheck()->mode, "planner");
}

TEST_F(PrintBedPickupStateTest, APrinterThatIsNotReadyStopsPlanningBeforeTheScanEvenAfterAManualMark)
{
    open();
    workstation.replyWith(kCheckReady, notReadyReply());
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(state->errorMessage(), kNotReady);
    // The status stays at the last step that succeeded, the catalogue; the failed gate shows up
    // only as the error.
    EXPECT_EQ(state->statusMessage(), "打印机与工艺已刷新");
    ASSERT_TRUE(state->readyCheck());
    EXPECT_EQ(state->readyCheck()->reasons, QStringList{"bed too hot"});
    EXPECT_EQ(state->stageLabel(), "等待打印机就绪");
    EXPECT_TRUE(requests(kScan).isEmpty());

    // Marking by hand asks first; only the confirmation sends.
    QSignalSpy asked(state.get(), &State::markReadyConfirmationRequested);
    state->requestMarkReady();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_FALSE(state->busy());
    EXPECT_TRUE(requests(kMarkReady).isEmpty());
    ASSERT_TRUE(run(&State::confirmMarkReady));
    EXPECT_EQ(requests(kMarkReady).size(), 1);
    EXPECT_EQ(lastBody(kMarkReady).value("printerId").toString(), "printer-1");
    EXPECT_EQ(state->statusMessage(), "已人工标记打印机 ready");
    // The manual mark moves the stage on, but it does not open the gate: planning relies on a new
    // answer from the service.
    EXPECT_EQ(state->stageLabel(), "等待取件规划");

    // The gate is asked again, and the service still says no.
    const qsizetype checks = requests(kCheckReady).size();
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(requests(kCheckReady).size(), checks + 1);
    EXPECT_EQ(state->errorMessage(), kNotReady);
    EXPECT_TRUE(requests(kScan).isEmpty());

    workstation.replyWith(kCheckReady, FakeWorkstationService::readyCheckReply());
    ASSERT_TRUE(run(&State::checkReady));
    EXPECT_EQ(state->statusMessage(), "打印机已就绪，可进入板载取件流程");
    workstation.replyWith(kCheckReady, notReadyReply());
    // Asked on its own, a negative answer is a result and becomes the status text. The same answer
    // inside a planning is an error that ends it.
    ASSERT_TRUE(run(&State::checkReady));
    EXPECT_EQ(state->statusMessage(), "打印机尚未就绪");

    // Once the service itself reports the printer ready, planning passes its gate.
    workstation.replyWith(kCheckReady, FakeWorkstationService::readyCheckReply());
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(state->errorMessage(), std::nullopt);
    EXPECT_EQ(requests(kScan).size(), 1);
}

TEST_F(PrintBedPickupStateTest, WithoutPrintersTheRecipesAreUnfilteredAndPlanningAsksForAPrinter)
{
    open();
    // An empty list is a valid reply, so the catalogue step succeeds and sets its status. The
    // planning fails only afterwards, when it needs a printer for the readiness check.
    workstation.replyWith(kPrinters, printersReply({}));
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(state->errorMessage(), "Bad state: 请先选择打印机");
    EXPECT_EQ(state->statusMessage(), "打印机与工艺已刷新");
    EXPECT_FALSE(state->selectedPrinterId());
    EXPECT_EQ(state->selectedRecipeId(), "bracket-pickup");
    // No printer means no query at all, rather than an empty printerId, and the first recipe
    // listed is still chosen.
    EXPECT_EQ(requests(kRecipes).last().target, kRecipes);
    EXPECT_TRUE(requests(kCheckReady).isEmpty());

    // The buttons' own checks say it plainly, start nothing and keep the status.
    for (void (State::*action)() : {&State::checkReady, &State::requestMarkReady, &State::confirmMarkReady}) {
        (state.get()->*action)();
        EXPECT_FALSE(state->busy());
        EXPECT_EQ(state->errorMessage(), "请先选择打印机");
        EXPECT_EQ(state->statusMessage(), "打印机与工艺已刷新");
    }
    EXPECT_TRUE(requests(kMarkReady).isEmpty());
}

TEST_F(PrintBedPickupStateTest, TheRobotRecordGivesTheScansAddressAndSessionHint)
{
    // No "serial": the page's own name stands in for it.
    open(robot(QStringLiteral("127.0.0.1"), std::nullopt), std::nullopt);
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(state->errorMessage(), std::nullopt);
    EXPECT_EQ(lastBody(kScan).value("sessionHint").toString(), "printer_pickup_printer-1");
    EXPECT_FALSE(lastBody(kPlan).contains("currentEefPose")) << "no pose known, none sent";

    // A blank address fails before the capture runtime is contacted.
    const qsizetype starts = controller->gatewayRequests(QStringLiteral("start_capture_runtime")).size();
    const qsizetype scans = requests(kScan).size();
    // The robot is replaced under the open page, which reads it when the action runs. The blank
    // address has to count as none at all, before the gateway or the scan endpoint is contacted,
    // so both counts must stand still.
    scope->container().set(selectedRobotProvider, std::optional<OrderedTextMap>(robot(QStringLiteral("  "))));
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(state->errorMessage(), "Bad state: 当前没有可用的机器人 IP");
    EXPECT_EQ(controller->gatewayRequests(QStringLiteral("start_capture_runtime")).size(), starts);
    EXPECT_EQ(requests(kScan).size(), scans);
}

TEST_F(PrintBedPickupStateTest, APlanWithoutCandidateCannotBeExecuted)
{
    open();
    QJsonObject empty = FakeWorkstationService::pickupPlanReply();
    // The rest of the reply stays intact: the planning itself succeeds, and only the candidate to
    // execute is missing.
    empty.remove("selectedPlan");
    workstation.replyWith(kPlan, empty);
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_EQ(state->statusMessage(), "打印板取件规划完成，但当前没有可执行候选");
    // A plan without a candidate does not advance the stage, which stays where the pose estimate
    // had brought it.
    EXPECT_EQ(state->stageLabel(), "板面位姿已估计");
    EXPECT_FALSE(state->planExecutable());
    state->executePlan();
    EXPECT_FALSE(state->busy());
    EXPECT_EQ(state->errorMessage(), "请先生成可执行的打印板取件规划");
    EXPECT_EQ(state->statusMessage(), "打印板取件规划完成，但当前没有可执行候选");
}

TEST_F(PrintBedPickupStateTest, AFailedStepKeepsWhatCameBeforeAndAMalformedReplyShowsItsFormatException)
{
    open();
    // The matrix has the right 4 by 4 shape with a text in its first cell, so the failure comes
    // from reading a number and not from a missing row. The HTTP reply itself is a success.
    const QJsonObject brokenPose{{"matrix", QJsonArray{QJsonArray{"x", 0, 0, 0}, QJsonArray{0, 1, 0, 0},
                                                       QJsonArray{0, 0, 1, 0}, QJsonArray{0, 0, 0, 1}}}};
    workstation.replyWith(kEstimate,
                          withEntries(FakeWorkstationService::pickupEstimateReply(), {{"objectPose", brokenPose}}));
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    EXPECT_TRUE(state->errorMessageText().startsWith("FormatException: ")) << state->errorMessageText().toStdString();
    EXPECT_TRUE(state->scanResult()) << "the scan made before the failure stays";
    EXPECT_FALSE(state->poseEstimate());
    EXPECT_EQ(state->stageLabel(), "板面扫描完成");
    EXPECT_TRUE(requests(kPlan).isEmpty());

    // Now the service itself refuses. The error must not carry the prefix of the page's own
    // checks, which would hide that the failure came from the service.
    workstation.replyWith(kEstimate, QJsonObject{{"detail", "no part on the bed"}}, 500);
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    ASSERT_TRUE(state->errorMessage());
    EXPECT_FALSE(state->errorMessageText().startsWith("Bad state"));
}

TEST_F(PrintBedPickupStateTest, CatalogueAndChoicesKeepOrDropTheResultsMadeFromThem)
{
    open();
    // Two entries in each list let the test tell a kept choice from a fallback to the first entry.
    workstation.replyWith(kPrinters, printersReply({printerWithId("printer-1"), printerWithId("printer-2")}));
    workstation.replyWith(kRecipes, recipesReply({recipeWithId("recipe-a"), recipeWithId("recipe-b")}));
    ASSERT_TRUE(run(&State::runOneClickPlanning));
    ASSERT_TRUE(state->planExecutable());

    // Another recipe drops the scan and everything after it; the printer's readiness stays.
    state->selectRecipe(QStringLiteral("recipe-b"));
    EXPECT_FALSE(state->busy()) << "choosing a recipe asks nothing";
    EXPECT_EQ(state->selectedRecipeId(), "recipe-b");
    EXPECT_FALSE(state->scanResult());
    EXPECT_FALSE(state->poseEstimate());
    EXPECT_FALSE(state->planResult());
    EXPECT_TRUE(state->readyCheck());
    EXPECT_EQ(state->stageLabel(), "等待取件规划");

    // A refresh keeps listed choices and drops the readiness.
    ASSERT_TRUE(run(&State::refreshCatalogs));
    EXPECT_EQ(state->selectedPrinterId(), "printer-1");
    // recipe-b is the second entry, so this holds only if the refresh kept the choice; falling
    // back would give recipe-a.
    EXPECT_EQ(state->selectedRecipeId(), "recipe-b");
    EXPECT_FALSE(state->readyCheck());

    // Another printer empties the recipe until its own recipes arrive, then takes their first.
    ASSERT_TRUE(run(&State::checkReady));
    // Set before the printer changes, because selectPrinter() starts fetching the recipes at once.
    // The readiness check just made gives the change something to drop.
    workstation.replyWith(kRecipes, recipesReply({recipeWithId("recipe-c")}));
    state->selectPrinter(QStringLiteral("printer-2"));
    ASSERT_TRUE(state->busy());
    EXPECT_EQ(state->busyLabel(), "正在刷新当前打印机工艺...");
    EXPECT_FALSE(state->selectedRecipeId());
    EXPECT_FALSE(state->readyCheck());
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests(kRecipes).last().target, kRecipes + "?printerId=printer-2");
    EXPECT_EQ(state->selectedRecipeId(), "recipe-c");
    EXPECT_EQ(state->selectedPrinter()->printerId, "printer-2");

    // recipe-c is still chosen at this point, so the empty list has to clear it and not merely
    // leave it alone.
    workstation.replyWith(kRecipes, recipesReply({}));
    state->selectPrinter(QStringLiteral("printer-1"));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(state->selectedRecipeId()) << "a printer without recipes leaves none chosen";

    // Choices no longer listed give way to the first listed ones.
    workstation.replyWith(kPrinters, printersReply({printerWithId("printer-3")}));
    workstation.replyWith(kRecipes, recipesReply({recipeWithId("recipe-d")}));
    // Both choices are resolved in a single refresh: printer-1 is no longer listed and gives way
    // to printer-3, and recipe-d is then the first recipe on offer.
    ASSERT_TRUE(run(&State::refreshCatalogs));
    EXPECT_EQ(state->selectedPrinterId(), "printer-3");
    EXPECT_EQ(state->selectedRecipeId(), "recipe-d");
}

TEST_F(PrintBedPickupStateTest, AReplyAfterThePageClosedChangesNothingAndAsksNoFurther)
{
    open();
    LoopbackHttpServer::Reply slow;
    slow.headers = {{"Content-Type", "application/json"}};
    slow.body = QJsonDocument(FakeWorkstationService::printersReply()).toJson();
    // Keeps the refresh waiting on its first request while the test tries a second action and two
    // choices and then closes the page.
    slow.headDelay = 500ms;
    workstation.server().setReply(kPrinters, slow);
    state->refreshCatalogs();
    state->runOneClickPlanning();
    EXPECT_EQ(state->busyLabel(), "正在刷新打印机与工艺...") << "a second action is dropped";
    // A choice while the refresh runs would not match what it brings back: it is ignored too.
    state->selectPrinter(QStringLiteral("printer-2"));
    state->selectRecipe(QStringLiteral("recipe-b"));
    EXPECT_FALSE(state->selectedPrinterId());
    EXPECT_FALSE(state->selectedRecipeId());
    // The request must have arrived before the page is closed; otherwise there would be no pending
    // reply to ignore. Its connection is noted so that the end of the reply can be followed
    // without the page.
    ASSERT_TRUE(waitOnEventLoop([this] { return !requests(kPrinters).isEmpty(); }, kPatience));
    const int connection = requests(kPrinters).last().connectionId;
    state.reset();
    ASSERT_TRUE(waitOnEventLoop([&] { return workstation.server().connection(connection).replyComplete; }, kPatience));
    // In a living page the recipes are requested once the printers have arrived. Silence after the
    // completed reply shows that the chain ended with the page.
    EXPECT_FALSE(waitOnEventLoop([this] { return !requests(kRecipes).isEmpty(); }, 500ms));
}

} // namespace
} // namespace kestrix
