/*
 * Drives the connecting dialog from a lease token: show takes one, dismiss, closedByView and
 * dispose give it back, and the dialog counts as open while the token is held. Later show calls
 * only replace the message.
 */
#include "kestrix_gui_core/screens/connecting_dialog_state.h"

namespace kestrix {

ConnectingDialogState::ConnectingDialogState(QObject *parent) : QObject(parent) {}

QString ConnectingDialogState::titleFor(const QString &displayName, const QString &serial)
{
    if (displayName == serial) {
        return QStringLiteral("正在连接机械臂 ") + serial;
    }
    return QStringLiteral("正在连接 ") + displayName;
}

void ConnectingDialogState::dispose()
{
    // Set before the signal below, so a slot that calls show in response cannot reopen the dialog.
    _disposed = true;
    if (_token) {
        _lease.complete(*_token);
        _token.reset();
        emit openChanged();
    }
}

void ConnectingDialogState::show(const QString &displayName, const QString &serial, const QString &progressMessage)
{
    if (!_mounted || _disposed) {
        return;
    }
    _setMessage(progressMessage);
    if (isActive()) {
        return;
    }
    _token = _lease.acquire();
    // The title notifies through openChanged, so it must be in place before that signal.
    _title = titleFor(displayName, serial);
    emit openChanged();
}

void ConnectingDialogState::updateMessage(const QString &message)
{
    if (isActive()) {
        _setMessage(message);
    }
}

void ConnectingDialogState::dismiss()
{
    // A token the lease refuses to release leaves the dialog open.
    if (!_token || !_lease.release(*_token)) {
        return;
    }
    _token.reset();
    emit openChanged();
}

void ConnectingDialogState::closedByView()
{
    if (!_token) {
        return;
    }
    _lease.complete(*_token);
    _token.reset();
    emit openChanged();
}

void ConnectingDialogState::_setMessage(const QString &message)
{
    if (_message == message) {
        return;
    }
    _message = message;
    emit messageChanged();
}

} // namespace kestrix
