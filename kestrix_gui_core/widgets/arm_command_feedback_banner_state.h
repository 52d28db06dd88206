#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_session_status.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/widgets/arm_feedback_panel.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace kestrix {

class ArmCommandCoordinator;

// State of ArmCommandFeedbackBanner: why the active arm does not do what was asked (the last
// command error, joints with invalid feedback, a latched controller fault) and the fault recovery
// with its follow-up. Shown by the shell over the pages of a connected arm; one per shell, so the
// recovery state survives arm switches and page changes. Reaches the providers through the
// current ProviderScope (or the container it is given).
class ArmCommandFeedbackBannerState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool shown READ shown NOTIFY viewChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY viewChanged)
    Q_PROPERTY(QString invalidJointsText READ invalidJointsText NOTIFY viewChanged)
    Q_PROPERTY(bool hasFault READ hasFault NOTIFY viewChanged)
    Q_PROPERTY(QString firstFaultLine READ firstFaultLine NOTIFY viewChanged)
    Q_PROPERTY(QString faultStateLine READ faultStateLine NOTIFY viewChanged)
    Q_PROPERTY(QString recoveryUnavailableNote READ recoveryUnavailableNote NOTIFY viewChanged)
    Q_PROPERTY(QString recoverLabel READ recoverLabel NOTIFY viewChanged)
    Q_PROPERTY(bool recoverEnabled READ recoverEnabled NOTIFY viewChanged)
    Q_PROPERTY(bool recovering READ recovering NOTIFY viewChanged)
    Q_PROPERTY(QString message READ message NOTIFY viewChanged)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger WRITE setMessenger NOTIFY messengerChanged)

public:
    // How long one recovery attempt may wait for the controller's confirmation.
    static constexpr std::chrono::milliseconds kRecoveryLimit{5000};
    static constexpr std::chrono::milliseconds kCopyNoticeDuration{4000};

    explicit ArmCommandFeedbackBannerState(QObject *parent = nullptr);
    ArmCommandFeedbackBannerState(ProviderContainer &container, std::chrono::milliseconds recoveryLimit,
                                  QObject *parent = nullptr);
    ~ArmCommandFeedbackBannerState() override;

    bool shown() const { return _connection.has_value() && _view.visible; }
    const ArmFeedbackPanelView &view() const { return _view; }
    QString errorText() const { return _view.errorText; }
    QString invalidJointsText() const { return _view.invalidJointsText; }
    bool hasFault() const { return _view.hasFault; }
    QString firstFaultLine() const { return _view.firstFaultLine; }
    QString faultStateLine() const { return _view.faultStateLine; }
    QString recoveryUnavailableNote() const { return _view.recoveryUnavailableNote; }
    QString recoverLabel() const { return _view.recoverLabel; }
    bool recoverEnabled() const { return _view.recoverEnabled; }
    bool recovering() const { return _recovering; }
    QString message() const { return _message.value_or(QString()); }
    SnackBarMessenger *messenger() const { return _messenger; }
    void setMessenger(SnackBarMessenger *messenger);

    // The fault details as the details dialog shows them and the copy button copies them.
    Q_INVOKABLE QString faultDetailsJson() const;
    // "复制故障信息": the details to the clipboard, then a short notice.
    Q_INVOKABLE void copyFaultDetails();
    // "清故障".
    Q_INVOKABLE void recover();

signals:
    void viewChanged();
    void messengerChanged();

private:
    void _subscribe();
    void _onConnection(const std::optional<ArmConnection> &connection);
    void _onStatus(const std::optional<ArmSessionStatus> &status);
    void _onBusyTimeout();
    void _finishRecovery(const QString &message);
    void _setMessage(std::optional<QString> message);
    void _refresh();
    QCoro::Task<> _runRecovery(QPointer<ArmCommandCoordinator> coordinator, quint64 attempt);

    ProviderContainer *_container = nullptr;
    ProviderSubscription _connectionSubscription;
    ProviderSubscription _errorSubscription;
    ProviderSubscription _statusSubscription;
    std::optional<ArmConnection> _connection;
    std::optional<ArmCommandException> _error;
    std::optional<ArmSessionStatus> _status;
    bool _recovering = false;
    std::optional<QString> _message;
    QTimer _busyTimer;
    quint64 _attempt = 0;
    ArmFeedbackPanelView _view;
    QPointer<SnackBarMessenger> _messenger;
};

} // namespace kestrix
