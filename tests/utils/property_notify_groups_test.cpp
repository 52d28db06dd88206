#include "kestrix_gui_core/utils/property_notify_groups.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrix;

namespace {

// A page state in small: two grouped properties, one property alone, and values the test sets directly.
class GroupedState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enabled MEMBER enabled NOTIFY buttonsChanged)
    Q_PROPERTY(QString hint MEMBER hint NOTIFY buttonsChanged)
    Q_PROPERTY(QStringList modes MEMBER modes NOTIFY modesChanged)

public:
    bool enabled = false;
    QString hint = QStringLiteral("请先使能");
    QStringList modes{QStringLiteral("normal")};

signals:
    void buttonsChanged();
    void modesChanged();
};

} // namespace

TEST(PropertyNotifyGroups, AnnouncesOnlyTheGroupsWhoseValuesChanged)
{
    GroupedState state;
    PropertyNotifyGroups groups(state, {QMetaMethod::fromSignal(&GroupedState::buttonsChanged),
                                        QMetaMethod::fromSignal(&GroupedState::modesChanged)});
    QSignalSpy buttons(&state, &GroupedState::buttonsChanged);
    QSignalSpy modes(&state, &GroupedState::modesChanged);

    struct Step {
        const char *name;
        std::function<void()> change;
        int buttonsAnnounced;
        int modesAnnounced;
    };
    const std::vector<Step> steps{
        {"nothing changed since construction", [] {}, 0, 0},
        {"one value of the first group", [&] { state.enabled = true; }, 1, 0},
        {"the same value again", [&] { state.enabled = true; }, 0, 0},
        {"a text set to what it already reads", [&] { state.hint = QStringLiteral("请先使能"); }, 0, 0},
        {"the list of the second group", [&] { state.modes.append(QStringLiteral("zero_gravity")); }, 0, 1},
        {"both groups at once", [&] {
             state.hint.clear();
             state.modes.clear();
         }, 1, 1},
        {"a change undone before the check", [&] {
             state.enabled = false;
             state.enabled = true;
         }, 0, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        buttons.clear();
        modes.clear();
        step.change();
        groups.refresh();
        EXPECT_EQ(buttons.count(), step.buttonsAnnounced);
        EXPECT_EQ(modes.count(), step.modesAnnounced);
    }
}

// A slot that changes a value while the groups are announced is seen by the next check, not lost.
TEST(PropertyNotifyGroups, AValueChangedByASlotIsAnnouncedByTheNextCheck)
{
    GroupedState state;
    PropertyNotifyGroups groups(state, {QMetaMethod::fromSignal(&GroupedState::buttonsChanged),
                                        QMetaMethod::fromSignal(&GroupedState::modesChanged)});
    QObject::connect(&state, &GroupedState::buttonsChanged, &state,
                     [&] { state.modes = {QStringLiteral("impedance")}; });
    QSignalSpy modes(&state, &GroupedState::modesChanged);
    state.enabled = true;
    groups.refresh();
    EXPECT_EQ(modes.count(), 0);
    groups.refresh();
    EXPECT_EQ(modes.count(), 1);
}

#include "property_notify_groups_test.moc"
