#include "coordinator/coordinator_test_support.h"

#include "kestrix_gui_core/providers/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_device_config_providers.h"
#include "kestrix_gui_core/screens/joint_control_screen.h"
#include "kestrix_gui_core/widgets/diag.h"

#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Kestrix/kestrix_gui_core/screens/JointControlScreen.qml"));

const QStringList kKeys{"joint.axis.1.slider", "joint.axis.2.slider", "joint.axis.3.slider", "joint.axis.4.slider",
                        "joint.axis.5.slider", "joint.axis.6.slider", "joint.input-mode.dynamic",
                        "joint.input-mode.precise", "joint.mode.normal", "joint.mode.gravity",
                        "joint.mode.impedance", "joint.pause", "joint.enable-release", "joint.zero",
                        "joint.initial", "joint.speed.sport", "joint.speed.normal", "joint.speed.safe",
                        "joint.eef.gripper"};

// The joint page in a real window over a fake arm on 127.0.0.1, at the desktop and tablet widths.
class JointControlScreenViewTest : public CoordinatorTest, public ::testing::WithParamInterface<QSize> {
protected:
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        fake->arm().stopState = QStringLiteral("CONFIRMED");
        for (FakeMotor &joint : fake->arm().joints) {
            joint.enable = false;
        }
        openSession();
        DeviceConfig::Fields fields;
        fields.endEffectorType = EndEffectorType::gripper;
        fields.gripperModel = GripperModel::standardParallel;
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue<ArmCommandCoordinator *>(activeArmCommandCoordinatorProvider,
                                                                 coordinator.get()),
            ProviderOverride::withValue(deviceConfigProvider, DeviceConfig(fields))});
        ProviderContainer &container = scope->container();
        container.set(connectedArmsProvider, BySlot<ArmConnection>{{ArmSlot::left, connection()}});
        container.set(communicatorProvider, static_cast<RobotCommunicator *>(link.get()));
        JointStates states;
        for (int joint = 1; joint <= 6; ++joint) {
            states.insert(joint, MotorState(0.1 * joint, 0.0, 0.0, false, 1));
        }
        container.notifier(jointStatesProvider).updateAll(states);
        view = std::make_unique<QQuickView>();
        view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view->setResizeMode(QQuickView::SizeRootObjectToView);
        view->resize(GetParam());
    }

    void TearDown() override
    {
        view.reset();
        scope.reset();
        CoordinatorTest::TearDown();
    }

    void settle()
    {
        for (int frame = 0; frame < 2; ++frame) {
            QCoreApplication::processEvents();
            QSignalSpy swapped(view.get(), &QQuickWindow::frameSwapped);
            view->update();
            ASSERT_TRUE(swapped.wait(3000));
        }
    }

    QObject *keyed(const QString &key) const { return Diag::findByKey(view->contentItem(), key); }

    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<QQuickView> view;
};

TEST_P(JointControlScreenViewTest, ShowsEveryKeyedControlAndUnlocksTheSlidersOnEnable)
{
    view->setSource(kPage);
    ASSERT_EQ(view->status(), QQuickView::Ready) << view->errors().value(0).toString().toStdString();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    settle();
    auto *state = view->rootObject()->property("pageState").value<JointControlScreenState *>();
    ASSERT_NE(state, nullptr);
    for (const QString &key : kKeys) {
        EXPECT_NE(keyed(key), nullptr) << key.toStdString();
    }
    EXPECT_FALSE(keyed("joint.axis.1.slider")->property("enabled").toBool());
    EXPECT_EQ(keyed("joint.enable-release")->property("text").toString(), QStringLiteral("使能"));

    awaitTask(state->enableArmHoldCurrent());
    settle();
    EXPECT_TRUE(keyed("joint.axis.1.slider")->property("enabled").toBool());
    EXPECT_EQ(keyed("joint.enable-release")->property("text").toString(), QStringLiteral("释放"));
    EXPECT_NEAR(keyed("joint.axis.3.slider")->property("value").toDouble(), 0.3, 1e-9);

    const QString file = QDir(QStringLiteral(QT_TESTCASE_BUILDDIR))
                             .filePath(QStringLiteral("joint_control_screen_%1x%2.png")
                                           .arg(GetParam().width())
                                           .arg(GetParam().height()));
    EXPECT_TRUE(view->grabWindow().save(file));
}

INSTANTIATE_TEST_SUITE_P(Widths, JointControlScreenViewTest, ::testing::Values(QSize(1440, 900), QSize(1000, 1200)),
                         [](const auto &info) { return info.param.width() > 1200 ? "Desktop" : "Tablet"; });

} // namespace
