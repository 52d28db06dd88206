#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/discovery_screen_state.h"
#include "kestrix_gui_core/widgets/diag.h"
#include "support/discovery_page_fixture.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/utils/completer.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace kestrix;
using kestrix::test::DiscoveryPageFixture;
using kestrix::test::runToOutcome;

namespace {

QStringList visibleTexts(QQuickItem *root)
{
    QStringList texts;
    if (!root || !root->isVisible()) {
        return texts;
    }
    const QVariant text = root->property("text");
    if (text.isValid() && !text.toString().isEmpty()) {
        texts << text.toString();
    }
    for (QQuickItem *child : root->childItems()) {
        texts << visibleTexts(child);
    }
    return texts;
}

void waitForFrames(QQuickWindow &window, int frames = 3)
{
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    for (int frame = 0; frame < frames; ++frame) {
        window.requestUpdate();
        swapped.wait(2000);
    }
}

// A probe link that opens once the test releases it (at most 10 s), to a loopback port that refuses: the
// connecting dialog stays up until the test lets the probe fail.
QCoro::Task<std::unique_ptr<RobotCommunicator>> heldRefusedLink(std::shared_ptr<Completer<bool>> release,
                                                                std::chrono::milliseconds limit)
{
    QCoro::Task<std::optional<bool>> released = release->wait(std::chrono::seconds(10));
    co_await std::move(released);
    std::unique_ptr<RobotCommunicator> link =
        WsCommunicator::discoveryLink(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    QCoro::Task<void> opening = link->initialize(limit);
    co_await std::move(opening);
    co_return std::move(link);
}

// The screenshots go next to the test program in the build folder.
QString screenshotPath(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

class DiscoveryScreenView : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixture.probeLinkOpener = [release = probeRelease](QString, std::chrono::milliseconds limit) {
            return heldRefusedLink(release, limit);
        };
        scope = std::make_unique<ProviderScope>(fixture.overrides());
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import QtQuick.Controls.Material
            import Kestrix
            ApplicationWindow {
                width: 1200; height: 1150
                visible: true
                Material.theme: Material.Dark
                property alias page: page
                DiscoveryScreen { id: page; anchors.fill: parent }
            })",
                          QUrl::fromLocalFile(QStringLiteral("/discovery_screen_test.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        auto *page = window->property("page").value<QObject *>();
        state = qobject_cast<DiscoveryScreenState *>(page->property("pageState").value<QObject *>());
        ASSERT_NE(state, nullptr);
        runToOutcome(state->quickAccess().loaded());
    }

    void TearDown() override
    {
        probeRelease->complete(true);
        window.reset();
        scope.reset();
    }

    QObject *keyed(const QString &key) { return Diag::findByKey(window->contentItem(), key); }

    DiscoveryPageFixture fixture;
    std::unique_ptr<ProviderScope> scope;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    DiscoveryScreenState *state = nullptr;
    std::shared_ptr<Completer<bool>> probeRelease = std::make_shared<Completer<bool>>();
};

} // namespace

TEST_F(DiscoveryScreenView, ShowsTheControllerListWithChineseTextsAndKeyedControls)
{
    ASSERT_FALSE(runToOutcome(state->quickAccess().markLastConnected(QStringLiteral("KX6A-000123"),
                                                                     QStringLiteral("rdk-00000000000000aa")))
                     .error);
    const QMap<QString, QString> blocked{{QStringLiteral("product_provisioned"), QStringLiteral("0")},
                                         {QStringLiteral("product_reason"), QStringLiteral("invalid_profile")}};
    fixture.announce(
        {DiscoveryPageFixture::controller(QStringLiteral("装配工位"), QStringLiteral("rdk-00000000000000aa"),
                                          {QStringLiteral("10.0.0.5")}, {QStringLiteral("KX6A-000123")}),
         DiscoveryPageFixture::controller(QStringLiteral("双臂工位"), QStringLiteral("rdk-00000000000000bb"),
                                          {QStringLiteral("10.0.0.6"), QStringLiteral("10.0.1.6")},
                                          {QStringLiteral("KX6A-000200"), QStringLiteral("KX6A-000201")}),
         DiscoveryPageFixture::controller(QStringLiteral("待配置"), QStringLiteral("rdk-00000000000000cc"),
                                          {QStringLiteral("10.0.0.7")}, {QStringLiteral("KX6A-000300")}, blocked)});
    waitForFrames(*window);

    for (const QString &key :
         {QStringLiteral("discovery.search.view"), QStringLiteral("discovery.provision"),
          QStringLiteral("discovery.search"), QStringLiteral("discovery.provision.alternate"),
          QStringLiteral("discovery.manual-ip"), QStringLiteral("discovery.saved.KX6A-000123"),
          QStringLiteral("discovery.saved-config.KX6A-000123"), QStringLiteral("discovery.host.KX6A-000123"),
          QStringLiteral("discovery.favorite.KX6A-000123"), QStringLiteral("discovery.config.KX6A-000123"),
          QStringLiteral("discovery.rename.KX6A-000123"), QStringLiteral("discovery.firmware.rdk-00000000000000aa"),
          QStringLiteral("discovery.host.rdk-00000000000000bb"), QStringLiteral("discovery.host.KX6A-000300")}) {
        EXPECT_NE(keyed(key), nullptr) << key.toStdString();
    }
    const QStringList texts = visibleTexts(window->contentItem());
    for (const QString &expected :
         {QStringLiteral("连接机械臂"), QStringLiteral("已联网设备直接搜索，新设备先配网"),
          QStringLiteral("搜索并连接"), QStringLiteral("手动输入 IP"),
          QStringLiteral("上次连接 · 装配工位 · 10.0.0.5 · 固件 2.4.0"), QStringLiteral("机械臂 KX6A-000123"),
          QStringLiteral("可连接机械臂 2 台"), QStringLiteral("待配置产品档案"),
          QStringLiteral("控制器产品档案无效，请联系管理员修复配置。"),
          QStringLiteral("可用 IP: 10.0.0.6 / 10.0.1.6")}) {
        EXPECT_TRUE(texts.contains(expected)) << expected.toStdString();
    }
    EXPECT_TRUE(keyed(QStringLiteral("discovery.saved.KX6A-000123"))->property("enabled").toBool());
    EXPECT_FALSE(keyed(QStringLiteral("discovery.host.KX6A-000300"))->property("enabled").toBool());

    // The multi-arm card opens to its arm rows.
    QObject *multiArm = keyed(QStringLiteral("discovery.host.rdk-00000000000000bb"));
    ASSERT_NE(multiArm, nullptr);
    multiArm->setProperty("expanded", true);
    waitForFrames(*window);
    EXPECT_NE(keyed(QStringLiteral("discovery.arm.KX6A-000200")), nullptr);
    EXPECT_NE(keyed(QStringLiteral("discovery.arm.KX6A-000201.connect")), nullptr);

    const QImage shot = window->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(screenshotPath(QStringLiteral("connection_page.png"))));

    // The settings dialog of the listed arm opens over the page with its keyed controls.
    QMetaObject::invokeMethod(keyed(QStringLiteral("discovery.config.KX6A-000123")), "clicked");
    waitForFrames(*window, 6);
    for (const QString &key :
         {QStringLiteral("settings.arm-model.mk6"), QStringLiteral("settings.slot"), QStringLiteral("settings.mount"),
          QStringLiteral("settings.eef"), QStringLiteral("settings.camera"), QStringLiteral("settings.developer"),
          QStringLiteral("settings.save"), QStringLiteral("settings.cancel")}) {
        EXPECT_NE(keyed(key), nullptr) << key.toStdString();
    }
    EXPECT_TRUE(visibleTexts(window->contentItem()).contains(QStringLiteral("设备配置 - 机械臂 KX6A-000123")) ||
                visibleTexts(window->contentItem()).contains(QStringLiteral("设备配置 - KX6A-000123")));
    EXPECT_TRUE(window->grabWindow().save(screenshotPath(QStringLiteral("connection_page_settings.png"))));
}

TEST_F(DiscoveryScreenView, TheEmptyListOffersItsActionsOnceTheSearchWindowEnded)
{
    state->discovery().stopMdnsDiscovery();
    waitForFrames(*window);
    EXPECT_NE(keyed(QStringLiteral("discovery.search.empty")), nullptr);
    EXPECT_NE(keyed(QStringLiteral("discovery.provision.empty")), nullptr);
    EXPECT_TRUE(visibleTexts(window->contentItem()).contains(QStringLiteral("暂时没有找到可连接的机械臂")));
    EXPECT_TRUE(window->grabWindow().save(screenshotPath(QStringLiteral("connection_page_empty.png"))));
}

TEST_F(DiscoveryScreenView, ConnectShowsTheConnectingDialogAndAFailedProbeEndsInItsNotice)
{
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("装配工位"),
                                                       QStringLiteral("rdk-00000000000000aa"),
                                                       {QStringLiteral("10.0.0.5")}, {QStringLiteral("KX6A-000123")})});
    waitForFrames(*window);
    QObject *connect = keyed(QStringLiteral("discovery.host.KX6A-000123"));
    ASSERT_NE(connect, nullptr);
    ASSERT_TRUE(connect->property("enabled").toBool());
    QMetaObject::invokeMethod(connect, "clicked");
    waitForFrames(*window, 6);
    QStringList texts = visibleTexts(window->contentItem());
    EXPECT_TRUE(texts.contains(QStringLiteral("正在连接机械臂 KX6A-000123")));
    EXPECT_TRUE(texts.contains(QStringLiteral("正在检查设备的有线和 Wi-Fi 地址...")));
    EXPECT_TRUE(window->grabWindow().save(screenshotPath(QStringLiteral("connection_page_connecting.png"))));

    probeRelease->complete(true);
    ASSERT_TRUE(QTest::qWaitFor([this] { return state->runningConnectAttempts() == 0; }, 10000));
    waitForFrames(*window, 6);
    texts = visibleTexts(window->contentItem());
    EXPECT_FALSE(texts.contains(QStringLiteral("正在连接机械臂 KX6A-000123")));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString &text) {
        return text.startsWith(QStringLiteral("所有设备地址均不可达：10.0.0.5（"));
    })) << texts.join(QLatin1Char('|')).toStdString();
}
