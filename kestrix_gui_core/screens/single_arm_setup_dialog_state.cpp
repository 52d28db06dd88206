/*
 * Holds one question about model and mount and turns the operator's answer into a value that a
 * coroutine can await. Confirming, cancelling and destroying the dialog all end in _settle, which
 * stores the first answer in a shared object and then signals it. The waiting coroutine holds that
 * object and not the dialog, so the answer stays readable after the dialog is gone.
 */
#include "kestrix_gui_core/screens/single_arm_setup_dialog_state.h"

#include <QCoroSignal>
#include <QVariantMap>

#include <chrono>

namespace kestrix {

namespace {

// The answer is the operator's; a waiting coroutine only looks again now and then in case a signal was
// missed, so this interval bounds nothing the operator sees.
constexpr std::chrono::milliseconds kAnswerCheckInterval{1000};

QVariantMap item(const QString &label, const QString &value)
{
    return {{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
}

QCoro::Task<std::optional<SingleArmSetupChoice>> waitForAnswer(std::shared_ptr<detail::SingleArmSetupAnswer> answer)
{
    // The flag decides, not the signal: an answer given before the wait begins is found at once,
    // and a timeout just loops.
    while (!answer->settled) {
        co_await qCoro(answer.get(), &detail::SingleArmSetupAnswer::made, kAnswerCheckInterval);
    }
    co_return answer->choice;
}

} // namespace

SingleArmSetupDialogState::SingleArmSetupDialogState(QString serial, QObject *parent)
    : QObject(parent), _serial(std::move(serial))
{
}

SingleArmSetupDialogState::~SingleArmSetupDialogState()
{
    // An unanswered dialog settles as none here, so its waiter is released; after an earlier
    // answer this does nothing.
    cancel();
}

QString SingleArmSetupDialogState::message() const
{
    return QStringLiteral("机械臂 ") + _serial +
           QStringLiteral("\n无法从设备可靠读取型号和安装方向，请选择实际配置。模型将自动准备。");
}

QVariantList SingleArmSetupDialogState::modelItems()
{
    return {item(QStringLiteral("MK5"), QStringLiteral("mk5")), item(QStringLiteral("MK6"), QStringLiteral("mk6"))};
}

QVariantList SingleArmSetupDialogState::mountItems()
{
    return {item(QStringLiteral("正装"), QStringLiteral("upright")), item(QStringLiteral("左侧装"), QStringLiteral("left")),
            item(QStringLiteral("右侧装"), QStringLiteral("right"))};
}

void SingleArmSetupDialogState::setModel(const QString &value)
{
    // An unknown value keeps the previous model and emits nothing.
    if (value == QLatin1String("mk5") || value == QLatin1String("mk6")) {
        _model = value;
        emit changed();
    }
}

void SingleArmSetupDialogState::setMount(const QString &value)
{
    if (value == QLatin1String("upright") || value == QLatin1String("left") || value == QLatin1String("right")) {
        _mount = value;
        emit changed();
    }
}

void SingleArmSetupDialogState::confirm()
{
    if (!canContinue()) {
        return;
    }
    // The one mount value is split into mounting and side: "upright" gives "upright" and "left",
    // "left" gives "side" and "left", "right" gives "side" and "right".
    _settle(SingleArmSetupChoice{_model, _mount == QLatin1String("upright") ? QStringLiteral("upright")
                                                                           : QStringLiteral("side"),
                                 _mount == QLatin1String("right") ? QStringLiteral("right") : QStringLiteral("left")});
}

QCoro::Task<std::optional<SingleArmSetupChoice>> SingleArmSetupDialogState::result()
{
    return waitForAnswer(_answer);
}

void SingleArmSetupDialogState::_settle(std::optional<SingleArmSetupChoice> choice)
{
    if (_answer->settled) {
        return;
    }
    // Flag and choice are set before the signals, so a cancel() from a closed handler is ignored
    // and the waiter finds the choice ready.
    _answer->settled = true;
    _answer->choice = std::move(choice);
    // The view closes first: a waiting coroutine may end this dialog as soon as it hears the answer.
    emit closed();
    emit _answer->made();
}

QCoro::Task<std::optional<SingleArmSetupChoice>>
chooseSingleArmSetup(QString serial, std::function<void(SingleArmSetupDialogState &)> present)
{
    // The dialog lives in this coroutine's frame, so the reference given to present is valid only
    // until the answer has been taken.
    SingleArmSetupDialogState dialog(std::move(serial));
    QCoro::Task<std::optional<SingleArmSetupChoice>> answer = dialog.result();
    present(dialog);
    co_return co_await std::move(answer);
}

} // namespace kestrix
