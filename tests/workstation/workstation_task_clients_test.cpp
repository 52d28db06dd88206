// What the assembly and the print-bed pickup clients share with every client of the workstation service,
// proven on each of them: address checking, reply decoding with the client's own texts, the transfer limits and
// the provider's life cycle.
#include "kestrix_gui_core/services/workstation/assembly_service.h"
#include "kestrix_gui_core/services/workstation/assembly_service_provider.h"
#include "kestrix_gui_core/services/workstation/print_bed_pickup_service.h"
#include "kestrix_gui_core/services/workstation/print_bed_pickup_service_provider.h"
#include "kestrix_gui_core/utils/http_exceptions.h"

#include "support/await_task.h"
#include "support/fake_workstation_service.h"
#include "support/qt_test_printers.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <functional>

namespace kestrix {
namespace {

using test::awaitTask;
using test::FakeWorkstationService;
using test::LoopbackHttpServer;
using namespace std::chrono_literals;

// One client as these tests drive it: its texts, its health endpoint and a health call on a base address.
struct TaskClient {
    // Goes into each SCOPED_TRACE, so a failing case shows which client it ran on.
    const char *name;
    QString invalidAddress;
    QString invalidReply;
    QString requestFailedPrefix;
    QByteArray healthPath;
    // The decoded reply is dropped and a failure leaves as the exception the awaited task threw.
    // The tests look only at failure texts, failure types and the requests the server saw.
    std::function<void(const QString &base)> fetchHealth;
};

// The lambdas hold references to both services, so the services must outlive the returned list. A
// new client joins the shared tests by adding an entry here with its own texts and path.
QList<TaskClient> clientsOf(AssemblyService &assembly, PrintBedPickupService &pickup)
{
    return {
        TaskClient{"assembly", QStringLiteral("装配服务地址无效"), QStringLiteral("装配服务返回了非法响应"),
                   QStringLiteral("装配服务请求失败: HTTP "), "/api/point-cloud-grasp/health",
                   [&assembly](const QString &base) { awaitTask(assembly.fetchHealth(base)); }},
        TaskClient{"print-bed pickup", QStringLiteral("打印板取件服务地址无效"),
                   QStringLiteral("打印板取件服务返回了非法响应"), QStringLiteral("打印板取件服务请求失败: HTTP "),
                   "/api/print-bed-pickup/health",
                   [&pickup](const QString &base) { awaitTask(pickup.fetchHealth(base)); }},
    };
}

// Only a KestrixException is turned into text; any other exception passes through and fails the
// test. A call that succeeds yields a marker text, so comparing with an expected message fails
// readably instead of passing unnoticed.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const KestrixException &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

class WorkstationTaskClientsTest : public ::testing::Test {
protected:
    FakeWorkstationService workstation;
    AssemblyService assembly{std::make_unique<QNetworkAccessManager>()};
    PrintBedPickupService pickup{std::make_unique<QNetworkAccessManager>()};
    // Must stay below the two services: members are initialised in declaration order, and this
    // initialiser binds references to both.
    QList<TaskClient> clients = clientsOf(assembly, pickup);
};

TEST_F(WorkstationTaskClientsTest, RefusedAddressesSendNothingAndOthersReachTheEndpointUnderTheBase)
{
    const QString port = QString::number(workstation.server().port());
    const QString origin = QStringLiteral("http://127.0.0.1:") + port;
    struct Case {
        QString base;
        QByteArray prefix; // in front of the endpoint path in the built address; null: refused
        // Differs from the built prefix only where the HTTP layer rewrites the path, so other rows
        // leave it out and get a copy of prefix.
        QByteArray wirePrefix = prefix;
    };
    // Accepted rows pass "" and refused rows pass QByteArray(): both are empty, but only the
    // second is null, which the loop tests. Outer blanks and one trailing slash are dropped, so
    // "/station/" and "/station" build the same address, while "//" keeps one slash in front of
    // the path. The upper-case scheme row expects the lower-case origin.
    const Case cases[] = {
        {QStringLiteral("  ") + origin + QStringLiteral("/  "), ""},
        {origin, ""},
        // Qt's HTTP layer sends the path with repeated separators collapsed.
        {origin + QStringLiteral("//"), "/", ""},
        {origin + QStringLiteral("/station"), "/station"},
        {origin + QStringLiteral("/station/"), "/station"},
        {QStringLiteral("HTTP://127.0.0.1:") + port, ""},
        {origin + QStringLiteral("?"), QByteArray()},
        {origin + QStringLiteral("?a=1"), QByteArray()},
        {origin + QStringLiteral("#top"), QByteArray()},
        {QStringLiteral("http://user:pw@127.0.0.1:") + port, QByteArray()},
        {QStringLiteral("127.0.0.1:") + port, QByteArray()},
        {QStringLiteral("ftp://127.0.0.1:") + port, QByteArray()},
        {QStringLiteral(""), QByteArray()},
    };
    for (const TaskClient &client : clients) {
        for (const Case &testCase : cases) {
            SCOPED_TRACE(std::string(client.name) + " " + testCase.base.toStdString());
            // The server keeps its requests across cases and clients, so each case compares with
            // the count just before it.
            const qsizetype before = workstation.server().requests().size();
            if (testCase.prefix.isNull()) {
                EXPECT_EQ(failureOf([&] { client.fetchHealth(testCase.base); }), client.invalidAddress);
                // The right text alone would not prove that the address was refused before
                // anything was sent.
                EXPECT_EQ(workstation.server().requests().size(), before);
                continue;
            }
            const QString path = QString::fromUtf8(client.healthPath);
            // A refused address has no value, and the empty QUrl turns it into an empty string, so
            // a wrong refusal shows up as a plain mismatch.
            EXPECT_EQ(WorkstationServiceClient::buildUri(testCase.base, path).value_or(QUrl()).toString(),
                      origin + QString::fromUtf8(testCase.prefix) + path);
            // A folder in front of the endpoint is unscripted here: the 404 that follows does not matter.
            failureOf([&] { client.fetchHealth(testCase.base); });
            // Has to be an assertion that stops the test, since last() on the next line needs a
            // recorded request. Exactly one more also rules out retries.
            ASSERT_EQ(workstation.server().requests().size(), before + 1);
            // For the base ending in "/station/" the pickup client must ask for
            // "/station/api/print-bed-pickup/health".
            EXPECT_EQ(workstation.server().requests().last().target, testCase.wirePrefix + client.healthPath);
        }
    }
}

TEST_F(WorkstationTaskClientsTest, RepliesDecodeToAnObjectOrTheClientsOwnFailureText)
{
    struct Case {
        int status;
        QByteArray body;
        QString expected; // empty: the client's "invalid reply" text; "HTTP": its prefix and the status
    };
    // The 200 rows are valid JSON of the wrong kind, except the second, an object whose text holds
    // the byte 0xFF, which is never valid UTF-8. In the error rows a usable "message" replaces the
    // client's text entirely, with the number 42 shown as "42". A null or missing message, or a
    // body that is not JSON, falls back to the prefix and status, such as "装配服务请求失败: HTTP 500".
    const Case cases[] = {
        {200, "[1, 2]", {}},
        {200, "{\"status\": \"\xff\"}", {}},
        {200, "\"ok\"", {}},
        {200, "42", {}},
        {500, R"({"message": "规划器未就绪"})", QStringLiteral("规划器未就绪")},
        {500, R"({"message": 42})", QStringLiteral("42")},
        {500, R"({"message": null})", QStringLiteral("HTTP")},
        {500, R"({"detail": "busy"})", QStringLiteral("HTTP")},
        {500, "Internal Server Error", QStringLiteral("HTTP")},
        {404, R"({"message": null})", QStringLiteral("HTTP")},
    };
    for (const TaskClient &client : clients) {
        for (const Case &testCase : cases) {
            SCOPED_TRACE(std::string(client.name) + " " + testCase.body.toStdString());
            workstation.replyWithBody(client.healthPath, testCase.body, testCase.status);
            // Works on a copy because the table is shared and each client fills in its own texts.
            QString expected = testCase.expected;
            if (expected.isEmpty()) {
                expected = client.invalidReply;
            } else if (expected == QStringLiteral("HTTP")) {
                expected = client.requestFailedPrefix + QString::number(testCase.status);
            }
            EXPECT_EQ(failureOf([&] { client.fetchHealth(workstation.baseUrl()); }), expected);
        }
    }
}

TEST(WorkstationTaskClientsLimitsTest, OversizedAndStalledRepliesFailWithTheHttpLayersErrors)
{
    FakeWorkstationService workstation;
    // The byte limit is 2 * 1024 * 1024, one byte less than the oversized replies below. The short
    // header and chunk timeouts keep the stalled cases quick.
    const WorkstationServiceLimits limits{
        .headerTimeout = 300ms, .chunkTimeout = 300ms, .bodyTimeout = 2s, .byteLimit = 2'097'152};
    AssemblyService assembly(std::make_unique<QNetworkAccessManager>(), limits);
    PrintBedPickupService pickup(std::make_unique<QNetworkAccessManager>(), limits);
    using Reply = LoopbackHttpServer::Reply;
    // The pointer form of dynamic_cast gives null for another type instead of throwing, so a wrong
    // exception becomes a failed expectation.
    auto isLimit = [](const std::exception &error) {
        return dynamic_cast<const HttpResponseLimitException *>(&error) != nullptr;
    };
    auto isTimeout = [](const std::exception &error) {
        return dynamic_cast<const HttpTimeoutException *>(&error) != nullptr;
    };
    struct Case {
        const char *name;
        Reply reply;
        std::function<bool(const std::exception &)> expected;
    };
    // The first reply carries only two body bytes, so its declared length alone must trigger the
    // limit. The second is chunked and announces no total, so the arriving bytes must be counted:
    // 32 chunks of 65536 reach the limit exactly and one more byte exceeds it. The stalled body
    // delivers 12 of its 100 declared bytes.
    const Case cases[] = {
        {"declared 2 MiB + 1", Reply{.body = "{}", .declaredLength = 2'097'153, .closeAfterBodyBytes = 2}, isLimit},
        {"streamed 2 MiB + 1",
         Reply{.body = QByteArray(2'097'153, ' '), .framing = LoopbackHttpServer::Framing::Chunked, .chunkSize = 65536},
         isLimit},
        {"slow head", Reply{.body = "{}", .headDelay = LoopbackHttpServer::kNever}, isTimeout},
        {"stalled body", Reply{.body = "{\"ok\": true}", .declaredLength = 100}, isTimeout},
    };
    for (const TaskClient &client : clientsOf(assembly, pickup)) {
        for (const Case &testCase : cases) {
            SCOPED_TRACE(std::string(client.name) + " " + testCase.name);
            workstation.server().setReply(client.healthPath, testCase.reply);
            // Catches directly instead of using failureOf, because the exception type is checked
            // here and not its text.
            try {
                client.fetchHealth(workstation.baseUrl());
                ADD_FAILURE() << "no failure";
            } catch (const std::exception &error) {
                EXPECT_TRUE(testCase.expected(error)) << error.what();
            }
        }
    }
}

TEST(WorkstationTaskClientsProviderTest, DisposingTheScopeClosesEachClientsHttpClient)
{
    FakeWorkstationService workstation;
    // Declared outside the container's scope so that both services are still alive after disposal
    // and can be called again.
    std::shared_ptr<AssemblyService> assembly;
    std::shared_ptr<PrintBedPickupService> pickup;
    {
        ProviderContainer container;
        assembly = container.read(assemblyServiceProvider);
        pickup = container.read(printBedPickupServiceProvider);
        // Compares pointers: a second read must hand out the same instance.
        EXPECT_EQ(container.read(assemblyServiceProvider), assembly);
        // Successful calls first, on a server that outlives the container, tie the later failures
        // to the disposal and not to an unreachable server.
        EXPECT_TRUE(awaitTask(assembly->fetchHealth(workstation.baseUrl())).ok);
        EXPECT_TRUE(awaitTask(pickup->fetchHealth(workstation.baseUrl())).ok);
    }
    // The container was destroyed at the brace above. The service object still exists, but its
    // calls must now end in a transport error.
    EXPECT_THROW(awaitTask(assembly->fetchHealth(workstation.baseUrl())), HttpTransportException);
    EXPECT_THROW(awaitTask(pickup->fetchHealth(workstation.baseUrl())), HttpTransportException);
}

} // namespace
} // namespace kestrix
