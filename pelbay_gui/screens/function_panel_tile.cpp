/*
 * Builds the table of feature tiles and the two pages that the title bar's buttons open.
 * functionPanelTiles writes plain tiles directly and passes those that depend on the camera
 * through cameraTile, which adds their gates before they enter the list. Nothing is cached: each
 * call returns a new list, and the panel keeps its own copy and addresses tiles by position in it.
 */
#include "pelbay_gui/screens/function_panel_tile.h"

namespace pelbay {

namespace {

// Material colours of the tiles.
const QColor kAmber(0xFF, 0xC1, 0x07);
const QColor kCyan(0x00, 0xBC, 0xD4);
const QColor kGreenAccent(0x69, 0xF0, 0xAE);
const QColor kBlueAccent(0x44, 0x8A, 0xFF);
const QColor kOrangeAccent(0xFF, 0xAB, 0x40);
const QColor kLightBlueAccent(0x40, 0xC4, 0xFF);
const QColor kPurpleAccent(0xE0, 0x40, 0xFB);
const QColor kTealAccent(0x64, 0xFF, 0xDA);

// The panel holds camera capabilities in a QSet and plug-in views in a QHash keyed by id, so these
// strings match only when spelled exactly alike, underscores and hyphens included. They are built
// during static initialisation, so functionPanelTiles must not be called from another file's
// static initialiser.
const QString kPointCloudCapture = QStringLiteral("point_cloud_capture");
const QString kHandEyeCalibration = QStringLiteral("hand_eye_calibration");
const QString kWorkstationCore = QStringLiteral("workstation-core");

// A page of this build, by its file in the module.
FunctionPanelPage builtPage(const QString &title, const char *file)
{
    // `file` is relative to the module root and has no leading slash, because pageUrl puts the
    // root, which ends in one, in front.
    return FunctionPanelPage{title, QString::fromUtf8(file)};
}

// A tile whose page needs the arm, its wrist camera with that capability and, where given, the plug-in.
FunctionPanelTile cameraTile(FunctionPanelTile tile, const QString &capability, std::optional<QString> pluginId)
{
    // `tile` is the function's own copy, so the gates are set on it and it is returned. A null
    // `pluginId` leaves the tile tied to no plug-in, as for "hand-eye", which needs only the arm
    // and the camera capability.
    tile.requiresConnection = true;
    tile.requiresCamera = true;
    tile.requiredCameraCapability = capability;
    tile.pluginId = std::move(pluginId);
    return tile;
}

} // namespace

QList<FunctionPanelTile> functionPanelTiles()
{
    // Each of these titles is used twice, for the tile and for its page, so one variable keeps the
    // two the same. Tiles without a page write theirs in place.
    const QString blocks = QStringLiteral("积木编程");
    const QString teaching = QStringLiteral("轨迹示教");
    const QString vr = QStringLiteral("VR遥操作");
    const QString pickup = QStringLiteral("打印板取件");
    const QString assembly = QStringLiteral("工件装配");
    const QString grasp = QStringLiteral("视觉抓取");
    const QString handEye = QStringLiteral("手眼标定");
    // The order here is the order in the model, and the position is the index that tapTile
    // receives: 0 is "blocks", 4 is "print-pickup" and 8 is "force-control". Where the page is
    // std::nullopt, a tap that passes the gates ends in the development notice.
    return {
        {QStringLiteral("blocks"), blocks, QStringLiteral("拖拽式编程，保存/分享程序"), QStringLiteral("extension"),
         kAmber, builtPage(blocks, "kestrix_gui_core/screens/blocks/BlockProgrammingScreen.qml")},
        {QStringLiteral("teaching"), teaching, QStringLiteral("手动拖动机械臂录制轨迹并回放"), QStringLiteral("road"),
         kCyan, builtPage(teaching, "kestrix_gui_core/screens/trajectory/TrajectoryTeachingScreen.qml")},
        {QStringLiteral("vr"), vr, QStringLiteral("使用Quest VR设备遥控机械臂"), QStringLiteral("vr_headset"),
         kGreenAccent, builtPage(vr, "kestrix_gui_core/screens/vr/VRTeleoperationScreen.qml")},
        {QStringLiteral("pose-planning"), QStringLiteral("姿态规划"),
         QStringLiteral("末端位姿规划与路径生成（开发中）"), QStringLiteral("open_in_new"), kBlueAccent, std::nullopt},
        cameraTile({QStringLiteral("print-pickup"), pickup,
                    QStringLiteral("拓竹 A1 样例：打印完成冷却后板载取件与出料放置"), QStringLiteral("printer"),
                    kOrangeAccent, builtPage(pickup, "kestrix_gui_core/screens/workstation/PrintBedPickupScreen.qml")},
                   kPointCloudCapture, kWorkstationCore),
        cameraTile({QStringLiteral("assembly"), assembly, QStringLiteral("静止工件位姿估计、装配规划与关键帧可视化"),
                    QStringLiteral("cogs"), kLightBlueAccent,
                    builtPage(assembly, "kestrix_gui_core/screens/workstation/AssemblyTaskScreen.qml")},
                   kPointCloudCapture, kWorkstationCore),
        cameraTile({QStringLiteral("grasp"), grasp, QStringLiteral("多视角扫描、点云重建、桌面分割与位姿拟合"),
                    QStringLiteral("eye_outline"), kPurpleAccent,
                    builtPage(grasp, "kestrix_gui_core/screens/grasp/PointCloudGraspScreen.qml")},
                   kPointCloudCapture, kWorkstationCore),
        cameraTile({QStringLiteral("hand-eye"), handEye, QStringLiteral("跟随提示采集画面，完成相机与机械臂配合校准"),
                    QStringLiteral("camera_control"), kTealAccent,
                    builtPage(handEye, "kestrix_gui_core/screens/calibration/HandEyeCalibrationScreen.qml")},
                   kHandEyeCalibration, std::nullopt),
        {QStringLiteral("force-control"), QStringLiteral("力控模式"), QStringLiteral("阻抗/力控交互（开发中）"),
         QStringLiteral("waving_hand"), kOrangeAccent, std::nullopt},
    };
}

// This page belongs to no tile, so openAppStore requests it without the camera, connection and
// preflight checks of a tap.
FunctionPanelPage appStorePage()
{
    return builtPage(QStringLiteral("应用商城"), "kestrix_gui_core/screens/store/AppStoreScreen.qml");
}

// Opened from the title bar and also by the action of the plug-in hint; both go through
// openCapabilityCenter.
FunctionPanelPage capabilityCenterPage()
{
    return builtPage(QStringLiteral("能力中心"), "kestrix_gui_core/screens/plugins/WorkstationPluginCenterScreen.qml");
}

} // namespace pelbay
