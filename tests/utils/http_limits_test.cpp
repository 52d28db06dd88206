#include "kestrix_gui_core/utils/http_limits.h"

#include "support/loopback_http_server.h"
#include "support/task_outcome.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>

using namespace kestrix;
using namespace kestrix::test;
using namespace std::chrono_literals;
using Framing = LoopbackHttpServer::Framing;
using Reply = LoopbackHttpServer::Reply;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Limits that a busy machine never reaches; a test of one limit shortens only that one.
struct Limits {
    std::chrono::microseconds idle = 10s;
    std::chrono::microseconds body = 15s;
    std::chrono::microseconds header = 10s;
    qint64 bytes = kMiB;
};

template <typename Exception> Exception failureOf(const TaskOutcome<HttpResponse> &outcome)
{
    try {
        outcome.rethrow();
    } catch (const Exception &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "unexpected failure: " << other.what();
        throw;
    }
    ADD_FAILURE() << (outcome.finished() ? "the request succeeded" : "the request never ended");
    throw std::logic_error("no failure");
}

class HttpLimitsTest : public ::testing::Test {
protected:
    HttpLimitsTest() { client.setProxy(QNetworkProxy::NoProxy); }

    TaskOutcome<HttpResponse> get(const QString &path, const Limits &limits = {})
    {
        return runToOutcome(
            getHttpResponseWithLimit(client, server.url(path), limits.idle, limits.body, limits.header, limits.bytes));
    }

    // Waits until the server has seen the connection of the latest request close, and returns its record.
    LoopbackHttpServer::ConnectionRecord closedConnection()
    {
        EXPECT_FALSE(server.requests().isEmpty());
        if (server.requests().isEmpty()) {
            return {};
        }
        const int id = server.requests().last().connectionId;
        QSignalSpy closes(&server, &LoopbackHttpServer::connectionClosed);
        while (!server.connection(id).closed && closes.wait(15000)) {
        }
        EXPECT_TRUE(server.connection(id).closed) << "the client kept the connection open";
        return server.connection(id);
    }

    LoopbackHttpServer server;
    QNetworkAccessManager client;
};

TEST_F(HttpLimitsTest, ReturnsTheBufferedResponseWithTheCallersRequest)
{
    server.setReply("/items", Reply{.status = 201, .headers = {{"X-Kind", "a"}, {"X-Kind", "b"}}, .body = "hello"});
    HttpRequest request;
    request.method = "POST";
    request.networkRequest.setUrl(server.url("/items?x=1"));
    request.networkRequest.setRawHeader("X-Trace", "t1");
    request.networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.body = R"({"a":1})";

    const TaskOutcome<HttpResponse> outcome = runToOutcome(sendHttpRequestWithLimit(client, request, 10s, 15s, 10s, kMiB));

    outcome.rethrow();
    ASSERT_TRUE(outcome.value);
    const HttpResponse &response = *outcome.value;
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.reasonPhrase, "Created");
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(response.header("x-kind"), "a, b");
    EXPECT_FALSE(response.isRedirect);
    EXPECT_TRUE(response.persistentConnection);
    EXPECT_EQ(response.request.method, "POST");
    EXPECT_EQ(response.request.body, request.body);
    EXPECT_EQ(response.request.networkRequest, request.networkRequest) << "not the wrapping copy";

    ASSERT_EQ(server.requests().size(), 1);
    const LoopbackHttpServer::Request &seen = server.requests().first();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/items?x=1");
    EXPECT_EQ(seen.header("x-trace"), "t1");
    EXPECT_EQ(seen.header("content-type"), "application/json");
    EXPECT_EQ(seen.header("content-length"), "7");
    EXPECT_EQ(seen.body, request.body);
}

TEST_F(HttpLimitsTest, LargeRequestBodyArrivesWhole)
{
    server.setReply("/upload", Reply{.status = 204});
    HttpRequest request;
    request.method = "PUT";
    request.networkRequest.setUrl(server.url("/upload"));
    request.networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    request.body = QByteArray(300 * 1024, 'u');

    const TaskOutcome<HttpResponse> outcome = runToOutcome(sendHttpRequestWithLimit(client, request, 10s, 15s, 10s, kMiB));

    outcome.rethrow();
    EXPECT_EQ(outcome.value->statusCode, 204);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().header("content-length"), "307200");
    EXPECT_EQ(server.requests().first().body, request.body);
}

TEST_F(HttpLimitsTest, GetSendsTheGivenHeadersAndNoBody)
{
    server.setReply("/manifest", Reply{.body = "{}"});

    const TaskOutcome<HttpResponse> outcome = runToOutcome(
        getHttpResponseWithLimit(client, server.url("/manifest"), 10s, 15s, 10s, kMiB, {{"Accept", "application/json"}}));

    outcome.rethrow();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().method, "GET");
    EXPECT_EQ(server.requests().first().header("accept"), "application/json");
    EXPECT_TRUE(server.requests().first().body.isEmpty());
}

TEST_F(HttpLimitsTest, ErrorStatusesAreReturnedNotThrown)
{
    server.setReply("/missing", Reply{.status = 404, .body = "nothing here"});
    server.setReply("/broken", Reply{.status = 503, .body = "later"});

    const TaskOutcome<HttpResponse> missing = get("/missing");
    const TaskOutcome<HttpResponse> broken = get("/broken");

    missing.rethrow();
    broken.rethrow();
    EXPECT_EQ(missing.value->statusCode, 404);
    EXPECT_EQ(missing.value->body, "nothing here");
    EXPECT_EQ(broken.value->statusCode, 503);
    EXPECT_EQ(broken.value->body, "later");
}

TEST_F(HttpLimitsTest, CompleteExchangesKeepTheirConnection)
{
    server.setReply("/a", Reply{.body = "1"});

    get("/a").rethrow();
    get("/a").rethrow();

    ASSERT_EQ(server.requests().size(), 2);
    const int id = server.requests().first().connectionId;
    EXPECT_EQ(server.requests().last().connectionId, id);
    EXPECT_FALSE(server.connection(id).closed);
}

TEST_F(HttpLimitsTest, FollowsAtMostFiveRedirects)
{
    // "/hop/N" redirects to "/hop/N-1"; "/hop/0" answers.
    for (int hop = 0; hop <= 6; ++hop) {
        server.setReply("/hop/" + QByteArray::number(hop),
                        hop == 0
                            ? Reply{.body = "arrived"}
                            : Reply{.status = 302, .headers = {{"Location", "/hop/" + QByteArray::number(hop - 1)}}});
    }

    const TaskOutcome<HttpResponse> fiveHops = get("/hop/5");
    const TaskOutcome<HttpResponse> sixHops = get("/hop/6");

    fiveHops.rethrow();
    EXPECT_EQ(fiveHops.value->statusCode, 200);
    EXPECT_EQ(fiveHops.value->body, "arrived");
    EXPECT_FALSE(fiveHops.value->isRedirect);
    EXPECT_EQ(failureOf<HttpTransportException>(sixHops).error(), QNetworkReply::TooManyRedirectsError);
}

TEST_F(HttpLimitsTest, BodyOfExactlyTheLimitIsAcceptedAndOneByteMoreIsRefused)
{
    server.setReply("/exact", Reply{.body = QByteArray(kMiB, 'x')});
    server.setReply("/over", Reply{.body = QByteArray(kMiB + 1, 'x')});

    const TaskOutcome<HttpResponse> exact = get("/exact");
    const TaskOutcome<HttpResponse> over = get("/over");

    exact.rethrow();
    EXPECT_EQ(exact.value->body.size(), kMiB);
    const HttpResponseLimitException error = failureOf<HttpResponseLimitException>(over);
    EXPECT_EQ(error.message(), "HTTP response exceeds the 1048576 byte limit");
    EXPECT_EQ(error.byteLimit(), kMiB);
}

TEST_F(HttpLimitsTest, DeclaredLengthAboveTheLimitFailsWithoutReadingAndClosesTheConnection)
{
    server.setReply("/huge", Reply{.body = "x", .declaredLength = 10 * kMiB, .chunkDelay = 10s});

    const TaskOutcome<HttpResponse> outcome = get("/huge", Limits{.bytes = 1024});

    EXPECT_EQ(failureOf<HttpResponseLimitException>(outcome).byteLimit(), 1024);
    const LoopbackHttpServer::ConnectionRecord connection = closedConnection();
    EXPECT_TRUE(connection.closedByPeer);
    EXPECT_EQ(connection.bodyBytesWritten, 0);
}

struct StreamedCase {
    const char *name;
    Framing framing;
};

void PrintTo(const StreamedCase &streamedCase, std::ostream *out)
{
    *out << streamedCase.name;
}

class HttpLimitsStreamedTest : public HttpLimitsTest, public ::testing::WithParamInterface<StreamedCase> {};

TEST_P(HttpLimitsStreamedTest, BodyGrowingPastTheLimitFailsAtTheCrossingChunkAndClosesTheConnection)
{
    server.setReply(
        "/stream",
        Reply{.body = QByteArray(1000, 'x'), .framing = GetParam().framing, .chunkSize = 100, .chunkDelay = 40ms});

    const TaskOutcome<HttpResponse> outcome = get("/stream", Limits{.bytes = 250});

    failureOf<HttpResponseLimitException>(outcome);
    const LoopbackHttpServer::ConnectionRecord connection = closedConnection();
    EXPECT_TRUE(connection.closedByPeer);
    EXPECT_FALSE(connection.replyComplete);
    EXPECT_GE(connection.bodyBytesWritten, 300);
    EXPECT_LT(connection.bodyBytesWritten, 1000);
}

TEST_P(HttpLimitsStreamedTest, BodyOfExactlyTheLimitIsAccepted)
{
    server.setReply(
        "/stream",
        Reply{.body = QByteArray(1000, 'x'), .framing = GetParam().framing, .chunkSize = 100, .chunkDelay = 5ms});

    const TaskOutcome<HttpResponse> outcome = get("/stream", Limits{.bytes = 1000});

    outcome.rethrow();
    EXPECT_EQ(outcome.value->body, QByteArray(1000, 'x'));
}

INSTANTIATE_TEST_SUITE_P(WithoutDeclaredLength, HttpLimitsStreamedTest,
                         ::testing::Values(StreamedCase{"Chunked", Framing::Chunked},
                                           StreamedCase{"CloseDelimited", Framing::CloseDelimited}),
                         [](const ::testing::TestParamInfo<StreamedCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(HttpLimitsTest, StalledHeadTimesOutAndClosesTheConnection)
{
    server.setReply("/stall", Reply{.body = "late", .headDelay = LoopbackHttpServer::kNever});

    const TaskOutcome<HttpResponse> outcome = get("/stall", Limits{.header = 150ms});

    const HttpTimeoutException error = failureOf<HttpTimeoutException>(outcome);
    EXPECT_EQ(error.duration(), 150ms);
    EXPECT_TRUE(closedConnection().closedByPeer);
}

TEST_F(HttpLimitsTest, BodyTricklingSlowerThanTheIdleLimitTimesOutAndClosesTheConnection)
{
    server.setReply("/trickle", Reply{.body = "0123456789", .chunkSize = 2, .chunkDelay = 400ms});

    const TaskOutcome<HttpResponse> outcome = get("/trickle", Limits{.idle = 150ms});

    const HttpTimeoutException error = failureOf<HttpTimeoutException>(outcome);
    EXPECT_EQ(error.duration(), 150ms);
    const LoopbackHttpServer::ConnectionRecord connection = closedConnection();
    EXPECT_TRUE(connection.closedByPeer);
    EXPECT_FALSE(connection.replyComplete);
    EXPECT_LT(connection.bodyBytesWritten, 10);
}

TEST_F(HttpLimitsTest, BodyTimeLimitEndsATrickleThatKeepsWithinTheIdleLimit)
{
    // A byte every 20 ms for 80 s: each gap stays far below the idle limit however slowly the machine lets the
    // server write, so only the body limit can end the transfer.
    constexpr auto kIdle = 15s;
    constexpr auto kBody = 2s;
    constexpr int kLength = 4000;
    server.setReply("/steady", Reply{.body = QByteArray(kLength, 'x'), .chunkSize = 1, .chunkDelay = 20ms});
    const auto started = std::chrono::steady_clock::now();

    const TaskOutcome<HttpResponse> outcome = get("/steady", Limits{.idle = kIdle, .body = kBody});

    const HttpTimeoutException error = failureOf<HttpTimeoutException>(outcome);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_LE(error.duration(), kBody);
    EXPECT_GE(elapsed, kBody);
    EXPECT_LT(elapsed, kIdle) << "the idle limit alone would not have ended it this early";
    const LoopbackHttpServer::ConnectionRecord connection = closedConnection();
    EXPECT_TRUE(connection.closedByPeer);
    EXPECT_GT(connection.bodyBytesWritten, 5) << "the body kept coming until the limit";
    EXPECT_LT(connection.bodyBytesWritten, kLength);
}

TEST_F(HttpLimitsTest, ConnectionClosedBeforeTheDeclaredLengthIsATransportError)
{
    server.setReply("/cut", Reply{.body = QByteArray(100, 'x'), .closeAfterBodyBytes = 10});

    const TaskOutcome<HttpResponse> outcome = get("/cut");

    EXPECT_EQ(failureOf<HttpTransportException>(outcome).error(), QNetworkReply::RemoteHostClosedError);
}

TEST_F(HttpLimitsTest, RefusedConnectionIsPassedOnAsTransportError)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 unusedPort = probe.serverPort();
    probe.close();

    const TaskOutcome<HttpResponse> outcome = runToOutcome(getHttpResponseWithLimit(
        client, QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(unusedPort)), 10s, 15s, 10s, kMiB));

    EXPECT_EQ(failureOf<HttpTransportException>(outcome).error(), QNetworkReply::ConnectionRefusedError);
}

struct ZeroLimitCase {
    const char *name;
    Limits limits;
};

void PrintTo(const ZeroLimitCase &zeroCase, std::ostream *out)
{
    *out << zeroCase.name;
}

class HttpLimitsZeroTest : public HttpLimitsTest, public ::testing::WithParamInterface<ZeroLimitCase> {};

TEST_P(HttpLimitsZeroTest, LimitNotAboveZeroFailsBeforeAnythingIsSent)
{
    server.setReply("/refused", Reply{});
    server.setReply("/after", Reply{});

    const TaskOutcome<HttpResponse> outcome = get("/refused", GetParam().limits);
    get("/after").rethrow();

    EXPECT_STREQ(failureOf<std::invalid_argument>(outcome).what(), "HTTP response limits must be greater than zero");
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().path, "/after");
}

INSTANTIATE_TEST_SUITE_P(Cases, HttpLimitsZeroTest,
                         ::testing::Values(ZeroLimitCase{"ByteLimit", Limits{.bytes = 0}},
                                           ZeroLimitCase{"IdleTimeout", Limits{.idle = 0us}},
                                           ZeroLimitCase{"BodyTimeout", Limits{.body = 0us}},
                                           ZeroLimitCase{"HeaderTimeout", Limits{.header = 0us}}),
                         [](const ::testing::TestParamInfo<ZeroLimitCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(HttpLimitsTest, CallersOwnReplyIsReadWithTheSameLimits)
{
    server.setReply("/upload", Reply{.body = "stored"});
    server.setReply("/upload-big", Reply{.body = QByteArray(500, 'x'), .chunkSize = 100, .chunkDelay = 40ms});
    HttpRequest request;
    request.networkRequest.setUrl(server.url("/upload"));
    request.networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");

    const std::unique_ptr<QNetworkReply> small(client.post(request.networkRequest, QByteArray("data")));
    const TaskOutcome<void> head = runToOutcome(waitForHttpResponseHead(small.get(), 10s));
    const TaskOutcome<HttpResponse> stored =
        runToOutcome(readHttpStreamedResponseWithLimit(small.get(), 10s, 15s, kMiB, request));

    head.rethrow();
    stored.rethrow();
    EXPECT_EQ(stored.value->body, "stored");
    EXPECT_EQ(stored.value->request.url(), request.url());

    QNetworkRequest bigRequest(server.url("/upload-big"));
    bigRequest.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    const std::unique_ptr<QNetworkReply> big(client.post(bigRequest, QByteArray("d")));
    runToOutcome(waitForHttpResponseHead(big.get(), 10s)).rethrow();
    const TaskOutcome<HttpResponse> refused =
        runToOutcome(readHttpStreamedResponseWithLimit(big.get(), 10s, 15s, 150, request));

    failureOf<HttpResponseLimitException>(refused);
    EXPECT_EQ(big->error(), QNetworkReply::OperationCanceledError) << "the reply was aborted";
    EXPECT_TRUE(closedConnection().closedByPeer);
}

} // namespace
