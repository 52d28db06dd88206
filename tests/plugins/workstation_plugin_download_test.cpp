/*
 * Installs plug-in packages over loopback HTTP and checks both the reported result and what is
 * left under a temporary HOME. A test builds an archive in memory, sets a reply for a path on the
 * server, and installs through a manifest whose digest and size are computed from bytes the test
 * picks. Letting those bytes differ from the served body is how several of the failures arise.
 * Install errors come back as message strings, with an empty string for success, while the
 * installed record lands in a fixture field.
 */
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_service.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"
#include "plugin_json_fixtures.h"
#include "plugin_test_origin.h"
#include "support/qt_test_printers.h"
#include "support/await_task.h"
#include "support/test_files.h"
#include "test_packages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;
using kestrix::testing::readTestFile;
using kestrix::testing::writeTestFile;

namespace {

const QByteArray kPluginJson =
    R"({"pluginId": "tool", "entry": {"command": "${bundleRoot}/bin/tool", "healthUrl": "http://127.0.0.1:9/"}})";

// Packages served by the loopback test origin and installed into a temp HOME.
class WorkstationPluginDownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so nothing runs against an
        // invalid home path.
        ASSERT_TRUE(home.isValid());
        options.environment.insert("HOME", home.path());
        // Both limits are short so that the timeout rows end quickly, and both are set before the
        // service is built from these options.
        options.downloadHeadersTimeout = std::chrono::milliseconds(500);
        options.downloadIdleTimeout = std::chrono::milliseconds(500);
        service = std::make_unique<WorkstationPluginManagerService>(options);
        // Seen from the plug-in's folder, `../x` is this very file, so an archive entry of that
        // name extracted there would overwrite it. Writing it also creates the plugins folder
        // before any install.
        writeTestFile(canary(), "canary");
    }

    QString pluginFolder() const { return home.filePath(".kestrix/plugins/tool"); }
    QString canary() const { return home.filePath(".kestrix/plugins/x"); }

    // A catalogue plug-in whose package is `package` at `path`, with the digest and size of `described`.
    WorkstationPluginManifest manifestFor(const QByteArray &path, const QByteArray &described)
    {
        // `described` may differ from what the server sends under `path`; the manifest then
        // promises one size and digest and the download delivers another.
        QJsonObject package = remotePackageJson(site.server->url(QString::fromUtf8(path)).toString());
        package["sha256"] =
            QString::fromLatin1(QCryptographicHash::hash(described, QCryptographicHash::Sha256).toHex());
        package["size"] = described.size();
        QJsonObject json = validManifestJson();
        json["platforms"] = QJsonObject{{WorkstationPluginManifest::kPlatformKey, package}};
        return WorkstationPluginManifest::fromJson(
            readOrderedJson(QJsonDocument(json).toJson()).value<OrderedVariantMap>());
    }

    QString install(const WorkstationPluginManifest &manifest)
    {
        try {
            // If the task throws, the assignment does not happen and `record` keeps its former
            // value, so read it only after an empty result.
            record = awaitTask(service->installPlugin(manifest));
        } catch (const KestrixException &error) {
            return error.message();
        }
        return QString();
    }

    QString serveAndInstall(const QByteArray &path, const QByteArray &package, LoopbackHttpServer::Reply reply)
    {
        site.server->setReply(path, std::move(reply));
        return install(manifestFor(path, package));
    }

    QStringList folderNames(const QString &folder) const
    {
        // Hidden names are listed too, so a leftover folder starting with a dot would show. A
        // folder that does not exist gives the same empty list as an empty one.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    PluginTestOrigin site;
    QTemporaryDir home;
    WorkstationPluginManagerOptions options{.environment = QProcessEnvironment()};
    // Declared after the server and the home folder, so it is destroyed before them.
    std::unique_ptr<WorkstationPluginManagerService> service;
    InstalledWorkstationPluginRecord record;
};

TEST_F(WorkstationPluginDownloadTest, InstallsAZipWhoseBundleSitsInOneTopFolder)
{
    const QByteArray package =
        ZipBuilder().directory("bundle/").file("bundle/plugin.json", kPluginJson).file("bundle/bin/tool", "#!").bytes();
    // The upper-case extension has to be recognised as a zip too.
    EXPECT_EQ(serveAndInstall("/pkg/TOOL.ZIP", package, {.body = package}), "");
    EXPECT_EQ(record.sourceLabel, "remote-archive");
    EXPECT_EQ(record.installDir, pluginFolder() + "/1.0.0");
    // Both names lost their `bundle/` prefix: with a single top folder in the archive, the content
    // of that folder becomes the install folder.
    EXPECT_EQ(folderNames(record.installDir), QStringList({"bin", "plugin.json"}));
    EXPECT_TRUE(QFileInfo(record.installDir + "/bin/tool").permission(QFileDevice::ExeOwner));
    EXPECT_EQ(folderNames(pluginFolder()), QStringList({"1.0.0"}));
    EXPECT_EQ(readTestFile(canary()), "canary");
}

TEST_F(WorkstationPluginDownloadTest, LeavesABundleBesideOtherFilesWhereItIs)
{
    // README next to `bundle/` makes two top-level names, so nothing is moved up. The archive has
    // no plugin.json at its root; the one listed below is added during the install.
    const QByteArray package = tarGzip({{"bundle/", ""}, {"bundle/plugin.json", kPluginJson}, {"README", "read me"}});
    EXPECT_EQ(serveAndInstall("/pkg/tool.tar.gz", package, {.body = package}), "");
    EXPECT_EQ(folderNames(record.installDir), QStringList({"README", "bundle", "plugin.json"}));
    EXPECT_EQ(record.entry.command, "${bundleRoot}/bin/tool"); // the catalogue's, written by the installer
}

struct DownloadFailure {
    const char *name;
    QByteArray path;
    std::function<LoopbackHttpServer::Reply(const QByteArray &package)> reply;
    QString message;
    // By default the manifest describes the valid package. A row replaces this when its own body
    // has to match the promised size and digest.
    std::function<QByteArray(const QByteArray &package)> described = [](const QByteArray &package) { return package; };
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const DownloadFailure &failure, std::ostream *out)
{
    *out << failure.name;
}

class DownloadFailureTest : public WorkstationPluginDownloadTest,
                            public ::testing::WithParamInterface<DownloadFailure> {};

TEST_P(DownloadFailureTest, LeavesNothingBehind)
{
    const QByteArray package = ZipBuilder().file("plugin.json", kPluginJson).file("bin/tool", "#!").bytes();
    site.server->setReply(GetParam().path, GetParam().reply(package));
    EXPECT_EQ(install(manifestFor(GetParam().path, GetParam().described(package))), GetParam().message);
    EXPECT_EQ(folderNames(pluginFolder()), QStringList());
    EXPECT_EQ(readTestFile(canary()), "canary");
    // A failed first install must not create the registry file at all.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(".kestrix/state/plugin-manager/registry.json")));
}

using Reply = LoopbackHttpServer::Reply;
using Framing = LoopbackHttpServer::Framing;

// The size rows reach different checks. LengthHeaderDiffers declares one byte more than the
// manifest, so the header gives it away. OneByteMore sends the same body chunked, without a
// declared length, so the excess shows while bytes are counted. OneByteLess shows when the body
// ends. UnsafeEntry describes the very archive it serves, so size and digest match and the install
// gets as far as looking at entry names.
INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadFailureTest,
    ::testing::Values(
        DownloadFailure{"NotFound", "/p.zip", [](const QByteArray &) { return Reply{.status = 404}; },
                        "插件包下载失败: HTTP 404"},
        DownloadFailure{"LengthHeaderDiffers", "/p.zip",
                        [](const QByteArray &p) { return Reply{.body = p + "x", .declaredLength = p.size() + 1}; },
                        "插件包响应大小与目录记录不一致"},
        DownloadFailure{"OneByteMore", "/p.zip",
                        [](const QByteArray &p) { return Reply{.body = p + "x", .framing = Framing::Chunked}; },
                        "插件包实际大小超过目录记录或安全上限"},
        DownloadFailure{"OneByteLess", "/p.zip",
                        [](const QByteArray &p) { return Reply{.body = p.chopped(1), .framing = Framing::Chunked}; },
                        "插件包大小与目录记录不一致"},
        DownloadFailure{"WrongDigest", "/p.zip",
                        [](const QByteArray &p) {
                            QByteArray changed = p;
                            // Flips the lowest bit of one byte and keeps the length, so the size
                            // check passes and the digest check has to refuse the package.
                            changed[changed.size() - 3] = char(changed[changed.size() - 3] ^ 1);
                            return Reply{.body = changed};
                        },
                        "插件包校验失败"},
        DownloadFailure{"Bzip2Tar", "/p.tar.bz2", [](const QByteArray &p) { return Reply{.body = p}; },
                        "暂不支持的插件包格式"},
        DownloadFailure{"SilentServer", "/p.zip",
                        [](const QByteArray &) { return Reply{.headDelay = LoopbackHttpServer::kNever}; },
                        "插件包下载连接超时"},
        DownloadFailure{"StalledBody", "/p.zip",
                        [](const QByteArray &p) {
                            // The 3 s delay is six times the 500 ms idle limit from SetUp, and
                            // half-size chunks keep the body from arriving in one piece.
                            return Reply{.body = p, .chunkSize = p.size() / 2, .chunkDelay = std::chrono::seconds(3)};
                        },
                        "插件包下载数据超时"},
        DownloadFailure{"UnsafeEntry", "/p.zip",
                        [](const QByteArray &) { return Reply{.body = ZipBuilder().file("../x", "evil").bytes()}; },
                        "插件压缩包包含不安全路径或链接",
                        [](const QByteArray &) { return ZipBuilder().file("../x", "evil").bytes(); }}),
    [](const ::testing::TestParamInfo<DownloadFailure> &info) { return std::string(info.param.name); });

TEST_F(WorkstationPluginDownloadTest, ChecksTheDescriptionBeforeAnyFolderIsMade)
{
    WorkstationPluginPackageInfo package;
    package.url = QUrl("https://127.0.0.1/p.zip");
    package.sha256 = QString(64, QLatin1Char('a'));
    package.size = 1073741824;
    // The base description passes at the largest allowed size, 1073741824 bytes (1024 * 1024 *
    // 1024), so every refusal below comes from the one field that was changed.
    EXPECT_NO_THROW(service->_validateRemotePackage(package));

    const QList<std::pair<std::function<void(WorkstationPluginPackageInfo &)>, QString>> cases{
        {[](auto &p) { p.url = QUrl("http://127.0.0.1/p.zip"); }, "远程插件包必须使用 HTTPS"},
        {[](auto &p) { p.url = QUrl("https:///p.zip"); }, "远程插件包必须使用 HTTPS"},
        {[](auto &p) { p.sha256 = QString(64, QLatin1Char('A')); }, "远程插件包缺少完整性信息"},
        {[](auto &p) { p.size = 0; }, "远程插件包缺少完整性信息"},
        {[](auto &p) { p.size = 1073741825; }, "插件包超过允许的大小上限: 1073741824 字节"},
    };
    for (const auto &[change, message] : cases) {
        WorkstationPluginPackageInfo changed = package;
        change(changed);
        try {
            service->_validateRemotePackage(changed);
            // Non-fatal, so the remaining cases still run after one is wrongly accepted.
            ADD_FAILURE() << "accepted: " << message.toStdString();
        } catch (const KestrixException &error) {
            EXPECT_EQ(error.message(), message);
        }
    }

    // Repeats the HTTPS case through installPlugin, to show that the check comes before folders
    // and requests.
    WorkstationPluginManifest plain = manifestFor("/p.zip", "x");
    plain.platforms.first().second.defaultPackage->url = QUrl("http://127.0.0.1:1/p.zip");
    EXPECT_EQ(install(plain), "远程插件包必须使用 HTTPS");
    // Asks for existence because folderNames could not tell a missing folder from an empty one.
    EXPECT_FALSE(QFileInfo::exists(pluginFolder()));
    EXPECT_TRUE(site.server->requests().isEmpty());
}

} // namespace
