/*
 * Installs plug-ins from a local package folder, then reinstalls, rolls back and uninstalls them,
 * checking the version folders and the JSON registry after each operation. The fixture builds a
 * manifest that points at the package folder, and awaitTask waits for the service's coroutine to
 * finish. Folders and registry have to agree: a successful install adds a version folder and a
 * record, while a refused operation leaves both as they were. Some tests write the registry file
 * by hand to control what the next operation loads.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_exception.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_service.h"
#include "kestrix_gui_core/utils/iso_date_time.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"
#include "plugin_json_fixtures.h"
#include "support/qt_test_printers.h"
#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;
using kestrix::testing::readTestFile;
using kestrix::testing::writeTestFile;

namespace {

// A temp HOME with a developer's package folder, installed through a catalogue of the test origin.
class WorkstationPluginInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        options.environment.insert("HOME", home.path());
        service = std::make_unique<WorkstationPluginManagerService>(options);
        // These files are created without the execute bit, which later checks rely on: a bit found
        // on an installed file was set by the installer.
        writeTestFile(packageFolder() + "/bin/tool", "#!/bin/sh\n");
        writeTestFile(packageFolder() + "/share/data.txt", "data");
    }

    QString packageFolder() const { return home.filePath("packages/tool"); }
    QString pluginFolder() const { return home.filePath(".kestrix/plugins/tool"); }
    QString registryPath() const { return home.filePath(".kestrix/state/plugin-manager/registry.json"); }

    // The version names the install folder, so two calls with different versions give two folders
    // side by side from the same package.
    WorkstationPluginManifest localManifest(const QString &version = "1.0.0", bool fromTestOrigin = true)
    {
        QJsonObject package{{"localDirectory", packageFolder()}, {"entry", validEntryJson()}};
        QJsonObject json = validManifestJson();
        json["version"] = version;
        json["platforms"] = QJsonObject{{WorkstationPluginManifest::kPlatformKey, package}};
        const QVariant ordered = readOrderedJson(QJsonDocument(json).toJson());
        WorkstationPluginManifest manifest = WorkstationPluginManifest::fromJson(ordered.value<OrderedVariantMap>());
        // Set on the parsed manifest rather than in the JSON. Without this flag a package given as
        // a local directory is refused.
        manifest.fromTestOrigin = fromTestOrigin;
        return manifest;
    }

    // Returns the message of a KestrixException, or an empty string when the task succeeds; the
    // record itself is dropped. The task is move-only, so it is taken by value and moved on to
    // awaitTask.
    QString failureOf(QCoro::Task<InstalledWorkstationPluginRecord> task)
    {
        try {
            awaitTask(std::move(task));
        } catch (const KestrixException &error) {
            return error.message();
        }
        return QString();
    }

    // An empty result means the registry file was accepted, not that it holds any record.
    QString loadFailure()
    {
        try {
            awaitTask(service->_loadRegistry());
        } catch (const KestrixException &error) {
            return error.message();
        }
        return QString();
    }

    QStringList folderNames(const QString &folder) const
    {
        // Hidden entries are included so that dot-named staging folders are noticed. Since a
        // missing folder also lists as empty, comparing with an empty list does not prove that the
        // folder exists.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir home;
    WorkstationPluginManagerOptions options{.environment = QProcessEnvironment()};
    std::unique_ptr<WorkstationPluginManagerService> service;
};

TEST_F(WorkstationPluginInstallerTest, InstallsALocalPackageAndRegistersIt)
{
    const InstalledWorkstationPluginRecord record = awaitTask(service->installPlugin(localManifest()));
    EXPECT_EQ(record.installDir, pluginFolder() + "/1.0.0");
    EXPECT_EQ(record.sourceLabel, "local-directory");
    EXPECT_EQ(readTestFile(record.installDir + "/share/data.txt"), "data");
    EXPECT_TRUE(QFileInfo(record.installDir + "/bin/tool").permission(QFileDevice::ExeOwner));
    // The execute bit goes to the installed copy; the developer's own file keeps its permissions.
    EXPECT_FALSE(QFileInfo(packageFolder() + "/bin/tool").permission(QFileDevice::ExeOwner));
    EXPECT_EQ(folderNames(pluginFolder()), QStringList({"1.0.0"}));

    const QVariant pluginJson = readOrderedJson(readTestFile(record.installDir + "/plugin.json"));
    // The package has no plugin.json of its own, so this one was written by the installer, and the
    // order of its keys is part of what is checked.
    EXPECT_EQ(pluginJson.value<OrderedVariantMap>().keys(), QStringList({"pluginId", "name", "version", "entry"}));

    const QByteArray registry = readTestFile(registryPath());
    // Compared as raw text because parsing would hide the layout: two spaces of indentation per
    // level and pluginId as the first key.
    EXPECT_TRUE(registry.startsWith("{\n  \"tool\": {\n    \"pluginId\": \"tool\",\n")) << registry.toStdString();
    const auto stored = readOrderedJson(registry).value<OrderedVariantMap>().value("tool").value<OrderedVariantMap>();
    // There is no lastError key here: a record without an error is stored without it.
    EXPECT_EQ(stored.keys(), QStringList({"pluginId", "version", "installDir", "entry", "installedAt", "sourceLabel"}));
    EXPECT_TRUE(stored.value("installedAt").toString().endsWith('Z'));
    const WorkstationPluginRegistry loaded = awaitTask(service->_loadRegistry());
    EXPECT_EQ(loaded.value("tool").entry, record.entry);
}

TEST_F(WorkstationPluginInstallerTest, RefusesAFolderPackageFromTheVendorCatalogue)
{
    EXPECT_EQ(failureOf(service->installPlugin(localManifest("1.0.0", false))), "不支持的能力包来源");
    // The refusal has to come before anything is written, so even the top folder is absent.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(".kestrix")));
}

TEST_F(WorkstationPluginInstallerTest, RefusesWhatCannotBeInstalledHere)
{
    WorkstationPluginManifest incompatible = localManifest();
    incompatible.minGuiVersion = "1.4.0";
    EXPECT_EQ(failureOf(service->installPlugin(incompatible)), "当前 GUI 版本与插件不兼容");

    WorkstationPluginManifest foreign = localManifest();
    // Renames the first platform key, so a lookup for the current platform finds no package.
    foreign.platforms.first().first = "windows";
    EXPECT_EQ(failureOf(service->installPlugin(foreign)), "当前平台没有可安装的能力包");

    // Unlike the two refusals above, this one concerns the package source itself. The manifest is
    // fine, but the folder it names is gone, and neither a staging folder nor a registry may
    // remain.
    QDir(packageFolder()).removeRecursively();
    EXPECT_EQ(failureOf(service->installPlugin(localManifest())), "本地能力包目录不存在: " + packageFolder());
    EXPECT_EQ(folderNames(pluginFolder()), QStringList());
    EXPECT_FALSE(QFileInfo::exists(registryPath()));
}

TEST_F(WorkstationPluginInstallerTest, KeepsOlderVersionsAndRollsBackToThem)
{
    awaitTask(service->installPlugin(localManifest("1.0.0")));
    awaitTask(service->installPlugin(localManifest("1.1.0")));
    // Installing 1.1.0 leaves 1.0.0 on disk, which is what the rollback below needs.
    EXPECT_EQ(folderNames(pluginFolder()), QStringList({"1.0.0", "1.1.0"}));

    const auto rolledBack = awaitTask(service->rollbackPlugin("tool"));
    ASSERT_TRUE(rolledBack);
    EXPECT_EQ(rolledBack->version, "1.0.0");
    EXPECT_EQ(rolledBack->sourceLabel, "rollback");
    EXPECT_EQ(rolledBack->installDir, pluginFolder() + "/1.0.0");
    // The rollback switches the record in the registry; the folder list below stays the same, so
    // 1.1.0 is not deleted.
    EXPECT_EQ(awaitTask(service->_loadRegistry()).value("tool").version, "1.0.0");
    EXPECT_EQ(folderNames(pluginFolder()), QStringList({"1.0.0", "1.1.0"}));
}

TEST_F(WorkstationPluginInstallerTest, RollsBackOnlyToAnotherVersionFolder)
{
    awaitTask(service->installPlugin(localManifest("1.0.0")));
    // None of these folders may be taken as a rollback target: the first three carry staging or
    // backup names, 0.9.0 has a version name but no plugin.json, and notes has a plugin.json but
    // no version name. That leaves 1.0.0, which is the current version already.
    writeTestFile(pluginFolder() + "/1.1.0.installing/plugin.json", "{}");
    writeTestFile(pluginFolder() + "/1.1.0.previous/plugin.json", "{}");
    writeTestFile(pluginFolder() + "/.1.1.0.installing-flatten/plugin.json", "{}");
    writeTestFile(pluginFolder() + "/0.9.0/README", "no plugin.json");
    writeTestFile(pluginFolder() + "/notes/plugin.json", "{}");
    const QByteArray before = readTestFile(registryPath());
    // Finding no other version is not an error: the result is empty and the registry keeps its
    // bytes.
    EXPECT_FALSE(awaitTask(service->rollbackPlugin("tool")));
    EXPECT_EQ(readTestFile(registryPath()), before);

    // An id without a record is treated differently from having no older version: it throws. FAIL
    // returns from the test instead of throwing, so the catch below cannot swallow it.
    try {
        awaitTask(service->rollbackPlugin("other"));
        FAIL() << "rolled back a plug-in that is not installed";
    } catch (const WorkstationPluginManagerException &error) {
        EXPECT_EQ(error.message(), "插件尚未安装");
    }
}

TEST_F(WorkstationPluginInstallerTest, ReinstallsTheSameVersionThroughAPreviousFolder)
{
    awaitTask(service->installPlugin(localManifest()));
    writeTestFile(packageFolder() + "/share/data.txt", "new data");
    // The target folder 1.0.0 already exists at this point. Its content has to be replaced by the
    // new package, with no backup or staging folder left next to it afterwards.
    const InstalledWorkstationPluginRecord again = awaitTask(service->installPlugin(localManifest()));
    EXPECT_EQ(readTestFile(again.installDir + "/share/data.txt"), "new data");
    EXPECT_EQ(folderNames(pluginFolder()), QStringList({"1.0.0"}));
}

TEST_F(WorkstationPluginInstallerTest, RefusesAnOversizedPluginJsonAndLeavesNoStaging)
{
    // 1048577 is 1024 * 1024 + 1, one byte over 1 MiB. The content is just spaces, yet the message
    // is about size and not format, so the size is checked before parsing.
    writeTestFile(packageFolder() + "/plugin.json", QByteArray(1048577, ' '));
    EXPECT_EQ(failureOf(service->installPlugin(localManifest())), "插件清单文件过大");
    EXPECT_EQ(folderNames(pluginFolder()), QStringList());

    // Both texts are valid JSON. The first is an object whose entry lacks healthUrl and the second
    // is an array, so each gets its own message, and again no staging folder may stay.
    writeTestFile(packageFolder() + "/plugin.json", R"({"entry": {"command": "x"}})");
    EXPECT_EQ(failureOf(service->installPlugin(localManifest())), "插件入口配置格式错误: entry.healthUrl 缺失");
    writeTestFile(packageFolder() + "/plugin.json", "[]");
    EXPECT_EQ(failureOf(service->installPlugin(localManifest())), "插件清单格式错误");
    EXPECT_EQ(folderNames(pluginFolder()), QStringList());
}

TEST_F(WorkstationPluginInstallerTest, UsesTheEntryOfThePackagesOwnPluginJson)
{
    writeTestFile(packageFolder() + "/plugin.json",
                  R"({"entry": {"command": "share/data.txt", "healthUrl": "http://127.0.0.1:9100/h"}})");
    const InstalledWorkstationPluginRecord record = awaitTask(service->installPlugin(localManifest()));
    // The package's plugin.json wins over the entry given in the manifest.
    EXPECT_EQ(record.entry.command, "share/data.txt");
    // A relative command is a program of the bundle: it gets the execute bit, nothing outside does.
    EXPECT_TRUE(QFileInfo(record.installDir + "/share/data.txt").permission(QFileDevice::ExeOwner));
    // bin/tool gets the execute bit in the plain local install, but here it is not the command, so
    // it stays as it was copied.
    EXPECT_FALSE(QFileInfo(record.installDir + "/bin/tool").permission(QFileDevice::ExeOwner));
}

TEST_F(WorkstationPluginInstallerTest, LeavesCommandsOutsideTheBundleAlone)
{
    // The file has to exist without the execute bit, otherwise the check at the end could not
    // notice a change.
    writeTestFile(home.filePath("outside/program"), "#!/bin/sh\n");
    for (const QString &command :
         {home.filePath("outside/program"), QString("${bundleRoot}/../../../outside/program"), QString("python3")}) {
        WorkstationPluginEntry entry;
        entry.command = command;
        // Called directly with the package folder as bundle root, so no install or registry takes
        // part. A bare name such as python3 must be accepted without an exception too.
        service->_ensureEntryCommandExecutable(entry, packageFolder(), home.filePath("state"));
    }
    EXPECT_FALSE(QFileInfo(home.filePath("outside/program")).permission(QFileDevice::ExeOwner));
}

TEST_F(WorkstationPluginInstallerTest, UninstallsAndForgetsThePlugin)
{
    awaitTask(service->installPlugin(localManifest()));
    awaitTask(service->uninstallPlugin("tool"));
    EXPECT_FALSE(QFileInfo::exists(pluginFolder()));
    EXPECT_TRUE(awaitTask(service->_loadRegistry()).isEmpty());
    // Removing the last plug-in leaves a registry file with an empty object; the file itself is
    // not deleted.
    EXPECT_TRUE(readOrderedJson(readTestFile(registryPath())).value<OrderedVariantMap>().isEmpty());
    // An id without record: nothing happens.
    awaitTask(service->uninstallPlugin("other"));
}

TEST_F(WorkstationPluginInstallerTest, ABrokenRegistryBlocksEveryOperation)
{
    const QString entry = R"({"command": "x", "healthUrl": "http://127.0.0.1:9/"})";
    const QString dir = pluginFolder() + "/1.0.0";
    auto record = [&](const QString &id, const QString &installDir) {
        // The three-argument form of arg replaces all markers in one pass, so a percent sign
        // inside a value is not taken for another marker.
        return QString(R"({"pluginId": "%1", "version": "1.0.0", "installDir": "%2", "entry": %3})")
            .arg(id, installDir, entry);
    };
    QString many = "{";
    // Runs up to and including the limit, which gives one member too many. The members are empty
    // objects, not valid records, so getting the count message shows that the number is checked
    // before the content.
    for (int index = 0; index <= WorkstationPluginManagerService::kMaxRegistryMembers; ++index) {
        many += QString("%1\"p%2\": {}").arg(index ? "," : "").arg(index);
    }
    many += "}";
    // Text of nothing but white space reads as an empty registry. The installDir check looks at
    // the resolved path: `tool/1.0.0/../../other/1.0.0` begins like the plug-in's folder but ends
    // in `plugins/other/1.0.0`. The last row is accepted although its folder was never created, so
    // loading checks where the path lies and not whether it exists.
    const QList<std::pair<QByteArray, QString>> cases{
        {"   \n ", ""},
        {"[]", "插件注册表格式错误"},
        {"{", "插件注册表格式错误"},
        {many.toUtf8(), "插件注册表项目过多"},
        {R"({"tool": 5})", "插件注册表项目格式错误"},
        {R"({"tool": {"pluginId": "tool", "version": "1.0.0", "installDir": "x"}})",
         "插件注册表项目格式错误: entry 类型错误"},
        {QString(R"({"../../x": %1})").arg(record("../../x", dir)).toUtf8(),
         "插件注册表项目格式错误: pluginId 无效: ../../x"},
        {QString(R"({"tool": %1})").arg(record("other", dir)).toUtf8(),
         "插件注册表项目格式错误: pluginId 与项目名称不一致: other"},
        {QString(R"({"tool": %1})").arg(record("tool", home.path())).toUtf8(),
         "插件注册表项目格式错误: installDir 不在插件目录内: " + home.path()},
        {QString(R"({"tool": %1})").arg(record("tool", pluginFolder() + "/1.0.0/../../other/1.0.0")).toUtf8(),
         "插件注册表项目格式错误: installDir 不在插件目录内: " + pluginFolder() + "/1.0.0/../../other/1.0.0"},
        {QString(R"({"tool": %1})").arg(record("tool", dir)).toUtf8(), ""},
    };
    for (const auto &[text, expected] : cases) {
        // The same service loads each text in turn, which works because every load reads the file
        // again.
        writeTestFile(registryPath(), text);
        EXPECT_EQ(loadFailure(), expected) << text.left(120).toStdString();
    }
    writeTestFile(registryPath(), "[]");
    EXPECT_EQ(failureOf(service->installPlugin(localManifest())), "插件注册表格式错误");
    // The refused install must not replace the unreadable registry with a new one, since that
    // would lose its content.
    EXPECT_EQ(readTestFile(registryPath()), "[]");
}

TEST_F(WorkstationPluginInstallerTest, ARecordWithoutInstallTimeReadsAsNow)
{
    // This record has neither installedAt nor sourceLabel, but it does carry a lastError.
    const QString text = QString(R"({"tool": {"pluginId": "tool", "version": "1.0.0", "installDir": "%1",
        "entry": {"command": "x", "healthUrl": "http://127.0.0.1:9/"}, "lastError": "boom"}})")
                             .arg(pluginFolder() + "/1.0.0");
    writeTestFile(registryPath(), text.toUtf8());
    // Milliseconds times 1000 gives microseconds rounded down to a whole millisecond, so a time
    // taken later in the same millisecond still compares as greater or equal.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
    const WorkstationPluginRegistry registry = awaitTask(service->_loadRegistry());
    EXPECT_GE(registry.value("tool").installedAtMicros, before);
    EXPECT_EQ(registry.value("tool").lastError, "boom");
    awaitTask(service->_saveRegistry(registry));
    const auto stored = readOrderedJson(readTestFile(registryPath()))
                            .value<OrderedVariantMap>()
                            .value("tool")
                            .value<OrderedVariantMap>();
    // Once saved, the time filled in at loading is written out, so later loads no longer depend on
    // the clock.
    EXPECT_EQ(stored.value("installedAt").toString(), formatIsoDateTimeUtc(registry.value("tool").installedAtMicros));
    // sourceLabel was missing in the input and stays missing, while lastError is kept and comes
    // last.
    EXPECT_EQ(stored.keys(), QStringList({"pluginId", "version", "installDir", "entry", "installedAt", "lastError"}));
}

TEST_F(WorkstationPluginInstallerTest, APluginRunningOutsideBlocksInstallRollbackAndUninstall)
{
    LoopbackHttpServer responder;
    responder.setReply("/health", LoopbackHttpServer::Reply{.body = "{}"});
    WorkstationPluginManifest manifest = localManifest();
    // Both installs happen before the responder's address is registered; afterwards they would be
    // refused.
    awaitTask(service->installPlugin(manifest));
    awaitTask(service->installPlugin(localManifest("1.1.0")));

    // The registered entry now answers, but this application started nothing.
    WorkstationPluginRegistry registry = awaitTask(service->_loadRegistry());
    InstalledWorkstationPluginRecord record = registry.value("tool");
    // Changes the health address in the stored record alone; `manifest` still has its old one.
    record.entry.healthUrl = responder.url("/health");
    registry.insert("tool", record);
    awaitTask(service->_saveRegistry(registry));

    // Since the manifest does not name the responder, this refusal shows that the registered entry
    // is the one being asked. Installing has its own message, while rollback and uninstall share
    // another.
    EXPECT_EQ(failureOf(service->installPlugin(manifest)),
              "检测到插件已在当前 GUI 之外运行，请先结束已有进程后再安装或更新");
    try {
        awaitTask(service->rollbackPlugin("tool"));
        FAIL() << "rolled back under a running plug-in";
    } catch (const WorkstationPluginManagerException &error) {
        EXPECT_EQ(error.message(), "插件正在当前 GUI 之外运行，无法安全结束该进程");
    }
    try {
        awaitTask(service->uninstallPlugin("tool"));
        FAIL() << "uninstalled a running plug-in";
    } catch (const WorkstationPluginManagerException &error) {
        EXPECT_EQ(error.message(), "插件正在当前 GUI 之外运行，无法安全结束该进程");
    }
    // Checked after all three attempts: had any of them gone through, the version would be 1.0.0,
    // the record would be gone or a folder would be missing.
    EXPECT_EQ(awaitTask(service->_loadRegistry()).value("tool").version, "1.1.0");
    EXPECT_EQ(folderNames(pluginFolder()), QStringList({"1.0.0", "1.1.0"}));
}

} // namespace
