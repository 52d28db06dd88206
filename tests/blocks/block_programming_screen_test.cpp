/*
 * Drives the block programming page's state object directly and checks the notices it shows and
 * the program it holds afterwards. A test usually calls open(), which builds a provider container
 * with fixed joint and pose readings and a page over it, then acts on the page and compares
 * notice() and block(). A scripted chooser stands in for the file dialogs and answers with a path
 * the test sets, so saving and loading work on real files in a temporary folder. BlockProperties
 * attaches the properties panel's state to the same page, so edits from either side meet in one
 * block. Calls that return a task go through awaitTask before their result is checked.
 */
#include "kestrix_gui_core/models/blocks/program.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"
#include "kestrix_gui_core/screens/blocks/block_properties_state.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"

#include "support/await_task.h"
#include "support/qt_test_printers.h"
#include "support/scripted_file_chooser.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::awaitTask;
using kestrix::testing::ScriptedFileChooser;

namespace {

// Builds the joint reading for the container, keyed by joint number counted from 1. Joints left
// out of the list are absent from the map rather than zero, which lets a test describe an arm that
// reports five joints, one joint or none.
JointStates joints(const QList<std::pair<int, double>> &positions)
{
    JointStates states;
    for (const auto &[joint, position] : positions) {
        states.insert(joint, MotorState(position, 0.0, 0.0, true, 1));
    }
    return states;
}

// Params are empty by default, so the recording tests start from a block that was given no target
// of its own.
Block moveJoint(const QString &id, const OrderedVariantMap &params = {})
{
    return Block(id, BlockType::moveJoint, params);
}

// The default name differs from 新程序, the name of a new program, so a check on the name tells
// whether the page kept this program or replaced it.
Program programWith(QList<Block> blocks, const QString &name = QStringLiteral("原程序"))
{
    return Program(QStringLiteral("p1"), name, QStringLiteral("Anonymous")).copyWith(ProgramChanges{.blocks = blocks});
}

// The block page's state over a container whose arm reports the given joints and pose.
class BlockPage : public ::testing::Test {
protected:
    // May be called again within a test to get a fresh page over a fresh container. The chooser
    // and both temporary folders outlive the call, so a file saved through one page can be loaded
    // by the next, and the chooser keeps its last answer.
    void open(std::optional<Program> program = std::nullopt, JointStates states = {},
              std::optional<Pose> pose = std::nullopt)
    {
        // The store belongs to the container that is about to be replaced, so its pending work is
        // finished while it still exists.
        if (page) {
            awaitTask(store().settled());
        }
        // The page was built over the old container and has to go before that container is
        // destroyed by the assignment below.
        page.reset();
        // Both readings stay fixed for the life of the container; a test that needs other values
        // calls open() again. An empty joint map and a null pose play the part of a missing arm.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(activeJointStatesProvider, states),
            ProviderOverride::withValue(activeEndEffectorPoseProvider, pose),
            ProviderOverride::withNotifier<SavedTrajectoriesNotifier>(savedTrajectoriesProvider, [this] {
                // The notifier takes a function that returns its folder. Pointing it at a
                // temporary directory keeps saved trajectories of this test apart from the user's
                // own and from those of other tests.
                return std::make_unique<SavedTrajectoriesNotifier>([folder = support.path()] { return folder; });
            })});
        page = std::make_unique<BlockProgrammingScreenState>(*container, std::move(program));
        page->setFileChooser(&chooser);
    }

    // Runs before the members are destroyed. The support folder is declared last and therefore
    // deleted first, so the store must have finished with it by then.
    void TearDown() override
    {
        if (page) {
            awaitTask(store().settled());
        }
    }

    // Looks the notifier up in the current container, so a reference taken from here must not be
    // kept across another open().
    SavedTrajectoriesNotifier &store() { return container->notifier(savedTrajectoriesProvider); }

    // Several lines come back joined by newlines, so comparing with a one-line text also rules out
    // extra lines.
    QString notice() const { return page->messenger()->currentLines().join(QLatin1Char('\n')); }
    const Block &block(int position) const { return page->program().blocks().at(position); }

    // Declared before the page so that it is destroyed after it.
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<BlockProgrammingScreenState> page;
    ScriptedFileChooser chooser;
    // Holds the program files that go through the chooser; the trajectory store has the separate
    // folder below.
    QTemporaryDir folder;
    QTemporaryDir support;
};

// Recording.

TEST_F(BlockPage, WithoutAnArmEveryRecordingSaysWhatIsMissingBeforeLookingAtTheSelection)
{
    // Two things are wrong here: there is no reading, and the wait block, not even selected, could
    // not take one. The notices name the missing reading, which shows that it is checked first.
    open(programWith({Block(QStringLiteral("w"), BlockType::wait)}));
    page->recordAllJoints();
    EXPECT_EQ(notice(), "无法获取当前关节角度");
    page->recordJointAngle(3);
    EXPECT_EQ(notice(), "无法获取关节3 当前角度");
    page->recordCurrentPose();
    EXPECT_EQ(notice(), "无法获取当前位姿");
}

TEST_F(BlockPage, RecordingIntoTheWrongBlockTypeIsRefused)
{
    // The readings are present and within limits this time, so the block's type is the one reason
    // left to refuse.
    open(programWith({Block(QStringLiteral("w"), BlockType::wait)}), joints({{1, 0.1}, {3, 0.2}}),
         Pose(0.1, 0.2, 0.3, 1, 0, 0, 0));
    page->selectBlock(0);
    page->recordAllJoints();
    EXPECT_EQ(notice(), "请先选择一个关节移动积木");
    page->recordJointAngle(3);
    EXPECT_EQ(notice(), "请先选择一个关节移动积木");
    page->recordCurrentPose();
    EXPECT_EQ(notice(), "请先选择一个位姿移动积木");
}

TEST_F(BlockPage, FiveReportedJointsBecomeAFiveJointTarget)
{
    // The recorded map follows the joints reported and is not padded to six. The single-joint
    // params are filled as well, from the first joint: jointId 1 and position 0.1.
    open(programWith({moveJoint(QStringLiteral("j"))}), joints({{1, 0.1}, {2, 0.2}, {3, 0.3}, {4, 0.4}, {5, 0.5}}));
    page->selectBlock(0);
    page->recordAllJoints();
    EXPECT_EQ(notice(), "已记录所有关节当前角度");
    EXPECT_EQ(block(0).params().value("allJoints").value<OrderedVariantMap>().size(), 5);
    EXPECT_EQ(block(0).params().value("jointId").toInt(), 1);
    EXPECT_DOUBLE_EQ(block(0).params().value("position").toDouble(), 0.1);
}

TEST_F(BlockPage, AJointOutsideItsLimitsIsNoticedByBothRecordingsAndChangesNothing)
{
    // J1 at 0.1 is fine, but J2 at 2.2 lies above its limit of about 2.18. One joint out of range
    // refuses the whole recording, so J1 is not stored either.
    open(programWith({moveJoint(QStringLiteral("j"))}), joints({{1, 0.1}, {2, 2.2}}));
    page->selectBlock(0);
    // Taken as a copy, because block() returns a reference and the comparisons below need the
    // block as it was before the recordings.
    const Block before = block(0);
    // Both notices end in this text and differ in how they name the target before it: "J2 目标" for
    // the whole pose, "关节目标" for a single joint.
    const QString range = "超出 J2 的 -2.181661564992912 rad 到 2.181661564992912 rad 范围";
    page->recordAllJoints();
    EXPECT_EQ(notice(), "当前关节姿态无效：J2 目标" + range);
    EXPECT_EQ(block(0), before);
    page->recordJointAngle(2);
    EXPECT_EQ(notice(), "当前关节姿态无效：关节目标" + range);
    EXPECT_EQ(block(0), before);
    EXPECT_EQ(page->selectedBlock(), 0);
}

TEST_F(BlockPage, RecordingOneJointLeavesTheAllJointsMode)
{
    open(programWith({moveJoint(QStringLiteral("j"))}), joints({{1, 0.1}, {2, 0.2}, {3, 0.3}}));
    page->selectBlock(0);
    // Puts allJoints into the block so that the next call has something to remove. Left in place,
    // it would stand beside the new single target, J3 at 0.3, and the block would describe two
    // different moves.
    page->recordAllJoints();
    page->recordJointAngle(3);
    EXPECT_EQ(notice(), "已记录J3 当前角度");
    EXPECT_FALSE(block(0).params().contains("allJoints"));
    EXPECT_EQ(block(0).params().value("jointId").toInt(), 3);
    EXPECT_DOUBLE_EQ(block(0).params().value("position").toDouble(), 0.3);
}

TEST_F(BlockPage, RecordingThePoseKeepsACartesianPlanMode)
{
    // The pose's quaternion has length 2 (2, 0, 0, 0), yet qw is 1.0 after recording, so the
    // stored rotation is normalised: 2 / 2 = 1. The plan mode was in the block before and must
    // survive the new coordinates.
    open(programWith({Block(QStringLiteral("p"), BlockType::moveToPose,
                            OrderedVariantMap{{"planMode", QStringLiteral("cartesian")}})}),
         {}, Pose(0.1, 0.2, 0.3, 2, 0, 0, 0));
    page->selectBlock(0);
    page->recordCurrentPose();
    EXPECT_EQ(notice(), "已记录当前位姿");
    EXPECT_EQ(block(0).params().value("planMode").toString(), "cartesian");
    EXPECT_DOUBLE_EQ(block(0).params().value("z").toDouble(), 0.3);
    EXPECT_DOUBLE_EQ(block(0).params().value("qw").toDouble(), 1.0);
}

// Program files.

TEST_F(BlockPage, SavingWritesTheTrimmedNameWhileThePageKeepsItsOwn)
{
    open(programWith({moveJoint(QStringLiteral("j"))}));
    // The trimmed form, demo, has to turn up in the suggested file name, the notice and the file
    // itself, while the page's program is still called 原程序: saving writes a renamed copy.
    page->setNameText(QStringLiteral("  demo  "));
    chooser.answer = folder.filePath("out.arm");
    awaitTask(page->saveProgramTask());
    EXPECT_EQ(chooser.suggestedNames, QStringList{"demo.arm"});
    EXPECT_EQ(chooser.saveTitles, QStringList{"保存程序"});
    EXPECT_EQ(chooser.offered.last(), (QStringList{"arm", "json"}));
    EXPECT_EQ(notice(), "程序已保存: demo");
    EXPECT_EQ(page->program().name(), "原程序");

    // Loading it back on another page gives the program as written.
    open();
    chooser.answer = folder.filePath("out.arm");
    awaitTask(page->loadProgramTask());
    EXPECT_EQ(notice(), "程序已加载: demo");
    // The file is called out.arm, so this name can come from nowhere but its contents.
    EXPECT_EQ(page->program().name(), "demo");
    EXPECT_EQ(page->nameText(), "demo");
    EXPECT_EQ(page->program().blocks().size(), 1);
    // A position selected earlier would mean nothing in the loaded program, so loading ends with
    // no selection.
    EXPECT_EQ(page->selectedBlock(), std::nullopt);
}

TEST_F(BlockPage, ABlankNameIsRefusedBeforeTheDialog)
{
    open(programWith({moveJoint(QStringLiteral("j"))}));
    page->setNameText(QStringLiteral("   "));
    awaitTask(page->saveProgramTask());
    EXPECT_EQ(notice(), "请输入程序名称");
    // The chooser notes a suggested name for each save dialog, so an empty list shows that none
    // was opened.
    EXPECT_TRUE(chooser.suggestedNames.isEmpty());
}

TEST_F(BlockPage, ANameTheReaderWouldRefuseIsNeverWritten)
{
    open(programWith({moveJoint(QStringLiteral("j"))}));
    // One character above the limit that applies when a program is read. Such a file could be
    // written but not loaded again, so the save has to fail before anything appears at the chosen
    // path.
    page->setNameText(QString(Program::kTextLimit + 1, QLatin1Char('n')));
    chooser.answer = folder.filePath("long.arm");
    awaitTask(page->saveProgramTask());
    EXPECT_TRUE(notice().startsWith("保存失败: ")) << notice().toStdString();
    EXPECT_FALSE(QFile::exists(folder.filePath("long.arm")));
}

TEST_F(BlockPage, AFailedWriteKeepsTheFileItWouldHaveReplaced)
{
    // A name so long that no other file may be made beside it: only a write straight into it could succeed.
    const QString path = folder.filePath(QString(240, QLatin1Char('a')) + QStringLiteral(".arm"));
    {
        // The inner scope closes the file, so its content is on disk before the page tries to
        // replace it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old content");
    }
    open(programWith({moveJoint(QStringLiteral("j"))}));
    chooser.answer = path;
    awaitTask(page->saveProgramTask());
    EXPECT_TRUE(notice().startsWith("保存失败: ")) << notice().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The old bytes must be complete. A save that truncated the file first and failed afterwards
    // would leave it empty or cut short.
    EXPECT_EQ(file.readAll(), QByteArray("old content"));
}

TEST_F(BlockPage, AFileAtTheSizeLimitIsReadAndOneByteMoreIsRefused)
{
    const QString text = programWith({moveJoint(QStringLiteral("j"))}, QStringLiteral("大文件")).serialize();
    // The limit is inclusive: a file of 10485760 bytes loads and one of 10485761 bytes is refused.
    const qint64 limit = 10 * 1024 * 1024;
    for (const qint64 size : {limit, limit + 1}) {
        const QString path = folder.filePath(QStringLiteral("size%1.json").arg(size));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes = text.toUtf8();
        // Trailing spaces are legal after a JSON value, so the padding changes the size and
        // nothing else. It is worked out from the UTF-8 bytes, not from the characters: 大文件 alone
        // is three characters but nine bytes.
        bytes.append(QByteArray(size - bytes.size(), ' '));
        file.write(bytes);
        file.close();
        // A fresh page for each size, so that in the second round the name 新程序 shows the refused
        // file left no trace, with nothing carried over from the first.
        open();
        chooser.answer = path;
        awaitTask(page->loadProgramTask());
        if (size == limit) {
            EXPECT_EQ(notice(), "程序已加载: 大文件");
        } else {
            EXPECT_EQ(notice(), "加载失败: 程序文件不能超过 10 MiB");
            EXPECT_EQ(page->program().name(), "新程序");
        }
    }
}

TEST_F(BlockPage, ARefusedFileKeepsTheCurrentProgram)
{
    const QString path = folder.filePath("nounits.arm");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Well-formed JSON that declares no units, which the moveJoint block needs. The refusal covers
    // the whole file: the wait block ahead of it is not taken over either, and the page keeps its
    // own single block.
    file.write(R"({"id":"1","name":"x","blocks":[{"id":"a","type":"wait","params":{"seconds":1.0}},)"
               R"({"id":"b","type":"moveJoint","params":{"jointId":1,"position":0.1}}]})");
    file.close();
    open(programWith({moveJoint(QStringLiteral("j"))}));
    chooser.answer = path;
    awaitTask(page->loadProgramTask());
    EXPECT_EQ(notice(), "加载失败: 运动积木缺少明确单位；请声明长度 m/mm、角度 rad/deg、时间 s 后导入");
    EXPECT_EQ(page->program().name(), "原程序");
    EXPECT_EQ(page->program().blocks().size(), 1);
}

TEST_F(BlockPage, BlocksAddedWithinOneMillisecondSaveAndLoadAgain)
{
    open();
    // A loop this tight adds many blocks within one millisecond, so ids taken from the clock alone
    // would repeat. The page has to keep them apart for all 40 to come back from the file.
    for (int count = 0; count < 40; ++count) {
        page->addBlock(BlockType::wait);
    }
    chooser.answer = folder.filePath("many.arm");
    awaitTask(page->saveProgramTask());
    ASSERT_EQ(notice(), "程序已保存: 新程序");
    open();
    // The chooser still answers with many.arm, because open() does not reset it.
    awaitTask(page->loadProgramTask());
    EXPECT_EQ(notice(), "程序已加载: 新程序");
    EXPECT_EQ(page->program().blocks().size(), 40);
}

TEST_F(BlockPage, NewAsksOnlyWhenThereAreBlocks)
{
    // With no blocks there is nothing to lose, so the request replaces the program at once; the
    // name turning from 原程序 into 新程序 shows that it did.
    open(programWith({}));
    page->newProgramRequested();
    EXPECT_FALSE(page->newDialogOpen());
    EXPECT_EQ(page->program().name(), "新程序");

    open(programWith({moveJoint(QStringLiteral("j"))}));
    page->selectBlock(0);
    page->newProgramRequested();
    ASSERT_TRUE(page->newDialogOpen());
    page->answerNewProgram(false);
    EXPECT_EQ(page->program().blocks().size(), 1);
    // Declining leaves the request repeatable. Confirming then clears the blocks, the name field
    // and the selection of block 0, which would otherwise point past the end of an empty list.
    page->newProgramRequested();
    page->answerNewProgram(true);
    EXPECT_TRUE(page->program().blocks().isEmpty());
    EXPECT_EQ(page->nameText(), "新程序");
    EXPECT_EQ(page->selectedBlock(), std::nullopt);
}

TEST_F(BlockPage, TheInfoDialogSavesTrimmedTextsAndCancelRestoresThem)
{
    open(programWith({moveJoint(QStringLiteral("j"))}));
    page->editProgramInfo();
    // Typing changes the page's text field, not the program, so cancelling can put the program's
    // own value back.
    page->setAuthorText(QStringLiteral("别人"));
    page->answerProgramInfo(false);
    EXPECT_EQ(page->authorText(), "Anonymous");

    page->editProgramInfo();
    page->setNameText(QStringLiteral(" 新名字 "));
    page->setAuthorText(QStringLiteral(" 作者 "));
    page->setDescriptionText(QStringLiteral("   "));
    page->answerProgramInfo(true);
    EXPECT_EQ(notice(), "程序信息已更新");
    EXPECT_EQ(page->program().name(), "新名字");
    EXPECT_EQ(page->program().author(), "作者");
    // Three spaces trim to nothing, and that is stored as no description at all rather than as an
    // empty one.
    EXPECT_FALSE(page->program().description().has_value());
}

// Leaving.

TEST_F(BlockPage, PressingBackTwiceOpensOneQuestionAndCancelStays)
{
    open();
    QSignalSpy closes(page.get(), &BlockProgrammingScreenState::closeRequested);
    page->exitScreen();
    // The second press arrives while the question is still open. Had it opened another, one cancel
    // would not be enough to make exitDialogOpen() false below.
    page->exitScreen();
    ASSERT_TRUE(page->exitDialogOpen());
    EXPECT_EQ(page->exitDialogText(), "退出页面前是否切换到普通模式？");
    page->answerExit(QStringLiteral("cancel"));
    EXPECT_FALSE(page->exiting());
    EXPECT_FALSE(page->exitDialogOpen());

    // Without an arm, switching to normal mode cannot succeed: the page stays, without a notice.
    page->exitScreen();
    page->answerExit(QStringLiteral("switchToNormal"));
    // The expected outcome is that nothing happens, which no signal announces, so the test gives a
    // wrong close request 100 ms to appear.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !closes.isEmpty(); }, 100));
    EXPECT_FALSE(page->exiting());
    EXPECT_FALSE(page->messenger()->hasCurrent());

    page->exitScreen();
    page->answerExit(QStringLiteral("keepCurrent"));
    // The signal may have been emitted during answerExit() already. wait() reacts to new emissions
    // alone, so the count is looked at first; otherwise the test would wait for one that has
    // passed.
    EXPECT_TRUE(closes.count() == 1 || closes.wait(1000));
    EXPECT_TRUE(page->exiting());
}

TEST_F(BlockPage, RunningAsksForBlocksFirstAndThenForAnArm)
{
    // Blocks and arm are both missing here, and the message speaks of the blocks: that check comes
    // first. It offers no action, whereas the missing arm further down does.
    open(programWith({}));
    page->runProgram();
    ASSERT_TRUE(page->preflight()->isOpen());
    EXPECT_EQ(page->preflight()->title(), "暂时不能执行程序");
    EXPECT_EQ(page->preflight()->message(), "当前程序里还没有积木块。");
    EXPECT_EQ(page->preflight()->hint(), "建议先添加动作块，再开始执行。");
    EXPECT_FALSE(page->preflight()->hasAction());
    page->preflight()->acknowledge();

    open(programWith({Block(QStringLiteral("z"), BlockType::backToZero)}));
    page->runProgram();
    ASSERT_TRUE(page->preflight()->isOpen());
    EXPECT_EQ(page->preflight()->message(), "当前还没有连接机械臂，无法执行程序。");
    EXPECT_EQ(page->preflight()->hint(), "建议先连接设备，再执行程序。");
    EXPECT_TRUE(page->preflight()->hasAction());
    EXPECT_FALSE(page->running());
}

TEST_F(BlockPage, StopBeforeAnyRunIsConfirmed)
{
    open();
    // No run has been started, yet stopping still completes and gives its usual confirmation
    // instead of an error or silence.
    awaitTask(page->stopProgramTask());
    EXPECT_EQ(notice(), "程序已停止并保持当前位置");
    EXPECT_FALSE(page->running());
}

// Properties.

class BlockProperties : public BlockPage {
protected:
    // Leaves block 0 selected and a new panel attached to the page, so edits made through the
    // panel land in block(0) and recordings made on the page show up in the panel.
    void openWith(Block block, JointStates states = {}, std::optional<Pose> pose = std::nullopt)
    {
        open(programWith({std::move(block)}), std::move(states), pose);
        page->selectBlock(0);
        properties = std::make_unique<BlockPropertiesState>();
        properties->setPageState(page.get());
    }

    double position() const { return block(0).params().value("position").toDouble(); }

    // A member of the derived fixture, so it is destroyed before the page it was attached to.
    std::unique_ptr<BlockPropertiesState> properties;
};

TEST_F(BlockProperties, ATargetDraggedPastTheJointLimitStaysAtTheLastAcceptedValue)
{
    openWith(moveJoint(QStringLiteral("j"), OrderedVariantMap{{"jointId", 5}, {"position", 1.0}}));
    // The targets run from 1.1 to 2.0. The fifth, 1.5, is the last one below J5's limit of about
    // 1.571; those from 1.6 on are ignored rather than clamped, so the position stays at 1.5 and
    // not at the limit.
    for (int step = 1; step <= 10; ++step) {
        properties->setJointTarget(1.0 + 0.1 * step);
    }
    EXPECT_LT(position(), 1.5707963267948966);
    EXPECT_NEAR(position(), 1.5, 1e-9);
    // 1.5 is within J1's limits too, so changing the joint keeps the target instead of resetting
    // it.
    properties->chooseJoint(1);
    EXPECT_EQ(block(0).params().value("jointId").toInt(), 1);
    EXPECT_NEAR(position(), 1.5, 1e-9);
}

TEST_F(BlockProperties, AJointWhoseLimitsExcludeTheTargetIsNotChosen)
{
    openWith(moveJoint(QStringLiteral("j"), OrderedVariantMap{{"jointId", 1}, {"position", 3.0}}));
    // The target 3.0 is beyond J2's limit of about 2.18, so the choice is dropped. Panel and block
    // must agree on joint 1 afterwards, or the panel would show a joint the block does not move.
    properties->chooseJoint(2);
    EXPECT_EQ(block(0).params().value("jointId").toInt(), 1);
    EXPECT_EQ(properties->params().value("jointId").toInt(), 1);
}

TEST_F(BlockProperties, EditingOneJointLeavesTheAllJointsMode)
{
    openWith(moveJoint(QStringLiteral("j")), joints({{1, 0.1}, {2, 0.2}, {3, 0.3}, {4, 0.4}, {5, 0.5}, {6, 0.6}}));
    page->recordAllJoints();
    EXPECT_EQ(properties->allJointsCount(), 6);
    // Setting a single target removes the recorded six-joint map, and the panel's count falls from
    // 6 to 0 with it.
    properties->setJointTarget(0.25);
    EXPECT_EQ(properties->allJointsCount(), 0);
    EXPECT_FALSE(block(0).params().contains("allJoints"));
}

TEST_F(BlockProperties, WithoutAnArmTheLiveValuesReadDashes)
{
    openWith(moveJoint(QStringLiteral("j")));
    EXPECT_EQ(properties->jointAngleTexts(), QStringList(6, QStringLiteral("--")));
    openWith(Block(QStringLiteral("p"), BlockType::moveToPose));
    EXPECT_EQ(properties->poseTexts(), QStringList(3, QStringLiteral("--")));
    // Texts are placed by joint number, not in order of arrival: the one reading, for joint 2,
    // takes the second place and the other five keep their dashes.
    openWith(moveJoint(QStringLiteral("j")), joints({{2, -0.5}}));
    EXPECT_EQ(properties->jointAngleTexts(), (QStringList{"--", "-0.500", "--", "--", "--", "--"}));
}

TEST_F(BlockProperties, ValuesOutsideASlidersRangeAreKeptAndShown)
{
    openWith(Block(QStringLiteral("g"), BlockType::gripper, OrderedVariantMap{{"position", 0.29}}));
    // 0.29 * 100 is slightly below 29 in floating point and the fraction is cut off, hence 28 and
    // not 29.
    EXPECT_EQ(properties->gripperPercentText(), "28%");
    openWith(Block(QStringLiteral("p"), BlockType::moveToPose, OrderedVariantMap{{"z", 0.8}}));
    EXPECT_DOUBLE_EQ(properties->params().value("z").toDouble(), 0.8);
    // Editing another param must not pull z back into the slider's range on the way, so 0.8 is
    // checked again after the change.
    properties->setParam(QStringLiteral("planMode"), QStringLiteral("cartesian"));
    EXPECT_EQ(block(0).params().value("planMode").toString(), "cartesian");
    EXPECT_DOUBLE_EQ(block(0).params().value("z").toDouble(), 0.8);
}

TEST(ResolveSelectedTrajectoryIndex, TakesAValidIndexThenTheFirstMatchingName)
{
    const QList<JointTrajectoryDocument> saved{{QStringLiteral("A"), {}}, {QStringLiteral("B"), {}}};
    // The index has priority when it is a whole number within the list; otherwise the name
    // decides. For the fractional row, cutting 0.5 down would give 0, but the expected 1 is the
    // position of B, so the index was discarded and not rounded.
    struct Row {
        const char *name;
        OrderedVariantMap params;
        std::optional<int> expected;
    } rows[] = {
        {"valid index wins over the name", {{"trajectoryIndex", 0}, {"trajectoryName", "B"}}, 0},
        {"index 5 of 2 falls back to the name", {{"trajectoryIndex", 5}, {"trajectoryName", "B"}}, 1},
        {"index 5 with an empty name", {{"trajectoryIndex", 5}, {"trajectoryName", ""}}, std::nullopt},
        {"a fractional index is no index", {{"trajectoryIndex", 0.5}, {"trajectoryName", "B"}}, 1},
        {"a negative index", {{"trajectoryIndex", -1}}, std::nullopt},
        {"an unknown name", {{"trajectoryName", "C"}}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(resolveSelectedTrajectoryIndex(row.params, saved), row.expected);
    }
}

// Teaching.

TEST_F(BlockPage, ATrajectorySavedOnTheTeachingPageBecomesTheBlocksChoice)
{
    open(programWith({Block(QStringLiteral("t"), BlockType::playTrajectory)}));
    // The store has to be settled before anything is added, so that 旧 gets index 0 and the later
    // 新轨迹 index 1.
    awaitTask(store().settled());
    store().addTrajectory(QStringLiteral("旧"), QList<QList<double>>{{0, 0, 0, 0, 0, 0}});
    page->selectBlock(0);
    page->openTrajectoryTeaching();
    EXPECT_TRUE(page->teachingOpen());
    // Saved while the teaching page is open, this takes the list from one entry to two. Closing
    // then selects the added entry and writes both its index and its name into the block.
    store().addTrajectory(QStringLiteral("新轨迹"), QList<QList<double>>{{0, 0, 0, 0, 0, 0}});
    page->trajectoryTeachingClosed();
    EXPECT_FALSE(page->teachingOpen());
    EXPECT_EQ(notice(), "已选中新录制的轨迹：新轨迹");
    EXPECT_EQ(block(0).params().value("trajectoryIndex").toInt(), 1);
    EXPECT_EQ(block(0).params().value("trajectoryName").toString(), "新轨迹");

    // Deleting one and saving one leaves the count, and the choice, as they were.
    page->openTrajectoryTeaching();
    store().removeTrajectory(0);
    store().addTrajectory(QStringLiteral("再一条"), QList<QList<double>>{{0, 0, 0, 0, 0, 0}});
    page->trajectoryTeachingClosed();
    EXPECT_EQ(block(0).params().value("trajectoryName").toString(), "新轨迹");
}

} // namespace
