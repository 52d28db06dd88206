#include "coordinator/coordinator_test_support.h"

#include "kestrix_gui_core/providers/highlight_provider.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/joint_control_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/widgets/app_theme.h"

#include "support/keyed_controls.h"
#include "support/qt_test_printers.h"
#include "support/visible_texts.h"
#include "support/window_reachability.h"

#include <QJsonArray>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqml.h>

#include <cmath>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Kestrix/kestrix_gui_core/screens/JointControlScreen.qml"));
constexpr QSize kWindowSize(1200, 800);

// The joint page alone in a real window over a fake arm on 127.0.0.1 that streams its state at 50 frames a
// second into the application's own state fan-out, as a connected arm does. The measured torques change
// from frame to frame as a real arm's do, so that every frame carries something new for the cards.
class JointSliderDragTest : public CoordinatorTest {
protected:
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        fake->arm().stopState = QStringLiteral("CONFIRMED");
        fake->setSupersedeArmMotions(true);
        for (int index = 0; index < 6; ++index) {
            fake->arm().joints[index] = FakeMotor{0.1 * (index + 1), 0.0, 0.0, false, 1, true};
        }
        // Generous reply waits: a window drawn in software on a busy machine may starve the event loop for
        // longer than the coordinator tests' shortened waits, and a late reply would end the drag's session.
        ArmCommandCoordinator::Timings timings;
        timings.replyTimeout = 10s;
        coordinator = std::make_unique<ArmCommandCoordinator>(
            link.get(), connection(), [this] { return armReady; },
            [this](const ArmCommandResult &result) { accepted.push_back(result); },
            [this](const ArmCommandException &error) { failures.push_back(error.code()); }, timings);
        openSession();
        ASSERT_NO_FATAL_FAILURE(openPage());
    }

    void TearDown() override
    {
        fake->setStateRate(0);
        view.reset();
        waitUntil([] { return false; }, 100ms);
        stateFanOut = {};
        pageFrames = {};
        scope.reset();
        CoordinatorTest::TearDown();
    }

    void openPage()
    {
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{ProviderOverride::withValue<ArmCommandCoordinator *>(
                                              activeArmCommandCoordinatorProvider, coordinator.get()),
                                          ProviderOverride::withValue(deviceConfigProvider, DeviceConfig())});
        ProviderContainer &container = scope->container();
        container.set(connectedArmsProvider, BySlot<ArmConnection>{{ArmSlot::left, connection()}});
        container.set(communicatorProvider, static_cast<RobotCommunicator *>(link.get()));
        ArmSessionStatus::Details details;
        details.motionReady = true;
        container.set(armSessionStatusBySlotProvider,
                      BySlot<ArmSessionStatus>{
                          {ArmSlot::left, ArmSessionStatus(ArmConnectionPhase::operational, "operational", details)}});
        stateFanOut = container.listen(robotStateListenerProvider, [](const auto &) {});
        pageFrames = container.listen(activeJointStatesProvider, [this](const JointStates &) {
            ++framesSeen;
            // The next frame measures another torque on joint 4, as a real arm's noise would.
            fake->arm().joints[3].torque = 0.1 * (framesSeen % 7);
        });
        fake->setStateRate(50);
        ASSERT_TRUE(waitUntil([&] { return container.read(activeJointStatesProvider).size() == 6; }));

        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(kWindowSize);
        view->setSource(kPage);
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        // What the shell's root does: the theme follows the window.
        theme = view->engine()->singletonInstance<AppTheme *>(qmlTypeId("Kestrix", 1, 0, "AppTheme"));
        ASSERT_NE(theme, nullptr);
        QObject::connect(view.get(), &QWindow::widthChanged, theme,
                         [this](int width) { theme->setWindowWidth(width); });
        QObject::connect(view.get(), &QWindow::heightChanged, theme,
                         [this](int height) { theme->setWindowHeight(height); });
        theme->setWindowWidth(kWindowSize.width());
        theme->setWindowHeight(kWindowSize.height());
        page = view->rootObject()->property("pageState").value<JointControlScreenState *>();
        ASSERT_NE(page, nullptr);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        ASSERT_TRUE(resizeWindowAndSettle(*view, kWindowSize));
    }

    // Enables the arm with the operator's click and waits until the sliders take input.
    void enableByClick()
    {
        ASSERT_TRUE(waitUntil([&] { return page->enableReleaseEnabled(); }));
        ASSERT_TRUE(clickKeyed(*view, QStringLiteral("joint.enable-release")));
        // The hold is taken on submission; the frames confirm it once the arm reports every joint enabled.
        ASSERT_TRUE(waitUntil([&] {
            const JointStates states = scope->container().read(activeJointStatesProvider);
            bool allEnabled = states.size() == 6;
            for (const auto &[joint, state] : states) {
                allEnabled = allEnabled && state.enable();
            }
            return allEnabled && page->holdEnabled() && slider(1) && slider(1)->isEnabled();
        })) << "enable_hold requests "
            << requestsFor("enable_hold").size();
        // The hint above the cards goes with the hold: let the page lay out without it before aiming at a handle.
        ASSERT_TRUE(resizeWindowAndSettle(*view, kWindowSize));
    }

    QQuickItem *slider(int joint) const { return keyedItem(*view, QStringLiteral("joint.axis.%1.slider").arg(joint)); }

    // Lets the page take at least this many further state frames.
    void awaitFrames(int count)
    {
        const int target = framesSeen + count;
        ASSERT_TRUE(waitUntil([&] { return framesSeen >= target; }, 3000ms)) << "frames stopped at " << framesSeen;
    }

    QList<double> sentJoint1Targets() const
    {
        QList<double> targets;
        for (const QJsonObject &request : requestsFor(QStringLiteral("move_once"))) {
            const QJsonObject params = request.value("params").toObject();
            targets << params.value("target").toObject().value("q_rad").toArray().at(0).toDouble();
        }
        return targets;
    }

    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<QQuickView> view;
    JointControlScreenState *page = nullptr;
    AppTheme *theme = nullptr;
    ProviderSubscription stateFanOut;
    ProviderSubscription pageFrames;
    int framesSeen = 0;
};

// Where a horizontal slider puts its value for a press or drag at this scene x: the handle's centre
// follows the pointer over the groove between the paddings.
double sliderValueAt(QQuickItem *slider, double sceneX)
{
    auto *handle = slider->property("handle").value<QQuickItem *>();
    const double handleWidth = handle ? handle->width() : 0.0;
    const double x = slider->mapFromScene(QPointF(sceneX, 0)).x();
    const double span = slider->property("availableWidth").toDouble() - handleWidth;
    const double position =
        std::clamp((x - slider->property("leftPadding").toDouble() - handleWidth / 2) / span, 0.0, 1.0);
    const double from = slider->property("from").toDouble();
    const double to = slider->property("to").toDouble();
    return from + (to - from) * position;
}

double radiansPerPixel(QQuickItem *slider)
{
    auto *handle = slider->property("handle").value<QQuickItem *>();
    const double span = slider->property("availableWidth").toDouble() - (handle ? handle->width() : 0.0);
    return (slider->property("to").toDouble() - slider->property("from").toDouble()) / span;
}

TEST_F(JointSliderDragTest, AHandleDraggedWhileStateFramesStreamSendsTargetsThatFollowTheHandToTheRelease)
{
    ASSERT_NO_FATAL_FAILURE(enableByClick());
    const QPointer<QQuickItem> dragged = slider(1);
    auto *handle = dragged->property("handle").value<QQuickItem *>();
    ASSERT_NE(handle, nullptr);
    const double pixel = radiansPerPixel(dragged);
    const QPoint start = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    const qsizetype movesBefore = sentJoint1Targets().size();

    QTest::mousePress(view.get(), Qt::LeftButton, {}, start);
    QPoint point = start;
    for (int step = 0; step < 30; ++step) {
        point += QPoint(step % 2 == 0 ? 2 : 3, 0);
        QTest::mouseMove(view.get(), point);
        // Frames land between the hand's moves, as they do at 50 frames a second.
        ASSERT_NO_FATAL_FAILURE(awaitFrames(1));
    }
    ASSERT_FALSE(dragged.isNull()) << "a state frame rebuilt the slider under the hand";
    const double held = sliderValueAt(dragged, point.x());
    EXPECT_EQ(slider(1), dragged.data());
    EXPECT_NEAR(dragged->property("value").toDouble(), held, pixel) << "the slider left the hand";
    // The targets stream while the hand still holds the slider; the newest one wins.
    const auto lastSentNear = [&](double value) {
        const QList<double> targets = sentJoint1Targets();
        return targets.size() > movesBefore && std::abs(targets.last() - value) <= pixel;
    };
    const auto describeSent = [&] {
        QStringList texts;
        for (double target : sentJoint1Targets().mid(movesBefore)) {
            texts << QString::number(target);
        }
        return "joint 1 targets sent: " + texts.join(", ").toStdString() + "; hand held at " + std::to_string(held) +
               ", one pixel " + std::to_string(pixel) + " rad; input rejected " +
               std::to_string(page->jointInputRejected());
    };
    ASSERT_TRUE(waitUntil([&] { return lastSentNear(held); })) << describeSent();

    // The hand lets go a little further on: the release's own position is the final target on the wire.
    const QPoint end = point + QPoint(3, 0);
    const double expected = sliderValueAt(dragged, end.x());
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, end);
    ASSERT_TRUE(waitUntil([&] {
        return page->highlightedJoint() == 0 &&
               std::abs(sentJoint1Targets().last() - page->localTargets().at(0)) <= 1e-9;
    })) << describeSent();
    const QList<double> sent = sentJoint1Targets().mid(movesBefore);
    EXPECT_NEAR(sent.last(), expected, pixel) << describeSent();
    for (int index = 1; index < sent.size(); ++index) {
        EXPECT_GE(sent[index], sent[index - 1] - pixel) << "a target went back against the hand; " << describeSent();
    }
    EXPECT_NEAR(dragged->property("value").toDouble(), sent.last(), 1e-9);
    // The release ended the drag: the joint is no longer highlighted in the 3D view.
    EXPECT_EQ(scope->container().read(currentHighlightedJointProvider), std::nullopt);
    EXPECT_EQ(page->highlightedJoint(), 0);

    // After the release the slider follows the page again, and frames leave it where the hand put it.
    ASSERT_NO_FATAL_FAILURE(awaitFrames(5));
    EXPECT_NEAR(dragged->property("value").toDouble(), sent.last(), 1e-9);
    view->grabWindow().save(QStringLiteral("/tmp/slider.png"));
}

// The cards' scroller once kept the width it first had, the whole page, while the hint to enable showed: the 3D
// view beside it had no width at all until the hint went.
TEST_F(JointSliderDragTest, TheCardsLeaveThe3DViewItsShareOfTheWidthBeforeAndAfterEnabling)
{
    auto *area = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("jointArmViewArea"));
    ASSERT_NE(area, nullptr);
    const double share = 0.4 * kWindowSize.width();
    EXPECT_NEAR(area->width(), share, 1.0) << "before enabling";
    ASSERT_NO_FATAL_FAILURE(enableByClick());
    EXPECT_NEAR(area->width(), share, 1.0) << "after enabling";
}

TEST_F(JointSliderDragTest, StateFramesUpdateTheCardsInPlaceWithoutRebuildingThem)
{
    ASSERT_NO_FATAL_FAILURE(enableByClick());
    QList<QPointer<QQuickItem>> controls;
    for (int joint = 1; joint <= 6; ++joint) {
        controls << slider(joint);
    }
    controls << keyedItem(*view, QStringLiteral("joint.input-mode.dynamic"))
             << keyedItem(*view, QStringLiteral("joint.input-mode.precise"));
    for (const QPointer<QQuickItem> &control : controls) {
        ASSERT_FALSE(control.isNull());
    }

    fake->arm().joints[1].torque = 2.5;
    fake->arm().joints[1].velocity = -0.7;
    ASSERT_TRUE(waitUntil([&] {
        const QStringList texts = visibleTexts(view->contentItem());
        return texts.contains(QStringLiteral("2.5 N·m")) && texts.contains(QStringLiteral("-0.7 rad/s"));
    })) << visibleTexts(view->contentItem()).join(" | ").toStdString();
    ASSERT_NO_FATAL_FAILURE(awaitFrames(10));

    for (int index = 0; index < controls.size(); ++index) {
        EXPECT_FALSE(controls[index].isNull()) << "control " << index << " was rebuilt by a state frame";
    }
    for (int joint = 1; joint <= 6; ++joint) {
        EXPECT_EQ(slider(joint), controls[joint - 1].data()) << "joint " << joint;
    }
}

} // namespace
