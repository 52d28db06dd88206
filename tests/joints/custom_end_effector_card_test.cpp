/*
 * Tests the custom end-effector card of the joint page from the operator's input to the command
 * that arrives at the fake arm, and back from the arm's state to the card's texts. A test opens a
 * page for one end-effector type, chooses a mode, sets a target and awaits apply, stopAndDisable
 * or calibrateZero. It then compares the recorded tool requests with what the card shows. The fake
 * is shared by all rows of a table, so rows count requests from a starting point or undo earlier
 * faults, and pages are closed between rows that need a new card.
 */
#include "joints/joint_page_fixture.h"

#include "kestrix_gui_core/widgets/custom_end_effector_card_state.h"

#include <cmath>
#include <limits>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// The custom end-effector card as the joint page builds it, driving the fake arm's tool motor
// through the page's actions and the arm's coordinator.
class CustomEndEffectorCardTest : public JointPageTest {
protected:
    // The EXPECT only records a missing card and the null pointer is still returned, so table
    // tests assert on the result before using it.
    CustomEndEffectorCardState *openCard(EndEffectorType type = EndEffectorType::custom4310)
    {
        openPage(configFor(type));
        CustomEndEffectorCardState *card = page->customCard();
        EXPECT_NE(card, nullptr);
        return card;
    }

    // The end-effector requests of the fake (the tool commands the card and its actions send).
    QList<QJsonObject> toolRequests() const
    {
        QList<QJsonObject> tools;
        for (const QJsonObject &request : fake->bridgeRequests(QStringLiteral("api_request"))) {
            const QString method = request.value("method").toString();
            if (method == u"set_gripper" || method == u"set_screwdriver" || method == u"set_gripper_torque") {
                tools.append(request);
            }
        }
        return tools;
    }

    // Compares with an explicit JSON false. A request without an enable field yields an undefined
    // value, which toBool would also turn into false, and that must not pass for a switch-off.
    static bool isSwitchOff(const QJsonObject &request)
    {
        const QJsonObject params = request.value("params").toObject();
        return request.value("method").toString() == u"set_gripper_torque" &&
               params.value("enable") == QJsonValue(false);
    }
};

TEST_F(CustomEndEffectorCardTest, EachModeSendsItsCommandUnderTheCustomOwner)
{
    // Position rows use fraction and fractionText, the other rows use target. The fraction of 0.5
    // in the velocity and torque rows is never read.
    struct Row {
        const char *name;
        EndEffectorType type;
        QString mode;
        double fraction;
        QString target;
        QString method;
        QString key;
        double value;
        QString fractionText;
    };
    // Position targets run backwards from 2.2 at 0 % over a travel of 2.19. A quarter gives 2.2 -
    // 0.25 * 2.19 = 1.6525, half gives 1.105 and fully open gives 0.01. Velocity and torque are
    // sent as typed, including the sign.
    const QList<Row> rows{
        {"position at a quarter", EndEffectorType::custom4310, CustomEndEffectorCardState::kPosition, 0.25, {},
         "set_gripper", "target_pos", 1.6525, "目标行程 25%"},
        {"position closed", EndEffectorType::custom4310, CustomEndEffectorCardState::kPosition, 0.0, {},
         "set_gripper", "target_pos", 2.2, "目标行程 0%"},
        {"position open", EndEffectorType::custom4340, CustomEndEffectorCardState::kPosition, 1.0, {}, "set_gripper",
         "target_pos", 2.2 - 2.19, "目标行程 100%"},
        {"position half way", EndEffectorType::custom4310, CustomEndEffectorCardState::kPosition, 0.5, {},
         "set_gripper", "target_pos", 1.105, "目标行程 50%"},
        {"velocity backwards", EndEffectorType::custom4310, CustomEndEffectorCardState::kVelocity, 0.5, "-12.5",
         "set_screwdriver", "target_vel", -12.5, {}},
        {"torque at the DM4340 limit", EndEffectorType::custom4340, CustomEndEffectorCardState::kTorque, 0.5, "28",
         "set_gripper_torque", "target_tau", 28.0, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CustomEndEffectorCardState *card = openCard(row.type);
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->applyText(), QStringLiteral("使能并执行"));
        card->chooseMode(row.mode);
        if (row.mode == CustomEndEffectorCardState::kPosition) {
            card->setTargetFraction(row.fraction);
            EXPECT_EQ(card->targetFractionText(), row.fractionText);
        } else {
            card->setTargetText(row.target);
        }
        // Counted just before apply, because earlier rows may have sent the same method. Waiting
        // for request number before + 1 picks the one that belongs to this row.
        const qsizetype before = requestsFor(row.method).size();
        awaitTask(card->apply());
        EXPECT_TRUE(card->errorText().isEmpty()) << card->errorText().toStdString();
        const QJsonObject request = awaitRequest(row.method, before + 1);
        EXPECT_NEAR(paramsOf(request).value(row.key).toDouble(), row.value, 1e-9);
        // The enable flag is checked only for velocity and torque; for position the table checks
        // just the target.
        if (row.mode != CustomEndEffectorCardState::kPosition) {
            EXPECT_TRUE(paramsOf(request).value("enable").toBool());
        }
        EXPECT_TRUE(card->active());
        EXPECT_EQ(card->activeMode(), std::optional<QString>(row.mode));
        // The result has to carry both an operation id and a request id, since the card later uses
        // them to recognise its own operation in the arm's state.
        ASSERT_TRUE(card->lastResult());
        EXPECT_TRUE(card->lastResult()->value("operation_id").isObject());
        EXPECT_FALSE(card->lastResult()->value("request_id").toString().isEmpty());
        // The button label tells whether a command is in force: the first apply enables and
        // executes, later ones only update the target.
        EXPECT_EQ(card->applyText(), QStringLiteral("更新目标"));
        closePage();
    }
}

TEST_F(CustomEndEffectorCardTest, TargetsBeyondTheMotorLimitsOrNotNumbersAreRefusedWithTheRange)
{
    struct Row {
        EndEffectorType type;
        QString mode;
        QString target;
        QString error;
    };
    // The message names the range of the chosen mode and motor, with two decimals for velocity and
    // one for torque.
    const QString prefix = QStringLiteral("请输入有效目标，范围 ±");
    // The limits differ per motor: 28.01 is refused for the DM4340 while exactly 28 is accepted in
    // the test above, so the limit itself is allowed. A velocity of 12.57 is refused although the
    // message shows 12.57, so the value compared is slightly below its rounded text. The sign does
    // not matter, as -3.78 shows. Empty text, words, inf and nan get the same message as a number
    // out of range.
    const QList<Row> rows{
        {EndEffectorType::custom4310, CustomEndEffectorCardState::kVelocity, "12.57", prefix + "12.57"},
        {EndEffectorType::custom4310, CustomEndEffectorCardState::kTorque, "10.01", prefix + "10.0"},
        {EndEffectorType::custom4340, CustomEndEffectorCardState::kVelocity, "-3.78", prefix + "3.77"},
        {EndEffectorType::custom4340, CustomEndEffectorCardState::kTorque, "28.01", prefix + "28.0"},
        {EndEffectorType::custom4340, CustomEndEffectorCardState::kTorque, "", prefix + "28.0"},
        {EndEffectorType::custom4340, CustomEndEffectorCardState::kTorque, "abc", prefix + "28.0"},
        {EndEffectorType::custom4310, CustomEndEffectorCardState::kVelocity, "inf", prefix + "12.57"},
        {EndEffectorType::custom4310, CustomEndEffectorCardState::kVelocity, "nan", prefix + "12.57"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.target.toStdString());
        CustomEndEffectorCardState *card = openCard(row.type);
        ASSERT_NE(card, nullptr);
        card->chooseMode(row.mode);
        card->setTargetText(row.target);
        awaitTask(card->apply());
        EXPECT_EQ(card->errorText(), row.error);
        EXPECT_FALSE(card->active());
        EXPECT_TRUE(card->canApply()) << "the card stays usable";
        // Choosing a mode starts again from "0" without the error.
        card->chooseMode(CustomEndEffectorCardState::kPosition);
        EXPECT_TRUE(card->errorText().isEmpty());
        EXPECT_EQ(card->targetText(), QStringLiteral("0"));
        closePage();
    }
    // Checked after all pages are closed, so neither the refused targets nor the closing of an
    // inactive card may have sent a tool command.
    EXPECT_TRUE(toolRequests().isEmpty());
}

TEST_F(CustomEndEffectorCardTest, AConfirmedStopSwitchesTheMotorOffAndResetsTheCard)
{
    CustomEndEffectorCardState *card = openCard();
    card->chooseMode(CustomEndEffectorCardState::kVelocity);
    card->setTargetText("1.5");
    awaitTask(card->apply());
    ASSERT_TRUE(card->active());

    // The future yields true only for a confirmed stop. The wait gets 4 s because the confirmation
    // has to come back from the arm.
    EXPECT_TRUE(awaitTask(card->stopAndDisable(), 4000ms));
    ASSERT_TRUE(isSwitchOff(toolRequests().last()));
    // The switch-off also carries a zero torque target, so no earlier target is left in the
    // request.
    EXPECT_DOUBLE_EQ(paramsOf(toolRequests().last()).value("target_tau").toDouble(), 0.0);
    EXPECT_FALSE(card->active());
    // A confirmed stop clears the mode, the last result and the error together, which brings the
    // card back to its initial button label.
    EXPECT_FALSE(card->activeMode());
    EXPECT_FALSE(card->lastResult());
    EXPECT_TRUE(card->errorText().isEmpty());
    EXPECT_EQ(card->applyText(), QStringLiteral("使能并执行"));
}

TEST_F(CustomEndEffectorCardTest, AnUnconfirmedStopKeepsTheCardActiveSoTheNextStopTriesAgain)
{
    CustomEndEffectorCardState *card = openCard();
    card->chooseMode(CustomEndEffectorCardState::kVelocity);
    card->setTargetText("2");
    awaitTask(card->apply());
    // The refusal is set up after apply, so the motor is already running under the card when the
    // stop fails.
    fake->rejectMethod("set_gripper_torque", "DRIVER_FAULT");

    EXPECT_FALSE(awaitTask(card->stopAndDisable(), 4000ms));
    EXPECT_TRUE(card->errorText().startsWith(QStringLiteral("停止尚未确认：")));
    // The text has to be longer than the prefix, meaning that a reason follows it.
    EXPECT_GT(card->errorText().size(), QStringLiteral("停止尚未确认：").size());
    // An unconfirmed stop may have left the motor running. The card therefore stays active and its
    // stop button enabled, so the operator can try again.
    EXPECT_TRUE(card->active());
    EXPECT_EQ(card->applyText(), QStringLiteral("更新目标"));
    EXPECT_TRUE(card->stopEnabled());

    fake->acceptMethod("set_gripper_torque");
    // The same call is repeated without a new apply: staying active is enough for the retry, and
    // its success also removes the earlier error.
    EXPECT_TRUE(awaitTask(card->stopAndDisable(), 4000ms));
    EXPECT_FALSE(card->active());
    EXPECT_TRUE(card->errorText().isEmpty());
}

TEST_F(CustomEndEffectorCardTest, ZeroCalibrationRunsOnlyAfterAConfirmedStop)
{
    // Each row injects one fault and says whether the zero request still goes out and whether the
    // calibration counts as confirmed.
    struct Row {
        const char *name;
        std::function<void(FakeController &)> fault;
        bool zeroSent;
        bool confirmed;
        QString errorPrefix;
    };
    // The two failures differ in where the sequence breaks. A refused stop ends it before zeroing,
    // so no zero request is sent. In the last row the stop passes and the zero request is sent,
    // but its operation fails. The error prefix tells the two apart.
    const QList<Row> rows{
        {"stop and zero succeed", [](FakeController &) {}, true, true, {}},
        {"stop refused", [](FakeController &f) { f.rejectMethod("set_gripper_torque", "DRIVER_FAULT"); }, false,
         false, QStringLiteral("停止尚未确认：")},
        {"zeroing fails", [](FakeController &f) { f.setSwitchOffScript(0, QStringLiteral("FAILED")); }, true, false,
         QStringLiteral("零位校准未确认：")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The fake keeps its faults between rows. Without this reset the refusal of the second row
        // would also stop the third one before it got to zeroing.
        fake->acceptMethod("set_gripper_torque");
        fake->setSwitchOffScript(-1);
        CustomEndEffectorCardState *card = openCard();
        ASSERT_NE(card, nullptr);
        // The target is typed but never applied. Calibration still begins with a stop, even though
        // the card has no command in force.
        card->chooseMode(CustomEndEffectorCardState::kTorque);
        card->setTargetText("1.5");
        row.fault(*fake);
        const qsizetype before = toolRequests().size();
        awaitTask(card->calibrateZero(), 6000ms);
        // Only requests sent by this row's calibration are kept; those of earlier rows are cut
        // off.
        const QList<QJsonObject> sent = toolRequests().mid(before);
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_TRUE(isSwitchOff(sent.first()));
        EXPECT_FALSE(paramsOf(sent.first()).contains("set_zero")) << "the stop comes first";
        // Requires exactly two requests, the stop and then the zeroing, so a repeated stop or a
        // second zero request would also be noticed.
        const bool zeroSent = sent.size() == 2 && paramsOf(sent.last()).value("set_zero").toBool();
        EXPECT_EQ(zeroSent, row.zeroSent);
        EXPECT_EQ(card->zeroConfirmed(), row.confirmed);
        EXPECT_FALSE(card->zeroing());
        if (row.confirmed) {
            // Success puts the target text back from 1.5 to 0, so the old target is not left in
            // the input after the calibration.
            EXPECT_EQ(card->targetText(), QStringLiteral("0"));
            EXPECT_TRUE(card->errorText().isEmpty());
        } else {
            EXPECT_TRUE(card->errorText().startsWith(row.errorPrefix)) << card->errorText().toStdString();
        }
        closePage();
    }
}

TEST_F(CustomEndEffectorCardTest, TheResultLineFollowsTheArmsEndEffectorOperationMatchedByItsIds)
{
    struct Row {
        const char *name;
        QString state;
        QJsonObject extra;
        bool otherRuntime;
        QString stateText;
        QString abortText;
    };
    // The abort text takes the operation's own reason first, then the reason inside its result,
    // and finally the state name, as in the FAILED row. The limit reason is turned into a sentence
    // for the operator while others, such as overcurrent, are shown as they are. A failure only
    // changes the abort text; the state line keeps reading as running.
    const QList<Row> rows{
        {"succeeded and holding", "SUCCEEDED", {}, false, "位置到位，保持中", ""},
        {"limit reached", "FAILED", {{"reason", "custom_end_effector_limit"}}, false, "执行中",
         "执行中止：达到行程或速度限制，请调整目标后重试"},
        {"failed with a reason", "FAILED", {{"reason", "overcurrent"}}, false, "执行中", "执行中止：overcurrent"},
        {"reason only in the result", "INTERRUPTED", {{"result", QJsonObject{{"reason", "estop"}}}}, false, "执行中",
         "执行中止：estop"},
        {"no reason at all", "FAILED", {}, false, "执行中", "执行中止：FAILED"},
        {"another runtime", "FAILED", {{"reason", "custom_end_effector_limit"}}, true, "执行中", ""},
    };
    CustomEndEffectorCardState *card = openCard();
    awaitTask(card->apply());
    ASSERT_TRUE(card->lastResult());
    const QJsonObject result = *card->lastResult();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        QJsonObject operationId = result.value("operation_id").toObject();
        if (row.otherRuntime) {
            // The operation differs from the card's own only in its runtime id, and that alone has
            // to keep its failure off the card.
            operationId.insert("runtime_id", "fedcba9876543210fedcba9876543210");
        }
        QJsonObject operation{{"operation_id", operationId},
                              {"request_id", result.value("request_id")},
                              {"state", row.state}};
        for (auto it = row.extra.begin(); it != row.extra.end(); ++it) {
            operation.insert(it.key(), it.value());
        }
        fake->arm().endEffectorOperation = operation;
        // Both texts are awaited together. The row before the foreign runtime leaves an abort text
        // behind, so its empty text cannot be met by what was already shown.
        ASSERT_TRUE(waitUntil([&] { return card->stateText() == row.stateText && card->abortText() == row.abortText; }))
            << card->stateText().toStdString() << " / " << card->abortText().toStdString();
    }
}

TEST_F(CustomEndEffectorCardTest, TheStateLineAndFeedbackFollowTheMotor)
{
    // The values are chosen to show rounding to three decimals: 0.12345 becomes 0.123, the tie
    // -1.0625 goes away from zero to -1.063, and 0.5 is padded to 0.500.
    fake->arm().gripper = FakeMotor{0.12345, -1.0625, 0.5, false, 1, true};
    CustomEndEffectorCardState *card = openCard();
    ASSERT_TRUE(waitUntil([&] { return card->stateText() == QStringLiteral("已失能"); }));
    EXPECT_EQ(card->positionText(), QStringLiteral("实际位置 0.123 rad"));
    EXPECT_EQ(card->velocityText(), QStringLiteral("实际速度 -1.063 rad/s"));
    EXPECT_EQ(card->torqueText(), QStringLiteral("实际力矩 0.500 N·m"));
    EXPECT_TRUE(card->canApply());

    // No command was applied by this card, yet the line changes to running: it follows the motor's
    // reported enable flag, not the card's own activity.
    fake->arm().gripper->enable = true;
    EXPECT_TRUE(waitUntil([&] { return card->stateText() == QStringLiteral("执行中"); }));

    setOperational(false);
    EXPECT_TRUE(waitUntil([&] { return card->stateText() == QStringLiteral("反馈不可用"); }));
    EXPECT_FALSE(card->hasFeedback());
    EXPECT_FALSE(card->canApply()) << "a card of an arm that is not operational starts nothing";
    // apply is called although canApply is false, to show that the refusal lies in the card itself
    // and not just in a disabled button.
    awaitTask(card->apply());
    EXPECT_TRUE(toolRequests().isEmpty());
}

TEST_F(CustomEndEffectorCardTest, AStopPressedDuringACommandWaitsForItsEnd)
{
    CustomEndEffectorCardState *card = openCard();
    card->chooseMode(CustomEndEffectorCardState::kVelocity);
    card->setTargetText("3");
    // Held before apply, so that the command cannot finish before the stop is pressed.
    gated->hold();
    const SharedFuture<> applying = share(card->apply());
    ASSERT_TRUE(card->pending());
    EXPECT_FALSE(card->inputsEnabled());
    EXPECT_FALSE(card->canApply());
    // Started but not awaited: this stop cannot finish while the command is held back, so waiting
    // here would only run into the timeout.
    const SharedFuture<bool> stopping = share(card->stopAndDisable());
    EXPECT_EQ(card->stateText(), QStringLiteral("停止中"));
    // The second stop returns false at once instead of queueing behind the first. The count of two
    // requests below shows that it sent nothing.
    EXPECT_FALSE(awaitTask(card->stopAndDisable())) << "a second stop does nothing";
    gated->release();
    awaitWithin(applying);
    EXPECT_TRUE(awaitWithin(stopping, 4000ms));
    const QList<QJsonObject> sent = toolRequests();
    ASSERT_EQ(sent.size(), 2);
    // The order matters: a switch-off sent before the velocity command would leave the motor
    // running afterwards.
    EXPECT_EQ(sent.first().value("method").toString(), QStringLiteral("set_screwdriver"));
    EXPECT_TRUE(isSwitchOff(sent.last()));
    EXPECT_FALSE(card->active());
}

TEST_F(CustomEndEffectorCardTest, ThePageBuildsAFreshCardPerArmRuntimeAndTheOldOneStopsItsMotor)
{
    CustomEndEffectorCardState *card = openCard(EndEffectorType::custom4340);
    EXPECT_EQ(card->title(), QStringLiteral("自定义末端 · DM4340 · MIT · 0x07"));
    // The key joins the arm's serial and runtime id, so a restarted arm gets a different key even
    // though its serial is the same.
    EXPECT_EQ(page->customCardKey(),
              QStringLiteral("custom-eef-%1-%2").arg(fake->options().serial, fake->runtimeId()));
    awaitTask(card->apply());
    ASSERT_TRUE(card->active());
    // The QPointer becomes null when the old card is destroyed, which lets the end of the test
    // wait for that without touching a deleted object.
    const QPointer<CustomEndEffectorCardState> old(card);

    // Publishes the same arm in the left slot with only a new runtime id, which has to be enough
    // for the page to replace the card.
    container->set(connectedArmsProvider,
                   BySlot<ArmConnection>{{ArmSlot::left, connection([](ArmConnection::Fields &fields) {
                                              fields.runtimeId = QStringLiteral("11112222333344441111222233334444");
                                          })}});
    ASSERT_TRUE(waitUntil([&] { return page->customCard() != card; }));
    // The wait above would also end with no card at all, so the presence of the new one is checked
    // separately.
    ASSERT_NE(page->customCard(), nullptr);
    EXPECT_FALSE(page->customCard()->active()) << "the new card starts fresh";
    // Nobody pressed stop: the replaced card was active and has to switch its motor off itself
    // before it goes away.
    EXPECT_TRUE(waitUntil([&] { return !toolRequests().isEmpty() && isSwitchOff(toolRequests().last()); }));
    EXPECT_TRUE(waitUntil([&] { return old.isNull(); }));
}

TEST_F(CustomEndEffectorCardTest, OnlyCustomEndEffectorsGetACardNamedAfterTheirMotor)
{
    // An empty model name stands for an end effector that must not get a card.
    const QList<std::pair<EndEffectorType, QString>> rows{{EndEffectorType::custom4310, "DM4310"},
                                                          {EndEffectorType::custom4340, "DM4340"},
                                                          {EndEffectorType::screwdriver, ""},
                                                          {EndEffectorType::gripper, ""},
                                                          {EndEffectorType::none, ""}};
    for (const auto &[type, model] : rows) {
        SCOPED_TRACE(model.toStdString());
        openPage(configFor(type));
        ASSERT_EQ(page->customCard() != nullptr, !model.isEmpty());
        if (page->customCard()) {
            EXPECT_EQ(page->customCard()->motorModel(), model);
        }
        closePage();
    }
}

} // namespace
