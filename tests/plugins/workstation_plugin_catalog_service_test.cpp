#include "kestrix_gui_core/models/plugins/workstation_plugin_catalog_exception.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_catalog_service.h"
#include "kestrix_gui_core/utils/state_exception.h"
#include "plugin_json_fixtures.h"
#include "plugin_test_origin.h"
#include "support/qt_test_printers.h"
#include "support/await_task.h"

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;

namespace {

const QByteArray kPath = "/workstation-plugins/current/catalog.json";

class WorkstationPluginCatalogServiceTest : public ::testing::Test {
protected:
    QProcessEnvironment catalogEnvironment() const
    {
        QProcessEnvironment environment = site.environment;
        environment.insert(GuiDiagnosticTlsEnv::kPluginCatalogUrl, site.server->url(kPath).toString());
        return environment;
    }

    // The failure text, or "" when a catalogue arrived.
    QString fetchFailure(LoopbackHttpServer::Reply reply, WorkstationPluginCatalogTimings timings = {})
    {
        site.server->setReply(kPath, std::move(reply));
        WorkstationPluginCatalogService service(catalogEnvironment(), timings);
        // Only the catalogue exception is turned into text; any other type escapes and fails the
        // test.
        try {
            fetched = awaitTask(service.fetchCatalog());
        } catch (const WorkstationPluginCatalogException &error) {
            return error.message();
        }
        return QString();
    }

    PluginTestOrigin site;
    WorkstationPluginCatalog fetched;
};

TEST_F(WorkstationPluginCatalogServiceTest, FetchesTheCatalogueOfTheTestOrigin)
{
    EXPECT_EQ(
        fetchFailure({.headers = {{"Content-Type", "application/json"}}, .body = catalogText({validManifestJson()})}),
        "");
    // ASSERT, because first() below needs a list that is not empty.
    ASSERT_EQ(fetched.plugins.size(), 1);
    EXPECT_EQ(fetched.plugins.first().pluginId, "tool");
    // Only a catalogue of the loopback test origin may name a folder on this computer.
    EXPECT_TRUE(fetched.plugins.first().fromTestOrigin);
    ASSERT_EQ(site.server->requestsFor(kPath).size(), 1);
    EXPECT_EQ(site.server->requestsFor(kPath).first().header("accept"), "application/json");
}

TEST_F(WorkstationPluginCatalogServiceTest, DecodesTheBodyWithTheNamedCharset)
{
    QJsonObject manifest = validManifestJson();
    manifest["name"] = QStringLiteral("工具");
    const QByteArray utf8 = catalogText({manifest});
    EXPECT_EQ(fetchFailure({.headers = {{"Content-Type", "application/json"}}, .body = utf8}), "");
    EXPECT_EQ(fetched.plugins.first().name, QStringLiteral("工具"));
    // Without a charset, anything but JSON is Latin-1: the same bytes read as other characters.
    EXPECT_EQ(fetchFailure({.headers = {{"Content-Type", "text/plain"}}, .body = utf8}), "");
    EXPECT_NE(fetched.plugins.first().name, QStringLiteral("工具"));
    EXPECT_EQ(fetchFailure({.headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = utf8}), "");
    EXPECT_EQ(fetched.plugins.first().name, QStringLiteral("工具"));
    // Only the fixed prefix of nine characters is compared, so this pins the failure and not its
    // detail; the body holds a lone 0xff, which is not valid UTF-8.
    EXPECT_EQ(
        fetchFailure({.headers = {{"Content-Type", "application/json"}}, .body = "{\"plugins\": \"\xff\"}"}).left(9),
        "能力目录不可用: ");
}

TEST_F(WorkstationPluginCatalogServiceTest, ReportsEveryFailureInItsOwnWords)
{
    EXPECT_EQ(fetchFailure({.status = 404, .body = "missing"}), "能力目录请求失败: HTTP 404");
    // One byte over the limit is refused. The next body, limit - 20 spaces and 15 characters of
    // JSON, ends 5 bytes below it and parses, as JSON allows leading blanks.
    EXPECT_EQ(fetchFailure({.body = QByteArray(WorkstationPluginCatalogService::kCatalogByteLimit + 1, ' ')}),
              "能力目录不可用: HTTP response exceeds the 1048576 byte limit");
    EXPECT_EQ(fetchFailure({.body = QByteArray(WorkstationPluginCatalogService::kCatalogByteLimit - 20, ' ') +
                                    "{\"plugins\": []}"}),
              "");
    EXPECT_EQ(fetchFailure({.body = "[]"}), "能力目录不可用: 插件 catalog 格式错误");
    EXPECT_EQ(fetchFailure({.body = catalogText({validManifestJson(), validManifestJson()})}),
              "能力目录不可用: 插件 catalog 中 pluginId 重复: tool");
    // The empty linux section would be refused as well, so this also shows that releaseNotes is
    // checked before the platforms.
    EXPECT_EQ(fetchFailure({.body = R"({"plugins": [{"pluginId": "t", "name": "n", "version": "1.0.0",
                                         "description": "d", "category": "native_helper",
                                         "releaseNotes": 5, "platforms": {"linux": {}}}]})"}),
              "能力目录不可用: releaseNotes 类型错误");
}

TEST_F(WorkstationPluginCatalogServiceTest, GivesUpOnASlowServer)
{
    const WorkstationPluginCatalogTimings quick{std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                                                std::chrono::milliseconds(300)};
    EXPECT_EQ(fetchFailure({.headDelay = LoopbackHttpServer::kNever}, quick), "能力目录请求超时");
    // One byte every 100 ms keeps the pauses well under 300 ms, but the 14 bytes of the empty
    // catalogue need over a second, so a limit on the whole transfer has to end it.
    EXPECT_EQ(
        fetchFailure({.body = catalogText({}), .chunkSize = 1, .chunkDelay = std::chrono::milliseconds(100)}, quick),
        "能力目录请求超时");
}

TEST_F(WorkstationPluginCatalogServiceTest, RefusesAnOverrideOutsideTheTestOrigin)
{
    QProcessEnvironment environment = site.environment;
    environment.insert(GuiDiagnosticTlsEnv::kPluginCatalogUrl, "https://10.0.0.5/catalog.json");
    // The braces are needed: with round brackets the statement would declare a variable named
    // environment and not construct a service from it.
    EXPECT_THROW(WorkstationPluginCatalogService{environment}, StateException);
    // A loopback address is not enough; this one differs from the test origin in host and port.
    environment.insert(GuiDiagnosticTlsEnv::kPluginCatalogUrl, "https://127.0.0.2:1/catalog.json");
    EXPECT_THROW(WorkstationPluginCatalogService{environment}, StateException);

    // With no variables set at all, the service falls back to its built-in address; nothing is
    // fetched here.
    QProcessEnvironment plain;
    const WorkstationPluginCatalogService vendor(plain);
    EXPECT_EQ(vendor.catalogUrl().toString(), WorkstationPluginCatalogService::kDefaultCatalogUrl);
}

TEST_F(WorkstationPluginCatalogServiceTest, AClosedServiceSendsNothing)
{
    WorkstationPluginCatalogService service(catalogEnvironment());
    service.dispose();
    try {
        awaitTask(service.fetchCatalog());
        // FAIL returns from the test, so the request list below is checked only when the call
        // threw.
        FAIL() << "fetched without a client";
    } catch (const WorkstationPluginCatalogException &error) {
        EXPECT_EQ(error.message(), "能力目录服务已关闭");
    }
    EXPECT_TRUE(site.server->requests().isEmpty());
}

} // namespace
