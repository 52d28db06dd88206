/*
 * Combines the active arm's connection, last command error and session status with the progress of
 * a fault recovery into one panel view. Three provider subscriptions store the newest values, and
 * every change ends in _refresh(), which rebuilds the view. recover() starts a timer and a
 * coroutine that sends the request; the attempt then ends through a status report, the timeout, a
 * command exception or a switch to another arm. A running attempt number lets a coroutine that
 * resumes late notice that it no longer counts.
 */
#include "kestrix_gui_core/widgets/arm_command_feedback_banner_state.h"

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonObject>

namespace kestrix {

namespace {

// Compared with the reason of the session status to recognise a refused recovery, so it has to
// equal the text reported there.
const QString kRecoveryUnconfirmed = QStringLiteral("explicit_recovery_unconfirmed");
const QString kRequesting = QStringLiteral("正在请求清故障…");
const QString kAccepted = QStringLiteral("清故障请求已受理，等待设备确认。");
const QString kRefused = QStringLiteral("清故障失败：控制器未取得失能及故障清除确认。请查看设备反馈后重试。");
const QString kCleared = QStringLiteral("设备已确认故障清除；使能需要单独操作。");
const QString kNotConfirmed = QStringLiteral("设备尚未确认故障清除，请检查状态后重试。");
const QString kCopied = QStringLiteral("故障信息已复制，可同时在日志页导出日志。");

// The same arm stays active across a republished record; only another arm counts as a change.
bool sameArm(const std::optional<ArmConnection> &a, const std::optional<ArmConnection> &b)
{
    // Two missing connections count as the same arm; one missing and one present count as a
    // change.
    if (!a || !b) {
        return a.has_value() == b.has_value();
    }
    return a->slot() == b->slot() && a->armId() == b->armId() && a->serial() == b->serial();
}

bool acceptedByController(ArmCommandResultType type)
{
    return type == ArmCommandResultType::accepted || type == ArmCommandResultType::completed;
}

} // namespace

// Without a current scope the container stays null: the view is still built, but nothing feeds it
// and recover() does nothing.
ArmCommandFeedbackBannerState::ArmCommandFeedbackBannerState(QObject *parent)
    : QObject(parent), _container(ProviderScope::current() ? &ProviderScope::current()->container() : nullptr)
{
    _busyTimer.setInterval(kRecoveryLimit);
    _subscribe();
}

ArmCommandFeedbackBannerState::ArmCommandFeedbackBannerState(ProviderContainer &container,
                                                             std::chrono::milliseconds recoveryLimit, QObject *parent)
    : QObject(parent), _container(&container)
{
    _busyTimer.setInterval(recoveryLimit);
    _subscribe();
}

ArmCommandFeedbackBannerState::~ArmCommandFeedbackBannerState() = default;

void ArmCommandFeedbackBannerState::_subscribe()
{
    // The timer is set up before the subscriptions, because their callbacks may stop it.
    _busyTimer.setSingleShot(true);
    connect(&_busyTimer, &QTimer::timeout, this, &ArmCommandFeedbackBannerState::_onBusyTimeout);
    if (!_container) {
        _refresh();
        return;
    }
    _connectionSubscription = _container->listen(
        activeArmConnectionProvider, [this](const std::optional<ArmConnection> &next) { _onConnection(next); }, true);
    _errorSubscription = _container->listen(
        activeArmCommandErrorProvider,
        [this](const std::optional<ArmCommandException> &error) {
            _error = error;
            _refresh();
        },
        true);
    _statusSubscription = _container->listen(
        activeArmSessionStatusProvider, [this](const std::optional<ArmSessionStatus> &next) { _onStatus(next); }, true);
}

void ArmCommandFeedbackBannerState::setMessenger(SnackBarMessenger *messenger)
{
    if (_messenger == messenger) {
        return;
    }
    _messenger = messenger;
    emit messengerChanged();
}

void ArmCommandFeedbackBannerState::_onConnection(const std::optional<ArmConnection> &next)
{
    // Has to be worked out before the assignment below overwrites the old connection.
    const bool armChanged = !sameArm(_connection, next);
    _connection = next;
    if (armChanged) {
        // A recovery message or a recovery in flight belongs to the arm it was asked for, never to
        // the one shown now.
        ++_attempt;
        _busyTimer.stop();
        _recovering = false;
        _message.reset();
    }
    _refresh();
}

void ArmCommandFeedbackBannerState::_onStatus(const std::optional<ArmSessionStatus> &next)
{
    // Stores the new status at once, so that the refresh inside _finishRecovery() already shows
    // it, and keeps the old one for the comparison below.
    const std::optional<ArmSessionStatus> previous = std::exchange(_status, next);
    // Only a change to this reason counts as a refusal. If an earlier attempt left it in the
    // status, a republished copy must not end the new attempt at once.
    if (_recovering && next && next->reason() == kRecoveryUnconfirmed &&
        (!previous || previous->reason() != next->reason())) {
        _finishRecovery(kRefused);
        return;
    }
    // Success needs an operational session without fault flags; flags that are absent count as
    // zero.
    if (_recovering && next && next->phase() == ArmConnectionPhase::operational &&
        next->faultFlags().value_or(0) == 0) {
        _finishRecovery(kCleared);
        return;
    }
    _refresh();
}

void ArmCommandFeedbackBannerState::_onBusyTimeout()
{
    if (!_recovering) {
        return;
    }
    // A second refusal with the same reason is no change for _onStatus(), so it is recognised
    // here, when the time is up.
    _finishRecovery(_status && _status->reason() == kRecoveryUnconfirmed ? kRefused : kNotConfirmed);
}

void ArmCommandFeedbackBannerState::_finishRecovery(const QString &message)
{
    _busyTimer.stop();
    // Cleared before the message is set, because _setMessage() rebuilds the view from this flag.
    _recovering = false;
    _setMessage(message);
}

void ArmCommandFeedbackBannerState::_setMessage(std::optional<QString> message)
{
    _message = std::move(message);
    _refresh();
}

void ArmCommandFeedbackBannerState::_refresh()
{
    const ArmFeedbackPanelView next = buildArmFeedbackPanelView({_error, _status, _recovering, _message});
    _view = next;
    // Emitted without comparing the views, since the recovering and message properties are read
    // from members outside the view but share this signal.
    emit viewChanged();
}

QString ArmCommandFeedbackBannerState::faultDetailsJson() const
{
    return armFaultDetailsJson(_connection, _status);
}

void ArmCommandFeedbackBannerState::copyFaultDetails()
{
    // The clipboard exists only with a GUI application; under a plain QCoreApplication the copy is
    // skipped.
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        application->clipboard()->setText(faultDetailsJson());
    }
    if (shown() && _messenger) {
        showDiagnosticNotice(*_messenger, QStringLiteral("fault.copy-notice"), kCopied, kCopyNoticeDuration);
    }
}

void ArmCommandFeedbackBannerState::recover()
{
    if (_recovering || !_container) {
        return;
    }
    // Checked before any state changes, so without a coordinator the panel does not get stuck in a
    // recovery that nobody runs.
    ArmCommandCoordinator *coordinator = _container->read(activeArmCommandCoordinatorProvider);
    if (!coordinator) {
        return;
    }
    _recovering = true;
    // Started ahead of the coroutine, so the limit, 5000 ms by default, covers opening the
    // session, sending and the controller's answer together.
    _busyTimer.start();
    _setMessage(kRequesting);
    // The flag is set and the number raised before the coroutine starts, as it checks both after
    // its first wait.
    startGuarded(_runRecovery(QPointer<ArmCommandCoordinator>(coordinator), ++_attempt));
}

QCoro::Task<> ArmCommandFeedbackBannerState::_runRecovery(QPointer<ArmCommandCoordinator> coordinator, quint64 attempt)
{
    // This object can be destroyed while the coroutine is suspended, so after each wait its
    // members are reached only through this guarded pointer.
    const QPointer<ArmCommandFeedbackBannerState> self(this);
    auto stillCurrent = [&self, attempt] { return self && self->_attempt == attempt && self->_recovering; };
    try {
        // A coordinator created just now is still opening its session; the request waits for that
        // (bounded by the coordinator's reply limit) instead of failing as not ready.
        const SharedFuture<> session = coordinator->prepareSession();
        try {
            co_await session;
        } catch (...) {
            // `send` reports the session's state itself.
        }
        // Repeated after the waits: the arm may have changed, the attempt may have ended, or the
        // coordinator may be gone.
        if (!stillCurrent() || !coordinator) {
            co_return;
        }
        QCoro::Task<ArmCommandResult> sending =
            coordinator->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("recover_fault")}},
                              ArmCommandOwners::forFeature(QStringLiteral("fault_recovery")));
        const ArmCommandResult written = co_await sending;
        if (!stillCurrent() || !coordinator) {
            co_return;
        }
        // Written is not accepted: the operator hears "受理" only once the controller said so.
        const SharedFuture<ArmCommandResult> answer = coordinator->observeCommand(written);
        const ArmCommandResult result = co_await answer;
        // Acceptance changes only the message. The attempt stays open and the timer keeps running
        // until _onStatus() sees the fault cleared or refused; any other answer leaves the earlier
        // message in place until then.
        if (stillCurrent() && acceptedByController(result.type())) {
            self->_setMessage(kAccepted);
        }
    } catch (const ArmCommandException &error) {
        // A failure of an outdated attempt is dropped, so it cannot end a newer one. Exceptions of
        // other types leave the coroutine, and the timer then closes the attempt.
        if (self && self->_attempt == attempt && self->_recovering) {
            self->_finishRecovery(describeArmCommandException(error));
        }
    }
}

} // namespace kestrix
