/*
 * Checks how robot diagnostic events become notices on screen. An event is written to the
 * diagnostic provider, the notices object turns it into a message, and the messenger shows the
 * messages one after another. Both the time during which repeats are dropped and the time a notice
 * stays visible run on a manual clock, so the tests step through them without waiting.
 */
#include "kestrix_gui_core/shell/robot_diagnostic_notices.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/widgets/snack_bar_controller.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The notices object takes the container, the messenger and the clock when it is built, so it is
// declared after all three and destroyed before them.
class RobotDiagnosticNoticesTest : public ::testing::Test {
protected:
    // Publishes the event as a new newest diagnostic; the provider reports only changes, so an
    // absent value goes in between, as between two state frames that carry the same event.
    void publish(const RobotDiagnosticEvent &event)
    {
        container.set(latestRobotDiagnosticProvider, std::optional<RobotDiagnosticEvent>{});
        container.set(latestRobotDiagnosticProvider, std::optional<RobotDiagnosticEvent>(event));
    }

    void SetUp() override
    {
        // Records each notice's key when it first becomes current. The signal also fires when the
        // screen empties, and a key already seen is not added again, so the list counts distinct
        // notices.
        QObject::connect(&messenger, &SnackBarMessenger::currentChanged, &messenger, [this] {
            if (messenger.hasCurrent() && !keys.contains(messenger.currentKey())) {
                keys.append(messenger.currentKey());
            }
        });
    }

    // Distinct notices that have been on screen so far.
    qsizetype shown() const { return keys.size(); }

    ManualClock clock;
    ProviderContainer container;
    SnackBarMessenger messenger{clock};
    RobotDiagnosticNotices notices{container, messenger, clock};
    QStringList keys;
    // The event repeated by the tests; its layer, code and CAN id 3 together decide whether
    // another event is the same.
    const RobotDiagnosticEvent overheat{RobotDiagnosticLayer::driverLayer, RobotDiagnosticSeverity::warning,
                                        QStringLiteral("motor_overheat"), 3};
};

} // namespace

TEST_F(RobotDiagnosticNoticesTest, TheSameEventWithinFiveSecondsShowsOneNoticeAndAgainAfterwards)
{
    publish(overheat);
    EXPECT_EQ(shown(), 1);
    clock.advance(4900ms);
    publish(overheat);
    EXPECT_EQ(shown(), 1) << "4.9 s later the same layer, code and CAN id is dropped";
    // Makes it 4.9 s + 0.1 s = 5 s since the first notice. The repeat dropped at 4.9 s did not
    // restart the period, or this one would be dropped as well.
    clock.advance(100ms);
    publish(overheat);
    EXPECT_EQ(shown(), 2) << "5 s after the first notice it shows again";
}

TEST_F(RobotDiagnosticNoticesTest, AnotherCanIdOrCodeIsANewNoticeAtOnce)
{
    // The second event differs from this one only in its CAN id, the third in its code and
    // severity. No time passes between them.
    publish(overheat);
    publish(RobotDiagnosticEvent(RobotDiagnosticLayer::driverLayer, RobotDiagnosticSeverity::warning,
                                 QStringLiteral("motor_overheat"), 4));
    publish(RobotDiagnosticEvent(RobotDiagnosticLayer::driverLayer, RobotDiagnosticSeverity::critical,
                                 QStringLiteral("motor_fault"), 3));
    // The messenger's count is used because only one notice is on screen at a time; it includes
    // the one being shown.
    EXPECT_EQ(messenger.queuedCount(), 3);
}

TEST_F(RobotDiagnosticNoticesTest, NoticeCarriesTitleDetailAndAdviceWithItsSeverityAndDuration)
{
    publish(RobotDiagnosticEvent(RobotDiagnosticLayer::driverLayer, RobotDiagnosticSeverity::critical,
                                 QStringLiteral("motor_fault"), 3));
    ASSERT_NE(messenger.current(), nullptr);
    EXPECT_EQ(messenger.currentTone(), "critical");
    EXPECT_TRUE(messenger.currentBoldFirstLine());
    EXPECT_EQ(messenger.currentLines().size(), 3);
    EXPECT_TRUE(messenger.currentKey().startsWith("shell.robot-diagnostic."));
    // Checks the duration from both sides: still visible at 7.9 s and gone at 8.1 s.
    clock.advance(7900ms);
    EXPECT_TRUE(messenger.hasCurrent()) << "a critical notice stays 8 s";
    clock.advance(200ms);
    EXPECT_FALSE(messenger.hasCurrent());
}
