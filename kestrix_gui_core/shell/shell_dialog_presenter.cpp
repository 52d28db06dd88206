/*
 * Keeps a stack of open dialogs and publishes it to QML as variant maps. Each entry gets an id
 * from open, and ask additionally stores a promise under that id and suspends its caller. Buttons,
 * dismissals, key presses and close calls all end in _finish, which removes the entry and
 * completes the promise if there is one. A destroyed presenter completes the outstanding promises
 * with an empty answer.
 */
#include "kestrix_gui_core/shell/shell_dialog_presenter.h"

#include <QPointer>

namespace kestrix {

namespace {

// Each button carries its dialog's id, so a host drawing just the button can still pass the right
// id to answer.
QVariantMap describe(int id, const ShellDialog &dialog)
{
    QVariantList buttons;
    for (const ShellDialogButton &button : dialog.buttons) {
        buttons << QVariantMap{{QStringLiteral("dialogId"), id},
                               {QStringLiteral("label"), button.label},
                               {QStringLiteral("key"), button.key},
                               {QStringLiteral("answer"), button.answer},
                               {QStringLiteral("tone"), button.tone}};
    }
    QVariantList captions;
    for (const auto &[caption, value] : dialog.captions) {
        captions << QVariantMap{{QStringLiteral("caption"), caption}, {QStringLiteral("value"), value}};
    }
    return {{QStringLiteral("id"), id},
            {QStringLiteral("key"), dialog.key},
            {QStringLiteral("title"), dialog.title},
            {QStringLiteral("text"), dialog.text},
            {QStringLiteral("buttons"), buttons},
            {QStringLiteral("captions"), captions},
            {QStringLiteral("note"), dialog.note},
            {QStringLiteral("dismissible"), dialog.dismissible},
            {QStringLiteral("progress"), dialog.progress}};
}

} // namespace

ShellDialogPresenter::ShellDialogPresenter(QObject *parent) : QObject(parent) {}

ShellDialogPresenter::~ShellDialogPresenter()
{
    // A flow still waiting for an answer resumes, finds its shell gone and ends.
    const auto waiting = _answers;
    _answers.clear();
    for (const SharedPromise<QString> &promise : waiting) {
        promise.complete(QString());
    }
}

void ShellDialogPresenter::setAttached(bool attached)
{
    if (attached == _attached) {
        return;
    }
    _attached = attached;
    emit attachedChanged();
}

QVariantList ShellDialogPresenter::dialogs() const
{
    QVariantList list;
    for (const Entry &entry : _stack) {
        list << describe(entry.id, entry.dialog);
    }
    return list;
}

QCoro::Task<std::optional<QString>> ShellDialogPresenter::ask(ShellDialog dialog)
{
    const std::optional<int> id = open(std::move(dialog));
    if (!id) {
        co_return std::nullopt;
    }
    SharedPromise<QString> promise;
    _answers.insert(*id, promise);
    const SharedFuture<QString> answer = promise.future();
    const QPointer<ShellDialogPresenter> self(this);
    QString chosen = co_await answer;
    // The presenter may have been destroyed during the wait, so the counter is touched only if it
    // still exists. This decrement pairs with the increment in _finish.
    if (self) {
        --_answersInFlight;
    }
    co_return chosen;
}

std::optional<int> ShellDialogPresenter::open(ShellDialog dialog)
{
    if (!_attached) {
        return std::nullopt;
    }
    // Ids start at 1 and are not reused, so a late close or answer for a finished dialog matches
    // nothing.
    const int id = ++_nextId;
    _stack.append({id, std::move(dialog)});
    emit dialogsChanged();
    return id;
}

void ShellDialogPresenter::close(int id)
{
    _finish(id, QString());
}

void ShellDialogPresenter::answer(int id, const QString &answer)
{
    _finish(id, answer);
}

void ShellDialogPresenter::dismiss(int id)
{
    for (const Entry &entry : _stack) {
        if (entry.id == id && entry.dialog.dismissible) {
            _finish(id, QString());
            // Must return at once: _finish has altered the list this loop walks.
            return;
        }
    }
}

bool ShellDialogPresenter::press(const QString &buttonKey)
{
    // Walks from the newest entry down, so with two dialogs sharing a button key the upper one is
    // answered.
    for (auto entry = _stack.crbegin(); entry != _stack.crend(); ++entry) {
        for (const ShellDialogButton &button : entry->dialog.buttons) {
            if (button.key == buttonKey) {
                _finish(entry->id, button.answer);
                return true;
            }
        }
    }
    return false;
}

QString ShellDialogPresenter::topKey() const
{
    return _stack.isEmpty() ? QString() : _stack.last().dialog.key;
}

QVariantMap ShellDialogPresenter::topDialog() const
{
    return _stack.isEmpty() ? QVariantMap{} : describe(_stack.last().id, _stack.last().dialog);
}

void ShellDialogPresenter::_finish(int id, QString answer)
{
    const auto removed = _stack.removeIf([id](const Entry &entry) { return entry.id == id; });
    if (removed > 0) {
        emit dialogsChanged();
    }
    // Only dialogs raised through ask have a promise; for those from open, removal is the whole
    // job. A second answer to the same id finds no promise either.
    if (_answers.contains(id)) {
        // Counted before completing, so answerInFlight is already true when the promise completes.
        ++_answersInFlight;
        _answers.take(id).complete(answer);
    }
}

} // namespace kestrix
