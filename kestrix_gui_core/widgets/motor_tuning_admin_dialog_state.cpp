/*
 * Edits one arm's tuning document in memory and sends it, or the arm's current pose, to the
 * services after a confirmation. showMotorTuningAdminDialog reads the document first, creates the
 * state, hands it to the view and waits for its closing. Inside, a request sets _confirmation,
 * confirm() clears it and starts the matching coroutine, and changed makes the view read the
 * properties again. Both coroutines can outlive the dialog, so after their await they check a
 * QPointer before touching members and report through the page's messenger.
 */
#include "kestrix_gui_core/widgets/motor_tuning_admin_dialog_state.h"

#include "kestrix_gui_core/models/arm_joint_count.h"
#include "kestrix_gui_core/models/initial_pose_positions.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QLocale>
#include <QVariantMap>

#include <cmath>

namespace kestrix {

namespace {

const QString kNoticeFamily = QStringLiteral("admin.tuning-notice");

// Three decimals, a half rounded away from zero (QString::number would round the binary value).
QString threeDecimals(double value)
{
    // 0.0625 scales to 62.5, rounds to 63 and prints as "0.063"; -0.0625 gives "-0.063".
    return QString::number(std::round(value * 1000.0) / 1000.0, 'f', 3);
}

bool sixPositions(const std::optional<QList<double>> &positions)
{
    return positions && positions->size() == kArmJointCount;
}

JsonWebSocketSender realSenderUnlessGiven(JsonWebSocketSender sender)
{
    return sender ? std::move(sender) : webSocketJsonSender();
}

} // namespace

// The sender is copied into both services rather than moved, since the second would otherwise
// receive an emptied one.
MotorTuningAdminDialogState::MotorTuningAdminDialogState(ProviderContainer &container, MotorTuningAdminTarget target,
                                                         MotorTuningDocument document, JsonWebSocketSender sender,
                                                         SnackBarMessenger *messenger, QObject *parent)
    : QObject(parent), _container(container), _target(std::move(target)), _document(std::move(document)),
      _tuning(sender), _initialPose(sender), _messenger(messenger)
{
}

MotorTuningAdminDialogState::~MotorTuningAdminDialogState()
{
    // Frees showMotorTuningAdminDialog from its wait when the view destroys the dialog without
    // calling close().
    _closed.complete();
}

QVariantList MotorTuningAdminDialogState::axisRows() const
{
    QVariantList rows;
    const QStringList &axes = MotorTuningDocument::axisKeys();
    for (qsizetype index = 0; index < axes.size(); ++index) {
        // Joints count from 1: the first axis gives title "J1" and field keys starting
        // "admin.parameter.1-".
        const QString joint = QString::number(index + 1);
        const MotorAxisTuning axis = _document.axis(axes[index]);
        QVariantList fields;
        for (const QString &field : MotorAxisTuning::fieldKeys()) {
            fields.append(QVariantMap{{QStringLiteral("name"), field},
                                      {QStringLiteral("key"), QStringLiteral("admin.parameter.%1-%2").arg(joint, field)},
                                      {QStringLiteral("text"), fieldText(axis.valueForField(field))}});
        }
        rows.append(QVariantMap{{QStringLiteral("title"), QStringLiteral("J%1  %2").arg(joint, axes[index])},
                                {QStringLiteral("key"), QStringLiteral("admin.axis.") + joint},
                                {QStringLiteral("axis"), axes[index]},
                                {QStringLiteral("fields"), fields}});
    }
    return rows;
}

bool MotorTuningAdminDialogState::hasPositions() const
{
    return sixPositions(_target.positions);
}

QString MotorTuningAdminDialogState::positionsText() const
{
    if (!hasPositions()) {
        return QStringLiteral("需要连接当前机械臂并收到 J1-J6 反馈");
    }
    QStringList parts;
    for (qsizetype index = 0; index < _target.positions->size(); ++index) {
        parts.append(QStringLiteral("J%1: %2").arg(index + 1).arg(threeDecimals(_target.positions->at(index))));
    }
    return parts.join(QStringLiteral("  "));
}

QString MotorTuningAdminDialogState::initialPoseText() const
{
    return _initialPoseSaving ? QStringLiteral("记录中") : QStringLiteral("记录当前姿态为初始姿态");
}

QString MotorTuningAdminDialogState::saveText() const
{
    return _saving ? QStringLiteral("保存中") : QStringLiteral("保存调参");
}

void MotorTuningAdminDialogState::setFieldText(const QString &axisKey, const QString &fieldKey, const QString &text)
{
    if (!MotorTuningDocument::axisKeys().contains(axisKey)) {
        return;
    }
    // The document is replaced by an edited copy. axisRows is CONSTANT, so changed refreshes the
    // validation text and the buttons without resetting the text being typed.
    _document = _document.copyWithAxis(axisKey, _document.axis(axisKey).withField(fieldKey, parseFieldText(text)));
    emit changed();
}

void MotorTuningAdminDialogState::requestSave()
{
    // Checked again here, since the view's button state is no guarantee: a running save, an
    // invalid document or a closed dialog asks nothing.
    if (!saveEnabled() || !_open) {
        return;
    }
    _confirmation = kConfirmSave;
    emit changed();
}

void MotorTuningAdminDialogState::requestInitialPose()
{
    if (!initialPoseEnabled() || !_open) {
        return;
    }
    _confirmation = kConfirmInitialPose;
    emit changed();
}

void MotorTuningAdminDialogState::confirm()
{
    // Taken and cleared in one step before anything starts, so a second confirm() finds an empty
    // string and runs no action twice.
    const QString asked = std::exchange(_confirmation, QString());
    emit changed();
    if (asked == kConfirmSave) {
        startGuarded(save());
    } else if (asked == kConfirmInitialPose && hasPositions()) {
        startGuarded(recordInitialPose(*_target.positions));
    }
}

void MotorTuningAdminDialogState::cancelConfirmation()
{
    _confirmation.clear();
    emit changed();
}

void MotorTuningAdminDialogState::close()
{
    if (!_open) {
        return;
    }
    // Cleared before the signals, so a close() called from one of their handlers returns at once
    // and closed is emitted once.
    _open = false;
    _confirmation.clear();
    emit changed();
    _closed.complete();
    emit closed();
}

QCoro::Task<> MotorTuningAdminDialogState::save()
{
    // Problems stop the save before any request and keep the dialog open; they appear together,
    // one per line.
    const QStringList problems = _document.validate();
    if (!problems.isEmpty()) {
        _notice(problems.join(QLatin1Char('\n')), QStringLiteral("warning"));
        co_return;
    }
    // Kept in the coroutine frame because this may be destroyed during the await, and _messenger
    // with it.
    const QPointer<MotorTuningAdminDialogState> self(this);
    const QPointer<SnackBarMessenger> messenger = _messenger;
    _saving = true;
    emit changed();
    std::optional<MotorTuningSaveResult> saved;
    QString failure;
    try {
        QCoro::Task<MotorTuningSaveResult> saving = _tuning.save(_document, _target.ip, _target.serial);
        saved = co_await saving;
    } catch (const std::exception &error) {
        failure = displayErrorText(error);
    }
    // Must come before any member access, since the coroutine resumes even when the dialog is
    // gone.
    if (!self) {
        co_return;
    }
    if (_open) {
        _saving = false;
        emit changed();
    }
    // A failed save does not close the dialog and leaves the edits in place, so the operator can
    // try again.
    if (!saved) {
        _notice(QStringLiteral("保存调参配置失败：") + failure, QStringLiteral("error"));
        co_return;
    }
    // Only success closes the dialog. If it was closed during the save, this returns at once and
    // the notice still follows.
    close();
    // The notice belongs to the calling page: it shows even though the dialog has just closed.
    if (messenger) {
        showDiagnosticNotice(*messenger, kNoticeFamily,
                             saved->requiresRestart ? QStringLiteral("调参已保存，重启控制服务后生效")
                                                    : QStringLiteral("调参已保存"),
                             std::chrono::milliseconds(4000), QStringLiteral("success"));
    }
}

// Unlike save(), this leaves the dialog open on success and reports through the local messenger,
// so the result still reaches the page when the dialog is gone.
QCoro::Task<> MotorTuningAdminDialogState::recordInitialPose(QList<double> shownPositions)
{
    const QPointer<MotorTuningAdminDialogState> self(this);
    const QPointer<SnackBarMessenger> messenger = _messenger;
    _initialPoseSaving = true;
    emit changed();
    // The arm may have moved since the dialog opened: the pose recorded is the one it has now.
    const std::optional<QList<double>> current =
        currentInitialPosePositions(_container.read(activeJointStatesProvider));
    // The positions shown in the dialog serve only when the provider yields no current ones.
    const QList<double> positions = current.value_or(shownPositions);
    std::optional<InitialPoseSaveResult> saved;
    QString failure;
    try {
        QCoro::Task<InitialPoseSaveResult> saving = _initialPose.saveCurrentPose(
            _target.armModel, _target.ip, _target.mountMode, positions, _target.slot, _target.serial);
        saved = co_await saving;
    } catch (const std::exception &error) {
        failure = displayErrorText(error);
    }
    if (self && _open) {
        _initialPoseSaving = false;
        emit changed();
    }
    if (!messenger) {
        co_return;
    }
    if (!saved) {
        showDiagnosticNotice(*messenger, kNoticeFamily, QStringLiteral("记录初始姿态失败：") + failure,
                             std::chrono::milliseconds(4000), QStringLiteral("error"));
        co_return;
    }
    showDiagnosticNotice(*messenger, kNoticeFamily,
                         saved->requiresRestart ? QStringLiteral("初始姿态已记录，重启控制服务或重新选择机械臂后生效")
                                                : QStringLiteral("初始姿态已记录"),
                         std::chrono::milliseconds(4000), QStringLiteral("success"));
}

QString MotorTuningAdminDialogState::fieldText(const std::optional<double> &value)
{
    if (!value) {
        return QString();
    }
    QString text = QString::number(*value, 'g', QLocale::FloatingPointShortest);
    // 2.0 formats as "2" and becomes "2.0", while "0.5" and "1e-07" stay as they are. Infinity and
    // NaN get no suffix.
    if (std::isfinite(*value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

std::optional<double> MotorTuningAdminDialogState::parseFieldText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    // The C locale keeps "." as the decimal point whatever the desktop's language. " 0.5 " gives
    // 0.5, "abc" gives no value.
    const double value = QLocale::c().toDouble(trimmed, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

void MotorTuningAdminDialogState::_notice(const QString &text, const QString &tone)
{
    if (_messenger) {
        showDiagnosticNotice(*_messenger, kNoticeFamily, text, std::chrono::milliseconds(4000), tone);
    }
}

// The target, messenger and callback come by value to survive the awaits after the caller has gone
// on; the container is held by reference and must live until the read ends and as long as the
// dialog.
QCoro::Task<> showMotorTuningAdminDialog(ProviderContainer &container, MotorTuningAdminTarget target,
                                         QPointer<SnackBarMessenger> messenger,
                                         std::function<void(MotorTuningAdminDialogState &)> present,
                                         JsonWebSocketSender sender)
{
    // Resolved once, so the read here and the dialog's later requests use the same sender.
    sender = realSenderUnlessGiven(std::move(sender));
    MotorTuningService service(sender);
    std::optional<MotorTuningDocument> document;
    QString failure;
    try {
        QCoro::Task<MotorTuningDocument> reading = service.fetch(target.armModel, target.ip, target.serial);
        document = co_await reading;
    } catch (const std::exception &error) {
        failure = displayErrorText(error);
    }
    if (!messenger) {
        co_return;
    }
    if (!document) {
        showDiagnosticNotice(*messenger, kNoticeFamily, QStringLiteral("读取调参配置失败：") + failure,
                             std::chrono::milliseconds(4000), QStringLiteral("error"));
        co_return;
    }
    // The view owns the dialog from here and releases it once its closing is over; an action that ends after
    // the close finds it gone and only shows its notice on the page.
    auto *dialog = new MotorTuningAdminDialogState(container, std::move(target), std::move(*document), sender,
                                                   messenger.data());
    // present() may run code that destroys the dialog, so it is reached only through this pointer
    // afterwards.
    const QPointer<MotorTuningAdminDialogState> watched(dialog);
    present(*dialog);
    if (watched) {
        const SharedFuture<> closing = watched->closedFuture();
        co_await closing;
    }
}

} // namespace kestrix
