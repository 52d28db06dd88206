/*
 * Exercises the state behind the log page against a real AppLogService that keeps its files in a
 * temporary folder. Entries go into the service, the page reads them through the shared provider
 * container, and its level, module and text filters decide what is listed, copied and exported.
 * Copying, exporting and clearing report back through the noticeRequested signal, which the tests
 * await before they look at results that may arrive later. The cards run newest first, while the
 * filtered entries and the copied text keep the order of the log.
 */
#include "kestrix_gui_core/screens/app_log_screen.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"

#include "support/await_task.h"
#include "support/qt_test_printers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::test;

namespace {

QStringList messagesOf(const QList<AppLogEntry> &entries)
{
    QStringList messages;
    for (const AppLogEntry &entry : entries) {
        messages.append(entry.message());
    }
    return messages;
}

// Reads one key from each map as text, so booleans come out as "true" or "false" and a missing key
// as an empty string.
QStringList valuesOf(const QVariantList &maps, const QString &key)
{
    QStringList values;
    for (const QVariant &map : maps) {
        values.append(map.toMap().value(key).toString());
    }
    return values;
}

// The log is created here and handed to the container as an override, so the page and the test
// work on the same entries.
class AppLogScreenStateTest : public ::testing::Test {
protected:
    AppLogScreenStateTest()
        : log(std::make_shared<AppLogService>(settings())),
          container({ProviderOverride::withValue(appLogServiceProvider, log)})
    {
    }

    AppLogServiceSettings settings()
    {
        AppLogServiceSettings settings;
        // The folder is looked up when the service asks for it, so the returned settings hold a
        // pointer to this fixture and must not outlive it.
        settings.applicationSupportFolder = [this] { return folder.path(); };
        return settings;
    }

    std::unique_ptr<AppLogScreenState> openPage()
    {
        auto page = std::make_unique<AppLogScreenState>(container);
        // Copied text lands in a member, which keeps the tests away from the system clipboard.
        page->setClipboardWriter([this](const QString &text) { clipboard = text; });
        return page;
    }

    // Fills the log with one entry of each kind the filters tell apart.
    void addSampleEntries()
    {
        // Tests address these entries by position: 0 is the info entry, 1 the warning with
        // details, 2 the error and 3 the debug entry.
        log->info(QStringLiteral("connection"), QStringLiteral("已连接 Controller-7"));
        log->warning(QStringLiteral("arm_command"), QStringLiteral("控制器拒绝指令"),
                     {{QStringLiteral("phase"), QStringLiteral("admission")}, {QStringLiteral("result"), "REJECTED"}});
        log->error(QStringLiteral("system.logging"), QStringLiteral("写入失败"));
        log->debug(QStringLiteral("connection"), QStringLiteral("心跳"));
    }

    // Waits for the page's next notice and returns its text.
    static QString nextNotice(QSignalSpy &notices)
    {
        // A notice may have been recorded before this call, and waiting would then miss it. Taking
        // the first one out lets the next call return the following notice; a timeout gives an
        // empty text.
        if (notices.isEmpty() && !notices.wait(10000)) {
            return {};
        }
        const QList<QVariant> notice = notices.takeFirst();
        EXPECT_EQ(notice.at(0).toString(), QStringLiteral("logs.notice"));
        return notice.at(1).toString();
    }

    // Declared first and so destroyed last: the log that writes into the folder is released before
    // the folder is removed.
    QTemporaryDir folder;
    std::shared_ptr<AppLogService> log;
    ProviderContainer container;
    QString clipboard;
};

TEST_F(AppLogScreenStateTest, EmptyLogDisablesEveryActionAndListsNothing)
{
    auto page = openPage();

    EXPECT_FALSE(page->canClear());
    EXPECT_FALSE(page->canCopyOrExport());
    EXPECT_TRUE(page->cards().isEmpty());
    EXPECT_EQ(page->summaryText(), QStringLiteral("显示 0/0 条 · 密码、令牌和凭据字段自动脱敏 · 不记录相机图像"));
    // With nothing to clear, the request is ignored and no confirmation opens.
    page->requestClear();
    EXPECT_FALSE(page->clearConfirmationOpen());
}

TEST_F(AppLogScreenStateTest, SelectorsOfferAllThenEachLevelAndEachModuleSorted)
{
    addSampleEntries();
    auto page = openPage();

    // The levels are a fixed list: critical is offered although no sample entry has it. The
    // modules below come from the entries.
    EXPECT_EQ(valuesOf(page->levelOptions(), "key"),
              (QStringList{"logs.level.option.all", "logs.level.option.debug", "logs.level.option.info",
                           "logs.level.option.warning", "logs.level.option.error", "logs.level.option.critical"}));
    EXPECT_EQ(valuesOf(page->levelOptions(), "label"),
              (QStringList{"全部级别", "调试", "信息", "警告", "错误", "严重"}));
    EXPECT_EQ(valuesOf(page->moduleOptions(), "label"),
              (QStringList{"全部模块", "arm_command", "connection", "system.logging"}));
    EXPECT_EQ(valuesOf(page->moduleOptions(), "key").last(), QStringLiteral("logs.module.option.system.logging"));
    EXPECT_EQ(valuesOf(page->moduleOptions(), "value").first(), QString());

    // The page is already open at this point. The new name sorts ahead of "arm_command", so it
    // takes index 1, right behind the entry for all modules.
    log->info(QStringLiteral("a.first"), QStringLiteral("new module"));
    EXPECT_EQ(valuesOf(page->moduleOptions(), "label").at(1), QStringLiteral("a.first")) << "follows the live log";
}

TEST_F(AppLogScreenStateTest, FiltersByLevelModuleAndTextTogether)
{
    addSampleEntries();
    auto page = openPage();
    struct Case {
        QString level;
        QString module;
        QString text;
        QStringList messages; // oldest first
    };
    // The text filter ignores case and surrounding blanks, and it looks beyond the message: "警告"
    // finds the warning by its level label, " ERROR " the failed write by its level name, and
    // "result rejected" an entry by a detail's key and value. Text made only of blanks filters
    // nothing.
    const QList<Case> cases{
        {"", "", "", {"已连接 Controller-7", "控制器拒绝指令", "写入失败", "心跳"}},
        {"warning", "", "", {"控制器拒绝指令"}},
        {"", "connection", "", {"已连接 Controller-7", "心跳"}},
        {"debug", "connection", "", {"心跳"}},
        {"", "", "CONTROLLER-7", {"已连接 Controller-7"}},
        {"", "", "   ", {"已连接 Controller-7", "控制器拒绝指令", "写入失败", "心跳"}},
        {"", "", "警告", {"控制器拒绝指令"}},
        {"", "", "result rejected", {"控制器拒绝指令"}},
        {"", "", " ERROR ", {"写入失败"}},
        {"", "system", "", {"已连接 Controller-7", "控制器拒绝指令", "写入失败", "心跳"}}, // not in the log: all
        {"critical", "", "", {}},
    };
    // One page serves all cases, so each round sets all three filters and inherits nothing from
    // the round before.
    for (const Case &testCase : cases) {
        page->setSelectedLevel(testCase.level);
        page->setSelectedModule(testCase.module);
        page->setSearchText(testCase.text);
        EXPECT_EQ(messagesOf(page->filteredEntries()), testCase.messages)
            << testCase.level.toStdString() << "|" << testCase.module.toStdString() << "|"
            << testCase.text.toStdString();
        // Copying and exporting depend on what the filters leave, clearing on the whole log. The
        // critical case shows the difference: nothing is listed, yet the log can be cleared.
        EXPECT_EQ(page->canCopyOrExport(), !testCase.messages.isEmpty());
        EXPECT_TRUE(page->canClear());
    }
    // The last case left the level at critical and the module empty, so only the level needs
    // resetting. One of the four messages contains the search text, hence 1/4.
    page->setSelectedLevel(QString());
    page->setSearchText(QStringLiteral("控制器"));
    EXPECT_TRUE(page->summaryText().startsWith(QStringLiteral("显示 1/4 条 · ")));
}

TEST_F(AppLogScreenStateTest, ModuleWhoseEntriesWereClearedFallsBackToAllModules)
{
    addSampleEntries();
    auto page = openPage();
    page->setSelectedModule(QStringLiteral("arm_command"));
    ASSERT_EQ(page->moduleIndex(), 1);

    // The log is emptied behind the page's back and then gets an entry of another module. The
    // selected module no longer occurs, so the page has to show all entries instead of an empty
    // list.
    awaitTask(log->clear());
    log->info(QStringLiteral("system"), QStringLiteral("after clearing"));

    EXPECT_EQ(messagesOf(page->filteredEntries()), QStringList{"after clearing"});
    EXPECT_EQ(page->moduleIndex(), 0);
}

TEST_F(AppLogScreenStateTest, CardsShowTheNewestFirstWithTimeCategoryAndDetails)
{
    addSampleEntries();
    auto page = openPage();

    const QVariantList cards = page->cards();
    ASSERT_EQ(cards.size(), 4);
    EXPECT_EQ(valuesOf(cards, "message"), (QStringList{"心跳", "写入失败", "控制器拒绝指令", "已连接 Controller-7"}));
    // Only the error entry starts opened; the warning stays closed although it has details.
    EXPECT_EQ(valuesOf(cards, "initiallyExpanded"), (QStringList{"false", "true", "false", "false"}));
    // Cards run backwards through the log: of four entries, card 2 is entry 4 - 1 - 2 = 1, the
    // warning.
    const QVariantMap warning = cards.at(2).toMap();
    const AppLogEntry entry = log->entries().at(1);
    EXPECT_EQ(warning.value("key").toString(), QStringLiteral("logs.item.") + entry.id() + QStringLiteral(".details"));
    EXPECT_EQ(warning.value("levelLabel").toString(), QStringLiteral("警告"));
    EXPECT_EQ(warning.value("subtitle").toString(),
              entry.timestamp().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                  QStringLiteral(" · arm_command"));
    EXPECT_TRUE(warning.value("hasDetails").toBool());
    EXPECT_EQ(warning.value("detailsText").toString(), QStringLiteral("phase: admission\nresult: REJECTED"));
    EXPECT_FALSE(cards.at(0).toMap().value("hasDetails").toBool());
}

TEST_F(AppLogScreenStateTest, CopyPutsTheFilteredEntriesOldestFirstOnTheClipboard)
{
    addSampleEntries();
    auto page = openPage();
    QSignalSpy notices(page.get(), &AppLogScreenState::noticeRequested);
    page->setSelectedModule(QStringLiteral("connection"));

    page->copyFiltered();

    // The connection module owns the first and the last sample entry, and they are copied in log
    // order, not in the order of the cards.
    EXPECT_EQ(clipboard, AppLogService::formatForClipboard({log->entries().at(0), log->entries().at(3)}));
    const QStringList lines = clipboard.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] [INFO] [connection] 已连接 Controller-7")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("] [DEBUG] [connection] 心跳"))) << lines[1].toStdString();
    EXPECT_EQ(nextNotice(notices), QStringLiteral("已复制 2 条日志"));
}

TEST_F(AppLogScreenStateTest, ExportWritesTheFilteredEntriesAsJsonLines)
{
    addSampleEntries();
    auto page = openPage();
    QSignalSpy notices(page.get(), &AppLogScreenState::noticeRequested);
    page->setSelectedLevel(QStringLiteral("warning"));
    const QString suggested = page->suggestedExportFileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^kestrix-gui-\d{13}\.jsonl$)")).match(suggested).hasMatch());
    const QString file = folder.filePath(suggested);

    page->exportFiltered(QUrl::fromLocalFile(file));

    EXPECT_EQ(nextNotice(notices), QStringLiteral("已导出 1 条日志"));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The file is compared byte for byte: one JSON line for the only warning, closed by a newline.
    EXPECT_EQ(written.readAll(), log->entries().at(1).jsonLine().toUtf8() + '\n');
}

TEST_F(AppLogScreenStateTest, CancelledOrFailedExportIsToldAndFailuresAreLogged)
{
    addSampleEntries();
    auto page = openPage();
    QSignalSpy notices(page.get(), &AppLogScreenState::noticeRequested);

    // The cancelled export goes first on purpose. If it sent a notice, that one would be taken
    // first below and fail the check for the failure text.
    page->exportFiltered(QUrl());                             // the save dialog was cancelled
    page->exportFiltered(QUrl::fromLocalFile(folder.path())); // a folder cannot be written as a file

    const QString notice = nextNotice(notices);
    EXPECT_TRUE(notice.startsWith(QStringLiteral("导出失败："))) << notice.toStdString();
    EXPECT_TRUE(notices.isEmpty()) << "the cancelled export said nothing";
    // The failure is itself written to the log, so it is now the newest entry, behind the four
    // samples.
    const AppLogEntry logged = log->entries().last();
    EXPECT_EQ(logged.category(), QStringLiteral("system.logging"));
    EXPECT_EQ(logged.message(), QStringLiteral("导出 GUI 日志失败"));
    EXPECT_EQ(logged.level(), AppLogLevel::error);
    EXPECT_FALSE(logged.detail(QStringLiteral("error")).isEmpty());
}

TEST_F(AppLogScreenStateTest, ClearRunsOnlyAfterTheOperatorConfirms)
{
    addSampleEntries();
    auto page = openPage();
    QSignalSpy notices(page.get(), &AppLogScreenState::noticeRequested);

    page->requestClear();
    ASSERT_TRUE(page->clearConfirmationOpen());
    // Refusing closes the question and leaves the four entries in place.
    page->answerClear(false);
    EXPECT_FALSE(page->clearConfirmationOpen());
    EXPECT_EQ(log->entries().size(), 4);

    page->requestClear();
    page->answerClear(true);
    // Clearing the log is a task that may finish later, so the notice is awaited before the
    // entries are counted.
    EXPECT_EQ(nextNotice(notices), QStringLiteral("GUI 日志已清空"));
    EXPECT_TRUE(log->entries().isEmpty());
    EXPECT_EQ(page->totalCount(), 0);
    EXPECT_FALSE(page->canClear());
}

TEST_F(AppLogScreenStateTest, SummaryNamesThePersistedFile)
{
    // Persistence is switched on and awaited before the page is opened, so the log has a file to
    // name. The summary then gains a second line with its path, which the summary of the empty log
    // above does not have.
    awaitTask(log->enablePersistence());
    log->info(QStringLiteral("system"), QStringLiteral("persisted"));
    auto page = openPage();

    EXPECT_EQ(page->summaryText(),
              QStringLiteral("显示 1/1 条 · 密码、令牌和凭据字段自动脱敏 · 不记录相机图像\n本地文件：") +
                  log->logFilePath());
    EXPECT_TRUE(log->logFilePath().startsWith(folder.path()));
}

} // namespace
