#pragma once

#include "kestrix_gui_core/models/operation_preflight_blocker.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

namespace kestrix {

class ProviderContainer;

// State of OperationPreflightDialog: the blocker on show and the dialog's three ways out. The
// remedy button hands the shell its one-shot command; "知道了" and any other dismissal only close.
// A page that may be blocked owns one and exposes it to its view, which opens the dialog while
// `open` holds.
class OperationPreflightDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString title READ title NOTIFY blockerChanged)
    Q_PROPERTY(QString message READ message NOTIFY blockerChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY blockerChanged)
    Q_PROPERTY(bool hasAction READ hasAction NOTIFY blockerChanged)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY blockerChanged)
    Q_PROPERTY(QString acknowledgeLabel READ acknowledgeLabel CONSTANT)

public:
    explicit OperationPreflightDialogState(QObject *parent = nullptr);
    ~OperationPreflightDialogState() override;

    // Shows the blocker; the shell command of its remedy goes into `container`.
    void show(ProviderContainer &container, OperationPreflightBlocker blocker);

    bool isOpen() const { return _open; }
    const std::optional<OperationPreflightBlocker> &blocker() const { return _blocker; }
    QString title() const { return _blocker ? _blocker->title : QString(); }
    QString message() const { return _blocker ? _blocker->message : QString(); }
    QString hint() const { return _blocker ? _blocker->hint : QString(); }
    bool hasAction() const { return _blocker && _blocker->action.has_value(); }
    QString actionLabel() const { return hasAction() ? label(*_blocker->action) : QString(); }
    QString acknowledgeLabel() const { return QStringLiteral("知道了"); }

    // The remedy button: sets the shell command of the same name, then closes.
    Q_INVOKABLE void chooseAction();
    // "知道了".
    Q_INVOKABLE void acknowledge();
    // Closed any other way (Escape, outside click): nothing else happens.
    Q_INVOKABLE void dismiss();

signals:
    void openChanged();
    void blockerChanged();
    // The dialog closed, whichever way.
    void closed();

private:
    void _close();

    ProviderContainer *_container = nullptr;
    std::optional<OperationPreflightBlocker> _blocker;
    bool _open = false;
};

// Shows the blocker in the page's dialog and completes when the operator has closed it (or the
// dialog state is destroyed).
QCoro::Task<> showOperationPreflightDialog(OperationPreflightDialogState &dialog, ProviderContainer &container,
                                           OperationPreflightBlocker blocker);

} // namespace kestrix
