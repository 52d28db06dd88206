/*
 * Turns one naming question into an awaitable result: showRobotAliasDialog builds the state,
 * starts waiting, passes the state to the presenter and returns the answer. Every way of answering
 * goes through _settle, which records it in an object shared with the waiter and then signals. No
 * name means the question was dropped, while an empty name restores the default.
 */
#include "kestrix_gui_core/screens/robot_alias_dialog_state.h"

#include <QCoroSignal>

#include <chrono>

namespace kestrix {

namespace {

// The answer is the operator's; a waiting coroutine only looks again now and then in case a signal was
// missed, so this interval bounds nothing the operator sees.
constexpr std::chrono::milliseconds kAnswerCheckInterval{1000};

// Takes the pointer by value so the coroutine keeps the answer alive while suspended.
QCoro::Task<std::optional<QString>> waitForAnswer(std::shared_ptr<detail::RobotAliasDialogAnswer> answer)
{
    // Testing the flag first returns at once when the answer preceded the wait; a timeout just
    // loops.
    while (!answer->settled) {
        co_await qCoro(answer.get(), &detail::RobotAliasDialogAnswer::made, kAnswerCheckInterval);
    }
    co_return answer->name;
}

} // namespace

RobotAliasDialogState::RobotAliasDialogState(QString initialName, QString currentDisplayName, QString serial,
                                             QObject *parent)
    : QObject(parent), _initialName(std::move(initialName)), _currentDisplayName(std::move(currentDisplayName)),
      _serial(std::move(serial))
{
}

RobotAliasDialogState::~RobotAliasDialogState()
{
    // Releases waiters with no name; does nothing if already answered.
    dismiss();
}

QString RobotAliasDialogState::currentDisplayNameText() const
{
    return showsCurrentDisplayName() ? QStringLiteral("当前显示名称：") + _currentDisplayName : QString();
}

void RobotAliasDialogState::save(const QString &text)
{
    // Blank input such as "  " trims to empty, the same answer as reset().
    _settle(text.trimmed());
}

void RobotAliasDialogState::reset()
{
    if (showsReset()) {
        _settle(QString());
    }
}

QCoro::Task<std::optional<QString>> RobotAliasDialogState::result()
{
    return waitForAnswer(_answer);
}

void RobotAliasDialogState::_settle(std::optional<QString> name)
{
    if (_answer->settled) {
        return;
    }
    // Flag and name are set before made() because a waiter reads both on waking.
    _answer->settled = true;
    _answer->name = std::move(name);
    emit _answer->made();
    emit closed();
}

QCoro::Task<std::optional<QString>> showRobotAliasDialog(QString initialName, QString currentDisplayName,
                                                         QString serial,
                                                         std::function<void(RobotAliasDialogState &)> present)
{
    // Lives in the coroutine frame, so `present` must not use the reference after this coroutine
    // ends.
    RobotAliasDialogState dialog(std::move(initialName), std::move(currentDisplayName), std::move(serial));
    QCoro::Task<std::optional<QString>> answer = dialog.result();
    present(dialog);
    co_return co_await std::move(answer);
}

} // namespace kestrix
