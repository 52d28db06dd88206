/*
 * Feeds catalogue JSON to the parser and checks which documents it refuses, with which text, and
 * what the accepted ones turn into. The refusal table pairs a change to a valid manifest with the
 * exact text expected. Its changes are functions returned by small helpers: set and drop touch one
 * key, while onPackage and onEntry carry such a change down to a nested object. failureOf() and
 * parseManifest() then go through the text parser. Later tests cover normalised values, the choice
 * of a package for an architecture, and version comparison.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_catalog.h"
#include "kestrix_gui_core/utils/iso_date_time.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "plugin_json_fixtures.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;

namespace {

using Change = std::function<void(QJsonObject &)>;

QJsonObject changed(QJsonObject object, const Change &change)
{
    change(object);
    return object;
}

// Applies a change to the package (and, through it, the entry) of the only platform section.
Change onPackage(const std::function<void(QJsonObject &)> &change)
{
    // The change is captured by value because the returned function runs later, when the argument
    // may be gone.
    return [change](QJsonObject &manifest) {
        // toObject() gives copies, so each level has to be put back after the change, or the
        // manifest would stay as it was. The key is fixed, which means the manifest needs a
        // "linux" section, as validManifestJson() has by default.
        QJsonObject platforms = manifest[QStringLiteral("platforms")].toObject();
        QJsonObject package = platforms[QStringLiteral("linux")].toObject();
        change(package);
        platforms[QStringLiteral("linux")] = package;
        manifest[QStringLiteral("platforms")] = platforms;
    };
}

// Goes one level deeper by handing onPackage a change of its own: onPackage takes the package out
// and puts it back, and this function does the same for the entry inside it.
Change onEntry(const std::function<void(QJsonObject &)> &change)
{
    return onPackage([change](QJsonObject &package) {
        QJsonObject entry = package[QStringLiteral("entry")].toObject();
        change(entry);
        package[QStringLiteral("entry")] = entry;
    });
}

Change set(const QString &key, const QJsonValue &value)
{
    return [key, value](QJsonObject &object) { object[key] = value; };
}

Change drop(const QString &key)
{
    return [key](QJsonObject &object) { object.remove(key); };
}

WorkstationPluginCatalog parseCatalog(const QByteArray &text)
{
    return WorkstationPluginCatalog::fromJsonString(text);
}

WorkstationPluginManifest parseManifest(const QJsonObject &manifest)
{
    return parseCatalog(catalogText({manifest})).plugins.first();
}

// Returns the refusal text. Only FormatException is caught, and an accepted document gives
// "<accepted>", so a rule that stops working shows as a plain mismatch and not as an empty text.
QString failureOf(const QByteArray &text)
{
    try {
        parseCatalog(text);
    } catch (const FormatException &error) {
        return error.message();
    }
    return QStringLiteral("<accepted>");
}

// One row of the refusal table: the change made to a valid manifest and the full text it must
// produce. The name becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores.
struct RefusedCase {
    const char *name;
    Change change;
    QString message;
};

void PrintTo(const RefusedCase &refused, std::ostream *out)
{
    *out << refused.name;
}

class RefusedManifestTest : public ::testing::TestWithParam<RefusedCase> {};

// One faulty manifest is enough to lose the whole catalogue. The text is compared in full, so a
// rule that fires ahead of the intended one is noticed.
TEST_P(RefusedManifestTest, FailsTheWholeCatalogueWithTheRuleText)
{
    const QJsonObject manifest = changed(validManifestJson(), GetParam().change);
    EXPECT_EQ(failureOf(catalogText({manifest})), GetParam().message);
}

// The section passes because it has variants, so the refusal has to come from the package inside,
// which names a folder but no entry. That is why its text differs from the one for a section with
// neither key.
const QJsonObject kVariantWithoutEntry{
    {"linux", QJsonObject{{"variants", QJsonObject{{"x64", QJsonObject{{"localDirectory", "/opt/tool"}}}}}}}};

const QString kSixtyFiveCharacters = QString(65, QLatin1Char('a'));

// The texts tell neighbouring rules apart. Dropping entry fails at the section, which then has
// neither entry nor variants, while an entry of the wrong type fails at the package.
// 18446744073709551616 is 2^64, the first number that an unsigned 64-bit field cannot hold. An
// empty windows section spoils the document though the linux one is fine, so sections of other
// systems are parsed too. Startup times of 0 and 301 sit just outside the range 1 to 300 at either
// end.
INSTANTIATE_TEST_SUITE_P(
    Rules, RefusedManifestTest,
    ::testing::Values(
        RefusedCase{"UpperCaseId", set("pluginId", "Tool"), "pluginId 无效: Tool"},
        RefusedCase{"IdOf65Characters", set("pluginId", kSixtyFiveCharacters),
                    "pluginId 无效: " + kSixtyFiveCharacters},
        RefusedCase{"IdWithSlash", set("pluginId", "a/b"), "pluginId 无效: a/b"},
        RefusedCase{"TwoPartVersion", set("version", "1.2"), "插件版本无效: 1.2"},
        RefusedCase{"VersionBeyond64Bits", set("version", "18446744073709551616.0.0"),
                    "插件版本无效: 18446744073709551616.0.0"},
        RefusedCase{"MissingName", drop("name"), "name 缺失"},
        RefusedCase{"BlankDescription", set("description", "  "), "description 缺失"},
        RefusedCase{"NumericCategory", set("category", 3), "category 缺失"},
        RefusedCase{"IdCheckedAfterRequiredTexts",
                    [](QJsonObject &m) {
                        // Two faults at once: the text names the missing category, so the required
                        // texts are looked at before the form of the id.
                        m["pluginId"] = "Bad";
                        m.remove("category");
                    },
                    "category 缺失"},
        RefusedCase{"EmptyPlatforms", set("platforms", QJsonObject{}), "tool 缺少 platforms"},
        RefusedCase{"PlatformsNotObject", set("platforms", QJsonArray{}), "tool 缺少 platforms"},
        RefusedCase{"MinAboveMax",
                    [](QJsonObject &m) {
                        m["minGuiVersion"] = "1.4.0";
                        m["maxGuiVersion"] = "1.3.0.99";
                    },
                    "minGuiVersion 不能高于 maxGuiVersion"},
        RefusedCase{"MinNotAVersion", set("minGuiVersion", "soon"), "minGuiVersion 无效: soon"},
        RefusedCase{"MaxNotAVersion", set("maxGuiVersion", "1.x"), "maxGuiVersion 无效: 1.x"},
        RefusedCase{"UnknownCategory", set("category", "other"), "未知插件分类: other"},
        RefusedCase{"ReleaseNotesText", set("releaseNotes", "notes"), "releaseNotes 类型错误"},
        RefusedCase{"PlatformSectionText", set("platforms", QJsonObject{{"linux", "x"}}), "platforms.linux 类型错误"},
        RefusedCase{"OtherPlatformBrokenToo",
                    set("platforms", QJsonObject{{"linux", remotePackageJson()}, {"windows", QJsonObject{}}}),
                    "平台插件缺少 entry 或 variants"},
        RefusedCase{"VariantsNotObject", set("platforms", QJsonObject{{"linux", QJsonObject{{"variants", 1}}}}),
                    "平台插件 variants 格式错误"},
        RefusedCase{"VariantNotObject",
                    set("platforms", QJsonObject{{"linux", QJsonObject{{"variants", QJsonObject{{"arm64", 1}}}}}}),
                    "平台变体 arm64 格式错误"},
        RefusedCase{"ZeroSize", onPackage(set("size", 0)), "远程插件包必须提供合法 size"},
        RefusedCase{"NegativeSizeText", onPackage(set("size", "-5")), "远程插件包必须提供合法 size"},
        RefusedCase{"MissingDigest", onPackage(drop("sha256")), "远程插件包必须提供合法 SHA256"},
        RefusedCase{"ShortDigest", onPackage(set("sha256", "abc")), "远程插件包必须提供合法 SHA256"},
        RefusedCase{"UrlAndFolder", onPackage(set("localDirectory", "/opt/tool")),
                    "插件包不能同时提供 url 和 localDirectory"},
        RefusedCase{"BlankFolderNoUrl", onPackage([](QJsonObject &p) {
                        // A blank folder counts as none at all, so with the url gone the package
                        // has no source left.
                        p.remove("url");
                        p["localDirectory"] = " ";
                    }),
                    "插件包必须提供 url 或 localDirectory"},
        RefusedCase{"UrlWithoutScheme", onPackage(set("url", "tool.zip")), "插件包下载地址无效: tool.zip"},
        RefusedCase{"SectionWithoutEntry", onPackage(drop("entry")), "平台插件缺少 entry 或 variants"},
        RefusedCase{"VariantWithoutEntry", set("platforms", kVariantWithoutEntry), "插件包缺少 entry"},
        RefusedCase{"EntryNotObject", onPackage(set("entry", "run")), "插件包缺少 entry"},
        RefusedCase{"MissingCommand", onEntry(drop("command")), "entry.command 缺失"},
        RefusedCase{"MissingHealthUrl", onEntry(drop("healthUrl")), "entry.healthUrl 缺失"},
        RefusedCase{"PrivateHealthHost", onEntry(set("healthUrl", "http://192.168.1.5:9000/health")),
                    "healthUrl 无效: http://192.168.1.5:9000/health"},
        RefusedCase{"FileHealthScheme", onEntry(set("healthUrl", "file://localhost/health")),
                    "healthUrl 无效: file://localhost/health"},
        RefusedCase{"ArgsText", onEntry(set("args", "--port")), "entry.args 格式错误"},
        RefusedCase{"EmptyArg", onEntry(set("args", QJsonArray{"--port", ""})), "entry.args 只能包含非空字符串"},
        RefusedCase{"NumericArg", onEntry(set("args", QJsonArray{9000})), "entry.args 只能包含非空字符串"},
        RefusedCase{"EnvironmentList", onEntry(set("environment", QJsonArray{})), "entry.environment 格式错误"},
        RefusedCase{"EnvironmentKeyDigit", onEntry(set("environment", QJsonObject{{"1A", "x"}})),
                    "entry.environment 包含无效键值"},
        RefusedCase{"EnvironmentNumericValue", onEntry(set("environment", QJsonObject{{"PORT", 9000}})),
                    "entry.environment 包含无效键值"},
        RefusedCase{"StartupZero", onEntry(set("startupTimeoutSeconds", 0)),
                    "startupTimeoutSeconds 必须在 1 到 300 之间"},
        RefusedCase{"Startup301", onEntry(set("startupTimeoutSeconds", 301)),
                    "startupTimeoutSeconds 必须在 1 到 300 之间"},
        RefusedCase{"StartupWord", onEntry(set("startupTimeoutSeconds", "soon")),
                    "startupTimeoutSeconds 必须在 1 到 300 之间"},
        RefusedCase{"StartupFraction", onEntry(set("startupTimeoutSeconds", 2.5)),
                    "startupTimeoutSeconds 必须在 1 到 300 之间"}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

TEST(WorkstationPluginCatalogTest, RefusesDocumentsOfTheWrongShape)
{
    EXPECT_EQ(failureOf("[]"), "插件 catalog 格式错误");
    EXPECT_EQ(failureOf(R"({"plugins": 3})"), "插件 catalog 缺少 plugins");
    EXPECT_EQ(failureOf(R"({})"), "插件 catalog 缺少 plugins");
    // Items are counted from 1 in the message, and one bad item costs the good one before it.
    EXPECT_EQ(failureOf(catalogText({validManifestJson(), 5})), "插件 catalog 第 2 项格式错误");
    EXPECT_TRUE(failureOf("{plugins").startsWith("JSON 格式错误"));
}

TEST(WorkstationPluginCatalogTest, RefusesAnIdListedTwice)
{
    QJsonObject second = validManifestJson();
    // A different version does not help: the id alone makes a duplicate.
    second["version"] = "2.0.0";
    EXPECT_EQ(failureOf(catalogText({validManifestJson(), second})), "插件 catalog 中 pluginId 重复: tool");
}

TEST(WorkstationPluginCatalogTest, KeepsPluginsInFileOrderWithTrimmedTexts)
{
    QJsonObject first = validManifestJson();
    first["pluginId"] = "a";
    first["version"] = "1.2.3-beta.1+build.5";
    first["name"] = "  Alpha  ";
    first["summary"] = 5; // a wrong type for an optional text is dropped, not refused
    QJsonObject second = validManifestJson();
    second["pluginId"] = "b.tool_2-x";
    second["summary"] = " short ";
    second["category"] = "core_workstation";
    const QByteArray text = QJsonDocument(QJsonObject{{"generatedAt", "2026-12-15T08:30:00.125Z"},
                                                      {"sourceLabel", "vendor"},
                                                      {"plugins", QJsonArray{first, second}}})
                                .toJson();
    const WorkstationPluginCatalog catalog = parseCatalog(text);
    ASSERT_EQ(catalog.plugins.size(), 2);
    EXPECT_EQ(catalog.plugins[0].pluginId, "a");
    EXPECT_EQ(catalog.plugins[0].version, "1.2.3-beta.1+build.5");
    EXPECT_EQ(catalog.plugins[0].name, "Alpha");
    // No value although the key was there, because 5 is not a text. For a required text such as
    // category, a wrong type refuses the catalogue.
    EXPECT_FALSE(catalog.plugins[0].summary);
    EXPECT_EQ(catalog.plugins[1].summary, "short");
    EXPECT_EQ(catalog.plugins[1].category, WorkstationPluginCategory::coreWorkstation);
    EXPECT_EQ(toString(catalog.plugins[0].category), "WorkstationPluginCategory.nativeHelper");
    EXPECT_EQ(workstationPluginCategoryLabel(WorkstationPluginCategory::optionalBackend), "增强功能");
    ASSERT_TRUE(catalog.generatedAtMicros);
    EXPECT_EQ(formatIsoDateTimeUtc(*catalog.generatedAtMicros), "2026-12-15T08:30:00.125Z");
    // An unusable time, by type or by content, is dropped and does not refuse the document.
    EXPECT_FALSE(parseCatalog(R"({"generatedAt": 5, "plugins": []})").generatedAtMicros);
    EXPECT_FALSE(parseCatalog(R"({"generatedAt": "yesterday", "plugins": []})").generatedAtMicros);
}

TEST(WorkstationPluginCatalogTest, ReadsPackageSizesDigestsAndLocalFolders)
{
    const WorkstationPluginManifest remote = parseManifest(changed(validManifestJson(), onPackage([](QJsonObject &p) {
                                                                       // A size may arrive as text and a digest in
                                                                       // capitals; both are normalised, to the number 2048
                                                                       // and to small letters.
                                                                       p["size"] = "2048";
                                                                       p["sha256"] = QString(64, QLatin1Char('A'));
                                                                   })));
    // The dereference needs a package for the running system, so the fixture's "linux" section has
    // to match kPlatformKey.
    const WorkstationPluginPackageInfo package = *remote.resolveForPlatform("x64");
    EXPECT_EQ(package.size, 2048);
    EXPECT_EQ(package.sha256, QString(64, QLatin1Char('a')));
    EXPECT_FALSE(package.isLocalDirectory());

    const WorkstationPluginManifest local = parseManifest(changed(validManifestJson(), onPackage([](QJsonObject &p) {
                                                                      // A local folder needs no digest, and a size of 0,
                                                                      // which is refused for a download, is read as no
                                                                      // size.
                                                                      p.remove("url");
                                                                      p.remove("sha256");
                                                                      p["size"] = 0;
                                                                      p["localDirectory"] = " /opt/tool ";
                                                                  })));
    const WorkstationPluginPackageInfo folder = *local.resolveForPlatform("x64");
    EXPECT_TRUE(folder.isLocalDirectory());
    EXPECT_EQ(folder.localDirectory, "/opt/tool");
    EXPECT_FALSE(folder.size);
}

TEST(WorkstationPluginCatalogTest, ReadsEntriesAndWritesThemBackInTheirOrder)
{
    const WorkstationPluginManifest manifest =
        parseManifest(changed(validManifestJson(), onEntry([](QJsonObject &e) {
                                  e["healthUrl"] = "http://LOCALHOST/health";
                                  e["args"] = QJsonArray{"--port", " 9000 "};
                                  // The key " MODE " is trimmed, whereas the value keeps its two
                                  // trailing blanks; arguments are trimmed too, " 9000 " to
                                  // "9000".
                                  e["environment"] = QJsonObject{{" MODE ", "fast  "}};
                                  e["startupTimeoutSeconds"] = "30";
                                  e["workingDirectory"] = "${stateRoot}";
                              })));
    const WorkstationPluginEntry entry = manifest.resolveForPlatform("x64")->entry;
    EXPECT_EQ(entry.healthUrl.port(80), 80);
    EXPECT_EQ(entry.args, QStringList({"--port", "9000"}));
    EXPECT_EQ(entry.environment.value("MODE"), "fast  ");
    EXPECT_EQ(entry.startupTimeoutSeconds, 30);
    // The source object sorts its keys by name, so this order is that of toJson() itself.
    EXPECT_EQ(entry.toJson().keys(), QStringList({"command", "args", "healthUrl", "workingDirectory", "environment",
                                                  "startupTimeoutSeconds"}));
    EXPECT_EQ(entry.toJson().value("healthUrl").toString(), "http://localhost/health");
    EXPECT_EQ(WorkstationPluginEntry::fromJson(entry.toJson()), entry);

    // An invalid QVariant counts as a missing timeout. Optional keys without a value are left out
    // on writing, but args is written even when empty. The address also shows that IPv6 loopback
    // with https is accepted.
    const WorkstationPluginEntry plain = WorkstationPluginEntry::fromJson(OrderedVariantMap{
        {"command", "tool"}, {"healthUrl", "https://[::1]:8443/"}, {"startupTimeoutSeconds", QVariant()}});
    EXPECT_FALSE(plain.startupTimeoutSeconds);
    EXPECT_EQ(plain.toJson().keys(), QStringList({"command", "args", "healthUrl"}));
    EXPECT_TRUE(plain.toJson().value("args").toList().isEmpty());
}

OrderedVariantMap packageWithCommand(const QString &command)
{
    return OrderedVariantMap{
        {"localDirectory", "/opt/" + command},
        {"entry", QVariant::fromValue(OrderedVariantMap{{"command", command}, {"healthUrl", "http://127.0.0.1:9/"}})}};
}

QString commandFor(const WorkstationPluginPlatformChannel &channel, const QString &arch)
{
    const auto package = channel.resolveForArch(arch);
    return package ? package->entry.command : QStringLiteral("<none>");
}

TEST(WorkstationPluginCatalogTest, ResolvesThePackageForAnArchitecture)
{
    const auto variants = WorkstationPluginPlatformChannel::fromJson(OrderedVariantMap{
        {"variants",
         QVariant::fromValue(OrderedVariantMap{{"aarch64", QVariant::fromValue(packageWithCommand("arm"))},
                                               {"universal", QVariant::fromValue(packageWithCommand("fat"))}})}});
    // Both sides are normalised, so the key "aarch64" answers to "arm64". x64 has no variant of
    // its own and falls back to "universal".
    EXPECT_EQ(commandFor(variants, "arm64"), "arm");
    EXPECT_EQ(commandFor(variants, "x64"), "fat");

    const auto upperCase = WorkstationPluginPlatformChannel::fromJson(OrderedVariantMap{
        {"variants",
         QVariant::fromValue(OrderedVariantMap{{"ARM64", QVariant::fromValue(packageWithCommand("arm"))}})}});
    // Without a universal variant, an unmatched architecture gets nothing, not the only variant
    // there is.
    EXPECT_EQ(commandFor(upperCase, "x64"), "<none>");
    EXPECT_EQ(commandFor(upperCase, "aarch64"), "arm");

    const auto capitalFallback = WorkstationPluginPlatformChannel::fromJson(OrderedVariantMap{
        {"variants",
         QVariant::fromValue(OrderedVariantMap{{"Universal", QVariant::fromValue(packageWithCommand("u"))}})}});
    // The fallback is not found under a key with a capital, unlike "ARM64" above, where the case
    // is ignored.
    EXPECT_EQ(commandFor(capitalFallback, "x64"), "<none>");

    OrderedVariantMap section = packageWithCommand("default");
    // A section with a direct entry has no variants to choose from, so its one package serves the
    // known, the unknown and even the empty architecture name.
    const auto direct = WorkstationPluginPlatformChannel::fromJson(section);
    for (const QString arch : {"x64", "arm64", "riscv64", ""}) {
        EXPECT_EQ(commandFor(direct, arch), "default") << arch.toStdString();
    }
}

// Keys are trimmed, put in small letters and mapped from known aliases; an unknown name such as
// riscv64 passes through, and a null string gives no value.
TEST(WorkstationPluginCatalogTest, NormalizesArchitectureKeys)
{
    EXPECT_EQ(WorkstationPluginPlatformChannel::normalizeArchKey("  AMD64 "), "x64");
    EXPECT_EQ(WorkstationPluginPlatformChannel::normalizeArchKey("arm64-v8a"), "arm64");
    EXPECT_EQ(WorkstationPluginPlatformChannel::normalizeArchKey("i686"), "x86");
    EXPECT_EQ(WorkstationPluginPlatformChannel::normalizeArchKey("any"), "universal");
    EXPECT_EQ(WorkstationPluginPlatformChannel::normalizeArchKey("riscv64"), "riscv64");
    EXPECT_FALSE(WorkstationPluginPlatformChannel::normalizeArchKey(QString()));
}

TEST(WorkstationPluginCatalogTest, ResolvesOnlyThisSystemsSection)
{
    // The manifest is accepted and only resolving comes back empty, so a plug-in for another
    // system stays in the catalogue but yields no package.
    const WorkstationPluginManifest foreign = parseManifest(validManifestJson("windows"));
    EXPECT_FALSE(foreign.resolveForPlatform("x64"));
    const WorkstationPluginManifest own = parseManifest(validManifestJson(WorkstationPluginManifest::kPlatformKey));
    EXPECT_TRUE(own.resolveForPlatform("x64"));
}

// Each row is checked against GUI version 1.3.0.14. Equal bounds pass on both sides. A missing
// fourth part puts 1.3.0 below it, so that works as a minimum and fails as a maximum, while
// 1.3.1-rc.1 is above it although it is a pre-release.
TEST(WorkstationPluginCatalogTest, TestsGuiBoundsInclusively)
{
    struct Bounds {
        QJsonValue min;
        QJsonValue max;
        bool compatible;
    };
    const QList<Bounds> cases{
        {QJsonValue(), QJsonValue(), true}, {"1.3.0.14", "1.3.0.14", true},    {"1.3.0", QJsonValue(), true},
        {QJsonValue(), "1.3.0", false},     {"1.3.0.15", QJsonValue(), false}, {QJsonValue(), "1.3.1-rc.1", true},
    };
    for (const Bounds &bounds : cases) {
        QJsonObject json = validManifestJson();
        if (!bounds.min.isNull()) {
            json["minGuiVersion"] = bounds.min;
        }
        if (!bounds.max.isNull()) {
            json["maxGuiVersion"] = bounds.max;
        }
        EXPECT_EQ(parseManifest(json).isCompatibleWithGuiVersion("1.3.0.14"), bounds.compatible)
            << bounds.min.toString().toStdString() << " " << bounds.max.toString().toStdString();
    }
    // The fixture sets no bounds, so the GUI version is parsed even when there is nothing to
    // compare it with.
    EXPECT_THROW(parseManifest(validManifestJson()).isCompatibleWithGuiVersion("latest"), FormatException);
}

// Build metadata is ignored, a release outranks its own candidates, and candidate numbers compare
// as numbers, so rc.10 is above rc.9. An installed version that cannot be read gives false here,
// where isCompatibleWithGuiVersion throws for a bad version.
TEST(WorkstationPluginCatalogTest, OnlyAHigherVersionIsNewer)
{
    WorkstationPluginManifest manifest = parseManifest(validManifestJson());
    const QList<std::tuple<QString, QString, bool>> cases{
        {"1.1.0", "1.0.0", true},          {"1.0.0", "1.0.1", false},     {"1.0.0", "1.0.0", false},
        {"1.0.0+build.9", "1.0.0", false}, {"1.0.0", "1.0.0-rc.2", true}, {"1.0.0-rc.10", "1.0.0-rc.9", true},
        {"1.0.0", "not-a-version", false},
    };
    for (const auto &[catalogue, installed, newer] : cases) {
        manifest.version = catalogue;
        EXPECT_EQ(manifest.isNewerThan(installed), newer)
            << catalogue.toStdString() << " vs " << installed.toStdString();
    }
}

} // namespace
