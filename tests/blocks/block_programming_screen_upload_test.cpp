/*
 * Checks the block page's upload from the first validation to the HTTP request. uploadApp() either
 * shows a notice or opens a question, and answerUploadTask() then sends the program or drops it.
 * The simpler tests run with no store address configured; BlockUploadToStore starts a local HTTPS
 * server, makes its certificate acceptable and publishes its address through the environment, so a
 * confirmed upload can be read back from the server's recorded requests.
 */
#include "kestrix_gui_core/models/blocks/program.h"
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"
#include "kestrix_gui_core/services/app_store_service.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"

#include "support/await_task.h"
#include "support/loopback_http_server.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"
#include "support/test_certificate_authority.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::awaitTask;
using kestrix::test::LoopbackHttpServer;
using kestrix::test::runToOutcome;
using kestrix::test::TestCertificateAuthority;

namespace {

// Where uploads arrive: the page is given the address ending in /store and adds /apps itself.
const QByteArray kAppsPath = "/store/apps";

// Carries params and a description besides its blocks, so comparing the uploaded copy with it
// would reveal either being lost.
Program twoBlockProgram()
{
    return Program(QStringLiteral("p1"), QStringLiteral("原程序"), QStringLiteral("Anonymous"),
                   {Block(QStringLiteral("1"), BlockType::backToInitial),
                    Block(QStringLiteral("2"), BlockType::wait, {{QStringLiteral("seconds"), 0.5}})},
                   QStringLiteral("原说明"));
}

// The store address the page finds in the environment while the test runs; test programs otherwise leave it
// empty (no store configured).
class StoreAddress {
public:
    // The variable belongs to the whole process. The destructor empties it instead of restoring an
    // earlier value, so two of these must not overlap: the first to go would take the address from
    // the other.
    explicit StoreAddress(const QString &address)
    {
        qputenv(AppStoreService::kBaseAddressVariable.toUtf8(), address.toUtf8());
    }
    ~StoreAddress() { qputenv(AppStoreService::kBaseAddressVariable.toUtf8(), QByteArray()); }
};

// The block page's upload, over a container without an arm.
class BlockUpload : public ::testing::Test {
protected:
    // Replaces the page but keeps the container, which all pages opened within one test share.
    void open(Program program = twoBlockProgram())
    {
        page = std::make_unique<BlockProgrammingScreenState>(container, std::move(program));
    }

    QString notice() const { return page->messenger()->currentLines().join(QLatin1Char('\n')); }

    ProviderContainer container;
    std::unique_ptr<BlockProgrammingScreenState> page;
};

TEST_F(BlockUpload, NothingIsAskedForAnEmptyProgramABlankNameOrANameTheReaderRefuses)
{
    // Each case has one thing wrong. Without a program of its own it uses the two-block one, so
    // the name is then the sole reason for the refusal.
    struct Case {
        std::optional<Program> program;
        QString name;
        QString notice;
    };
    const QList<Case> cases{
        {BlockProgrammingScreenState::newProgram(), QStringLiteral("程序"), "请先添加积木块"},
        {std::nullopt, QStringLiteral("   "), "请输入程序名称"},
        {std::nullopt, QString(Program::kTextLimit + 1, QLatin1Char('n')), "上传出错: 程序 name 过长"},
    };
    for (const Case &c : cases) {
        open(c.program.value_or(twoBlockProgram()));
        page->setNameText(c.name);
        page->uploadApp();
        EXPECT_EQ(notice(), c.notice);
        EXPECT_FALSE(page->uploadDialogOpen()) << c.notice.toStdString();
    }

    open();
    // The fresh page has a valid name, so the notice can come from the author alone, which is one
    // character too long.
    page->setAuthorText(QString(Program::kTextLimit + 1, QLatin1Char('a')));
    page->uploadApp();
    EXPECT_EQ(notice(), "上传出错: 程序 author 过长");
    EXPECT_FALSE(page->uploadDialogOpen());
}

TEST_F(BlockUpload, TheQuestionListsTheCopyAndOnlyADescriptionThatIsThere)
{
    open();
    page->setNameText(QStringLiteral("  演示  "));
    page->setAuthorText(QStringLiteral(" 张工 "));
    page->uploadApp();
    ASSERT_TRUE(page->uploadDialogOpen());
    EXPECT_EQ(page->uploadDialogLines(),
              (QStringList{"名称: 演示", "作者: 张工", "积木数量: 2", "描述: 原说明", "确定要上传到应用商城吗？"}));
    awaitTask(page->answerUploadTask(false));
    EXPECT_FALSE(page->uploadDialogOpen());
    EXPECT_EQ(notice(), "") << "a cancelled question says nothing";
    EXPECT_EQ(page->program().name(), "原程序");

    // Name and author typed earlier are still in their fields after the cancelled question. A
    // blank description drops its line altogether instead of showing an empty one.
    page->setDescriptionText(QStringLiteral("   "));
    page->uploadApp();
    EXPECT_EQ(page->uploadDialogLines(),
              (QStringList{"名称: 演示", "作者: 张工", "积木数量: 2", "确定要上传到应用商城吗？"}));
}

TEST_F(BlockUpload, WithoutAConfiguredStoreTheUploadReportsIt)
{
    // No StoreAddress is created here, so confirming finds no store and ends in a notice.
    open();
    page->uploadApp();
    awaitTask(page->answerUploadTask(true));
    EXPECT_EQ(notice(), "上传出错: 应用商城尚未配置");
}

// A store on 127.0.0.1 whose certificate only this test's CA vouches for, trusted for that origin only.
class BlockUploadToStore : public BlockUpload {
protected:
    // The order matters: the server has to exist first, because its port becomes part of both the
    // accepted origin and the store address.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(authority().isValid()) << authority().error().toStdString();
        store = std::make_unique<LoopbackHttpServer>(authority().serverConfiguration({"IP:127.0.0.1"}));
        // A local set of variables handed to the TLS setup; the process's own environment stays as
        // it is. The store address is different, since the page reads it from the process.
        QProcessEnvironment environment;
        environment.insert(GuiDiagnosticTlsEnv::kDiagnosticsDir, folder.path());
        environment.insert(GuiDiagnosticTlsEnv::kCaCert, authority().caCertificatePath());
        environment.insert(GuiDiagnosticTlsEnv::kHttpsOrigin,
                           QStringLiteral("https://127.0.0.1:%1").arg(store->port()));
        // Rethrowing makes a failed setup show up here, not later as an unexplained upload error.
        runToOutcome(configureGuiDiagnosticTls(environment, {store->url(kAppsPath).toString()})).rethrow();
        address = std::make_unique<StoreAddress>(store->url(QStringLiteral("/store")).toString());
    }

    // Created on first use and shared by the tests of this fixture, so the authority is generated
    // once per process.
    static TestCertificateAuthority &authority()
    {
        static TestCertificateAuthority instance;
        return instance;
    }

    // Destruction runs upwards: the address is cleared first, then the server stops, and the
    // folder goes last.
    QTemporaryDir folder;
    std::unique_ptr<LoopbackHttpServer> store;
    std::unique_ptr<StoreAddress> address;
};

TEST_F(BlockUploadToStore, TheConfirmedCopyIsPostedAndTheOutcomeShown)
{
    store->setReply(kAppsPath, {.status = 201});
    open();
    page->setNameText(QStringLiteral(" 上传名 "));
    page->uploadApp();
    EXPECT_TRUE(store->requests().isEmpty()) << "nothing leaves before \"上传\"";
    awaitTask(page->answerUploadTask(true));
    EXPECT_EQ(notice(), "上传成功！其他用户可以下载你的程序了");
    ASSERT_EQ(store->requestsFor(kAppsPath).size(), 1);
    // Decoding the body with the program reader also proves that what was sent can be loaded
    // again.
    const Program sent = Program::deserialize(QString::fromUtf8(store->requestsFor(kAppsPath).first().body));
    EXPECT_EQ(sent.name(), "上传名");
    EXPECT_EQ(sent.description(), "原说明");
    EXPECT_EQ(sent.blocks(), twoBlockProgram().blocks());
    EXPECT_EQ(page->program().name(), "原程序") << "the page keeps its program";

    // Replaces the earlier reply on the same path, so the same page can upload again and meet a
    // failure.
    store->setReply(kAppsPath, {.status = 500});
    page->uploadApp();
    awaitTask(page->answerUploadTask(true));
    EXPECT_EQ(notice(), "上传出错: 上传失败: HTTP 500");
}

} // namespace
