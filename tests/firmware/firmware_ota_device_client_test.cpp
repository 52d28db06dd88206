/*
 * Runs the device side of the update client against a loopback HTTP server that answers the /ota/
 * paths with prepared replies. Before a test starts, the fixture publishes a release on a second
 * server, lets the service parse its manifest and writes the matching package to a temporary
 * folder; preflight, upload and apply then work from that parsed manifest. A test sets the reply
 * for a path, runs one operation to its outcome and compares the parsed value, the failure text or
 * the request that the server recorded. The reply has to be set before the call that meets it. Two
 * tables of replies are expanded into one test per row.
 */
#include "firmware_test_support.h"

#include "kestrix_gui_core/models/device_updater_migration_required.h"
#include "kestrix_gui_core/models/firmware_ota_exception.h"

#include "support/json_key_order.h"
#include "support/test_files.h"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

using test::failureText;
using test::LoopbackHttpServer;

const QString kHost = QStringLiteral("127.0.0.1");

// A protocol 2 answer that the refusal rows alter in one or two fields, so that the expected text
// can be tied to that change. The types matter as well: updaterProtocol and ota_http_port are
// numbers here, and rows below send them as text.
QJsonObject protocolTwoInfo()
{
    return {{"sw_version", "2.4.0"},    {"product", "pelbay"},          {"releaseProduct", "pelbay"},
            {"updaterProtocol", 2},     {"bootstrap_version", "2.1.0"}, {"ota_state", "idle"},
            {"targetPlatform", "rpi5"}, {"ota_http_port", 8890},        {"controller_id", "rdk-0123456789abcdef"}};
}

// Has no updaterProtocol, and that absence marks the device as one to migrate. The missing product
// is tolerated, while a product that is present and different is refused, as the
// LegacyOfAnotherProduct row shows.
QJsonObject legacyInfo()
{
    return {{"sw_version", "1.9.0"},
            {"bootstrap_version", "1.0.0"},
            {"targetPlatform", "rpi5"},
            {"controller_id", "rdk-0123456789abcdef"}};
}

// Takes a QJsonValue so that a list can be sent where the client expects an object. A value that
// is neither list nor object passes through toObject() and goes out as an empty object.
LoopbackHttpServer::Reply jsonReply(const QJsonValue &body, int status = 200)
{
    const QByteArray text =
        body.isArray() ? QJsonDocument(body.toArray()).toJson() : QJsonDocument(body.toObject()).toJson();
    return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = text};
}

// The controller's update service on plain loopback HTTP, with a release whose package is a small file.
class DeviceClientTest : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, which is why the tests may
    // dereference manifest without checking it.
    void SetUp() override
    {
        ASSERT_TRUE(test::firmwareTestAuthority().isValid());
        // This server lives only as long as SetUp. The parsed manifest outlives it, so the package
        // address inside leads nowhere by the time a test runs; uploads read packagePath instead.
        test::FirmwareUpdateServer update;
        update.publish(test::firmwareManifest(package, update.packageUrl()));
        auto fetched = test::runToOutcome(update.makeService()->fetchManifest(false, QStringLiteral("rpi5")));
        ASSERT_TRUE(fetched.value) << failureText(fetched).toStdString();
        manifest.emplace(*fetched.value);
        // The .part ending belongs to the local file alone. The upload test expects the form to
        // name the file without it.
        packagePath = folder.filePath(QStringLiteral("kestrix-rpi-2.5.0.tar.gz.part"));
        testing::writeTestFile(packagePath, package);
    }

    // Device calls receive host and port as arguments, so the manifest address only serves to
    // construct the service; no test of this fixture fetches it.
    std::shared_ptr<FirmwareOtaService> makeService(FirmwareOtaService::Timings timings = {})
    {
        FirmwareOtaService::Options options;
        options.timings = timings;
        return std::make_shared<FirmwareOtaService>(QUrl(QStringLiteral("https://127.0.0.1/m.json")),
                                                    FirmwareOtaService::kProduct, std::move(options));
    }

    // Setting a reply replaces the previous one for the path, so a test may call this several
    // times with different answers.
    test::TaskOutcome<DeviceOtaInfo> info(const QJsonObject &reply)
    {
        device.setReply("/ota/info", jsonReply(reply));
        return test::runToOutcome(service->fetchDeviceInfo(kHost, device.port()));
    }

    // Takes a whole reply instead of a JSON object, which lets rows choose the HTTP status or send
    // a body that is not JSON.
    test::TaskOutcome<void> preflight(LoopbackHttpServer::Reply reply)
    {
        device.setReply("/ota/preflight", reply);
        return test::runToOutcome(service->preflight(kHost, *manifest, device.port()));
    }

    // 14 characters repeated 4000 times give 56000 bytes. The manifest is built from these same
    // bytes, so its size and digest agree with the file at packagePath.
    const QByteArray package = QByteArray("package-bytes-").repeated(4000);
    QTemporaryDir folder;
    QString packagePath;
    std::optional<FirmwareOtaManifest> manifest;
    LoopbackHttpServer device;
    // The initialiser may call makeService because that method reads no other member. Tests that
    // need different timings assign a new service, since timings are handed over at construction.
    std::shared_ptr<FirmwareOtaService> service = makeService();
};

TEST_F(DeviceClientTest, ProtocolTwoInformationIsReadWithItsValuesTrimmed)
{
    QJsonObject reply = protocolTwoInfo();
    reply.insert("targetPlatform", " rpi5 ");
    // A port written as text is accepted when it holds a number. The protocol has no such
    // latitude: the ProtocolTwoAsText row is sent to migration.
    reply.insert("ota_http_port", "8890");
    const auto outcome = info(reply);
    ASSERT_TRUE(outcome.value) << failureText(outcome).toStdString();
    EXPECT_EQ(outcome.value->targetPlatform(), QStringLiteral("rpi5"));
    EXPECT_EQ(outcome.value->swVersion(), QStringLiteral("2.4.0"));
    EXPECT_EQ(outcome.value->controllerId(), QStringLiteral("rdk-0123456789abcdef"));
    EXPECT_EQ(device.requestsFor("/ota/info").first().header("accept"), QByteArray("application/json"));
}

TEST_F(DeviceClientTest, ALegacyUpdaterRaisesMigrationRequiredWithItsInformation)
{
    const auto outcome = info(legacyInfo());
    ASSERT_TRUE(outcome.error);
    // Rethrowing gives access to the concrete type, which carries the version and platform that
    // were read before the call failed. An exception of another type passes this handler and fails
    // the test.
    try {
        outcome.rethrow();
    } catch (const DeviceUpdaterMigrationRequired &required) {
        EXPECT_EQ(required.info().swVersion(), QStringLiteral("1.9.0"));
        EXPECT_EQ(required.info().targetPlatform(), QStringLiteral("rpi5"));
        EXPECT_EQ(required.message(), QStringLiteral("设备需要先完成产品升级程序迁移"));
    }
    QJsonObject protocolOne = legacyInfo();
    // An explicit protocol 1 has to end in the same exception type as a missing one.
    protocolOne.insert("updaterProtocol", 1);
    EXPECT_THROW(info(protocolOne).rethrow(), DeviceUpdaterMigrationRequired);
}

// The reply is held as a function, so its JSON is built when the test runs and not while the table
// is initialised.
struct InfoRow {
    const char *name;
    std::function<QJsonObject()> reply;
    QString failure;
};

// Rows print as their names in test listings.
void PrintTo(const InfoRow &row, std::ostream *os)
{
    *os << row.name;
}

// Works on its own copy, so calls can be nested to change two fields, as the VarnelDevice row
// does. An undefined value removes the key, which differs from inserting null.
QJsonObject with(QJsonObject object, const QString &key, const QJsonValue &value)
{
    if (value.isUndefined()) {
        object.remove(key);
    } else {
        object.insert(key, value);
    }
    return object;
}

// Protocol 3 and the text "2" both lead to the migration text, so neither a higher number nor the
// right digit in the wrong type counts as protocol 2. The blank in " rpi5" is refused for a legacy
// device, although the protocol 2 test above has " rpi5 " trimmed and accepted: trimming must not
// spread to the legacy path.
const InfoRow kInfoRows[] = {
    {"ProtocolThree", [] { return with(protocolTwoInfo(), "updaterProtocol", 3); }, "设备需要先完成产品升级程序迁移"},
    {"ProtocolTwoAsText", [] { return with(protocolTwoInfo(), "updaterProtocol", "2"); },
     "设备需要先完成产品升级程序迁移"},
    {"VarnelDevice", [] { return with(with(protocolTwoInfo(), "product", "varnel"), "releaseProduct", "varnel"); },
     "设备产品与当前应用不匹配"},
    {"PortZero", [] { return with(protocolTwoInfo(), "ota_http_port", 0); }, "设备缺少合法 ota_http_port"},
    {"PortNotANumber", [] { return with(protocolTwoInfo(), "ota_http_port", "http"); }, "设备缺少合法 ota_http_port"},
    {"NoSoftwareVersion", [] { return with(protocolTwoInfo(), "sw_version", QJsonValue::Undefined); },
     "设备缺少 sw_version"},
    {"BlankOtaState", [] { return with(protocolTwoInfo(), "ota_state", " "); }, "设备缺少 ota_state"},
    {"LegacyPlatformWithABlank", [] { return with(legacyInfo(), "targetPlatform", " rpi5"); },
     "设备升级信息不完整，无法自动迁移"},
    {"LegacyOfAnotherProduct", [] { return with(legacyInfo(), "product", "varnel"); }, "设备产品与当前应用不匹配"},
};

class DeviceInfoRefusals : public DeviceClientTest, public ::testing::WithParamInterface<InfoRow> {};

TEST_P(DeviceInfoRefusals, FailWithTheirText)
{
    // One comparison serves both kinds of failure, because failureText also yields the text of the
    // migration exception.
    EXPECT_EQ(failureText(info(GetParam().reply())), GetParam().failure);
}

// Row names become test names, so they must be unique within the table and consist of characters
// that GoogleTest permits, without blanks or dashes.
INSTANTIATE_TEST_SUITE_P(Info, DeviceInfoRefusals, ::testing::ValuesIn(kInfoRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceClientTest, StatusRepliesAreCheckedAndTheirErrorKept)
{
    device.setReply("/ota/status", jsonReply(QJsonObject{{"state", " applying "}, {"currentVersion", "2.4.0"}}));
    auto status = test::runToOutcome(service->fetchStatus(kHost, device.port()));
    ASSERT_TRUE(status.value) << failureText(status).toStdString();
    EXPECT_EQ(status.value->state(), QStringLiteral("applying"));
    EXPECT_FALSE(status.value->isFinal());
    EXPECT_FALSE(status.value->error());

    // The error arrives as the number 12 and must be kept as the text "12", not dropped for having
    // the wrong type. The state "failed" counts as final, unlike "applying" above.
    device.setReply("/ota/status",
                    jsonReply(QJsonObject{{"state", "failed"}, {"currentVersion", "2.4.0"}, {"error", 12}}));
    status = test::runToOutcome(service->fetchStatus(kHost, device.port()));
    ASSERT_TRUE(status.value);
    EXPECT_TRUE(status.value->isFinal());
    EXPECT_EQ(status.value->error(), QStringLiteral("12"));

    device.setReply("/ota/status", jsonReply(QJsonObject{{"currentVersion", "2.4.0"}}));
    EXPECT_EQ(failureText(test::runToOutcome(service->fetchStatus(kHost, device.port()))),
              QStringLiteral("设备缺少 OTA state"));
    // The body does contain a state, yet the expected text names the HTTP status: a 503 is a
    // failure whatever the body says.
    device.setReply("/ota/status", jsonReply(QJsonObject{{"state", "idle"}}, 503));
    EXPECT_EQ(failureText(test::runToOutcome(service->fetchStatus(kHost, device.port()))),
              QStringLiteral("查询 OTA 状态失败：HTTP 503"));
    device.setReply("/ota/status", jsonReply(QJsonArray{}));
    EXPECT_EQ(failureText(test::runToOutcome(service->fetchStatus(kHost, device.port()))),
              QStringLiteral("设备 OTA 状态格式错误"));
}

TEST_F(DeviceClientTest, PreflightAndApplySendTheirFieldsInOrder)
{
    // An empty failure text is how success is asserted for operations that return no value.
    EXPECT_EQ(failureText(preflight(jsonReply(QJsonObject{{"ok", true}}))), QString());
    const auto sent = device.requestsFor("/ota/preflight").first();
    EXPECT_EQ(sent.method, QByteArray("POST"));
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json"));
    // The keys are taken from the raw text because QJsonObject keeps its keys sorted; parsing the
    // body first would lose the order in which they were sent.
    EXPECT_EQ(
        testing::topLevelJsonKeys(QString::fromUtf8(sent.body)),
        (QStringList{"targetVersion", "sha256", "size", "arch", "targetPlatform", "product", "minBootstrapVersion"}));
    // toInteger() falls back to 0 for a value that is not a number, so a size sent as text would
    // fail here.
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object().value("size").toInteger(), package.size());

    device.setReply("/ota/apply", jsonReply(QJsonObject{{"ok", true}}));
    EXPECT_EQ(failureText(test::runToOutcome(service->apply(kHost, *manifest, device.port()))), QString());
    // Apply repeats only what names the release and leaves out digest, size and arch, which
    // preflight has already sent.
    EXPECT_EQ(testing::topLevelJsonKeys(QString::fromUtf8(device.requestsFor("/ota/apply").first().body)),
              (QStringList{"targetVersion", "targetPlatform", "product", "minBootstrapVersion"}));
}

// Unlike InfoRow this holds the finished reply, built while the table is initialised. That works
// because jsonReply depends on nothing in the fixture.
struct ReplyRow {
    const char *name;
    LoopbackHttpServer::Reply reply;
    QString failure;
};

// Rows print as their names in test listings.
void PrintTo(const ReplyRow &row, std::ostream *os)
{
    *os << row.name;
}

// A known reason is translated, and busyReason refines "busy" when present. An unknown reason is
// appended as it came, which includes "Busy" since the match is case sensitive, while "failed"
// adds nothing to the general text. A status of 500 outweighs ok being true. The last body is
// 1048577 blanks, one byte more than 1024 * 1024, and must be reported as too large and not as
// invalid JSON.
const ReplyRow kReplyRows[] = {
    {"BusyWithItsReason",
     jsonReply(QJsonObject{{"ok", false}, {"reason", "busy"}, {"busyReason", "arm_group_running"}}),
     "设备仍在运行机械臂进程，请先断开并停止控制"},
    {"BusyWithoutReason", jsonReply(QJsonObject{{"ok", false}, {"reason", "busy"}}),
     "设备当前忙碌，请先断开连接并停止机械臂进程"},
    {"ErrorStatusWithOkTrue", jsonReply(QJsonObject{{"ok", true}}, 500), "升级失败"},
    {"ConflictWithAList", jsonReply(QJsonArray{}, 409), "设备响应格式错误"},
    {"UnknownReason", jsonReply(QJsonObject{{"ok", false}, {"reason", "disk_locked"}}), "升级失败：disk_locked"},
    {"PlainFailed", jsonReply(QJsonObject{{"ok", false}, {"reason", "failed"}}), "升级失败"},
    {"IdentityReason", jsonReply(QJsonObject{{"ok", false}, {"reason", "controller_identity_mismatch"}}),
     "设备身份或板型校验失败，请检查配置"},
    {"ReasonIsCaseSensitive", jsonReply(QJsonObject{{"ok", false}, {"reason", "Busy"}}), "升级失败：Busy"},
    {"NotJson", {.body = "<html>"}, "设备响应不是有效的 JSON"},
    {"TooLarge", {.body = QByteArray(1048577, ' ')}, "设备响应过大，已停止读取"},
};

class DeviceReplies : public DeviceClientTest, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(DeviceReplies, DecideTheOutcomeOfPreflight)
{
    EXPECT_EQ(failureText(preflight(GetParam().reply)), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(Reasons, DeviceReplies, ::testing::ValuesIn(kReplyRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DeviceClientTest, TheUploadIsAMultipartFormWithTheFileLastAndReportsItsProgress)
{
    device.setReply("/ota/upload", jsonReply(QJsonObject{{"ok", true}}));
    QList<double> fractions;
    const auto outcome = test::runToOutcome(service->uploadPackage(
        kHost, *manifest, [&fractions](double fraction) { fractions.append(fraction); }, packagePath, device.port()));
    EXPECT_EQ(failureText(outcome), QString());
    const auto sent = device.requestsFor("/ota/upload").first();
    EXPECT_TRUE(sent.header("content-type").startsWith("multipart/form-data; boundary="));
    const QByteArray body = sent.body;
    // The order is part of the expectation: the package comes after the text fields, and its file
    // name is formed without the .part of the local file.
    const QList<QByteArray> order{"name=\"targetVersion\"", "name=\"sha256\"", "name=\"targetPlatform\"",
                                  "name=\"product\"", "name=\"package\"; filename=\"kestrix-rpi-2.5.0.tar.gz\""};
    qsizetype at = 0;
    for (const QByteArray &field : order) {
        // Searching from the previous hit makes the loop check order as well as presence. A
        // missing field gives -1 and fails the comparison; the max below then keeps the last good
        // position, so the remaining fields are still searched from there. The first field cannot
        // sit at 0 because a boundary line precedes it.
        const qsizetype found = body.indexOf(field, at);
        EXPECT_GT(found, at) << field.toStdString();
        at = std::max(found, at);
    }
    EXPECT_GT(body.indexOf("application/octet-stream", at), at);
    EXPECT_GT(body.indexOf(package, at), at);
    // A blank line ends the headers of a part, so this finds the version as the entire value of
    // its field, with no padding or quotes.
    EXPECT_GT(body.indexOf("\r\n\r\n2.5.0\r\n"), 0);
    // Must be fatal, because last() may not be called on an empty list.
    ASSERT_FALSE(fractions.isEmpty());
    EXPECT_TRUE(std::is_sorted(fractions.cbegin(), fractions.cend()));
    EXPECT_EQ(fractions.last(), 1.0);
}

TEST_F(DeviceClientTest, AnUploadRefusedByTheDeviceFailsWithItsReason)
{
    // The reason in the body takes precedence over the 400: the text speaks of the digest and not
    // of the status. The upload is also run without a progress callback here, which has to be
    // accepted.
    device.setReply("/ota/upload", jsonReply(QJsonObject{{"ok", false}, {"reason", "sha256_mismatch"}}, 400));
    EXPECT_EQ(failureText(test::runToOutcome(service->uploadPackage(kHost, *manifest, {}, packagePath, device.port()))),
              QStringLiteral("升级包校验失败，SHA256 不匹配"));
}

TEST_F(DeviceClientTest, EveryOperationHasItsOwnTimeOutText)
{
    // The four limits are shortened so that the silent paths fail quickly. Upload has separate
    // limits for the head of the reply and for its body, and the two run out with different texts.
    FirmwareOtaService::Timings quick;
    quick.request = std::chrono::milliseconds(400);
    quick.uploadHead = std::chrono::milliseconds(400);
    quick.uploadBody = std::chrono::milliseconds(400);
    quick.apply = std::chrono::milliseconds(400);
    service = makeService(quick);
    const LoopbackHttpServer::Reply silent{.headDelay = LoopbackHttpServer::kNever};
    for (const char *path : {"/ota/info", "/ota/status", "/ota/preflight", "/ota/upload", "/ota/apply"}) {
        device.setReply(path, silent);
    }
    const int port = device.port();
    EXPECT_EQ(failureText(test::runToOutcome(service->fetchDeviceInfo(kHost, port))),
              QStringLiteral("读取设备 OTA 信息超时"));
    EXPECT_EQ(failureText(test::runToOutcome(service->fetchStatus(kHost, port))), QStringLiteral("查询 OTA 状态超时"));
    EXPECT_EQ(failureText(test::runToOutcome(service->preflight(kHost, *manifest, port))),
              QStringLiteral("升级前检查超时"));
    EXPECT_EQ(failureText(test::runToOutcome(service->uploadPackage(kHost, *manifest, {}, packagePath, port))),
              QStringLiteral("上传升级包超时，请检查网络连接后重试"));
    EXPECT_EQ(failureText(test::runToOutcome(service->apply(kHost, *manifest, port))),
              QStringLiteral("应用升级超时，请稍后查询设备 OTA 状态"));

    // Here the reply does start, but its 12 bytes come in chunks of 4 with a delay of 3000 ms, far
    // beyond the 400 ms allowed for the body. The expected text therefore speaks of waiting for
    // the confirmation, not of the upload itself.
    device.setReply("/ota/upload", {.body = QByteArray(R"({"ok": true})"),
                                    .framing = LoopbackHttpServer::Framing::Chunked,
                                    .chunkSize = 4,
                                    .chunkDelay = std::chrono::milliseconds(3000)});
    EXPECT_EQ(failureText(test::runToOutcome(service->uploadPackage(kHost, *manifest, {}, packagePath, port))),
              QStringLiteral("等待设备确认上传结果超时"));
    device.setReply("/ota/upload", {.body = QByteArray(1048577, ' ')});
    // Back to the default timings, so that the size of the reply decides and not the clock. The
    // limit is the same as for preflight, but upload has its own text for it.
    service = makeService();
    EXPECT_EQ(failureText(test::runToOutcome(service->uploadPackage(kHost, *manifest, {}, packagePath, port))),
              QStringLiteral("设备上传确认响应过大"));
}

TEST(FirmwareOtaServiceVersions, RemoteIsNewerByVersionOrderElseWhenTheTextsDiffer)
{
    struct Row {
        const char *local;
        const char *remote;
        bool newer;
    };
    const Row rows[] = {{"1.2.3", "1.2.3", false},    {"1.2.3", "1.2.4", true}, {"1.2.4", "1.2.3", false},
                        {"build-7", "build-8", true}, {" x ", "x", false},      {"1.2.3", "1.2.3.0", false},
                        {"2.0.0-rc.1", "2.0.0", true}};
    for (const Row &row : rows) {
        EXPECT_EQ(FirmwareOtaService::isRemoteNewer(row.local, row.remote), row.newer)
            << row.local << " -> " << row.remote;
    }
}

} // namespace
} // namespace kestrix
