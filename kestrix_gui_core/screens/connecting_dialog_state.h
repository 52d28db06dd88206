#pragma once

#include "kestrix_gui_core/models/connection_dialog_lease.h"
#include "kestrix_gui_core/services/arm_connect_progress.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrix {

// The connection page's one connecting dialog: whether it is open, its title (fixed when it opens) and
// its live progress message. Connect attempts share it through the page's ConnectionDialogLease, so only
// the newest holder may close it. It is the progress the page's connect flow reports to. Owned by the
// connection page; the QML view binds to it and reports when it was closed by other means.
class ConnectingDialogState : public QObject, public ArmConnectProgress {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the connection page")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString title READ title NOTIFY openChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    static inline const QString kDefaultProgressMessage =
        QStringLiteral("正在启动机械臂驱动进程\n通常需要 5-15 秒，请耐心等待");
    static inline const QString kAddressCheckMessage = QStringLiteral("正在检查设备的有线和 Wi-Fi 地址...");

    explicit ConnectingDialogState(QObject *parent = nullptr);

    bool isOpen() const { return _token.has_value(); }
    const QString &title() const { return _title; }
    const QString &message() const { return _message; }
    const ConnectionDialogLease &lease() const { return _lease; }

    // The page's life: nothing is shown while it is unmounted or after it was disposed.
    void setMounted(bool mounted) { _mounted = mounted; }
    void dispose();
    bool isActive() const { return _mounted && !_disposed && _lease.current().has_value(); }

    // Opens the dialog, or only changes its message when one is already open.
    void show(const QString &displayName, const QString &serial,
              const QString &progressMessage = kDefaultProgressMessage);
    void updateMessage(const QString &message);
    // Closes the dialog when this page's remembered token is still the lease's current one.
    void dismiss();
    // The view's dialog was closed by other means.
    Q_INVOKABLE void closedByView();

    static QString titleFor(const QString &displayName, const QString &serial);

    void showConnecting(const QString &displayName, const QString &serial) override { show(displayName, serial); }
    void updateProgress(const QString &message) override { updateMessage(message); }
    void dismissProgress() override { dismiss(); }

signals:
    void openChanged();
    void messageChanged();

private:
    void _setMessage(const QString &message);

    ConnectionDialogLease _lease;
    std::optional<int> _token;
    QString _title;
    QString _message = kAddressCheckMessage;
    bool _mounted = true;
    bool _disposed = false;
};

} // namespace kestrix
