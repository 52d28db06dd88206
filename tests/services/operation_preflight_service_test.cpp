/*
 * Pins down which blocker, if any, stands in the way of opening a feature. An empty result lets
 * the entry go ahead; otherwise the blocker carries texts built around the feature name and an
 * action to offer. The texts are compared in full, so a change of wording breaks these tests.
 */
#include "kestrix_gui_core/services/operation_preflight_service_provider.h"

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

const QString kFeature = QStringLiteral("手眼标定");

} // namespace

TEST(OperationPreflightServiceTest, MissingArmWinsOverMissingCamera)
{
    ProviderContainer container;
    // The three flags act as arm connected, camera needed and arm needed. Both rules are broken
    // here, and just the arm's blocker comes back.
    const auto blocker = container.read(operationPreflightServiceProvider)
                             .checkFeatureEntry(CameraConnectionMode::disconnected, kFeature, false, true, true);
    ASSERT_TRUE(blocker);
    EXPECT_EQ(*blocker, (OperationPreflightBlocker{QStringLiteral("手眼标定暂时无法打开"),
                                                   QStringLiteral("请先连接机械臂，再进入手眼标定。"),
                                                   QStringLiteral("建议先回到“连接”页完成设备连接。"),
                                                   OperationPreflightAction::goConnectionPage}));
}

TEST(OperationPreflightServiceTest, CameraRuleNeedsADisconnectedCameraModeAndAppliesWithoutAnArm)
{
    const OperationPreflightService service;
    // With the last flag false the missing arm no longer counts, which lets the camera rule
    // through.
    const auto blocker = service.checkFeatureEntry(CameraConnectionMode::disconnected, kFeature, false, true, false);
    ASSERT_TRUE(blocker);
    EXPECT_EQ(*blocker,
              (OperationPreflightBlocker{
                  QStringLiteral("手眼标定需要末端相机"), QStringLiteral("当前设备配置为未连接末端相机，暂时无法进入手眼标定。"),
                  QStringLiteral("建议先回到“连接”页，在设备配置中将末端相机改为“自动检测”或“已连接相机”。"),
                  OperationPreflightAction::goConnectionPage}));
    // The first two calls change the camera mode, the third needs no camera, and the last needs
    // neither device although both are absent.
    EXPECT_FALSE(service.checkFeatureEntry(CameraConnectionMode::autoDetect, kFeature, true, true, true));
    EXPECT_FALSE(service.checkFeatureEntry(CameraConnectionMode::connected, kFeature, true, true, true));
    EXPECT_FALSE(service.checkFeatureEntry(CameraConnectionMode::disconnected, kFeature, true, false, true));
    EXPECT_FALSE(service.checkFeatureEntry(CameraConnectionMode::disconnected, kFeature, false, false, false));
}

TEST(OperationPreflightServiceTest, ActionLabels)
{
    EXPECT_EQ(label(OperationPreflightAction::goConnectionPage), QStringLiteral("去连接页"));
    EXPECT_EQ(label(OperationPreflightAction::disconnectRobot), QStringLiteral("先断开"));
}
