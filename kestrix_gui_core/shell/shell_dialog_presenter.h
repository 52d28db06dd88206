#pragma once

#include "kestrix_gui_core/utils/shared_future.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace kestrix {

// One button of a shell dialog: its text, diagnostics key, the answer it gives and its tone
// ("" plain, "danger" red, "accent" cyan).
struct ShellDialogButton {
    QString label;
    QString key;
    QString answer;
    QString tone;
};

// A dialog the shell raises over every page: title, text, buttons; a progress dialog has a ring
// and no buttons. `captions` are caption/value rows (the device information).
struct ShellDialog {
    QString key;
    QString title;
    QString text;
    QList<ShellDialogButton> buttons;
    bool dismissible = false;
    bool progress = false;
    QList<std::pair<QString, QString>> captions;
    QString note;
};

// The shell's dialogs as a stack its QML host draws, the topmost last. The shell's flows ask a
// question and await the answer, or open a progress dialog and later close exactly that one.
// While no host is attached (the shell's navigator is not up) nothing is shown and questions are
// not asked. Owned by the shell's state.
class ShellDialogPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the shell's state")
    Q_PROPERTY(bool attached READ attached WRITE setAttached NOTIFY attachedChanged)
    Q_PROPERTY(QVariantList dialogs READ dialogs NOTIFY dialogsChanged)

public:
    explicit ShellDialogPresenter(QObject *parent = nullptr);
    ~ShellDialogPresenter() override;

    bool attached() const { return _attached; }
    void setAttached(bool attached);
    QVariantList dialogs() const;

    // Shows the dialog and completes with the chosen answer, "" when dismissed or when the
    // presenter goes away; none when no host is attached.
    QCoro::Task<std::optional<QString>> ask(ShellDialog dialog);
    // Opens a dialog that only code closes; the id it returns closes it.
    std::optional<int> open(ShellDialog dialog);
    void close(int id);

    // The host's input: a button of dialog `id`, or a tap outside it.
    Q_INVOKABLE void answer(int id, const QString &answer);
    Q_INVOKABLE void dismiss(int id);
    // An answer has been given but its asker has not taken it yet: askers continue from the event
    // loop, so for one turn the dialog is gone while the flow behind it has not moved on.
    bool answerInFlight() const { return _answersInFlight > 0; }
    // Presses the button with that key on the topmost dialog that has it; false when none has.
    Q_INVOKABLE bool press(const QString &buttonKey);
    // The key of the topmost dialog, or "".
    Q_INVOKABLE QString topKey() const;
    Q_INVOKABLE QVariantMap topDialog() const;

signals:
    void attachedChanged();
    void dialogsChanged();

private:
    struct Entry {
        int id = 0;
        ShellDialog dialog;
    };
    // Takes the answer by value: it may be a button of the entry this removes.
    void _finish(int id, QString answer);

    bool _attached = false;
    int _nextId = 0;
    int _answersInFlight = 0;
    QList<Entry> _stack;
    QHash<int, SharedPromise<QString>> _answers;
};

} // namespace kestrix
