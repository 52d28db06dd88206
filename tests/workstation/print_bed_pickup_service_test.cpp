/*
 * Checks, against a loopback HTTP fake, which bytes PrintBedPickupService puts on the wire and how
 * it turns JSON replies into records or failures. A test leaves the fake's standard reply in place
 * or installs an edited one with replyWith, awaits a service call, then looks at the recorded
 * request, the returned record or the failure text. The edits remove or damage chosen fields,
 * which separates fields that fall back to a default from fields whose absence fails the whole
 * reply. GoogleTest builds a new fixture for each test, so an installed reply does not carry over
 * to the next one.
 */
#include "kestrix_gui_core/services/workstation/print_bed_pickup_service.h"

#include "support/await_task.h"
#include "support/fake_workstation_service.h"
#include "support/json_object_edits.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <functional>

namespace kestrix {
namespace {

using test::awaitTask;
using test::failureMessageOf;
using test::FakeWorkstationService;
using test::LoopbackHttpServer;
using test::with;
using test::without;

const QByteArray kApi = "/api/print-bed-pickup/";
const QByteArray kRecipes = kApi + "recipes";
const QByteArray kCheckReady = kApi + "check-ready";
const QByteArray kEstimate = kApi + "estimate-pose";
const QByteArray kPlan = kApi + "plan";
const QByteArray kExecute = kApi + "execute";

// A half turn about x (diagonal 1, -1, -1) with the position in the last column. It mixes whole
// numbers and fractions, so the expected plan body also fixes the number format: 1 and -1 without
// a decimal point, 0.25 as it stands.
const AssemblyPoseMatrix kCurrentEef{{{1, 0, 0, 0.25}, {0, -1, 0, 0.1}, {0, 0, -1, 0.3}, {0, 0, 0, 1}}};

class PrintBedPickupServiceTest : public ::testing::Test {
protected:
    PrintBedPickupService service{std::make_unique<QNetworkAccessManager>()};
    FakeWorkstationService workstation;
    // Initialised from workstation, so it has to stay declared after it: members are built in
    // declaration order.
    QString base = workstation.baseUrl();

    // Reads the newest recorded request, so it is meant to be called after the awaited service
    // call has ended. last() needs a non-empty list.
    const LoopbackHttpServer::Request &lastRequest() { return workstation.server().requests().last(); }
};

// Bodies are compared as bytes and not as parsed JSON, so a change in key order, spacing or number
// format fails here even when the JSON means the same.
TEST_F(PrintBedPickupServiceTest, EveryOperationSendsItsMethodPathQueryAndBodyBytes)
{
    struct Case {
        const char *name;
        std::function<void()> call;
        QByteArray method;
        QByteArray target;
        QByteArray body; // empty for a GET
    };
    // Two ways of saying "no value" are fixed here. mark-ready sends "note":null and scan sends
    // "sessionId":null, while a plan without a current pose leaves the currentEefPose key out
    // altogether. The key order is not alphabetical, which is the order a QJsonObject would write.
    const Case cases[] = {
        {"health", [&] { awaitTask(service.fetchHealth(base)); }, "GET", kApi + "health", {}},
        {"printers", [&] { awaitTask(service.listPrinters(base)); }, "GET", kApi + "printers", {}},
        {"all recipes", [&] { awaitTask(service.listRecipes(base, std::nullopt)); }, "GET", kRecipes, {}},
        {"recipes of a printer",
         [&] { awaitTask(service.listRecipes(base, QStringLiteral("printer-1"))); },
         "GET",
         kRecipes + "?printerId=printer-1",
         {}},
        {"check ready", [&] { awaitTask(service.checkReady(base, "printer-1")); }, "POST", kCheckReady,
         R"({"printerId":"printer-1","robotBusy":false})"},
        {"mark ready", [&] { awaitTask(service.markReady(base, "printer-1")); }, "POST", kApi + "mark-ready",
         R"({"printerId":"printer-1","ready":true,"note":null,"robotBusy":false})"},
        {"scan",
         [&] { awaitTask(service.startScan(base, "http://192.168.1.20:8894", "printer-1", "bracket", "SN-7")); },
         "POST", kApi + "scan",
         R"({"printerId":"printer-1","recipeId":"bracket","deviceBaseUrl":"http://192.168.1.20:8894",)"
         R"("robotBusy":false,"sessionId":null,"sessionHint":"SN-7"})"},
        {"estimate", [&] { awaitTask(service.estimatePose(base, "bed-1", "printer-1", "bracket")); }, "POST", kEstimate,
         R"({"sessionId":"bed-1","printerId":"printer-1","recipeId":"bracket","cameraSource":"wrist"})"},
        {"plan", [&] { awaitTask(service.plan(base, "bed-1", "printer-1", "bracket", std::nullopt)); }, "POST", kPlan,
         R"({"sessionId":"bed-1","printerId":"printer-1","recipeId":"bracket","robotBusy":false})"},
        {"plan from the current pose",
         [&] { awaitTask(service.plan(base, "bed-1", "printer-1", "bracket", kCurrentEef)); }, "POST", kPlan,
         R"({"sessionId":"bed-1","printerId":"printer-1","recipeId":"bracket","robotBusy":false,)"
         R"("currentEefPose":{"matrix":[[1,0,0,0.25],[0,-1,0,0.1],[0,0,-1,0.3],[0,0,0,1]]}})"},
        {"execute", [&] { awaitTask(service.execute(base, "bed-1", "printer-1", "bracket")); }, "POST", kExecute,
         R"({"sessionId":"bed-1","printerId":"printer-1","recipeId":"bracket","robotBusy":false})"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The call awaits its reply, so the request read next belongs to this case and not to the
        // one before it.
        testCase.call();
        const LoopbackHttpServer::Request &request = lastRequest();
        EXPECT_EQ(request.method, testCase.method);
        EXPECT_EQ(request.target, testCase.target);
        EXPECT_EQ(request.body, testCase.body);
        // A GET must carry no content type; the fake's header lookup is then expected to give an
        // empty value.
        EXPECT_EQ(request.header("content-type"),
                  testCase.method == "POST" ? QByteArray("application/json; charset=utf-8") : QByteArray());
    }
}

TEST_F(PrintBedPickupServiceTest, APrinterIdReachesTheServiceAsTheOnlyQueryParameterUnchanged)
{
    // Each special character would damage a query that is not escaped: "#" starts the fragment,
    // "&" starts a second parameter, and "+" is read as a space by form decoders.
    awaitTask(service.listRecipes(base, QStringLiteral("P1S #2+a&b")));
    const QByteArray target = lastRequest().target;
    ASSERT_TRUE(target.startsWith(kRecipes + "?"));
    // Needed beside the decoded comparison below: QUrlQuery leaves a plus sign alone, so a raw "+"
    // would pass there although a form decoder would turn it into a space.
    EXPECT_FALSE(target.contains('+'));
    // The extra 1 skips the "?" that the assertion above has found right after the path.
    const QUrlQuery query(QString::fromUtf8(target.mid(kRecipes.size() + 1)));
    ASSERT_EQ(query.queryItems().size(), 1);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("printerId"), QUrl::FullyDecoded), QStringLiteral("P1S #2+a&b"));
}

// Uses the fake's standard replies unedited, so the expected values here are those of the fake and
// change with it.
TEST_F(PrintBedPickupServiceTest, TheServiceDefaultsReadIntoTheirRecords)
{
    const PrintBedPickupHealth health = awaitTask(service.fetchHealth(base));
    EXPECT_TRUE(health.ok);
    EXPECT_EQ(health.supportedPrinterModels, QStringList{"P1S"});

    const PrintBedPickupPrintersCatalog printers = awaitTask(service.listPrinters(base));
    // The size is asserted first because the next lines index element 0, which is not allowed on
    // an empty list.
    ASSERT_EQ(printers.printers.size(), 1);
    EXPECT_EQ(printers.printers[0].observationPoses.size(), 1);
    EXPECT_EQ(printers.printers[0].clearPrinterPoseInBase.translationXyz, (QList<double>{0.2, 0.2, 0.3}));

    const PointCloudScanResult scan = awaitTask(service.startScan(base, "http://10.0.0.2:8894", "p", "r", "SN"));
    // The count is a field of its own beside the list, so both are checked.
    EXPECT_EQ(scan.captureCount, 2);
    ASSERT_EQ(scan.captures.size(), 2);

    const PrintBedPickupPlanCandidate started = awaitTask(service.execute(base, "bed-0001", "printer-1", "r"));
    EXPECT_DOUBLE_EQ(started.symmetryDeg, 180);
    // Row 2, column 3 of the 4×4 matrix is the z translation. value() throws if the pose holds no
    // square matrix, which fails the test instead of reading a missing row.
    EXPECT_EQ(started.outfeedPlacePose.squareMatrix().value()[2][3], 0.06);
}

TEST_F(PrintBedPickupServiceTest, RecipesAndReadyChecksFillTheirDefaults)
{
    // Both mode fields are taken out, so the texts expected below can come only from the reader's
    // defaults.
    const QJsonObject recipe = without(without(FakeWorkstationService::recipeReply(), "layoutMode"), "detachMode");
    // "no" is text and not a boolean, so it counts as absent and the default true applies; it is
    // not read as a refusal.
    workstation.replyWith(
        kRecipes, QJsonObject{{"recipes", QJsonArray{with(recipe, "requirePickupReady", "no")}}, {"recipeCount", 1}});
    const PrintBedPickupRecipesCatalog recipes = awaitTask(service.listRecipes(base, std::nullopt));
    ASSERT_EQ(recipes.recipes.size(), 1);
    EXPECT_EQ(recipes.recipes[0].layoutMode, "single_part_single_pick");
    EXPECT_EQ(recipes.recipes[0].detachMode, "cool_then_direct_pick");
    EXPECT_TRUE(recipes.recipes[0].requirePickupReady);

    // bedClearanceMm has no default. One recipe without it fails the whole list, and the message
    // names the field.
    workstation.replyWith(kRecipes,
                          QJsonObject{{"recipes", QJsonArray{without(recipe, "bedClearanceMm")}}, {"recipeCount", 1}});
    EXPECT_EQ(failureMessageOf<KestrixException>(service.listRecipes(base, std::nullopt)),
              QStringLiteral("缺少或非法字段: bedClearanceMm"));

    struct Case {
        QJsonObject reply;
        bool ready;
        QString mode;
        QJsonObject reportedState;
    };
    // The second case has the wrong type in both fields: the text "true" does not make the printer
    // ready, and the text "idle" gives an empty state object. Only a real boolean and a real
    // object get through, as in the third case.
    const Case cases[] = {
        {QJsonObject{}, false, "manual", {}},
        {QJsonObject{{"ready", "true"}, {"reportedState", "idle"}}, false, "manual", {}},
        {QJsonObject{{"ready", true}, {"mode", "bridge"}, {"reportedState", QJsonObject{{"bedC", 30}}}}, true, "bridge",
         QJsonObject{{"bedC", 30}}},
    };
    for (const Case &testCase : cases) {
        workstation.replyWith(kCheckReady, testCase.reply);
        const PrintBedPickupReadyCheck check = awaitTask(service.checkReady(base, "printer-1"));
        EXPECT_EQ(check.ready, testCase.ready);
        EXPECT_EQ(check.mode, testCase.mode);
        EXPECT_EQ(check.reportedState, testCase.reportedState);
        // None of the three replies carries reasons, and a missing list reads as an empty one.
        EXPECT_TRUE(check.reasons.isEmpty());
    }
}

TEST_F(PrintBedPickupServiceTest, APoseEstimateNeedsItsRankAndReadsAMissingScenePathAsEmpty)
{
    const QJsonObject full = FakeWorkstationService::pickupEstimateReply();
    // The list of numbers is read leniently: the text "0.2" becomes 0.2, the unreadable "x"
    // becomes 0 and keeps its place, and 1 stays 1. The length therefore stays three.
    workstation.replyWith(kEstimate, with(without(full, "scenePath"), "buildPlateRoi", QJsonArray{"0.2", "x", 1}));
    const PrintBedPickupPoseEstimateResult estimate = awaitTask(service.estimatePose(base, "s", "p", "r"));
    EXPECT_EQ(estimate.scenePath, "");
    EXPECT_TRUE(estimate.coarsePoseProviderReady);
    EXPECT_EQ(estimate.buildPlateRoi, (QList<double>{0.2, 0, 1}));

    struct Case {
        QJsonObject reply;
        QString failure;
    };
    // Shows which name the failure carries. A null inside the matrix is reported under objectPose,
    // the record that holds it. A missing part is read as an empty object, so the report names
    // collisionPaddingMm, a required field inside it, and not part itself.
    const Case cases[] = {
        {without(full, "clusterRank"), QStringLiteral("缺少或非法字段: clusterRank")},
        {with(full, "objectPose",
              QJsonObject{{"matrix", QJsonArray{QJsonArray{QJsonValue(), 0, 0, 0.3}, QJsonArray{0, 1, 0, 0},
                                                QJsonArray{0, 0, 1, 0}, QJsonArray{0, 0, 0, 1}}}}),
         QStringLiteral("缺少或非法字段: objectPose")},
        {without(full, "part"), QStringLiteral("缺少或非法字段: collisionPaddingMm")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.failure.toStdString());
        workstation.replyWith(kEstimate, testCase.reply);
        EXPECT_EQ(failureMessageOf<KestrixException>(service.estimatePose(base, "s", "p", "r")), testCase.failure);
    }
}

TEST_F(PrintBedPickupServiceTest, APlanReadsMissingRecordsFromAnEmptyObject)
{
    const QJsonObject full = FakeWorkstationService::pickupPlanReply();
    // Without these two keys the plan still reads: printer and readyCheck are filled from an empty
    // object, giving an empty id, empty poses and a check that is not ready.
    workstation.replyWith(kPlan, without(without(full, "printer"), "readyCheck"));
    const PrintBedPickupPlanResult plan = awaitTask(service.plan(base, "s", "p", "r", std::nullopt));
    EXPECT_EQ(plan.printer.printerId, "");
    EXPECT_TRUE(plan.printer.stationFrameInBase.matrix.isEmpty());
    EXPECT_TRUE(plan.printer.clearPrinterPoseInBase.translationXyz.isEmpty());
    EXPECT_FALSE(plan.readyCheck.ready);
    EXPECT_EQ(plan.readyCheck.mode, "manual");
    ASSERT_TRUE(plan.selectedPlan.has_value());

    // A null selectedPlan is a valid plan reply and reads as no value, unlike in the execute reply
    // tested below.
    workstation.replyWith(kPlan, with(full, "selectedPlan", QJsonValue()));
    EXPECT_FALSE(awaitTask(service.plan(base, "s", "p", "r", std::nullopt)).selectedPlan.has_value());

    QJsonObject brokenRecipe = FakeWorkstationService::recipeReply();
    brokenRecipe.insert("outfeedPoseInBase", QJsonObject{{"translationXyz", QJsonArray{"NaN", 0, 0}}});
    struct Case {
        QJsonObject reply;
        QString failure;
    };
    // Absent and wrongly typed records fail differently. A missing recipe is read as an empty
    // object and fails at bedClearanceMm, while a printer given as text is a type error on printer
    // itself. The counts in rejectSummary and the entries of alternativePlans are strict too: the
    // text "2.5" and a candidate without a score each fail the whole reply.
    const Case cases[] = {
        {without(full, "recipe"), QStringLiteral("缺少或非法字段: bedClearanceMm")},
        {with(full, "recipe", brokenRecipe), QStringLiteral("缺少或非法字段: outfeedPoseInBase")},
        {with(full, "printer", "printer-1"), QStringLiteral("字段类型错误: printer")},
        {with(full, "rejectSummary", QJsonObject{{"collision", "2.5"}}), QStringLiteral("缺少或非法字段: collision")},
        {with(full, "alternativePlans", QJsonArray{without(FakeWorkstationService::pickupCandidateReply(), "score")}),
         QStringLiteral("缺少或非法字段: score")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.failure.toStdString());
        workstation.replyWith(kPlan, testCase.reply);
        EXPECT_EQ(failureMessageOf<KestrixException>(service.plan(base, "s", "p", "r", std::nullopt)),
                  testCase.failure);
    }
}

TEST_F(PrintBedPickupServiceTest, ExecuteNeedsASelectedPlanInItsReply)
{
    struct Case {
        QJsonObject reply;
        QString failure;
    };
    // An absent and a null selectedPlan both read as an empty object here, so the failure names
    // symmetryDeg, a required field of the candidate. An empty array is a type error on
    // selectedPlan, and an unreadable matrix is reported under graspPose.
    const Case cases[] = {
        {QJsonObject{{"selectedPlan", QJsonValue()}}, QStringLiteral("缺少或非法字段: symmetryDeg")},
        {QJsonObject{}, QStringLiteral("缺少或非法字段: symmetryDeg")},
        {QJsonObject{{"selectedPlan", QJsonArray{}}}, QStringLiteral("字段类型错误: selectedPlan")},
        {QJsonObject{{"selectedPlan", with(FakeWorkstationService::pickupCandidateReply(), "graspPose",
                                           QJsonObject{{"matrix", QJsonArray{QJsonArray{"abc", 0, 0, 0}, QJsonArray{},
                                                                             QJsonArray{}, QJsonArray{}}}})}},
         QStringLiteral("缺少或非法字段: graspPose")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.failure.toStdString());
        // Replaces the reply of the case before, so each pass sees its own JSON.
        workstation.replyWith(kExecute, testCase.reply);
        EXPECT_EQ(failureMessageOf<KestrixException>(service.execute(base, "s", "p", "r")), testCase.failure);
    }
}

} // namespace
} // namespace kestrix
