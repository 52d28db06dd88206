/*
 * Tests a feature's preconditions in a fixed order and returns at the first that fails, with the
 * operator's texts and the page to go to. Nothing is thrown or changed.
 */
#include "kestrix_gui_core/services/operation_preflight_service.h"

namespace kestrix {

std::optional<OperationPreflightBlocker>
OperationPreflightService::checkFeatureEntry(CameraConnectionMode cameraConnectionMode, const QString &featureName,
                                             bool armConnected, bool requiresEndCamera,
                                             bool requiresConnectedArm) const
{
    if (requiresConnectedArm && !armConnected) {
        return OperationPreflightBlocker{
            featureName + QStringLiteral("暂时无法打开"),
            QStringLiteral("请先连接机械臂，再进入") + featureName + QStringLiteral("。"),
            QStringLiteral("建议先回到“连接”页完成设备连接。"),
            OperationPreflightAction::goConnectionPage,
        };
    }
    // Judges the configured mode, not whether a camera answers: every mode but disconnected
    // passes. With arm and camera both required and missing, only the arm is reported, and the
    // camera comes up once the arm is connected.
    if (requiresEndCamera && cameraConnectionMode == CameraConnectionMode::disconnected) {
        return OperationPreflightBlocker{
            featureName + QStringLiteral("需要末端相机"),
            QStringLiteral("当前设备配置为未连接末端相机，暂时无法进入") + featureName + QStringLiteral("。"),
            QStringLiteral("建议先回到“连接”页，在设备配置中将末端相机改为“自动检测”或“已连接相机”。"),
            OperationPreflightAction::goConnectionPage,
        };
    }
    return std::nullopt;
}

} // namespace kestrix
