/*
 * Checks how the service turns a published manifest into a FirmwareOtaManifest, and which text it
 * fails with when it cannot. Tests start from one valid manifest, change part of it, publish it on
 * a loopback server and fetch it through a newly made service, so a failure can be traced to the
 * change. A table of edits covers the refusals; separate tests cover trimming, release notes,
 * migration releases and transport failures. Where the answer is not a JSON object or the server
 * misbehaves, the reply is set on the server directly.
 */
#include "firmware_test_support.h"

#include "kestrix_gui_core/models/firmware_ota_exception.h"

#include <gtest/gtest.h>

namespace kestrix {
namespace {

using test::editComponent;
using test::failureText;
using test::FirmwareUpdateServer;

// Only its size of 14 bytes and its digest matter here, since no test in this suite downloads the
// package.
const QByteArray kPackage("firmware bytes");

class FirmwareManifestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Being fatal in SetUp, this stops the test body, so a broken test authority is reported
        // with its own error and not as a puzzling fetch failure.
        ASSERT_TRUE(test::firmwareTestAuthority().isValid()) << test::firmwareTestAuthority().error().toStdString();
    }

    QJsonObject validManifest() const { return test::firmwareManifest(kPackage, update.packageUrl()); }

    // Publishing replaces the manifest of an earlier call and the service is new each time, so a
    // test can fetch repeatedly without one result affecting the next.
    test::TaskOutcome<FirmwareOtaManifest> fetch(const QJsonObject &manifest, bool migration = false,
                                                 const QString &platform = QStringLiteral("rpi5"))
    {
        update.publish(manifest);
        return test::runToOutcome(update.makeService()->fetchManifest(migration, platform));
    }

    FirmwareUpdateServer update;
};

TEST_F(FirmwareManifestTest, TheReleaseOfThePlatformIsTakenWithTrimmedValuesAndALowerCaseDigest)
{
    QJsonObject manifest = validManifest();
    manifest.insert("version", "  2.5.0  ");
    const QString upper = test::sha256Hex(kPackage).toUpper();
    // The digest is sent in upper case and padded; the expected value below is the plain
    // lower-case form, so both corrections have to happen.
    editComponent(manifest, [&](QJsonObject &component) { component.insert("sha256", " " + upper + " "); });
    const auto outcome = fetch(manifest);
    ASSERT_TRUE(outcome.value) << failureText(outcome).toStdString();
    EXPECT_EQ(outcome.value->targetVersion(), QStringLiteral("2.5.0"));
    EXPECT_EQ(outcome.value->sha256(), test::sha256Hex(kPackage));
    EXPECT_EQ(outcome.value->size(), kPackage.size());
    // The file name is built from the version after trimming. The padded "  2.5.0  " must leave no
    // blanks in it.
    EXPECT_EQ(outcome.value->packageFileName(), QStringLiteral("kestrix-rpi-2.5.0.tar.gz"));
    EXPECT_EQ(outcome.value->minBootstrapVersion(), QStringLiteral("2.0.0"));
    const auto requests = update.server.requestsFor("/hardware-pelbay/current/manifest.json");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().header("accept"), QByteArray("application/json"));
}

TEST_F(FirmwareManifestTest, APlainHttpManifestAddressIsRefusedBeforeAnyTraffic)
{
    // The address points at the port of the running server, so a request sent despite the http
    // scheme would show up in the list checked below.
    FirmwareOtaService service(QUrl(QStringLiteral("http://127.0.0.1:%1/m.json").arg(update.server.port())),
                               FirmwareOtaService::kProduct);
    const auto outcome = test::runToOutcome(service.fetchManifest(false, QStringLiteral("rpi5")));
    EXPECT_EQ(failureText(outcome), QStringLiteral("OTA manifest 地址必须使用 HTTPS"));
    EXPECT_TRUE(update.server.requests().isEmpty());
}

// The edit changes a valid manifest in place. Rows that leave out the platform ask for rpi5.
struct ManifestRow {
    const char *name;
    std::function<void(QJsonObject &)> edit;
    QString failure;
    QString platform = QStringLiteral("rpi5");
};

// Rows print as their names in test listings.
void PrintTo(const ManifestRow &row, std::ostream *os)
{
    *os << row.name;
}

// Returns a copy of the component at index 0, the one for rpi5, to be appended as its own
// duplicate.
QJsonObject secondRpiComponent(const QJsonObject &manifest)
{
    return manifest.value("components").toArray().at(0).toObject();
}

// Two rows leave the manifest untouched and vary the platform instead: rpi4 is not supported at
// all, while rdk-x5 is supported but has no component. In PlainHttpPackage the address keeps its
// leading blank in the message, which explains the two blanks after the colon. The version of 129
// characters is one over the length accepted by a test further down.
const ManifestRow kManifestRows[] = {
    {"OtherProductOnTheRightChannel", [](QJsonObject &m) { m.insert("product", "varnel"); },
     "固件产品或更新渠道不匹配"},
    {"OtherChannel", [](QJsonObject &m) { m.insert("channel", "hardware_pelbay"); }, "固件产品或更新渠道不匹配"},
    {"UnknownPlatform", [](QJsonObject &) {}, "不支持的 OTA 目标平台: rpi4", "rpi4"},
    {"ComponentsNotAList", [](QJsonObject &m) { m.insert("components", QJsonObject{}); },
     "OTA manifest 缺少 components"},
    {"DuplicatePlatformEvenWhenBothValid",
     [](QJsonObject &m) {
         // toArray() gives a copy, so the changed list has to be inserted again to reach the
         // manifest.
         QJsonArray components = m.value("components").toArray();
         components.append(secondRpiComponent(m));
         m.insert("components", components);
     },
     "OTA manifest 存在重复 targetPlatform: rpi5"},
    {"NonObjectAfterTheMatch",
     [](QJsonObject &m) {
         QJsonArray components = m.value("components").toArray();
         // The number comes after the matching component. It is refused only if the list is
         // checked to its end and the search does not stop at the first match.
         components.append(7);
         m.insert("components", components);
     },
     "OTA manifest component 格式错误"},
    {"NoComponentOfThePlatform", [](QJsonObject &) {}, "OTA manifest 缺少 rdk-x5 组件", "rdk-x5"},
    {"RpiNameUnderRdk",
     [](QJsonObject &m) { editComponent(m, [](QJsonObject &c) { c.insert("targetPlatform", "rdk-x5"); }); },
     "OTA manifest 的 rdk-x5 组件必须命名为 kestrix-rdk-x5", "rdk-x5"},
    {"VersionOf129Characters", [](QJsonObject &m) { m.insert("version", QString(129, QLatin1Char('a'))); },
     "OTA manifest 缺少合法 version"},
    {"VersionStartingWithADot", [](QJsonObject &m) { m.insert("version", ".2.5.0"); }, "OTA manifest 缺少合法 version"},
    {"BlankArch", [](QJsonObject &m) { editComponent(m, [](QJsonObject &c) { c.insert("arch", "  "); }); },
     "OTA manifest 缺少 arch"},
    {"ShortDigest", [](QJsonObject &m) { editComponent(m, [](QJsonObject &c) { c.insert("sha256", "abc"); }); },
     "OTA manifest 缺少合法 SHA256"},
    {"ZeroSize", [](QJsonObject &m) { editComponent(m, [](QJsonObject &c) { c.insert("size", 0); }); },
     "OTA manifest 缺少合法 size"},
    {"FractionalSize", [](QJsonObject &m) { editComponent(m, [](QJsonObject &c) { c.insert("size", 1.5); }); },
     "OTA manifest 缺少合法 size"},
    {"NoUrl", [](QJsonObject &m) { editComponent(m, [](QJsonObject &c) { c.remove("url"); }); },
     "OTA manifest 缺少 url"},
    {"PlainHttpPackage",
     [](QJsonObject &m) { editComponent(m, [](QJsonObject &c) { c.insert("url", " http://127.0.0.1/p.tgz"); }); },
     "OTA manifest url 无效:  http://127.0.0.1/p.tgz"},
    {"NoMinimumBootstrap", [](QJsonObject &m) { m.remove("minBootstrapVersion"); },
     "OTA manifest 缺少 minBootstrapVersion"},
    {"ArrayInsteadOfObject", [](QJsonObject &) {}, "OTA manifest 格式错误"},
};

class FirmwareManifestRefusals : public FirmwareManifestTest, public ::testing::WithParamInterface<ManifestRow> {};

TEST_P(FirmwareManifestRefusals, FailWithTheFirstCheckThatFails)
{
    QJsonObject manifest = validManifest();
    GetParam().edit(manifest);
    // An edit can only alter an object, so the row for a top-level array is recognised by its name
    // and answered with a raw body. If the row is renamed without changing this text, the valid
    // manifest is served and the expected failure never comes.
    if (QByteArray(GetParam().name) == "ArrayInsteadOfObject") {
        update.server.setReply("/hardware-pelbay/current/manifest.json", {.body = "[1, 2]"});
        const auto outcome = test::runToOutcome(update.makeService()->fetchManifest(false, GetParam().platform));
        EXPECT_EQ(failureText(outcome), GetParam().failure);
        return;
    }
    const auto outcome = fetch(manifest, false, GetParam().platform);
    ASSERT_TRUE(outcome.error);
    // The type is checked besides the text, since callers may catch FirmwareOtaException.
    EXPECT_THROW(outcome.rethrow(), FirmwareOtaException);
    EXPECT_EQ(failureText(outcome), GetParam().failure);
}

INSTANTIATE_TEST_SUITE_P(Manifest, FirmwareManifestRefusals, ::testing::ValuesIn(kManifestRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FirmwareManifestTest, AVersionOf128LettersAndDigitsIsAccepted)
{
    QJsonObject manifest = validManifest();
    // 64 letters and 64 digits make 128 characters, the longest version accepted; the table above
    // refuses 129.
    const QString version = QString(64, QLatin1Char('a')) + QString(64, QLatin1Char('7'));
    manifest.insert("version", version);
    const auto outcome = fetch(manifest);
    ASSERT_TRUE(outcome.value) << failureText(outcome).toStdString();
    EXPECT_EQ(outcome.value->targetVersion(), version);
}

TEST_F(FirmwareManifestTest, ReleaseNotesDropBlanksAndDuplicatesAndPutChineseFirst)
{
    QJsonObject manifest = validManifest();
    // The list yields "a" and "b", dropping the blank entry and the number 5. The changelog then
    // adds "c" for zh, skips "b" for en as a duplicate and adds "d" for ja. QJsonObject sorts its
    // keys as en, ja, zh, so taking zh first needs deliberate handling.
    manifest.insert("releaseNotes", QJsonArray{"a", "  ", "b", 5});
    manifest.insert("changelog", QJsonObject{{"en", "b"}, {"zh", "c"}, {"ja", "d"}});
    const auto outcome = fetch(manifest);
    ASSERT_TRUE(outcome.value) << failureText(outcome).toStdString();
    EXPECT_EQ(outcome.value->releaseNotes(), (QStringList{"a", "b", "c", "d"}));
}

TEST_F(FirmwareManifestTest, TheSnakeCaseMinimumBootstrapIsReadWhenTheOtherIsAbsent)
{
    QJsonObject manifest = validManifest();
    manifest.remove("minBootstrapVersion");
    manifest.insert("min_bootstrap_version", " 1.9.0 ");
    const auto outcome = fetch(manifest);
    ASSERT_TRUE(outcome.value) << failureText(outcome).toStdString();
    EXPECT_EQ(outcome.value->minBootstrapVersion(), QStringLiteral("1.9.0"));
}

TEST_F(FirmwareManifestTest, AMigrationTakesTheUpdaterMigrationReleaseOnlyFromProtocolOneToTwo)
{
    // The nested release is a complete manifest of its own with a different version, which shows
    // which of the two was taken.
    QJsonObject migrationRelease = validManifest();
    migrationRelease.insert("version", "2.5.0-migrate");
    migrationRelease.insert("fromProtocol", 1);
    migrationRelease.insert("toProtocol", 2);
    QJsonObject manifest = validManifest();
    manifest.insert("updaterMigration", migrationRelease);
    const auto taken = fetch(manifest, true);
    ASSERT_TRUE(taken.value) << failureText(taken).toStdString();
    EXPECT_EQ(taken.value->targetVersion(), QStringLiteral("2.5.0-migrate"));

    const QString unavailable = QStringLiteral("当前设备暂未提供一键迁移包，请联系技术支持");
    EXPECT_EQ(failureText(fetch(validManifest(), true)), unavailable);
    migrationRelease.insert("toProtocol", 3);
    // Inserting stored a copy earlier, so the changed release has to be inserted again. Going from
    // 1 to 3 gives the same text as having no migration release at all.
    manifest.insert("updaterMigration", migrationRelease);
    EXPECT_EQ(failureText(fetch(manifest, true)), unavailable);
}

TEST_F(FirmwareManifestTest, ServerFailuresBecomeTheOperatorsTexts)
{
    update.server.setReply("/hardware-pelbay/current/manifest.json", {.status = 503});
    EXPECT_EQ(failureText(test::runToOutcome(update.makeService()->fetchManifest(false, "rpi5"))),
              QStringLiteral("拉取 OTA manifest 失败：HTTP 503"));

    update.server.setReply("/hardware-pelbay/current/manifest.json", {.body = "{not json"});
    const QString notJson = failureText(test::runToOutcome(update.makeService()->fetchManifest(false, "rpi5")));
    // Only the beginning is compared, because details of the parse error may follow it.
    EXPECT_TRUE(notJson.startsWith(QStringLiteral("JSON 格式错误"))) << notJson.toStdString();

    update.server.setReply("/hardware-pelbay/current/manifest.json", {.headDelay = test::LoopbackHttpServer::kNever});
    FirmwareOtaService::Timings quick;
    quick.request = std::chrono::milliseconds(300);
    EXPECT_EQ(failureText(test::runToOutcome(update.makeService(quick)->fetchManifest(false, "rpi5"))),
              QStringLiteral("拉取 OTA manifest 超时"));

    // 1048577 blanks are one byte over 1024 * 1024. The expected prefix is that of a failed fetch
    // and not of bad JSON, so the size has to be noticed before parsing.
    update.server.setReply("/hardware-pelbay/current/manifest.json", {.body = QByteArray(1048577, ' ')});
    const QString tooLarge = failureText(test::runToOutcome(update.makeService()->fetchManifest(false, "rpi5")));
    EXPECT_TRUE(tooLarge.startsWith(QStringLiteral("拉取 OTA manifest 失败："))) << tooLarge.toStdString();
}

} // namespace
} // namespace kestrix
