/*
 * Loads the joint page's QML into a real window at three sizes and checks that its controls fit
 * and show the right state. open() fills the providers first, then loads the page, sets the
 * theme's size and waits for drawn frames. The joint and tool states are written once by hand, so
 * the values on screen stay predictable. Tests find controls by key, change the page through its
 * state object and call settle() before they read the new layout.
 */
#include "coordinator/coordinator_test_support.h"

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/joint_control_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/widgets/app_theme.h"
#include "kestrix_gui_core/diagnostics/diag.h"

#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Kestrix/kestrix_gui_core/screens/JointControlScreen.qml"));

// The whole list is checked on a page with a gripper; joint.eef.gripper is hidden when another
// tool is configured.
const QStringList kKeys{"joint.axis.1.slider", "joint.axis.2.slider", "joint.axis.3.slider", "joint.axis.4.slider",
                        "joint.axis.5.slider", "joint.axis.6.slider", "joint.input-mode.dynamic",
                        "joint.input-mode.precise", "joint.mode.normal", "joint.mode.gravity",
                        "joint.mode.impedance", "joint.pause", "joint.enable-release", "joint.zero",
                        "joint.initial", "joint.speed.sport", "joint.speed.normal", "joint.speed.safe",
                        "joint.eef.gripper"};

// The target field custom-eef.target is left out because it takes the stroke slider's place only
// after torque is chosen.
const QStringList kCustomKeys{"custom-eef.state", "custom-eef.mode", "custom-eef.position", "custom-eef.apply",
                              "custom-eef.stop", "custom-eef.zero"};

// The joint page in a real window over a fake arm on 127.0.0.1, at the widths of a desktop window, a
// large tablet and a small one; the theme follows the window as the shell makes it.
class JointControlScreenViewTest : public CoordinatorTest, public ::testing::WithParamInterface<QSize> {
protected:
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        // The style has to be chosen before the first Qt Quick Controls are loaded and then holds
        // for the process, so one that is already set is left alone.
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        fake->arm().stopState = QStringLiteral("CONFIRMED");
        for (FakeMotor &joint : fake->arm().joints) {
            joint.enable = false;
        }
        openSession();
    }

    // Fills the providers before setSource(), because the page reads them while it is being
    // created. A failed ASSERT in here ends only this helper, not the test.
    void open(EndEffectorType type)
    {
        DeviceConfig::Fields fields;
        fields.endEffectorType = type;
        if (type == EndEffectorType::gripper) {
            fields.gripperModel = GripperModel::standardParallel;
        }
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue<ArmCommandCoordinator *>(activeArmCommandCoordinatorProvider,
                                                                 coordinator.get()),
            ProviderOverride::withValue(deviceConfigProvider, DeviceConfig(fields))});
        ProviderContainer &container = scope->container();
        container.set(connectedArmsProvider, BySlot<ArmConnection>{{ArmSlot::left, connection()}});
        container.set(communicatorProvider, static_cast<RobotCommunicator *>(link.get()));
        ArmSessionStatus::Details details;
        details.motionReady = true;
        container.set(armSessionStatusBySlotProvider,
                      BySlot<ArmSessionStatus>{
                          {ArmSlot::left, ArmSessionStatus(ArmConnectionPhase::operational, "operational", details)}});
        // The tool is reported as disabled, which is where the custom card's disabled text and its
        // combined enable-and-apply button come from.
        container.set(endEffectorStateBySlotProvider,
                      BySlot<MotorState>{{ArmSlot::left, MotorState(0.5, 0.0, 0.1, false, 1)}});
        JointStates states;
        for (int joint = 1; joint <= 6; ++joint) {
            // Gives each joint a position of its own, joint 3 for example 0.1 * 3 = 0.3, so a
            // slider bound to the wrong joint would show. The test compares with a small tolerance
            // because that product is not exactly 0.3.
            states.insert(joint, MotorState(0.1 * joint, 0.0, 0.0, false, 1));
        }
        container.notifier(jointStatesProvider).updateAll(states);
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(GetParam());
        view->setSource(kPage);
        // A QML error does not throw, so the status is checked here and the first error printed;
        // without it rootObject() would be null further on.
        ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
        // What the shell's root does: the theme follows the window.
        const int themeType = qmlTypeId("Kestrix", 1, 0, "AppTheme");
        // A QML singleton belongs to its engine, so the theme has to come from this view's engine;
        // another instance would not affect the page.
        auto *theme = view->engine()->singletonInstance<AppTheme *>(themeType);
        ASSERT_NE(theme, nullptr);
        // Set before the window is shown, so that the frames drawn already use the layout for this
        // size.
        theme->setWindowWidth(GetParam().width());
        theme->setWindowHeight(GetParam().height());
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
    }

    void TearDown() override
    {
        // The page's items use the providers, so the view goes before the scope.
        view.reset();
        scope.reset();
        CoordinatorTest::TearDown();
    }

    void settle()
    {
        // Two frames, because the first can still trigger bindings and layout changes that only
        // the second one draws.
        for (int frame = 0; frame < 2; ++frame) {
            QCoreApplication::processEvents();
            // Created after the pending events are handled, so that a swap from before does not
            // count. The update() that follows is needed because an idle window draws no frame by
            // itself.
            QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
            view->update();
            ASSERT_TRUE(swapped.wait(3000));
        }
    }

    QObject *keyed(const QString &key) const { return Diag::findByKey(view->contentItem(), key); }

    // A keyed control lies inside the window from left to right, so nothing is cut off at this width.
    void expectInsideTheWindow(const QString &key) const
    {
        // Null both for an unknown key and for an object that is not a visual item.
        auto *item = qobject_cast<QQuickItem *>(keyed(key));
        ASSERT_NE(item, nullptr) << key.toStdString();
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        // Half a pixel of slack on both sides absorbs rounding in the layout: in an 800 wide
        // window the right edge may reach 800.5.
        EXPECT_GE(box.left(), -0.5) << key.toStdString();
        EXPECT_LE(box.right(), view->width() + 0.5) << key.toStdString() << " ends at " << box.right();
        // A control squeezed to no width would pass both edge checks.
        EXPECT_GT(box.width(), 0.0) << key.toStdString();
    }

    // The 3D view keeps its share of the page's width (four tenths, three on a phone, less its margins) whatever
    // the cards beside it show.
    void expectTheArmViewKeepsItsShare() const
    {
        auto *area = view->rootObject()->findChild<QQuickItem *>(QStringLiteral("jointArmViewArea"));
        ASSERT_NE(area, nullptr);
        // A quarter lies below the smaller share of three tenths, which leaves room for the
        // margins: at least 320 pixels of 1280, or 200 of 800.
        EXPECT_GE(area->width(), 0.25 * view->width()) << "the 3D view is squeezed to " << area->width();
    }

    void saveScreenshot(const QString &name) const
    {
        // The size is part of the name, as in joint_control_screen_1280x800.png, so the three runs
        // do not overwrite each other.
        const QString file = QDir(QStringLiteral(QT_TESTCASE_BUILDDIR))
                                 .filePath(QStringLiteral("%1_%2x%3.png")
                                               .arg(name)
                                               .arg(GetParam().width())
                                               .arg(GetParam().height()));
        EXPECT_TRUE(view->grabWindow().save(file));
    }

    std::unique_ptr<ProviderScope> scope;
    // Declared after the scope, so that it is also destroyed before it if the members go without
    // TearDown().
    std::unique_ptr<QQuickView> view;
};

TEST_P(JointControlScreenViewTest, ShowsEveryKeyedControlInsideTheWindowAndUnlocksTheSlidersOnEnable)
{
    open(EndEffectorType::gripper);
    // The state object is the one the page's QML created, so calls on it show up in the window.
    auto *state = view->rootObject()->property("pageState").value<JointControlScreenState *>();
    ASSERT_NE(state, nullptr);
    for (const QString &key : kKeys) {
        expectInsideTheWindow(key);
    }
    EXPECT_FALSE(keyed("joint.axis.1.slider")->property("enabled").toBool());
    EXPECT_EQ(keyed("joint.enable-release")->property("text").toString(), QStringLiteral("使能"));
    expectTheArmViewKeepsItsShare();

    awaitTask(state->enableArmHoldCurrent());
    // Enabling removes the hint and changes the layout, so the width of the 3D view is measured
    // again only after new frames.
    settle();
    expectTheArmViewKeepsItsShare();
    EXPECT_TRUE(keyed("joint.axis.1.slider")->property("enabled").toBool());
    EXPECT_EQ(keyed("joint.enable-release")->property("text").toString(), QStringLiteral("释放"));
    EXPECT_NEAR(keyed("joint.axis.3.slider")->property("value").toDouble(), 0.3, 1e-9);
    saveScreenshot(QStringLiteral("joint_control_screen"));
}

TEST_P(JointControlScreenViewTest, HostsTheCustomEndEffectorCardBelowTheJoints)
{
    open(EndEffectorType::custom4340);
    auto *state = view->rootObject()->property("pageState").value<JointControlScreenState *>();
    ASSERT_NE(state, nullptr);
    ASSERT_NE(state->customCard(), nullptr);
    for (const QString &key : kCustomKeys) {
        expectInsideTheWindow(key);
    }
    EXPECT_EQ(keyed("custom-eef.state")->property("text").toString(), QStringLiteral("已失能"));
    EXPECT_EQ(keyed("custom-eef.apply")->property("text").toString(), QStringLiteral("使能并执行"));
    EXPECT_TRUE(keyed("custom-eef.apply")->property("enabled").toBool());
    // The gripper's control stays in the item tree and is merely invisible, so it has to be found
    // first and then checked as hidden.
    ASSERT_NE(keyed("joint.eef.gripper"), nullptr);
    EXPECT_FALSE(keyed("joint.eef.gripper")->property("visible").toBool());

    // Choosing torque swaps the stroke slider for the target field.
    state->customCard()->chooseMode(CustomEndEffectorCardState::kTorque);
    // Visibility follows through bindings, and the screenshot needs the swapped card to be drawn.
    settle();
    EXPECT_FALSE(keyed("custom-eef.position")->property("visible").toBool());
    EXPECT_TRUE(keyed("custom-eef.target")->property("visible").toBool());
    EXPECT_EQ(keyed("custom-eef.target")->property("text").toString(), QStringLiteral("0"));
    saveScreenshot(QStringLiteral("joint_control_screen_custom"));
}

// The tests are named by width alone, such as Width1280, so two sizes of equal width would clash.
INSTANTIATE_TEST_SUITE_P(Widths, JointControlScreenViewTest,
                         ::testing::Values(QSize(1280, 800), QSize(1000, 800), QSize(800, 700)),
                         [](const auto &info) { return "Width" + std::to_string(info.param.width()); });

} // namespace
