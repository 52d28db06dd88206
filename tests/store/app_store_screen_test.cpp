/*
 * Tests the state object behind the store page without a window: its program list, its search, its
 * card model and its dialog. Every test builds a page of its own, so no search text or open dialog
 * carries over. A text given to setSearchText must reach both filteredApps and the tasks model, so
 * both are compared with the same list. The dialog is driven in pairs, openLocalTask and then
 * answerLocalTask, and a yes ends in one programChosen signal.
 */
#include "kestrix_gui_core/screens/store/app_store_screen.h"

#include "support/qt_test_printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

QStringList namesOf(const QList<Program> &programs)
{
    QStringList names;
    for (const Program &program : programs) {
        names << program.name();
    }
    return names;
}

// Reads the names back through the model's role, as a view would, so a filter that changed the
// program list but not the rows shows up.
QStringList shownCards(AppStoreScreenState &page)
{
    QStringList names;
    for (int row = 0; row < page.tasks()->rowCount(); ++row) {
        names << page.tasks()->index(row).data(AppStoreTaskModel::NameRole).toString();
    }
    return names;
}

// The quaternion 1, 0, 0, 0 means no rotation, so the expected poses differ in position and
// planMode alone.
OrderedVariantMap pose(double x, double y, double z, const char *planMode)
{
    return {{"x", x},    {"y", y},    {"z", z},    {"qw", 1.0},
            {"qx", 0.0}, {"qy", 0.0}, {"qz", 0.0}, {"planMode", QString::fromLatin1(planMode)}};
}

TEST(AppStoreScreen, TheThreeSampleProgramsAreExactlyAsListed)
{
    AppStoreScreenState page;
    const QList<Program> &apps = page.localApps();
    // Asserted, not just expected: the loop below indexes the list with at(), which needs the
    // third entry to exist.
    ASSERT_EQ(apps.size(), 3);
    struct Expected {
        const char *id;
        const char *name;
        const char *description;
        QList<std::pair<BlockType, OrderedVariantMap>> blocks;
    };
    const QList<Expected> expected{
        {"local_pick_place",
         "抓取演示",
         "移动到目标点，闭合夹爪，再抬起并回到上方等待位。",
         {{BlockType::backToInitial, {}},
          {BlockType::moveToPose, pose(0.18, 0.0, 0.18, "joint")},
          {BlockType::moveToPose, pose(0.18, 0.0, 0.11, "joint")},
          {BlockType::gripper, {{"position", 0.0}}},
          {BlockType::wait, {{"seconds", 0.8}}},
          {BlockType::moveToPose, pose(0.18, 0.0, 0.22, "joint")}}},
        {"local_cartesian_line",
         "直线探点",
         "使用 Cartesian 规划做一次前进、停留、回退的直线探点动作。",
         {{BlockType::setSpeed, {{"mode", "safe"}}},
          {BlockType::moveToPose, pose(0.22, 0.0, 0.18, "cartesian")},
          {BlockType::wait, {{"seconds", 1.0}}},
          {BlockType::moveToPose, pose(0.26, 0.0, 0.18, "cartesian")},
          {BlockType::wait, {{"seconds", 1.0}}},
          {BlockType::moveToPose, pose(0.22, 0.0, 0.18, "cartesian")}}},
        {"local_reset",
         "快速归位",
         "将机械臂回到初始位，再等待一小段时间方便继续操作。",
         {{BlockType::backToInitial, {}}, {BlockType::wait, {{"seconds", 1.0}}}}},
    };
    for (qsizetype index = 0; index < expected.size(); ++index) {
        const Program &program = apps.at(index);
        const Expected &want = expected.at(index);
        SCOPED_TRACE(want.id);
        EXPECT_EQ(program.id(), want.id);
        EXPECT_EQ(program.name(), QString::fromUtf8(want.name));
        EXPECT_EQ(program.author(), "本地精选");
        EXPECT_EQ(program.description(), QString::fromUtf8(want.description));
        EXPECT_EQ(program.createdAt(), program.updatedAt());
        ASSERT_EQ(program.blocks().size(), want.blocks.size());
        for (qsizetype position = 0; position < want.blocks.size(); ++position) {
            const Block &block = program.blocks().at(position);
            // Ids count from one as decimal text: position 0 has id "1", and position 5, the last
            // block of the first program, has "6".
            EXPECT_EQ(block.id(), QString::number(position + 1));
            EXPECT_EQ(block.type(), want.blocks.at(position).first);
            EXPECT_EQ(block.params(), want.blocks.at(position).second) << "block " << position + 1;
        }
        // What the block page saves or uploads reads back as the same program.
        EXPECT_EQ(Program::deserialize(program.serialize()).blocks(), program.blocks());
    }
    EXPECT_EQ(apps.first().createdAt(), apps.last().createdAt()) << "built together, once";
}

TEST(AppStoreScreen, TheSearchMatchesNameAuthorOrDescriptionIgnoringCaseAndBlanks)
{
    struct Case {
        QString search;
        QStringList shown;
    };
    const QStringList all{"抓取演示", "直线探点", "快速归位"};
    // Blanks alone show everything, "  CarTeSian " is found despite its padding and capitals, the
    // author matches all three programs, and "夹爪" occurs in a description but in no name.
    const QList<Case> cases{
        {"", all},         {"   ", all},           {"cartesian", {"直线探点"}}, {"  CarTeSian ", {"直线探点"}},
        {"本地精选", all}, {"归位", {"快速归位"}}, {"夹爪", {"抓取演示"}},      {"welding", {}},
    };
    // One page goes through the cases in turn, so a wide result after a narrow one, as with the
    // author after "cartesian", shows that the cards come back.
    AppStoreScreenState page;
    QSignalSpy changed(&page, &AppStoreScreenState::searchTextChanged);
    for (const Case &c : cases) {
        page.setSearchText(c.search);
        EXPECT_EQ(namesOf(page.filteredApps()), c.shown) << c.search.toStdString();
        EXPECT_EQ(shownCards(page), c.shown) << c.search.toStdString();
        EXPECT_EQ(page.noMatch(), c.shown.isEmpty());
    }
    EXPECT_EQ(page.searchText(), "welding");
    // Eight cases need at least seven signals: the first sets an empty text, which may be no
    // change on a fresh page.
    EXPECT_GE(changed.size(), cases.size() - 1);
}

TEST(AppStoreScreen, ACardShowsAuthorDescriptionBlockCountAndItsKey)
{
    AppStoreScreenState page;
    const QModelIndex first = page.tasks()->index(0);
    EXPECT_EQ(first.data(AppStoreTaskModel::KeyRole), "store.task.local_pick_place");
    EXPECT_EQ(first.data(AppStoreTaskModel::AuthorTextRole), "作者: 本地精选");
    EXPECT_EQ(first.data(AppStoreTaskModel::DescriptionTextRole), "移动到目标点，闭合夹爪，再抬起并回到上方等待位。");
    EXPECT_EQ(first.data(AppStoreTaskModel::BlockCountTextRole), "6 个积木");
    EXPECT_EQ(page.tasks()->index(2).data(AppStoreTaskModel::BlockCountTextRole), "2 个积木");
}

TEST(AppStoreScreen, TheDialogDescribesTheProgramAndUseHandsItOverUnchanged)
{
    AppStoreScreenState page;
    // Listens from before the first dialog, so a signal sent on cancel would be counted too.
    QSignalSpy chosen(&page, &AppStoreScreenState::programChosen);

    page.openLocalTask("local_pick_place");
    ASSERT_TRUE(page.taskDialogOpen());
    EXPECT_EQ(page.taskDialogTitle(), "使用 \"抓取演示\"");
    EXPECT_EQ(page.taskDialogLines(),
              (QStringList{"来源: 本地精选任务", "作者: 本地精选",
                           "描述: 移动到目标点，闭合夹爪，再抬起并回到上方等待位。", "积木数量: 6"}));
    page.answerLocalTask(false);
    EXPECT_FALSE(page.taskDialogOpen());
    EXPECT_TRUE(chosen.isEmpty()) << "\"取消\" opens nothing";

    // An unknown id has no program to describe, so the dialog must stay closed.
    page.openLocalTask("no_such_task");
    EXPECT_FALSE(page.taskDialogOpen());

    page.openLocalTask("local_reset");
    page.answerLocalTask(true);
    EXPECT_FALSE(page.taskDialogOpen());
    ASSERT_EQ(chosen.size(), 1);
    const QVariant handed = chosen.first().first();
    // The type has to be checked before the static_cast below, which would read whatever the
    // variant holds as a Program.
    ASSERT_EQ(handed.metaType(), QMetaType::fromType<Program>());
    EXPECT_EQ(*static_cast<const Program *>(handed.constData()), page.localApps().last());

    page.answerLocalTask(true);
    EXPECT_EQ(chosen.size(), 1) << "a closed dialog answers nothing";
}

} // namespace
