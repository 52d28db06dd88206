/*
 * Drives an AssemblyService over real HTTP against a fake workstation service on the loopback
 * interface and checks both directions of the traffic: the bytes a call sends and the records or
 * failure texts its reply turns into. A test may first put its own reply under a path, then makes
 * the call with the fake's base URL, and waits for the returned task before it looks at anything.
 * A successful task yields its record through awaitTask; a failing one yields the text of its
 * KestrixException through failureMessageOf. The failure texts name the key that broke the
 * reading, so they also pin the order in which keys are read.
 */
#include "kestrix_gui_core/services/workstation/assembly_service.h"

#include "support/await_task.h"
#include "support/fake_workstation_service.h"
#include "support/json_object_edits.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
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

// These paths serve twice: as the target a request must carry and as the key under which a test
// replaces the fake's reply.
const QByteArray kHealth = "/api/point-cloud-grasp/health";
const QByteArray kProcesses = "/api/assembly/processes";
const QByteArray kEstimate = "/api/assembly/estimate-pose";
const QByteArray kPlan = "/api/assembly/plan-process";

// Row-major 4x4 transforms with the translation in the last column: a half turn about x at (0.25,
// 0.1, 0.3), and a quarter turn about z at (0.5, -0.125, 0.02). They differ in rotation and
// position, so a swapped pair or a transposed matrix changes the expected body text.
const AssemblyPoseMatrix kCurrentEef{{{1, 0, 0, 0.25}, {0, -1, 0, 0.1}, {0, 0, -1, 0.3}, {0, 0, 0, 1}}};
const AssemblyPoseMatrix kPlaceOverride{{{0, -1, 0, 0.5}, {1, 0, 0, -0.125}, {0, 0, 1, 0.02}, {0, 0, 0, 1}}};

class AssemblyServiceTest : public ::testing::Test {
protected:
    // The service holds no address of its own here: each call is given the base URL.
    AssemblyService service{std::make_unique<QNetworkAccessManager>()};
    FakeWorkstationService workstation;
    // Must stay below workstation, because members are initialised in the order of their
    // declaration and this one asks the running fake for its URL.
    QString base = workstation.baseUrl();

    // Needs at least one request to have arrived, since last() may not be called on an empty list.
    // Await the call first.
    const LoopbackHttpServer::Request &lastRequest() { return workstation.server().requests().last(); }
};

// The bodies are compared as bytes, not as parsed JSON, so key order and number format are part of
// the check. The expected order is not alphabetical ("sessionId" stands before "partId"), which a
// plain QJsonObject would not produce.
TEST_F(AssemblyServiceTest, EveryOperationSendsItsMethodPathQueryAndBodyBytes)
{
    // The call is kept as a closure so that operations with different result types fit into one
    // table; the result itself is thrown away.
    struct Case {
        const char *name;
        std::function<void()> call;
        QByteArray method;
        QByteArray target;
        QByteArray body; // empty for a GET
    };
    // An absent pose leaves its key out of the plan body altogether, while an estimate sends
    // "detectionMode" as an explicit null. The four plan cases cover neither pose, each one alone
    // and both together, where "currentEefPose" comes first.
    const Case cases[] = {
        {"health", [&] { awaitTask(service.fetchHealth(base)); }, "GET", kHealth, {}},
        {"parts", [&] { awaitTask(service.listParts(base)); }, "GET", "/api/assembly/parts", {}},
        {"all processes", [&] { awaitTask(service.listProcesses(base, std::nullopt)); }, "GET", kProcesses, {}},
        {"processes of a part",
         [&] { awaitTask(service.listProcesses(base, QStringLiteral("bracket-a"))); },
         "GET",
         kProcesses + "?partId=bracket-a",
         {}},
        {"estimate", [&] { awaitTask(service.estimatePose(base, "scan-1", "bracket-a", 2)); }, "POST", kEstimate,
         R"({"sessionId":"scan-1","partId":"bracket-a","clusterRank":2,"autoSelectCluster":true,)"
         R"("cameraSource":"wrist","detectionMode":null})"},
        {"plan without poses",
         [&] { awaitTask(service.planProcess(base, "scan-1", "insert", "bracket-a", std::nullopt, std::nullopt)); },
         "POST", kPlan, R"({"sessionId":"scan-1","processId":"insert","partId":"bracket-a","cameraSource":"wrist"})"},
        {"plan from the current pose",
         [&] { awaitTask(service.planProcess(base, "scan-1", "insert", "bracket-a", kCurrentEef, std::nullopt)); },
         "POST", kPlan,
         R"({"sessionId":"scan-1","processId":"insert","partId":"bracket-a","cameraSource":"wrist",)"
         R"("currentEefPose":{"matrix":[[1,0,0,0.25],[0,-1,0,0.1],[0,0,-1,0.3],[0,0,0,1]]}})"},
        {"plan with an override only",
         [&] { awaitTask(service.planProcess(base, "scan-1", "insert", "bracket-a", std::nullopt, kPlaceOverride)); },
         "POST", kPlan,
         R"({"sessionId":"scan-1","processId":"insert","partId":"bracket-a","cameraSource":"wrist",)"
         R"("placePoseOverride":{"matrix":[[0,-1,0,0.5],[1,0,0,-0.125],[0,0,1,0.02],[0,0,0,1]]}})"},
        {"plan with both",
         [&] { awaitTask(service.planProcess(base, "scan-1", "insert", "bracket-a", kCurrentEef, kPlaceOverride)); },
         "POST", kPlan,
         R"({"sessionId":"scan-1","processId":"insert","partId":"bracket-a","cameraSource":"wrist",)"
         R"("currentEefPose":{"matrix":[[1,0,0,0.25],[0,-1,0,0.1],[0,0,-1,0.3],[0,0,0,1]]},)"
         R"("placePoseOverride":{"matrix":[[0,-1,0,0.5],[1,0,0,-0.125],[0,0,1,0.02],[0,0,0,1]]}})"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.call();
        // Taken after the call has ended, so the newest recorded request is the one this case
        // sent.
        const LoopbackHttpServer::Request &request = lastRequest();
        EXPECT_EQ(request.method, testCase.method);
        EXPECT_EQ(request.target, testCase.target);
        EXPECT_EQ(request.body, testCase.body);
        // A GET must carry no content type: the header lookup then has to equal an empty byte
        // array.
        EXPECT_EQ(request.header("content-type"),
                  testCase.method == "POST" ? QByteArray("application/json; charset=utf-8") : QByteArray());
    }
}

// The id is free text, so characters with a meaning in a URL must neither split the query nor
// change on the way.
TEST_F(AssemblyServiceTest, APartIdReachesTheServiceAsTheOnlyQueryParameterUnchanged)
{
    // In "m4+nut%20" both the plus and the percent sign are literal. The percent sign has to
    // travel as %25, or the receiver would decode "%20" to a blank and see another id.
    for (const QString partId : {QStringLiteral("支架 A&b=1"), QStringLiteral("m4+nut%20"), QStringLiteral("")}) {
        SCOPED_TRACE(partId.toStdString());
        awaitTask(service.listProcesses(base, partId));
        const QByteArray target = lastRequest().target;
        ASSERT_TRUE(target.startsWith(kProcesses + "?"));
        // Skips the path and the question mark. An unencoded "&" in the first id would show up
        // here as a second query item.
        const QUrlQuery query(QString::fromUtf8(target.mid(kProcesses.size() + 1)));
        ASSERT_EQ(query.queryItems().size(), 1);
        // Servers read "+" as a blank: a literal plus must travel encoded.
        EXPECT_FALSE(target.contains('+'));
        // FullyDecoded is needed to get the original text back; the default decoding of QUrlQuery
        // may leave some sequences in their percent form.
        EXPECT_EQ(query.queryItemValue(QStringLiteral("partId"), QUrl::FullyDecoded), partId);
    }
}

// Runs on the fake's built-in replies and samples a few fields of each record, nested ones
// included.
TEST_F(AssemblyServiceTest, TheServiceDefaultsReadIntoTheirRecords)
{
    const AssemblyServiceHealth health = awaitTask(service.fetchHealth(base));
    EXPECT_TRUE(health.ok);
    EXPECT_TRUE(health.foundationPoseReady);
    EXPECT_FALSE(health.megaPoseReady);
    // This number is the health reply's own field; it is not derived from the parts list, which
    // holds a single part below.
    EXPECT_EQ(health.partCount, 3);
    EXPECT_EQ(health.supportedCameraSources, QStringList{"wrist"});

    const AssemblyPartsCatalog parts = awaitTask(service.listParts(base));
    ASSERT_EQ(parts.parts.size(), 1);
    const AssemblyPartSpec &part = parts.parts[0];
    EXPECT_EQ(part.displayName, QStringLiteral("支架 A"));
    ASSERT_EQ(part.graspFrames.size(), 1);
    EXPECT_TRUE(part.graspFrames[0].enabled);
    EXPECT_EQ(part.graspFrames[0].eefPoseInObject.translationXyz, (QList<double>{0, 0, 0.05}));
    // A path that was not given stays nullopt and does not become an empty text.
    EXPECT_EQ(part.partSpecPath, std::nullopt);

    const AssemblyProcessesCatalog processes = awaitTask(service.listProcesses(base, std::nullopt));
    ASSERT_EQ(processes.processes.size(), 1);
    EXPECT_DOUBLE_EQ(processes.processes[0].insertionDistanceMm, 15);
    // The first matrix row ends in the x translation, here 0.5.
    EXPECT_EQ(processes.processes[0].fixtureFrameInBase.matrix[0], (QList<double>{1, 0, 0, 0.5}));

    const AssemblyProcessPlanResult plan =
        awaitTask(service.planProcess(base, "scan-0001", "insert-bracket", "bracket-a", std::nullopt, std::nullopt));
    ASSERT_TRUE(plan.selectedPlan.has_value());
    ASSERT_TRUE(plan.selectedPlan->insertionPose.has_value());
    // Row 2, column 3 is the z translation. squareMatrix() gives an optional, and value() throws
    // if the pose has no such matrix.
    EXPECT_EQ(plan.selectedPlan->placePose.squareMatrix().value()[2][3], 0.07);
    ASSERT_EQ(plan.alternativePlans.size(), 1);
    EXPECT_EQ(plan.alternativePlans[0].rejectReasons, QStringList{"ik_unreachable"});
    // The summary maps a reject reason to how often it occurred, so the same reason text appears
    // here as a key and above as a list entry.
    EXPECT_EQ(plan.rejectSummary.value("ik_unreachable"), 1);
}

// A count may be a number, whose fraction is cut off (2.7 reads as 2), or the text of a whole
// number ("4" reads as 4). The text "4.5" is refused rather than cut, and a missing count fails as
// well.
TEST_F(AssemblyServiceTest, AHealthReplyReadsCountsByTheWholeNumberRule)
{
    struct Case {
        QJsonObject reply;
        QString failure; // empty: reads
    };
    const Case cases[] = {
        {QJsonObject{{"partCount", "4"}, {"processCount", 2.7}}, {}},
        {QJsonObject{{"partCount", "4"}}, QStringLiteral("缺少或非法字段: processCount")},
        {QJsonObject{{"partCount", "4.5"}, {"processCount", 2}}, QStringLiteral("缺少或非法字段: partCount")},
    };
    for (const Case &testCase : cases) {
        workstation.replyWith(kHealth, testCase.reply);
        if (!testCase.failure.isEmpty()) {
            EXPECT_EQ(failureMessageOf<KestrixException>(service.fetchHealth(base)), testCase.failure);
            continue;
        }
        // Reached by the case that gives the two counts and nothing else. It shows the fallbacks:
        // not ok, status "unknown", and no statement about Open3D.
        const AssemblyServiceHealth health = awaitTask(service.fetchHealth(base));
        EXPECT_EQ(health.partCount, 4);
        EXPECT_EQ(health.processCount, 2);
        EXPECT_FALSE(health.ok);
        EXPECT_EQ(health.status, "unknown");
        EXPECT_EQ(health.open3dReady, std::nullopt);
    }
    // A text is not taken for a boolean. The optional flag stays unset and the reply still reads,
    // unlike a broken count.
    workstation.replyWith(kHealth, QJsonObject{{"partCount", 1}, {"processCount", 1}, {"open3dReady", "true"}});
    EXPECT_EQ(awaitTask(service.fetchHealth(base)).open3dReady, std::nullopt);
}

// A pose becomes a motion target: only finite numbers (or their texts) may stand in it, and a broken one names
// the key the pose stands under.
TEST_F(AssemblyServiceTest, APoseReadsFiniteNumbersOnlyAndABrokenOneNamesItsKey)
{
    // Kept as UTF-8 bytes like the other texts of the table and decoded with fromUtf8 just before
    // the comparison.
    const QByteArray objectPoseFailure = "缺少或非法字段: objectPose";
    // The matrix and translation defaults are empty lists, so a case that names neither expects a
    // pose that reads without failure but holds nothing.
    struct Case {
        const char *name;
        QByteArray objectPose; // JSON text standing under "objectPose" of an estimate reply
        QByteArray failure;    // empty: reads
        QList<QList<double>> matrix{};
        QList<double> translation{};
    };
    // A matrix of three rows is dropped whole and leaves the translation to stand alone. With four
    // rows the row lengths are not checked, and the element 7, which is no row, becomes an empty
    // one. A null pose or a matrix that is no array reads as empty; a text in place of the pose is
    // a type error.
    const Case cases[] = {
        {"a null in a row", R"({"matrix": [[null, 0, 0, 0.3], [0,1,0,0], [0,0,1,0], [0,0,0,1]]})", objectPoseFailure},
        {"a word in a row", R"({"matrix": [["abc", 0, 0, 0.3], [0,1,0,0], [0,0,1,0], [0,0,0,1]]})", objectPoseFailure},
        {"NaN as text", R"({"matrix": [["NaN", 0, 0, 0.3], [0,1,0,0], [0,0,1,0], [0,0,0,1]]})", objectPoseFailure},
        {"a text beyond range", R"({"matrix": [["1e999", 0, 0, 0.3], [0,1,0,0], [0,0,1,0], [0,0,0,1]]})",
         objectPoseFailure},
        // Qt's JSON reader refuses a number beyond the double range: the whole reply is unreadable.
        {"a number beyond range", R"({"matrix": [[1e999, 0, 0, 0.3], [0,1,0,0], [0,0,1,0], [0,0,0,1]]})",
         "装配服务返回了非法响应"},
        {"Infinity in the translation", R"({"translationXyz": [0.1, "Infinity", 0]})", objectPoseFailure},
        {"a null in the translation", R"({"translationXyz": [0.1, null, 0]})", objectPoseFailure},
        {"a numeric text",
         R"({"matrix": [["0.3", 0, 0, 0.3], [0,1,0,0], [0,0,1,0], [0,0,0,1]]})",
         {},
         {{0.3, 0, 0, 0.3}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        {"three rows",
         R"({"matrix": [[1,0,0,0], [0,1,0,0], [0,0,1,0]], "translationXyz": ["0.5", 0, 0]})",
         {},
         {},
         {0.5, 0, 0}},
        {"rows of any length", R"({"matrix": [[1], [], [0,1], 7]})", {}, {{1}, {}, {0, 1}, {}}},
        {"not an array", R"({"matrix": {"a": 1}})", {}},
        {"null pose", "null", {}},
        {"a text for a pose", R"("identity")", "字段类型错误: objectPose"},
    };
    // The reply is assembled as text because a QJsonObject cannot carry the literal 1e999. The
    // object is written without its pose, loses its closing brace, and gets the case's pose and a
    // new brace appended.
    QJsonObject reply = FakeWorkstationService::assemblyEstimateReply();
    reply.remove("objectPose");
    // Compact matters: the indented format ends in a line break, and chop(1) would then remove
    // that instead of the brace.
    QByteArray head = QJsonDocument(reply).toJson(QJsonDocument::Compact);
    head.chop(1);
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        workstation.replyWithBody(kEstimate, head + R"(,"objectPose":)" + testCase.objectPose + "}");
        if (!testCase.failure.isEmpty()) {
            EXPECT_EQ(failureMessageOf<KestrixException>(service.estimatePose(base, "s", "p", 0)),
                      QString::fromUtf8(testCase.failure));
            continue;
        }
        // The ids and the rank are arbitrary; the fake answers by path.
        const AssemblyPoseEstimateResult estimate = awaitTask(service.estimatePose(base, "s", "p", 0));
        EXPECT_EQ(estimate.objectPose.matrix, testCase.matrix);
        EXPECT_EQ(estimate.objectPose.translationXyz, testCase.translation);
    }
}

// The lenient counterpart to the pose rule: outside a pose an unreadable element becomes 0 and
// keeps its place, so later elements do not shift.
TEST_F(AssemblyServiceTest, OtherNumberListsReadUnreadableElementsAsZero)
{
    QJsonObject part = FakeWorkstationService::partReply();
    part.insert("symmetryRotationsDeg", QJsonArray{"90", QJsonValue(), "abc", "NaN", 45});
    // The stray 7 in the parts array is no object and is skipped without failing the list, which
    // leaves one part.
    workstation.replyWith("/api/assembly/parts", QJsonObject{{"parts", QJsonArray{part, 7}}, {"partCount", 1}});
    const AssemblyPartsCatalog parts = awaitTask(service.listParts(base));
    ASSERT_EQ(parts.parts.size(), 1);
    EXPECT_EQ(parts.parts[0].symmetryRotationsDeg, (QList<double>{90, 0, 0, 0, 45}));
}

TEST_F(AssemblyServiceTest, AnEstimateNeedsItsRequiredKeysAndTheRequestedRankFallsBackToTheUsedOne)
{
    const QJsonObject full = FakeWorkstationService::assemblyEstimateReply();
    // The lambda is called on the spot so that the reply is in place before the request is
    // started.
    const AssemblyPoseEstimateResult fallback = awaitTask([&] {
        workstation.replyWith(kEstimate, without(full, "requestedClusterRank"));
        return service.estimatePose(base, "s", "p", 0);
    }());
    // With the requested rank missing, the used rank of the reply, 1, stands in for it.
    EXPECT_EQ(fallback.requestedClusterRank, 1);
    EXPECT_EQ(fallback.clusterRank, 1);
    EXPECT_EQ(fallback.providerDebug->value("iterations").toInt(), 40);

    struct Case {
        QJsonObject reply;
        QString failure;
    };
    // A missing or null "part" reads like an empty object, so the complaint names the first number
    // missing inside it and not "part" itself. An array there is a type error. The rank fallback
    // covers a missing key only: "first" is present but unreadable and fails under its own name.
    const Case cases[] = {
        {without(full, "part"), QStringLiteral("缺少或非法字段: collisionPaddingMm")},
        {with(full, "part", QJsonValue()), QStringLiteral("缺少或非法字段: collisionPaddingMm")},
        {with(full, "part", QJsonArray{}), QStringLiteral("字段类型错误: part")},
        {without(without(full, "requestedClusterRank"), "clusterRank"),
         QStringLiteral("缺少或非法字段: requestedClusterRank")},
        {with(full, "requestedClusterRank", "first"), QStringLiteral("缺少或非法字段: requestedClusterRank")},
        {without(full, "clusterRank"), QStringLiteral("缺少或非法字段: clusterRank")},
        {with(full, "confidence", "high"), QStringLiteral("缺少或非法字段: confidence")},
        // Keys are read in order: a broken pose ends the reading before a later missing number.
        {with(without(full, "rmse"), "objectPose", QJsonObject{{"translationXyz", QJsonArray{"x"}}}),
         QStringLiteral("缺少或非法字段: objectPose")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.failure.toStdString());
        workstation.replyWith(kEstimate, testCase.reply);
        EXPECT_EQ(failureMessageOf<KestrixException>(service.estimatePose(base, "s", "p", 0)), testCase.failure);
    }
}

TEST_F(AssemblyServiceTest, APlanReadsItsSelectedPlanWhenThereIsOneAndFailsOnABrokenCandidateOrCount)
{
    const QJsonObject full = FakeWorkstationService::assemblyPlanReply();
    // Null, a text and an array all mean that no plan was selected. The reply still reads, which
    // is more lenient than the treatment of "targetObjectPose" below.
    for (const QJsonValue &selected : {QJsonValue(), QJsonValue("none"), QJsonValue(QJsonArray{})}) {
        workstation.replyWith(kPlan, with(full, "selectedPlan", selected));
        const AssemblyProcessPlanResult plan =
            awaitTask(service.planProcess(base, "s", "p", "q", std::nullopt, std::nullopt));
        EXPECT_FALSE(plan.selectedPlan.has_value());
    }
    // The same leniency one level down: a candidate whose insertion pose is no object keeps its
    // other values.
    QJsonObject withoutInsertion = FakeWorkstationService::assemblyCandidateReply();
    withoutInsertion.insert("insertionPose", "none");
    workstation.replyWith(kPlan, with(full, "selectedPlan", withoutInsertion));
    EXPECT_FALSE(awaitTask(service.planProcess(base, "s", "p", "q", std::nullopt, std::nullopt))
                     .selectedPlan->insertionPose.has_value());

    QJsonObject unscored = FakeWorkstationService::assemblyCandidateReply();
    unscored.remove("score");
    // The text "1e999" overflows to infinity, which a pose may not hold.
    QJsonObject brokenPose = FakeWorkstationService::assemblyCandidateReply();
    brokenPose.insert("retreatPose", QJsonObject{{"translationXyz", QJsonArray{0, "1e999", 0}}});
    struct Case {
        QJsonObject reply;
        QString failure;
    };
    // One broken candidate fails the whole reply, whether it is the selected one or an
    // alternative. Reject counts follow the whole-number rule, so 1.5 reads as 1, and an
    // unreadable count is reported under its reason.
    const Case cases[] = {
        {with(full, "alternativePlans", QJsonArray{FakeWorkstationService::assemblyCandidateReply(), unscored}),
         QStringLiteral("缺少或非法字段: score")},
        {with(full, "selectedPlan", brokenPose), QStringLiteral("缺少或非法字段: retreatPose")},
        {with(full, "rejectSummary", QJsonObject{{"collision", 2}, {"ik_unreachable", 1.5}}), {}},
        {with(full, "rejectSummary", QJsonObject{{"collision", 2}, {"ik_unreachable", "many"}}),
         QStringLiteral("缺少或非法字段: ik_unreachable")},
        {without(full, "process"), QStringLiteral("缺少或非法字段: pregraspDistanceMm")},
        {with(full, "targetObjectPose", 3), QStringLiteral("字段类型错误: targetObjectPose")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.failure.toStdString());
        workstation.replyWith(kPlan, testCase.reply);
        // The task is created once and moved into whichever of the two waiting helpers fits the
        // case.
        auto plan = service.planProcess(base, "s", "p", "q", std::nullopt, std::nullopt);
        if (testCase.failure.isEmpty()) {
            EXPECT_EQ(awaitTask(std::move(plan)).rejectSummary.value("ik_unreachable"), 1);
        } else {
            EXPECT_EQ(failureMessageOf<KestrixException>(std::move(plan)), testCase.failure);
        }
    }
}

} // namespace
} // namespace kestrix
