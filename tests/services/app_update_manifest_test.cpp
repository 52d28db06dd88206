/*
 * Checks the way from a manifest's JSON text to the package a machine should download. The text
 * goes through the ordered reader, which keeps key order and number kinds, then into the manifest,
 * whose platform channels pick a package for an architecture key. Helpers turn a literal into a
 * map and a refusal into its message, so most rules can be written as tables of JSON and expected
 * result.
 */
#include "kestrix_gui_core/services/app_update_manifest.h"
#include "kestrix_gui_core/utils/arch_key.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kestrix;

namespace {

const QString kUrl = QStringLiteral("https://dl.example/pelbay.dmg");

// Gives an empty map when the text is valid JSON but not an object, because QVariant::value falls
// back to a default value. Malformed text throws instead.
OrderedVariantMap jsonOf(const char *text)
{
    return readOrderedJson(QByteArray(text)).value<OrderedVariantMap>();
}

// The manifest's error text, or nothing when it was accepted.
std::optional<QString> rejection(const char *text)
{
    // The JSON is parsed inside the try as well, so a typo in a test's literal comes back as the
    // reader's own message and fails the comparison. An exception of another type passes through
    // and fails the test.
    try {
        AppUpdateManifest::fromJson(jsonOf(text));
    } catch (const FormatException &error) {
        return error.message();
    }
    return std::nullopt;
}

TEST(OrderedJsonReaderTest, KeepsKeyOrderAndTellsIntegersFromOtherNumbers)
{
    const QVariant value = readOrderedJson(R"({"z":1,"a":{"y":"\u4e2d\"","b":[1.5,null,true]},"m":-2})");
    const auto object = value.value<OrderedVariantMap>();
    EXPECT_EQ(object.keys(), QStringList({"z", "a", "m"}));
    EXPECT_EQ(object.value("z").typeId(), QMetaType::LongLong);
    EXPECT_EQ(object.value("m").toLongLong(), -2);
    const auto inner = object.value("a").value<OrderedVariantMap>();
    EXPECT_EQ(inner.keys(), QStringList({"y", "b"}));
    EXPECT_EQ(inner.value("y").toString(), QStringLiteral("中\""));
    const QVariantList list = inner.value("b").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.at(0).typeId(), QMetaType::Double);
    EXPECT_FALSE(list.at(1).isValid());
    EXPECT_TRUE(list.at(2).toBool());
    EXPECT_THROW(readOrderedJson("{\"a\":"), FormatException);
}

TEST(ArchKeyTest, SpellingsOfOneArchitectureShareOneKey)
{
    // Blanks and letter case are ignored and known aliases fold together. A name without an alias,
    // such as riscv64, stays its own key, and an empty text gives no key.
    const QList<std::pair<QString, std::optional<QString>>> cases{
        {" AMD64 ", "x64"}, {"x86_64", "x64"},   {"aarch64", "arm64"},  {"arm64-v8a", "arm64"}, {"i686", "x86"},
        {"armeabi-v7a", "arm"}, {"Any", "universal"}, {"riscv64", "riscv64"}, {QString(), std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(normalizeArchKey(text), expected) << text.toStdString();
    }
}

TEST(AppUpdateManifestTest, VersionBuildAndReleaseVersionAreReadAndCrossChecked)
{
    struct Case {
        const char *json;
        QString version;
        std::optional<qint64> build;
    };
    const QList<Case> accepted{
        {R"({"version":"1.4.0+2","platforms":{"macos":{"url":"https://dl.example/a"}}})", "1.4.0", 2},
        {R"({"version":" 1.4.0+7 ","buildNumber":"abc","platforms":{"macos":{"url":"https://dl.example/a"}}})",
         "1.4.0", 7},
        {R"({"version":"1.4.0+7","buildNumber":"12","platforms":{"macos":{"url":"https://dl.example/a"}}})", "1.4.0",
         12},
        {R"({"version":"1.3.0","buildNumber":14,"releaseVersion":"1.3.0.14",
             "platforms":{"macos":{"url":"https://dl.example/a"}}})",
         "1.3.0", 14},
        {R"({"version":"1.3.2","buildNumber":2005,"releaseVersion":"1.3.2.5",
             "platforms":{"macos":{"url":"https://dl.example/a"}}})",
         "1.3.2", 2005},
        {R"({"version":"1.3.0","platforms":{"macos":{"url":"https://dl.example/a"}}})", "1.3.0", std::nullopt},
    };
    for (const Case &c : accepted) {
        SCOPED_TRACE(c.json);
        const AppUpdateManifest manifest = AppUpdateManifest::fromJson(jsonOf(c.json));
        EXPECT_EQ(manifest.version, c.version);
        EXPECT_EQ(manifest.buildNumber, c.build);
    }
}

TEST(AppUpdateManifestTest, MalformedManifestsAreRejectedWithTheirOwnText)
{
    // Shared by four rows. 1.3.1.1000 is refused although its last part equals the build number,
    // and so is a release version when no build is given.
    const QString mismatch = QStringLiteral("四段发布版本与安装包版本不一致");
    // The first row shows the order of the checks: with no version and an empty platforms object,
    // the missing version is reported. A version that does not parse passes on the parser's
    // English text. A negative or boolean buildNumber is an error, unlike the text "abc" above.
    // The digest row has 63 hex digits, one short of a SHA-256.
    const QList<std::pair<const char *, QString>> cases{
        {R"({"platforms":{}})", "更新清单缺少 version"},
        {R"({"version":"  "})", "更新清单缺少 version"},
        {R"({"version":12})", "更新清单缺少 version"},
        {R"({"version":"1.4.0+x"})", "更新清单 version 中的 build number 无效"},
        {R"({"version":"+5"})", R"(Could not parse "+5".)"},
        {R"({"version":"1.4.0+"})", R"(Could not parse "1.4.0+".)"},
        {R"({"version":"1.4.0","buildNumber":-1,"platforms":{"macos":{"url":"https://d.example/a"}}})",
         "更新清单 buildNumber 无效"},
        {R"({"version":"1.4.0","buildNumber":true,"platforms":{"macos":{"url":"https://d.example/a"}}})",
         "更新清单 buildNumber 无效"},
        {R"({"version":"1.3.0","buildNumber":14,"releaseVersion":5,"platforms":{"macos":{"url":"https://d.example/a"}}})",
         "更新清单 releaseVersion 无效"},
        {R"({"version":"1.3.0","buildNumber":15,"releaseVersion":"1.3.0.14",
             "platforms":{"macos":{"url":"https://d.example/a"}}})",
         mismatch},
        {R"({"version":"1.3.1","buildNumber":1000,"releaseVersion":"1.3.1.1000",
             "platforms":{"macos":{"url":"https://d.example/a"}}})",
         mismatch},
        {R"({"version":"1.3.0","buildNumber":14,"releaseVersion":"1.3.0-rc.1",
             "platforms":{"macos":{"url":"https://d.example/a"}}})",
         mismatch},
        {R"({"version":"1.3.0","releaseVersion":"1.3.0.14","platforms":{"macos":{"url":"https://d.example/a"}}})",
         mismatch},
        {R"({"version":"1.3.0","platforms":{}})", "更新清单 platforms 不能为空"},
        {R"({"version":"1.3.0","platforms":{"macos":[]}})", "平台 macos 的更新信息格式错误"},
        {R"({"version":"1.3.0"})", "更新清单缺少 platforms/components"},
        {R"({"version":"1.3.0","components":[1]})", "更新组件格式错误"},
        {R"({"version":"1.3.0","components":[{"arch":"beos","url":"https://d.example/a"}]})",
         "更新清单缺少可识别平台组件"},
        {R"({"version":"1.3.0","platforms":{"macos":{"variants":[]}}})", "平台 variants 格式错误"},
        {R"({"version":"1.3.0","platforms":{"macos":{"variants":{"arm64":"x"}}}})", "平台变体 arm64 的更新信息格式错误"},
        {R"({"version":"1.3.0","platforms":{"macos":{"size":3}}})", "平台更新信息缺少 url 或 variants"},
        {R"({"version":"1.3.0","platforms":{"macos":{"url":" "}}})", "更新链接缺失"},
        {R"({"version":"1.3.0","platforms":{"macos":{"url":"http://d.example/a"}}})", "更新链接无效: http://d.example/a"},
        {R"({"version":"1.3.0","platforms":{"macos":{"url":"https:///a"}}})", "更新链接无效: https:///a"},
        {R"({"version":"1.3.0","platforms":{"macos":{"url":"https://d.example/a","sha256":"
             0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde"}}})",
         "更新包 SHA256 无效"},
        {R"({"version":"1.3.0","platforms":{"macos":{"url":"https://d.example/a","size":0}}})", "更新包 size 无效"},
        {R"({"version":"1.3.0","platforms":{"macos":{"url":"https://d.example/a","size":"1.5"}}})", "更新包 size 无效"},
    };
    for (const auto &[json, expected] : cases) {
        EXPECT_EQ(rejection(json), std::optional(expected)) << json;
    }
}

TEST(AppUpdateManifestTest, PackageDetailsAreValidatedAndSizeKept)
{
    // Blanks around the address and the digest are dropped, hex digits may be of either case, and
    // a size given as text is read as a number.
    const auto manifest = AppUpdateManifest::fromJson(jsonOf(R"({"version":"1.3.0","platforms":{"macos":{
        "url":" https://d.example/a.dmg ","size":"2048",
        "sha256":" 0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef "}}})"));
    const auto package = manifest.platform("macos")->resolveForArch("x64");
    ASSERT_TRUE(package);
    EXPECT_EQ(package->url, QUrl("https://d.example/a.dmg"));
    EXPECT_EQ(package->sizeBytes, 2048);
}

TEST(AppUpdateManifestTest, ReleaseNotesComeFromBothSourcesWithoutDuplicates)
{
    // Entries are trimmed before they are compared, and the number and the empty text are left
    // out. The English changelog line comes before the French one although the JSON has them the
    // other way round, so the order does not follow the document.
    const auto manifest = AppUpdateManifest::fromJson(jsonOf(R"({"version":"1.3.0",
        "releaseNotes":["修复连接", "  修复连接 ", 3, ""],
        "changelog":{"fr":"corrigé","en":"faster start","zh":"修复连接"},
        "platforms":{"macos":{"url":"https://d.example/a"}}})"));
    EXPECT_EQ(manifest.releaseNotes, QStringList({"修复连接", "faster start", "corrigé"}));
    const auto single = AppUpdateManifest::fromJson(
        jsonOf(R"({"version":"1.3.0","changelog":"  one  ","platforms":{"macos":{"url":"https://d.example/a"}}})"));
    EXPECT_EQ(single.releaseNotes, QStringList({"one"}));
}

TEST(AppUpdateManifestTest, PublicationTimeFallsBackAndUnreadableTimeCountsAsAbsent)
{
    // release_date steps in when publishedAt is null, but not when publishedAt holds unreadable
    // text: "yesterday" leaves the time empty despite the good date beside it. The manifest is
    // still accepted.
    const QList<std::pair<const char *, std::optional<QDateTime>>> cases{
        {R"("publishedAt":"2025-01-31T08:05:09Z")", QDateTime(QDate(2025, 1, 31), QTime(8, 5, 9), Qt::UTC)},
        {R"("publishedAt":null,"release_date":"2025-02-01T00:00:00Z")",
         QDateTime(QDate(2025, 2, 1), QTime(0, 0), Qt::UTC)},
        {R"("publishedAt":"yesterday","release_date":"2025-02-01T00:00:00Z")", std::nullopt},
        {R"("publishedAt":5)", std::nullopt},
    };
    for (const auto &[fields, expected] : cases) {
        const QByteArray json = QByteArray(R"({"version":"1.3.0",)") + fields +
                                R"(,"platforms":{"macos":{"url":"https://d.example/a"}}})";
        EXPECT_EQ(AppUpdateManifest::fromJson(jsonOf(json.constData())).publishedAt, expected) << fields;
    }
}

TEST(AppUpdateManifestTest, PackageIsChosenByArchitectureThenUniversalThenDirect)
{
    struct Case {
        const char *channel;
        std::optional<QString> expectedUrl;
    };
    // The rows are resolved for x64. The x86_64 key matches after normalising, a universal variant
    // comes next, then the channel's own url. With an arm64 variant alone the result is empty, so
    // a machine is not offered a build for another architecture.
    const QList<Case> cases{
        {R"({"variants":{"arm64":{"url":"https://d.example/arm"},"x86_64":{"url":"https://d.example/intel"}}})",
         "https://d.example/intel"},
        {R"({"variants":{"arm64":{"url":"https://d.example/arm"},"universal":{"url":"https://d.example/uni"}}})",
         "https://d.example/uni"},
        {R"({"url":"https://d.example/direct","variants":{"arm64":{"url":"https://d.example/arm"}}})",
         "https://d.example/direct"},
        {R"({"variants":{"arm64":{"url":"https://d.example/arm"}}})", std::nullopt},
        {R"({"url":"https://d.example/direct"})", "https://d.example/direct"},
    };
    for (const Case &c : cases) {
        const auto channel = PlatformUpdateChannel::fromJson(jsonOf(c.channel));
        const auto package = channel.resolveForArch("x64");
        EXPECT_EQ(package ? std::optional(package->url.toString()) : std::nullopt, c.expectedUrl) << c.channel;
    }
}

TEST(AppUpdateManifestTest, LegacyComponentsMapToPlatformsAndLaterOnesReplaceEarlier)
{
    // The part before the dash names the platform, and an entry without arch takes the top-level
    // one, here linux. Darwin counts as macos, so its entry replaces mac1 while the key keeps its
    // first place. The entry whose arch is the number 7 adds no key.
    const auto manifest = AppUpdateManifest::fromJson(jsonOf(R"({"version":"1.3.0","arch":"linux-x64","components":[
        {"arch":"macos-x64","url":"https://d.example/mac1"},
        {"arch":"windows","url":"https://d.example/win"},
        {"arch":7,"url":"https://d.example/skipped"},
        {"arch":"Darwin-universal","url":"https://d.example/mac2"},
        {"url":"https://d.example/linux"}]})"));
    QStringList keys;
    for (const auto &entry : manifest.platforms) {
        keys << entry.first;
    }
    EXPECT_EQ(keys, QStringList({"macos", "windows", "linux"}));
    EXPECT_EQ(manifest.platform("macos")->resolveForArch("x64")->url, QUrl("https://d.example/mac2"));
    // A component becomes the platform's direct package and not a variant, which is why x64
    // resolves to the universal entry.
    EXPECT_TRUE(manifest.platform("macos")->variants.isEmpty());
}

} // namespace
