/*
 * Drives the block programming page in a real window with mouse clicks, drags and typed text, then
 * compares the program held by the page with what the window shows. Each test first calls the
 * fixture's open, which sets up the provider scope, loads the page and fetches its state object.
 * Controls are found by text keys, and those of the block tiles are built from block ids. Presses
 * wait for a few frames, while dialogs and notices that may come later are polled with a time
 * limit. No arm is connected, so the tests also cover what the page says when it has no robot
 * data.
 */
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"

#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// A gripper model is named just for the gripper type; for the others the field keeps the value it
// has by default.
DeviceConfig endEffector(EndEffectorType type)
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = type;
    if (type == EndEffectorType::gripper) {
        fields.gripperModel = GripperModel::standardParallel;
    }
    return DeviceConfig(fields);
}

// The block page opened directly in a real window, as the workstation's tile will open it (with a new
// program), over a provider scope with no arm connected and the given end effector configured.
class BlockProgrammingScreenWindow : public ::testing::Test {
protected:
    // Each test calls this itself, since the end effector differs between them. Its assertions end
    // only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise a failed load
    // would let the test run on with a null page.
    void open(EndEffectorType type = EndEffectorType::none)
    {
        // The scope is made before the page loads, so the configured end effector is in place when
        // the page first asks for it.
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{ProviderOverride::withValue(deviceConfigProvider, endEffector(type))});
        // The theme follows the window, as the shell makes it.
        ASSERT_TRUE(window.load("property alias page: page\n"
                                "Binding { target: AppTheme; property: \"windowWidth\"; value: root.width }\n"
                                "Binding { target: AppTheme; property: \"windowHeight\"; value: root.height }\n"
                                "BlockProgrammingScreen { id: page; anchors.fill: parent }"));
        // The loaded QML exposes the page through an alias, and the page exposes its C++ state as
        // a property. The cast gives null if either holds something else, which the next assertion
        // catches.
        page = qobject_cast<BlockProgrammingScreenState *>(window.object("page")->property("pageState").value<QObject *>());
        ASSERT_NE(page, nullptr);
    }

    // A click as the operator makes it, and the frames that lay out what it changed.
    bool press(const QString &key)
    {
        const bool clicked = window.click(key);
        window.settle(2);
        return clicked;
    }

    // Reads the program afresh on each call, so after a move or a deletion it names whichever
    // block now stands there. Save the ids first when a test must follow a particular block. The
    // position must exist.
    QString idAt(int position) const { return page->program().blocks().at(position).id(); }
    // The key follows the block's id, not its place. After position 1 is deleted, the same call
    // yields the key of the block that moved up.
    QString itemKey(int position) const { return QStringLiteral("blocks.item.") + idAt(position); }

    QList<BlockType> types() const
    {
        QList<BlockType> list;
        for (const Block &block : page->program().blocks()) {
            list.append(block.type());
        }
        return list;
    }

    // Presses the block's drag handle and moves it with the mouse by `dy` before letting go.
    void dragHandle(const QString &blockId, double dy)
    {
        // Returns nothing, because the fatal assertion below needs a void function. Callers check
        // for its failure as they do with open.
        QQuickItem *handle = window.keyed(QStringLiteral("blocks.drag.") + blockId);
        ASSERT_NE(handle, nullptr);
        const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
        QTest::mousePress(&window.window(), Qt::LeftButton, {}, start);
        const int steps = 12;
        // The pointer travels in twelve parts with a frame drawn after each, so the page can
        // follow the drag instead of seeing one jump. With a dy of 120 it stands at 10, 20 and so
        // on, and the last step lands exactly on dy, where the button is released.
        for (int step = 1; step <= steps; ++step) {
            QTest::mouseMove(&window.window(), start + QPoint(0, static_cast<int>(dy * step / steps)));
            window.settle(1);
        }
        QTest::mouseRelease(&window.window(), Qt::LeftButton, {}, start + QPoint(0, static_cast<int>(dy)));
        window.settle(2);
    }

    // The block types the palette shows, by their keys, top to bottom.
    QStringList palette() const
    {
        QList<std::pair<double, QString>> found;
        // Tiles are looked up for each known type because their keys come from the type names. A
        // type without a tile, or with a hidden one, is left out.
        for (const BlockType type : allBlockTypes()) {
            if (QQuickItem *item = window.keyed(QStringLiteral("blocks.add.") + blockTypeName(type))) {
                if (item->isVisible()) {
                    found.append({item->mapToScene(QPointF(0, 0)).y(), blockTypeName(type)});
                }
            }
        }
        // Pairs compare by their height in the window first, so the result is the order on screen
        // and not the order in which the types were looked up.
        std::sort(found.begin(), found.end());
        QStringList names;
        for (const auto &entry : found) {
            names << entry.second;
        }
        return names;
    }

    // Declared before the window and so destroyed after it: the page never outlives the providers
    // it reads from.
    std::unique_ptr<ProviderScope> scope;
    DialogWindow window;
    // Set by open and not owned by the fixture; it is null until then.
    BlockProgrammingScreenState *page = nullptr;
};

TEST_F(BlockProgrammingScreenWindow, ANewProgramStartsEmptyWithTheHintAndNoSelection)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(window.keyed("blocks.name")->property("text").toString(), "新程序");
    EXPECT_TRUE(window.showing("0 个积木"));
    EXPECT_TRUE(window.showing("点击左侧积木块添加到画布"));
    EXPECT_TRUE(window.showing("选择一个积木块"));
    EXPECT_TRUE(window.showing("积木编程"));
    EXPECT_EQ(page->program().author(), "Anonymous");
    EXPECT_FALSE(page->program().description().has_value());
    EXPECT_EQ(page->selectedBlock(), std::nullopt);
    EXPECT_TRUE(window.shown("blocks.run"));
}

TEST_F(BlockProgrammingScreenWindow, ThePaletteOfAnArmWithoutAGripperHasEightItems)
{
    // A screwdriver is also an end effector, so this shows that the gripper item depends on the
    // type being a gripper, not on whether something is mounted.
    ASSERT_NO_FATAL_FAILURE(open(EndEffectorType::screwdriver));
    EXPECT_EQ(palette(), (QStringList{"moveJoint", "moveToPose", "wait", "zeroGravity", "backToZero", "backToInitial",
                                      "setSpeed", "playTrajectory"}));
}

TEST_F(BlockProgrammingScreenWindow, ThePaletteOfAGripperArmListsEveryTypeInOrder)
{
    ASSERT_NO_FATAL_FAILURE(open(EndEffectorType::gripper));
    // The expected list is taken from allBlockTypes, so a newly added type must also appear in the
    // palette, in the same order, for this to pass.
    QStringList all;
    for (const BlockType type : allBlockTypes()) {
        all << blockTypeName(type);
    }
    EXPECT_EQ(palette(), all);
}

TEST_F(BlockProgrammingScreenWindow, PaletteTapsAddSelectedBlocksAndDeletingClearsTheSelection)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("blocks.add.moveToPose"));
    ASSERT_TRUE(press("blocks.add.wait"));
    ASSERT_TRUE(press("blocks.add.backToZero"));
    EXPECT_EQ(types(), (QList<BlockType>{BlockType::moveToPose, BlockType::wait, BlockType::backToZero}));
    // Positions count from zero: after three additions the new last block is 2.
    EXPECT_EQ(page->selectedBlock(), 2) << "the new block is selected";
    EXPECT_TRUE(window.showing("3 个积木"));
    // With no arm the pose block starts at the defaults.
    EXPECT_TRUE(window.showing("X:0.0 Y:0.0 Z:0.2 (JOINT)"));
    EXPECT_TRUE(window.showing("1.0秒"));
    EXPECT_TRUE(window.showing("所有关节归零")) << window.texts().join(" | ").toStdString();
    EXPECT_TRUE(window.showing("返回零位")) << "the properties panel names the selected type";
    EXPECT_FALSE(window.showing("点击左侧积木块添加到画布"));

    // Tapping a tile selects it; deleting another one clears the selection.
    ASSERT_TRUE(press(itemKey(0)));
    EXPECT_EQ(page->selectedBlock(), 0);
    // Block 0 is selected and block 1 is deleted. The selected block would not even change its
    // position, yet the selection is cleared all the same.
    ASSERT_TRUE(press(itemKey(1) + ".delete"));
    EXPECT_EQ(types(), (QList<BlockType>{BlockType::moveToPose, BlockType::backToZero}));
    EXPECT_EQ(page->selectedBlock(), std::nullopt);
    EXPECT_TRUE(window.showing("2 个积木"));

    // The properties panel deletes the selected block.
    ASSERT_TRUE(press(itemKey(1)));
    ASSERT_TRUE(press("blocks.delete"));
    EXPECT_EQ(types(), QList<BlockType>{BlockType::moveToPose});
    EXPECT_EQ(page->selectedBlock(), std::nullopt);
}

TEST_F(BlockProgrammingScreenWindow, DraggingTheFirstOfThreeBelowTheLastMovesAndSelectsIt)
{
    ASSERT_NO_FATAL_FAILURE(open());
    for (const char *key : {"blocks.add.moveJoint", "blocks.add.wait", "blocks.add.setSpeed"}) {
        ASSERT_TRUE(press(key));
    }
    const QStringList ids{idAt(0), idAt(1), idAt(2)};
    // Tiles and handles are found by id, so two equal ids would make the drag below ambiguous.
    ASSERT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 3) << "blocks added in one millisecond keep apart";
    QQuickItem *first = window.keyed(itemKey(0));
    QQuickItem *last = window.keyed(itemKey(2));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    const double distance = last->mapToScene(QPointF(0, last->height())).y() - first->mapToScene(QPointF(0, 0)).y();
    // Moves the tile until its middle reaches the lower edge of the last one. With tiles 60 high
    // and gaps of 10, the distance is 200 and the drag 170, which takes the first tile's middle
    // from 30 to 200.
    ASSERT_NO_FATAL_FAILURE(dragHandle(ids[0], distance - first->height() / 2));
    EXPECT_EQ((QStringList{idAt(0), idAt(1), idAt(2)}), (QStringList{ids[1], ids[2], ids[0]}));
    // The selection goes with the dragged block to its new position, although the block was not
    // the selected one under that number before.
    EXPECT_EQ(page->selectedBlock(), 2);
    // The moved tile now carries badge 3.
    const QStringList rowTexts = [&] {
        QStringList texts;
        QQuickItem *tile = window.keyed(QStringLiteral("blocks.item.") + ids[0]);
        if (!tile) {
            return texts;
        }
        // The lambda calls itself to go through the tile's children, and for that it needs a named
        // type. Searching this tile alone matters, since a 3 elsewhere in the window would prove
        // nothing about the badge.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->inherits("QQuickText")) {
                texts << item->property("text").toString();
            }
            for (QQuickItem *child : item->childItems()) {
                walk(child);
            }
        };
        walk(tile);
        return texts;
    }();
    EXPECT_TRUE(rowTexts.contains("3")) << rowTexts.join(", ").toStdString();

    // Dropping a block back where it was changes nothing and keeps the selection.
    const Program before = page->program();
    // Ten pixels are meant to be too little to pass a neighbour. The block dragged here stands at
    // position 0 while position 2 is selected, so this also shows that such a drop does not select
    // what was dragged.
    ASSERT_NO_FATAL_FAILURE(dragHandle(ids[1], 10));
    EXPECT_EQ(page->program(), before);
    EXPECT_EQ(page->selectedBlock(), 2);
}

TEST_F(BlockProgrammingScreenWindow, UpdatesRedrawTheSummaryAndColourAndKeepTheSelection)
{
    ASSERT_NO_FATAL_FAILURE(open(EndEffectorType::gripper));
    ASSERT_TRUE(press("blocks.add.gripper"));
    ASSERT_TRUE(press("blocks.add.moveToPose"));
    EXPECT_TRUE(window.showing("开合度: 50%"));
    const Block gripper = page->program().blocks().at(0);
    // 0.29 times 100 is slightly below 29 in floating point (28.999999999999996), and the summary
    // cuts off the fraction instead of rounding, hence 28% below.
    page->updateBlock(0, gripper.copyWith(OrderedVariantMap{{"position", 0.29}}));
    window.settle(2);
    EXPECT_TRUE(window.showing("开合度: 28%"));
    EXPECT_EQ(page->selectedBlock(), 1);

    // The same tile is read before and after the update, so the page has to recolour it in place.
    // A tile replaced by a new one would leave this pointer behind.
    QQuickItem *tile = window.keyed(itemKey(1));
    const QColor purple = tile->property("color").value<QColor>();
    // Copies the present parameters and changes the plan mode alone, so the pose values stay as
    // they were.
    OrderedVariantMap cartesian = page->program().blocks().at(1).params();
    cartesian.insert("planMode", "cartesian");
    page->updateBlock(1, page->program().blocks().at(1).copyWith(cartesian));
    window.settle(2);
    EXPECT_TRUE(window.showing("X:0.0 Y:0.0 Z:0.2 (CARTESIAN)"));
    const QColor drawn = tile->property("color").value<QColor>();
    // The rgb() values leave out transparency, so the colour and the tint of the selected tile are
    // checked separately. The tolerance below allows for 0.3 being rounded to one of 256 steps.
    EXPECT_EQ(drawn.rgb(), QColor(0xFF, 0x57, 0x22).rgb()) << "deep orange";
    EXPECT_NE(purple.rgb(), drawn.rgb());
    EXPECT_NEAR(drawn.alphaF(), 0.3, 0.01) << "the selected tile's tint";
    // Out-of-range positions change nothing.
    const Program before = page->program();
    // The program has two blocks, so 5 lies past the end and -1 before the start.
    page->updateBlock(5, gripper);
    page->deleteBlock(-1);
    EXPECT_EQ(page->program(), before);
}

TEST_F(BlockProgrammingScreenWindow, ANoticeReplacesEveryOtherOne)
{
    ASSERT_NO_FATAL_FAILURE(open());
    page->showSnackBar(QStringLiteral("第一条"));
    page->showSnackBar(QStringLiteral("第二条"));
    window.settle(2);
    // Two notices were shown in a row, yet the count is one and includes the visible notice: the
    // second replaced the first instead of waiting behind it.
    EXPECT_EQ(page->messenger()->queuedCount(), 1);
    EXPECT_EQ(page->messenger()->currentLines(), QStringList{"第二条"});
    EXPECT_TRUE(page->messenger()->currentKey().startsWith("blocks.notice.")) << page->messenger()->currentKey().toStdString();
    EXPECT_TRUE(window.showing("第二条"));
}

TEST_F(BlockProgrammingScreenWindow, EveryControlIsReachableAndReadableAtEachWindowSize)
{
    ASSERT_NO_FATAL_FAILURE(open(EndEffectorType::gripper));
    for (const char *key : {"blocks.add.moveJoint", "blocks.add.moveToPose", "blocks.add.gripper", "blocks.add.wait",
                            "blocks.add.setSpeed", "blocks.add.backToZero", "blocks.add.playTrajectory"}) {
        ASSERT_TRUE(press(key));
    }
    OrderedVariantMap cartesian = page->program().blocks().at(1).params();
    cartesian.insert("planMode", "cartesian");
    page->updateBlock(1, page->program().blocks().at(1).copyWith(cartesian));
    // The last block added was selected by its press. Choosing position 1, the pose block, brings
    // up its panel, and with it the delete button checked below.
    page->selectBlock(1);
    for (const char *key : {"blocks.back", "blocks.gravity", "blocks.new", "blocks.open", "blocks.save", "blocks.info",
                            "blocks.upload", "blocks.name", "blocks.run", "blocks.delete"}) {
        EXPECT_TRUE(window.shown(key)) << key;
    }
    // The window's content item is passed so that the page itself is examined; the checks of open
    // dialogs pass nothing. Comparing with an empty list makes a failure print the problems found.
    EXPECT_EQ(window.usabilityProblems([this] { return window.window().contentItem(); }), QStringList());
    EXPECT_FALSE(window.saveScreenshot("block_programming_screen.png").isEmpty());
}

TEST_F(BlockProgrammingScreenWindow, ThePropertiesPanelEditsTheSelectedBlockWithTheMouse)
{
    ASSERT_NO_FATAL_FAILURE(open(EndEffectorType::gripper));
    ASSERT_TRUE(press("blocks.add.moveJoint"));
    for (const char *key : {"blocks.joint.record-all", "blocks.joint.id", "blocks.joint.record", "blocks.joint.target"}) {
        EXPECT_TRUE(window.shown(key)) << key;
    }
    EXPECT_EQ(window.texts().count("-- rad"), 6) << "no arm: every current angle reads -- rad";
    EXPECT_EQ(window.usabilityProblems([this] { return window.window().contentItem(); }), QStringList());

    ASSERT_TRUE(window.choose("blocks.joint.id", "J3"));
    EXPECT_EQ(page->program().blocks().at(0).params().value("jointId").toInt(), 3);
    // Changing the joint keeps the block's target, so the new summary still reads zero.
    EXPECT_TRUE(window.showing("J3 → 0.000 rad"));

    // A click right of the slider's middle moves the target up.
    QQuickItem *slider = window.keyed("blocks.joint.target");
    ASSERT_NE(slider, nullptr);
    const QPoint point = slider->mapToScene(QPointF(slider->width() * 0.75, slider->height() / 2)).toPoint();
    QTest::mouseClick(&window.window(), Qt::LeftButton, {}, point);
    window.settle(2);
    // At three quarters of a range from -2 to 2 rad the target would be about 1. The loose bound
    // spares the test from depending on the joint's exact limits or the width of the slider's
    // handle.
    EXPECT_GT(page->program().blocks().at(0).params().value("position").toDouble(), 0.5);

    // With no arm there is no angle to record. The notice must name joint 3, which shows that the
    // choice made above is the one being used.
    ASSERT_TRUE(press("blocks.joint.record"));
    EXPECT_TRUE(window.showing("无法获取关节3 当前角度"));

    // Each addition selects its block, so the panel changes with it. The positions used below
    // follow from the order of the presses: pose 1, wait 2, speed 3.
    ASSERT_TRUE(press("blocks.add.moveToPose"));
    for (const char *key : {"blocks.pose.record", "blocks.pose.x", "blocks.pose.y", "blocks.pose.z",
                            "blocks.pose.planning"}) {
        EXPECT_TRUE(window.shown(key)) << key;
    }
    EXPECT_EQ(window.texts().count("-- m"), 3);
    ASSERT_TRUE(press("blocks.pose.planning.cartesian"));
    EXPECT_EQ(page->program().blocks().at(1).params().value("planMode").toString(), "cartesian");

    ASSERT_TRUE(press("blocks.add.wait"));
    EXPECT_TRUE(window.shown("blocks.wait.seconds"));
    EXPECT_TRUE(window.showing("1.0s"));
    ASSERT_TRUE(press("blocks.add.setSpeed"));
    ASSERT_TRUE(window.choose("blocks.speed.mode", "运动模式 (快)"));
    EXPECT_EQ(page->program().blocks().at(3).params().value("mode").toString(), "sport");
    ASSERT_TRUE(press("blocks.add.playTrajectory"));
    EXPECT_TRUE(window.shown("blocks.trajectory.record"));
    EXPECT_TRUE(window.showing("当前还没有已保存轨迹，请先去示教页面录制。"));
    ASSERT_TRUE(press("blocks.add.gripper"));
    EXPECT_TRUE(window.shown("blocks.gripper.position"));
    EXPECT_EQ(window.usabilityProblems([this] { return window.window().contentItem(); }), QStringList());

    // The gripper block was added last and is selected, so the joint block is chosen again for the
    // picture.
    page->selectBlock(0);
    window.settle(2);
    EXPECT_FALSE(window.saveScreenshot("block_programming_properties.png").isEmpty());
}

TEST_F(BlockProgrammingScreenWindow, BackAsksHowToLeaveAndEachAnswerDoesWhatItSays)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // Listens from the start, so the final count covers the cancelled and the refused attempt as
    // well as the direct exit.
    QSignalSpy closes(page, &BlockProgrammingScreenState::closeRequested);
    ASSERT_TRUE(press("blocks.back"));
    ASSERT_TRUE(window.shown("blocks.exit.cancel"));
    EXPECT_TRUE(window.showing("退出积木编程"));
    EXPECT_TRUE(window.showing("退出页面前是否切换到普通模式？"));
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    EXPECT_FALSE(window.saveScreenshot("block_programming_exit.png").isEmpty());
    ASSERT_TRUE(press("blocks.exit.cancel"));
    EXPECT_FALSE(page->exitDialogOpen());
    // The page's own flag turns false at once, but the dialog's button may stay visible a little
    // longer. Waiting for it to go keeps the next press from meeting a dialog that is still
    // closing.
    const auto closed = [&] {
        return QTest::qWaitFor(
            [&] {
                QQuickItem *cancel = window.keyed("blocks.exit.cancel");
                return !cancel || !cancel->isVisible();
            },
            3000);
    };
    ASSERT_TRUE(closed());

    // Without an arm there is no normal mode to switch to: the page stays.
    ASSERT_TRUE(press("blocks.back"));
    ASSERT_TRUE(window.shown("blocks.exit.normal"));
    ASSERT_TRUE(press("blocks.exit.normal"));
    // Waits the full 200 ms for a signal that must not come.
    EXPECT_FALSE(closes.wait(200));
    ASSERT_TRUE(closed());
    ASSERT_TRUE(press("blocks.back"));
    ASSERT_TRUE(window.shown("blocks.exit.direct"));
    ASSERT_TRUE(press("blocks.exit.direct"));
    // The signal may already have arrived while the press was settling. Waiting for it then would
    // mean waiting for a second one, so the count is looked at first.
    EXPECT_TRUE(closes.count() == 1 || closes.wait(2000));
}

TEST_F(BlockProgrammingScreenWindow, TheRunButtonWithoutBlocksShowsThePreflightDialog)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("blocks.run"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.showing("当前程序里还没有积木块。"); }, 3000));
}

TEST_F(BlockProgrammingScreenWindow, TheInfoDialogTakesTheTypedTexts)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("blocks.info"));
    ASSERT_TRUE(window.shown("blocks.info.author"));
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    ASSERT_TRUE(window.type("blocks.info.author", "张三"));
    ASSERT_TRUE(press("blocks.info.save"));
    EXPECT_EQ(page->program().author(), "张三");
    EXPECT_TRUE(window.showing("程序信息已更新"));
}

} // namespace

TEST_F(BlockProgrammingScreenWindow, UploadAsksWithTheProgramsValuesAndReportsTheUnconfiguredStore)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("blocks.upload"));
    // An empty program gets a notice and no upload dialog, which the next check confirms.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.showing("请先添加积木块"); }, 3000));
    EXPECT_FALSE(page->uploadDialogOpen());

    ASSERT_TRUE(press("blocks.add.wait"));
    // The new name is typed but not saved, and the dialog must still show it.
    ASSERT_TRUE(window.type("blocks.name", "演示上传"));
    ASSERT_TRUE(press("blocks.upload"));
    ASSERT_TRUE(window.shown("blocks.upload.confirm"));
    for (const char *text :
         {"上传到应用商城", "名称: 演示上传", "作者: Anonymous", "积木数量: 1", "确定要上传到应用商城吗？"}) {
        EXPECT_TRUE(window.showing(QString::fromUtf8(text))) << text;
    }
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    EXPECT_FALSE(window.saveScreenshot("block_programming_upload.png").isEmpty());
    ASSERT_TRUE(press("blocks.upload.confirm"));
    // The store has no configuration here, so confirming ends in an error notice, and the dialog
    // must be closed by then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.showing("上传出错: 应用商城尚未配置"); }, 5000));
    EXPECT_FALSE(page->uploadDialogOpen());
}
