/*
 * Drives the state behind the motor tuning dialog against a loopback gateway, checking what is
 * sent, what is shown and which notice appears. Opening reads the tuning first and produces a
 * dialog only if that succeeds. Both writes take two calls: a request that merely sets
 * confirmation(), then confirm(), which sends. The fixture runs the opening as a background
 * coroutine and receives the dialog through a callback, so tests wait on the event loop for the
 * dialog, the coroutine's end or a notice. Gateway handlers must be set before the call they
 * answer.
 */
#include "kestrix_gui_core/widgets/motor_tuning_admin_dialog_state.h"

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include "support/loopback_gateway.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QString kSerial = QStringLiteral("KX6A-000123");

// Describes two of the six axes, and axis 0x01 gives a whole number and no joint_max, so missing
// axes, missing fields and number formatting can all be checked. The tuning equals its base, so
// what a save later sends consists of the test's own edits.
QJsonObject tuningReply()
{
    return {{"type", "motor_tuning"},
            {"tuning", QJsonObject{{"0x01", QJsonObject{{"pos_kp", 10}, {"joint_min", -2.5}}},
                                   {"0x02", QJsonObject{{"pos_kp", 8.0}}}}},
            {"base_tuning", QJsonObject{{"0x01", QJsonObject{{"pos_kp", 10}, {"joint_min", -2.5}}},
                                        {"0x02", QJsonObject{{"pos_kp", 8.0}}}}}};
}

// Motor ids start at one: the first position belongs to id 1, the sixth to id 6. A shorter list
// yields an incomplete arm, which the fallback test relies on.
JointStates jointsAt(const QList<double> &positions)
{
    JointStates states;
    for (qsizetype index = 0; index < positions.size(); ++index) {
        states.insert(int(index) + 1, MotorState(positions[index], 0.0, 0.0, true, int(index) + 1));
    }
    return states;
}

// Runs the opening in the background and notes when it has ended.
QCoro::Task<> trackEnd(QCoro::Task<> task, std::shared_ptr<bool> ended)
{
    // A failed opening counts as ended too; otherwise a waiting test would run into its full
    // timeout. The task and the flag are taken by value, so the coroutine keeps both alive while
    // it is suspended.
    try {
        co_await std::move(task);
    } catch (...) {
    }
    *ended = true;
}

// The controller's gateway is a real WebSocket server on the loopback; the dialog asks for port 8888 and the
// sender takes it to wherever the test server listens.
class MotorTuningAdminDialogTest : public LoopbackGatewayTest {
protected:
    // The base set-up comes first because the handler is registered on the controller of that
    // class. A test that needs another reply sets its own handler for the same method afterwards.
    void SetUp() override
    {
        LoopbackGatewayTest::SetUp();
        controller().setGatewayHandler("get_motor_tuning", [](const QJsonObject &) { return tuningReply(); });
        messenger = std::make_unique<SnackBarMessenger>();
    }

    // When no dialog was opened, or it is already gone, the pointer is null and the delete does
    // nothing.
    void TearDown() override
    {
        // What the view would do once done with it.
        delete dialog.data();
    }

    // Six positions are the default because a pose can only be recorded from a full set; nullopt
    // stands for an arm without feedback.
    MotorTuningAdminTarget target(std::optional<QList<double>> positions = QList<double>{0, 0.1, 0.2, 0.3, 0.4, 0.5})
    {
        return {QStringLiteral("mk6"), positions, QStringLiteral("127.0.0.1"), QStringLiteral("upright"), kSerial,
                QStringLiteral("left")};
    }

    // Opens the dialog and waits until it is shown; false when nothing was shown.
    bool open(MotorTuningAdminTarget arm)
    {
        startOpening(std::move(arm));
        // Waiting for either outcome makes a failed read return as soon as the coroutine ends
        // instead of after 8 s. The final check on the dialog then tells the two apart.
        return QTest::qWaitFor([&] { return dialog != nullptr || *openingEnded; }, 8000) && dialog;
    }

    void startOpening(MotorTuningAdminTarget arm)
    {
        // The callback stores the dialog in a QPointer, which turns null by itself if the dialog
        // is destroyed.
        QCoro::Task<> opening = showMotorTuningAdminDialog(
            container, std::move(arm), messenger.get(), [this](MotorTuningAdminDialogState &shown) { dialog = &shown; },
            gatewaySender());
        tracking.emplace(trackEnd(std::move(opening), openingEnded));
    }

    QString notice() const { return messenger->currentLines().join(QLatin1Char('\n')); }

    // Keeps the event loop running until the text matches, for at most 8 s, since notices follow
    // replies from the socket. The messenger must still exist, because notice() dereferences it.
    bool noticeIs(const QString &text) const
    {
        return QTest::qWaitFor([&] { return notice() == text; }, 8000);
    }

    ProviderContainer container;
    std::unique_ptr<SnackBarMessenger> messenger;
    std::shared_ptr<bool> openingEnded = std::make_shared<bool>(false);
    std::optional<QCoro::Task<>> tracking;
    QPointer<MotorTuningAdminDialogState> dialog;
};

} // namespace

TEST_F(MotorTuningAdminDialogTest, OpensWithTheReadTuningAndTheShownPose)
{
    // The positions exercise rounding to three decimals: 0.0005 becomes 0.001, 1.23449 becomes
    // 1.234 and -3.14159 becomes -3.142.
    ASSERT_TRUE(open(target(QList<double>{0.0005, -0.0005, 1.23449, 0, -3.14159, 2})));
    EXPECT_EQ(sent->addresses.first(), QUrl("ws://127.0.0.1:8888"));
    const QJsonObject asked = controller().gatewayRequests("get_motor_tuning").first();
    EXPECT_EQ(asked.value("sn").toString(), kSerial);
    EXPECT_EQ(asked.value("arm_model").toString(), "mk6");

    EXPECT_EQ(dialog->serial(), kSerial);
    EXPECT_EQ(dialog->positionsText(), "J1: 0.001  J2: -0.001  J3: 1.234  J4: 0.000  J5: -3.142  J6: 2.000");
    const QVariantList rows = dialog->axisRows();
    ASSERT_EQ(rows.size(), 6);
    const QVariantMap first = rows.first().toMap();
    EXPECT_EQ(first.value("title").toString(), "J1  0x01");
    EXPECT_EQ(first.value("key").toString(), "admin.axis.1");
    const QVariantList fields = first.value("fields").toList();
    // The order of the fields matters to the checks below: index 0 shows the joint_min of -2.5,
    // index 1 is empty because the reply gives no value for it, and index 2 is pos_kp.
    ASSERT_EQ(fields.size(), 10);
    EXPECT_EQ(fields[0].toMap().value("text").toString(), "-2.5");
    EXPECT_EQ(fields[1].toMap().value("text").toString(), "");
    EXPECT_EQ(fields[2].toMap().value("text").toString(), "10.0") << "a whole number keeps its \".0\"";
    EXPECT_EQ(fields[2].toMap().value("key").toString(), "admin.parameter.1-pos_kp");
    EXPECT_EQ(rows[3].toMap().value("fields").toList()[2].toMap().value("text").toString(), "")
        << "an axis the controller left out is the empty tuning";
    EXPECT_TRUE(dialog->saveEnabled());
    EXPECT_TRUE(dialog->initialPoseEnabled());
    EXPECT_EQ(dialog->confirmation(), "");
}

TEST_F(MotorTuningAdminDialogTest, AFailedReadShowsItsReasonAndOpensNothing)
{
    controller().setGatewayHandler("get_motor_tuning", [](const QJsonObject &) {
        return QJsonObject{{"type", "error"}, {"message", "unknown sn"}};
    });
    EXPECT_FALSE(open(target()));
    // open() also returns false on a timeout, so this separates an opening that ended from one
    // still waiting.
    EXPECT_TRUE(*openingEnded);
    // The notice names the type of the unexpected reply; the reply's own message text does not
    // appear in it.
    EXPECT_EQ(notice(), "读取调参配置失败：Unexpected motor tuning response: error");
    EXPECT_EQ(messenger->currentTone(), "error");
}

TEST_F(MotorTuningAdminDialogTest, APageGoneDuringTheReadGetsNeitherDialogNorNotice)
{
    controller().setReplyFault("get_motor_tuning", FakeReplyFault{false, std::chrono::milliseconds(300), false});
    // The event loop does not run between starting and dropping the messenger, so the page is gone
    // before the reply can be handled. The opening holds only a raw pointer to the messenger and
    // has to find out about its destruction itself.
    startOpening(target());
    messenger.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return *openingEnded; }, 8000));
    EXPECT_FALSE(dialog);
}

TEST_F(MotorTuningAdminDialogTest, TypedValuesEditTheDocumentAndInvalidOnesBlockTheSave)
{
    ASSERT_TRUE(open(target()));
    struct Row {
        const char *typed;
        std::optional<double> stored;
        const char *messages;
    };
    // All rows go through the same field in turn. Surrounding spaces are ignored and exponents are
    // read, so "1e2" stores 100. Empty text and "abc" both clear the value without a message,
    // whereas "nan" is read as a number, stored, and then refused by the finite rule.
    const QList<Row> rows{{"-1", -1.0, "0x02 pos_kp must be non-negative"},
                          {"", std::nullopt, ""},
                          {" 12 ", 12.0, ""},
                          {"abc", std::nullopt, ""},
                          {"1e2", 100.0, ""},
                          {"nan", std::nan(""), "0x02 pos_kp must be finite"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed);
        dialog->setFieldText("0x02", "pos_kp", row.typed);
        const std::optional<double> stored = dialog->document().axis("0x02").valueForField("pos_kp");
        ASSERT_EQ(stored.has_value(), row.stored.has_value());
        // NaN is unequal to itself, so for that row only the presence of a value is compared.
        if (stored && !std::isnan(*row.stored)) {
            EXPECT_DOUBLE_EQ(*stored, *row.stored);
        }
        EXPECT_EQ(dialog->validationText(), row.messages);
        EXPECT_EQ(dialog->saveEnabled(), QString(row.messages).isEmpty());
    }
    // Axis 0x02 still holds the NaN of the last row, hence two messages, one per line and in axis
    // order. Equal limits of 1.0 are refused because the minimum must be strictly less.
    dialog->setFieldText("0x03", "joint_min", "1.0");
    dialog->setFieldText("0x03", "joint_max", "1.0");
    EXPECT_EQ(dialog->validationText(), "0x02 pos_kp must be finite\n0x03 joint_min must be less than joint_max");
    dialog->requestSave();
    EXPECT_EQ(dialog->confirmation(), "") << "an invalid document is not even offered for saving";
}

TEST_F(MotorTuningAdminDialogTest, OnlyAConfirmedSaveWritesTheOverrideAndClosesTheDialog)
{
    controller().setGatewayHandler("save_motor_tuning", [](const QJsonObject &) {
        return QJsonObject{{"type", "motor_tuning_saved"}, {"requires_restart", true}};
    });
    ASSERT_TRUE(open(target()));
    dialog->setFieldText("0x02", "pos_kp", "12");
    dialog->setFieldText("0x05", "vel_ki", "0.5");

    dialog->requestSave();
    EXPECT_EQ(dialog->confirmation(), "save");
    dialog->cancelConfirmation();
    EXPECT_EQ(dialog->confirmation(), "");
    // Running the event loop for a moment gives a wrongly sent request time to reach the gateway,
    // so the empty list means something.
    QTest::qWait(50);
    EXPECT_TRUE(controller().gatewayRequests("save_motor_tuning").isEmpty()) << "cancelling sends nothing";

    // The spy has to be attached before confirm(), or a close signal could be missed.
    QSignalSpy closed(dialog.data(), &MotorTuningAdminDialogState::closed);
    dialog->requestSave();
    dialog->confirm();
    // confirm() returns while the request is still under way, so the busy state can be seen before
    // the event loop delivers the reply.
    EXPECT_TRUE(dialog->saving());
    EXPECT_EQ(dialog->saveText(), "保存中");
    ASSERT_TRUE(noticeIs("调参已保存，重启控制服务后生效"));
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(messenger->currentTone(), "success");
    const QJsonObject saved = controller().gatewayRequests("save_motor_tuning").first();
    EXPECT_EQ(saved.value("sn").toString(), kSerial);
    EXPECT_EQ(saved.value("confirm").toString(), "save_motor_tuning");
    // Only differences from the base are sent: pos_kp of 0x02 went from 8 to 12 and vel_ki of 0x05
    // had no base value. The unedited axis 0x01 is left out.
    EXPECT_EQ(saved.value("tuning").toObject(),
              (QJsonObject{{"0x02", QJsonObject{{"pos_kp", 12.0}}}, {"0x05", QJsonObject{{"vel_ki", 0.5}}}}));
}

TEST_F(MotorTuningAdminDialogTest, AFailedSaveKeepsTheDialogOpenWithTheEdits)
{
    controller().setGatewayHandler("save_motor_tuning",
                                  [](const QJsonObject &) { return QJsonObject{{"type", "error"}}; });
    ASSERT_TRUE(open(target()));
    dialog->setFieldText("0x01", "ff_kd", "4");
    dialog->requestSave();
    dialog->confirm();
    ASSERT_TRUE(noticeIs("保存调参配置失败：Unexpected motor tuning response: error"));
    EXPECT_TRUE(dialog->isOpen());
    EXPECT_FALSE(dialog->saving());
    EXPECT_EQ(dialog->saveText(), "保存调参");
    // The tuning read at opening has no ff_kd, so finding 4.0 shows that the failed save neither
    // reset nor reloaded the document.
    EXPECT_EQ(dialog->document().axis("0x01").valueForField("ff_kd"), 4.0);
}

TEST_F(MotorTuningAdminDialogTest, RecordingTheInitialPoseTakesTheArmsPoseAtConfirmation)
{
    controller().setGatewayHandler("save_initial_pose", [](const QJsonObject &) {
        return QJsonObject{{"type", "initial_pose_saved"}, {"requires_restart", true}};
    });
    // Opening with zeros and moving the arm afterwards makes the two poses distinct: the positions
    // sent cannot come from the target the dialog was opened with.
    ASSERT_TRUE(open(target(QList<double>{0, 0, 0, 0, 0, 0})));
    const QList<double> moved{0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
    container.notifier(jointStatesProvider).updateAll(jointsAt(moved));

    dialog->requestInitialPose();
    EXPECT_EQ(dialog->confirmation(), "initial");
    dialog->confirm();
    // The button is disabled while the recording is under way and enabled again after the reply,
    // as checked below.
    EXPECT_FALSE(dialog->initialPoseEnabled());
    EXPECT_EQ(dialog->initialPoseText(), "记录中");
    ASSERT_TRUE(noticeIs("初始姿态已记录，重启控制服务或重新选择机械臂后生效"));
    EXPECT_TRUE(dialog->isOpen()) << "recording leaves the dialog open";
    EXPECT_TRUE(dialog->initialPoseEnabled());
    const QJsonObject recorded = controller().gatewayRequests("save_initial_pose").first();
    QList<double> sent;
    for (const QJsonValue &value : recorded.value("positions").toArray()) {
        sent.append(value.toDouble());
    }
    EXPECT_EQ(sent, moved);
    EXPECT_EQ(recorded.value("slot").toString(), "left");
    EXPECT_EQ(recorded.value("mount").toString(), "upright");
    EXPECT_EQ(recorded.value("arm_model").toString(), "mk6");
}

TEST_F(MotorTuningAdminDialogTest, WithoutLiveJointsTheShownPoseIsRecordedAndAFailureIsShown)
{
    controller().setGatewayHandler("save_initial_pose",
                                  [](const QJsonObject &) { return QJsonObject{{"type", "error"}}; });
    const QList<double> shown{0.5, 0.4, 0.3, 0.2, 0.1, 0.0};
    ASSERT_TRUE(open(target(shown)));
    // Three joints are not a full pose, so the live values are set aside as a whole. The six
    // positions shown at opening are sent, not a mix of both.
    container.notifier(jointStatesProvider).updateAll(jointsAt({1, 2, 3}));
    dialog->requestInitialPose();
    dialog->confirm();
    ASSERT_TRUE(noticeIs("记录初始姿态失败：Unexpected initial pose response: error"));
    QList<double> sent;
    for (const QJsonValue &value : controller().gatewayRequests("save_initial_pose").first().value("positions").toArray()) {
        sent.append(value.toDouble());
    }
    EXPECT_EQ(sent, shown);
}

TEST_F(MotorTuningAdminDialogTest, WithoutSixPositionsThePoseCannotBeRecorded)
{
    ASSERT_TRUE(open(target(std::nullopt)));
    EXPECT_EQ(dialog->positionsText(), "需要连接当前机械臂并收到 J1-J6 反馈");
    EXPECT_FALSE(dialog->initialPoseEnabled());
    // The request itself is refused as well, so a caller that ignores the disabled button still
    // gets no confirmation.
    dialog->requestInitialPose();
    EXPECT_EQ(dialog->confirmation(), "");
}

// A missing value gives empty text and stays distinct from zero, which gives "0.0". Fractions use
// as few digits as needed, so 0.1 stays "0.1".
TEST(MotorTuningAdminFieldTextTest, ShortestDecimalFormKeepsAWholeNumbersPoint)
{
    const QList<std::pair<std::optional<double>, QString>> rows{
        {std::nullopt, ""}, {10.0, "10.0"}, {0.1, "0.1"}, {-2.0, "-2.0"}, {1.25, "1.25"}, {0.0, "0.0"}};
    for (const auto &[value, text] : rows) {
        EXPECT_EQ(MotorTuningAdminDialogState::fieldText(value), text);
    }
}
