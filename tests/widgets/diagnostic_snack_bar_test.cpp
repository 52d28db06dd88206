/*
 * Shows diagnostic snack bars on a messenger driven by a manually advanced clock and checks their
 * keys, the visible and closed events recorded for them, and how they queue. The fixture's show()
 * builds a bar from the key, visibility callback and content wrapper it is handed, and its
 * recorder appends to `events`, where the tests read order and reasons. The tests of
 * showDiagnosticNotice pass no recorder and look at the messenger instead. Time moves just when a
 * test advances the clock, so timeouts can be checked to the millisecond.
 */
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"

#include "support/manual_clock.h"

#include <QRegularExpression>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

struct RecordedEvent {
    QString kind;
    QVariantMap data;
};

class DiagnosticSnackBarTest : public ::testing::Test {
protected:
    // The bar has to take over the key, the onVisible callback and the wrapped content it is
    // given: the key ties the bar to its notice id, and the content returned by wrap() is where
    // the control id is found later.
    SnackBarController *show(const QString &family, const QString &message, std::chrono::milliseconds duration = 4s)
    {
        // The builder captures message and duration by reference, so it must run before this
        // function returns. The action handler and the recorder are called later and therefore
        // capture just the fixture.
        return showDiagnosticSnackBar(
            messenger, family, message,
            [&](const QString &key, std::function<void()> onVisible,
                std::function<SnackBarContent(SnackBarContent)> wrap) {
                SnackBar snackBar;
                snackBar.key = key;
                snackBar.content = wrap(SnackBarContent{{message}, false, {}});
                snackBar.duration = duration;
                snackBar.onVisible = std::move(onVisible);
                snackBar.actionLabel = QStringLiteral("撤销");
                snackBar.onAction = [this] { ++actions; };
                return snackBar;
            },
            [this](const QString &kind, const QVariant &data) { events.append({kind, data.toMap()}); });
    }

    // Declared before the messenger, which is constructed on this clock and must see every advance
    // a test makes.
    ManualClock clock;
    SnackBarMessenger messenger{clock};
    QList<RecordedEvent> events;
    int actions = 0;
};

} // namespace

TEST_F(DiagnosticSnackBarTest, NoticeCarriesItsFamilyKeysAndRecordsVisibleAndClosed)
{
    SnackBarController *controller = show(QStringLiteral("discovery.favorite-notice"), QStringLiteral("已收藏"));
    const QString key = controller->snackBar().key;
    const QRegularExpression keyPattern(QStringLiteral("^discovery\\.favorite-notice\\.(\\d+-\\d+)$"));
    // For a key such as discovery.favorite-notice.17-3 the capture is 17-3, and the matching
    // control id is discovery.favorite-notice.17-3.dismiss.
    const auto match = keyPattern.match(key);
    ASSERT_TRUE(match.hasMatch()) << key.toStdString();
    const QString noticeId = match.captured(1);
    EXPECT_EQ(controller->snackBar().content.controlId,
              QStringLiteral("discovery.favorite-notice.%1.dismiss").arg(noticeId));
    EXPECT_EQ(messenger.currentControlId(), controller->snackBar().content.controlId);

    // The event is already there without advancing the clock: a notice with nothing in front of it
    // becomes visible inside the show call.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0].kind, QStringLiteral("snackbar_visible"));
    // The whole map is compared, so an added field fails too. The family leaves the notice id out,
    // which lets events of one kind be grouped, while the control id contains it.
    EXPECT_EQ(events[0].data, (QVariantMap{{"control_family", "discovery.favorite-notice.dismiss"},
                                           {"control_id", controller->snackBar().content.controlId},
                                           {"notice_id", noticeId},
                                           {"message", "已收藏"}}));
    // show() defaults to 4 s: at 3999 ms the notice is still up, and the next millisecond closes
    // it.
    clock.advance(3999ms);
    EXPECT_EQ(events.size(), 1);
    clock.advance(1ms);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[1].kind, QStringLiteral("snackbar_closed"));
    EXPECT_EQ(events[1].data.value("reason"), QStringLiteral("timeout"));
    EXPECT_EQ(events[1].data.value("notice_id"), noticeId);
    EXPECT_FALSE(messenger.hasCurrent());
}

TEST_F(DiagnosticSnackBarTest, TwoNoticesOfOneFamilyGetDifferentIds)
{
    const QString first = show(QStringLiteral("logs.notice"), QStringLiteral("一"))->snackBar().key;
    const QString second = show(QStringLiteral("logs.notice"), QStringLiteral("二"))->snackBar().key;
    EXPECT_NE(first, second);
    // The counter is what follows the last hyphen, so 17-3 gives 3 and the next notice must end in
    // 4. The second notice is still queued here, which shows that ids are given out on showing,
    // not on becoming visible.
    const qint64 firstCounter = first.section(QLatin1Char('-'), -1).toLongLong();
    EXPECT_EQ(second.section(QLatin1Char('-'), -1).toLongLong(), firstCounter + 1);
}

TEST_F(DiagnosticSnackBarTest, NoticesQueueAndCloseWithTheirReasons)
{
    QPointer<SnackBarController> first = show(QStringLiteral("a.notice"), QStringLiteral("一"));
    QPointer<SnackBarController> second = show(QStringLiteral("b.notice"), QStringLiteral("二"));
    QPointer<SnackBarController> third = show(QStringLiteral("c.notice"), QStringLiteral("三"));
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible()) << "one notice at a time";

    messenger.dismissCurrent(QStringLiteral("swipe"));
    EXPECT_EQ(first->closedReason(), SnackBarClosedReason::swipe);
    EXPECT_TRUE(second->isVisible());
    messenger.triggerCurrentAction();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(second->closedReason(), SnackBarClosedReason::action);
    third->close();
    EXPECT_EQ(third->closedReason(), SnackBarClosedReason::hide);

    QStringList kinds;
    QStringList reasons;
    for (const RecordedEvent &event : events) {
        kinds << event.kind;
        reasons << event.data.value("reason").toString();
    }
    // Each close is recorded before the next notice's visible event, so the pairs never
    // interleave.
    EXPECT_EQ(kinds, QStringList({"snackbar_visible", "snackbar_closed", "snackbar_visible", "snackbar_closed",
                                  "snackbar_visible", "snackbar_closed"}));
    // Visible events carry no reason, and the missing value reads as an empty string.
    EXPECT_EQ(reasons, QStringList({"", "swipe", "", "action", "", "hide"}));
}

TEST_F(DiagnosticSnackBarTest, WithoutARecorderANoticeBehavesLikeAPlainOne)
{
    // Precondition: with a recorder installed, the notice would be reported there and the test
    // would no longer cover the plain path.
    ASSERT_EQ(GuiDiagnostics::current(), nullptr);
    SnackBarController *controller =
        showDiagnosticNotice(messenger, QStringLiteral("shell.disconnect-notice"), QStringLiteral("已断开"), 5s,
                             QStringLiteral("info"));
    EXPECT_EQ(messenger.currentLines(), QStringList({"已断开"}));
    EXPECT_EQ(messenger.currentTone(), QStringLiteral("info"));
    messenger.removeCurrentSnackBar();
    EXPECT_EQ(controller->closedReason(), SnackBarClosedReason::remove);
    EXPECT_TRUE(events.isEmpty());
}

TEST_F(DiagnosticSnackBarTest, PersistentNoticeOutlastsItsDurationUntilTheOperatorActs)
{
    SnackBar hint;
    hint.key = QStringLiteral("app.plugin-hint");
    hint.content.lines = {QStringLiteral("能力包未安装")};
    hint.duration = 2s;
    hint.persistent = true;
    hint.actionLabel = QStringLiteral("打开能力中心");
    hint.onAction = [this] { ++actions; };
    messenger.showSnackBar(std::move(hint));
    showDiagnosticNotice(messenger, QStringLiteral("capabilities.development-notice"), QStringLiteral("排队"), 2s);

    // Sixty seconds is thirty times the hint's 2 s, yet it stays in front; triggering its action
    // closes it and brings up the queued notice at once.
    clock.advance(60s);
    EXPECT_EQ(messenger.currentKey(), QStringLiteral("app.plugin-hint"));
    messenger.triggerCurrentAction();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(messenger.currentLines(), QStringList{QStringLiteral("排队")});
    // The notice queued behind it keeps its own time once in front.
    clock.advance(2s);
    EXPECT_FALSE(messenger.hasCurrent());
}
