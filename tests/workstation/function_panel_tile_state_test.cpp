/*
 * Checks how a function panel tile's state follows from the arm connection, the selected robot's
 * record, the camera capabilities and the plug-in views. The main check is a parameterised table:
 * each row starts from inputs in which everything is ready, edits them, and lists the gates,
 * status line, badge and hint that must come out. Separate tests pin the reading of the camera
 * mode, the tile list, the pages behind the tiles and the wording of the plug-in hint.
 */
#include "pelbay_gui/screens/function_panel_screen.h"
#include "pelbay_gui/screens/function_panel_tile_state.h"

#include "support/fake_workstation_plugin_services.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace pelbay;

namespace {

using Status = WorkstationPluginRuntimeStatus;

// Expected badge colours: green for a running plug-in, light blue while it installs, and white at
// 70 % opacity (0.7 × 255 = 178.5, so alpha 179) when it is not installed.
const QColor kGreenAccent(0x69, 0xF0, 0xAE);
const QColor kLightBlueAccent(0x40, 0xC4, 0xFF);
const QColor kWhite70(255, 255, 255, 179);

// Searches the panel's own list. An unknown id adds a non-fatal failure and yields a default tile,
// so the calling test runs on and may report further mismatches that stem from the wrong id.
FunctionPanelTile tileWithId(const QString &id)
{
    for (const FunctionPanelTile &tile : functionPanelTiles()) {
        if (tile.id == id) {
            return tile;
        }
    }
    ADD_FAILURE() << "no tile " << id.toStdString();
    return {};
}

OrderedTextMap robot(const QString &cameraMode, const std::optional<QString> &cameraId = QStringLiteral("cam-1"))
{
    OrderedTextMap record;
    record.insert(QStringLiteral("ip"), QStringLiteral("10.0.0.5"));
    record.insert(QStringLiteral("camera_connection_mode"), cameraMode);
    // An absent id and an empty one are different records: passing {} leaves the key out, while
    // QString() writes the key with an empty value. The table has a row for each, and both must
    // count as no camera.
    if (cameraId) {
        record.insert(QStringLiteral("camera_id"), *cameraId);
    }
    return record;
}

WorkstationPluginView coreView(Status status)
{
    WorkstationPluginView view;
    view.manifest = test::fakeManifest(QStringLiteral("workstation-core"), QStringLiteral("1.0.0"));
    view.status = status;
    return view;
}

// A connected arm whose camera has every capability the table names.
FunctionPanelInputs readyInputs()
{
    // The mode is auto_detect, so camera tiles must open without an explicit connected mode.
    // pluginViews stays empty, so a badge is expected only in rows that insert a view.
    FunctionPanelInputs inputs;
    inputs.connected = true;
    inputs.selectedRobot = robot(QStringLiteral("auto_detect"));
    inputs.cameraCapabilities = {QStringLiteral("point_cloud_capture"), QStringLiteral("hand_eye_calibration")};
    return inputs;
}

// Rows may stop after statusLine: aggregate initialisation then leaves badgeText empty and
// pluginHint false, which is what a tile without a badge should show. Values are matched by
// position, so keep the field order.
struct TileCase {
    const char *name;
    const char *tileId;
    std::function<void(FunctionPanelInputs &)> edit;
    bool cameraReady;
    bool usable;
    QString statusLine;
    QString badgeText; // empty: no badge
    QColor badgeColor;
    bool pluginHint;
};

const QString kAssemblyLine = QStringLiteral("静止工件位姿估计、装配规划与关键帧可视化");
const QString kRgbdMissing = QStringLiteral("当前相机不支持该 RGBD 功能");

class FunctionPanelTileStateCases : public ::testing::TestWithParam<TileCase> {};

} // namespace

TEST_P(FunctionPanelTileStateCases, GatesStatusLineAndBadge)
{
    const TileCase &row = GetParam();
    FunctionPanelInputs inputs = readyInputs();
    row.edit(inputs);
    const FunctionPanelTileState state = functionPanelTileState(tileWithId(QString::fromUtf8(row.tileId)), inputs);
    EXPECT_EQ(state.cameraReady, row.cameraReady);
    EXPECT_EQ(state.usable, row.usable);
    EXPECT_EQ(state.statusLine, row.statusLine);
    EXPECT_EQ(state.badgeText, row.badgeText);
    // A view is expected exactly when the row names a badge. HandEyeHasNoPlugin depends on this:
    // its inputs hold a workstation-core view, yet the tile must not pick it up.
    EXPECT_EQ(state.pluginView.has_value(), !row.badgeText.isEmpty());
    // Rows without a badge hold just a default QColor, which says nothing about the state's
    // colour.
    if (!row.badgeText.isEmpty()) {
        EXPECT_EQ(state.badgeColor, row.badgeColor);
    }
    EXPECT_EQ(state.needsPluginHint(), row.pluginHint);
}

// In these rows the arm and the camera decide usable; the plug-in does not. PluginNotInstalled
// stays usable and shows the problem in the status suffix, the badge and the hint. A running
// plug-in adds a badge but no suffix or hint, and one absent from the map adds nothing. The lambda
// at the end turns row names into test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, FunctionPanelTileStateCases,
    ::testing::Values(
        TileCase{"BlocksWithoutArmOnlyGreysOut", "blocks", [](auto &in) { in = {}; }, true, false,
                 QStringLiteral("拖拽式编程，保存/分享程序")},
        TileCase{"BlocksWithArmIsUsable", "blocks", [](auto &) {}, true, true,
                 QStringLiteral("拖拽式编程，保存/分享程序")},
        TileCase{"CameraModeDisconnected", "assembly",
                 [](auto &in) { in.selectedRobot = robot(QStringLiteral("disconnected")); }, false, false,
                 kRgbdMissing},
        TileCase{"NoSelectedRobot", "assembly", [](auto &in) { in.selectedRobot.reset(); }, false, false, kRgbdMissing},
        TileCase{"NoCameraId", "grasp", [](auto &in) { in.selectedRobot = robot(QStringLiteral("connected"), {}); },
                 false, false, kRgbdMissing},
        TileCase{"EmptyCameraId", "print-pickup",
                 [](auto &in) { in.selectedRobot = robot(QStringLiteral("connected"), QString()); }, false, false,
                 kRgbdMissing},
        TileCase{"NoCapabilities", "hand-eye", [](auto &in) { in.cameraCapabilities.clear(); }, false, false,
                 kRgbdMissing},
        TileCase{"OtherCapabilityOnly", "hand-eye",
                 [](auto &in) { in.cameraCapabilities = {QStringLiteral("point_cloud_capture")}; }, false, false,
                 kRgbdMissing},
        // The camera rule comes first even over a plug-in that is not installed.
        TileCase{"CameraBeforePlugin", "assembly",
                 [](auto &in) {
                     in.cameraCapabilities.clear();
                     in.pluginViews.insert(QStringLiteral("workstation-core"), coreView(Status::notInstalled));
                 },
                 false, false, kRgbdMissing, QStringLiteral("能力包 · 未安装"), kWhite70, true},
        TileCase{"CameraReadyWithoutArm", "assembly", [](auto &in) { in.connected = false; }, true, false,
                 kAssemblyLine},
        TileCase{"PluginNotListed", "assembly", [](auto &) {}, true, true, kAssemblyLine},
        TileCase{
            "PluginNotInstalled", "assembly",
            [](auto &in) { in.pluginViews.insert(QStringLiteral("workstation-core"), coreView(Status::notInstalled)); },
            true, true, kAssemblyLine + QStringLiteral(" · 能力包未安装"), QStringLiteral("能力包 · 未安装"), kWhite70,
            true},
        TileCase{"PluginRunning", "grasp",
                 [](auto &in) { in.pluginViews.insert(QStringLiteral("workstation-core"), coreView(Status::running)); },
                 true, true, QStringLiteral("多视角扫描、点云重建、桌面分割与位姿拟合"),
                 QStringLiteral("能力包 · 运行中"), kGreenAccent, false},
        TileCase{
            "PluginInstalling", "print-pickup",
            [](auto &in) { in.pluginViews.insert(QStringLiteral("workstation-core"), coreView(Status::installing)); },
            true, true, QStringLiteral("拓竹 A1 样例：打印完成冷却后板载取件与出料放置 · 能力包安装中"),
            QStringLiteral("能力包 · 安装中"), kLightBlueAccent, true},
        // A tile without a plug-in ignores the plug-in state.
        TileCase{
            "HandEyeHasNoPlugin", "hand-eye",
            [](auto &in) { in.pluginViews.insert(QStringLiteral("workstation-core"), coreView(Status::notInstalled)); },
            true, true, QStringLiteral("跟随提示采集画面，完成相机与机械臂配合校准")}),
    [](const ::testing::TestParamInfo<TileCase> &info) { return std::string(info.param.name); });

TEST(FunctionPanelInputsTest, CameraModeKnowsOnlyConnectedAndDisconnected)
{
    FunctionPanelInputs inputs;
    EXPECT_EQ(inputs.cameraMode(), CameraConnectionMode::autoDetect);
    inputs.selectedRobot = robot(QStringLiteral("connected"));
    EXPECT_EQ(inputs.cameraMode(), CameraConnectionMode::connected);
    inputs.selectedRobot = robot(QStringLiteral("disconnected"));
    EXPECT_EQ(inputs.cameraMode(), CameraConnectionMode::disconnected);
    // The match is case-sensitive: the capital D makes this an unknown mode, which falls back to
    // autoDetect just as having no selected robot does.
    inputs.selectedRobot = robot(QStringLiteral("Disconnected"));
    EXPECT_EQ(inputs.cameraMode(), CameraConnectionMode::autoDetect);
}

TEST(FunctionPanelTilesTest, NineTilesInGridOrderWithTheirGates)
{
    const QList<FunctionPanelTile> tiles = functionPanelTiles();
    QStringList ids;
    for (const FunctionPanelTile &tile : tiles) {
        ids << tile.id;
        // A required capability marks a camera tile, and both flags must agree with it.
        // requiresConnection alone does not decide usable: blocks has it false here, yet the table
        // expects blocks to be unusable without an arm.
        const bool cameraTile = tile.requiredCameraCapability.has_value();
        EXPECT_EQ(tile.requiresConnection, cameraTile) << tile.id.toStdString();
        EXPECT_EQ(tile.requiresCamera, cameraTile) << tile.id.toStdString();
        EXPECT_EQ(tile.screen.has_value(), tile.id != "pose-planning" && tile.id != "force-control")
            << tile.id.toStdString();
        if (tile.screen) {
            EXPECT_EQ(tile.screen->title, tile.title);
        }
    }
    EXPECT_EQ(ids, (QStringList{"blocks", "teaching", "vr", "pose-planning", "print-pickup", "assembly", "grasp",
                                "hand-eye", "force-control"}));
    EXPECT_EQ(tileWithId("hand-eye").requiredCameraCapability, QStringLiteral("hand_eye_calibration"));
    EXPECT_EQ(tileWithId("hand-eye").pluginId, std::nullopt);
    for (const char *id : {"print-pickup", "assembly", "grasp"}) {
        EXPECT_EQ(tileWithId(id).requiredCameraCapability, QStringLiteral("point_cloud_capture")) << id;
        EXPECT_EQ(tileWithId(id).pluginId, QStringLiteral("workstation-core")) << id;
    }
}

// Every page the panel opens must be in the application; one it cannot find would fail only on a tap.
TEST(FunctionPanelTilesTest, EveryPageIsInTheModule)
{
    QList<FunctionPanelPage> pages{appStorePage(), capabilityCenterPage()};
    for (const FunctionPanelTile &tile : functionPanelTiles()) {
        if (tile.screen) {
            pages << *tile.screen;
        }
    }
    EXPECT_EQ(pages.size(), 9); // seven tiles with a page, the store and the capability centre
    for (const FunctionPanelPage &page : pages) {
        // QFile finds embedded resources under a path that begins with a colon, so the path part
        // of the URL gets one in front: /a/B.qml is looked up as :/a/B.qml.
        const QUrl url = FunctionPanelScreenState::pageUrl(page);
        EXPECT_TRUE(QFile::exists(QLatin1Char(':') + url.path())) << url.toString().toStdString();
    }
}

// The sentence carries the tile's display name and the status label, not the ids: neither assembly
// nor workstation-core appears in it.
TEST(FunctionPanelTilesTest, PluginHintNamesTheTileAndTheStatus)
{
    EXPECT_EQ(functionPanelPluginHint(tileWithId("assembly"), coreView(Status::notInstalled)),
              QStringLiteral("工件装配 的托管能力包当前为“未安装”，可先在能力中心安装或启动。"));
}
