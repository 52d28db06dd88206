#pragma once

#include "kestrix_gui_core/communication/json_web_socket_exchange.h"
#include "kestrix_gui_core/models/motor_tuning_document.h"
#include "kestrix_gui_core/services/initial_pose_service.h"
#include "kestrix_gui_core/services/motor_tuning_service.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrix {

class ProviderContainer;
class SnackBarMessenger;

// The arm an administrator tunes: what both openers (the shell's administrator tools and the device
// settings dialog) hand over.
struct MotorTuningAdminTarget {
    QString armModel;
    std::optional<QList<double>> positions;
    QString ip;
    QString mountMode;
    QString serial;
    QString slot;
};

// The administrator tuning dialog of one arm: the tuning document being edited, the save and the
// initial-pose recording, each behind its own confirmation. Created by showMotorTuningAdminDialog once
// the tuning was read and owned by the view from then on (it closes on `closed` and then calls release());
// notices go to the calling page's messenger and are dropped once that page is gone.
class MotorTuningAdminDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by showMotorTuningAdminDialog for one opening")
    Q_PROPERTY(QString serial READ serial CONSTANT)
    Q_PROPERTY(QVariantList axisRows READ axisRows CONSTANT)
    Q_PROPERTY(bool hasPositions READ hasPositions CONSTANT)
    Q_PROPERTY(QString positionsText READ positionsText CONSTANT)
    Q_PROPERTY(bool initialPoseEnabled READ initialPoseEnabled NOTIFY changed)
    Q_PROPERTY(QString initialPoseText READ initialPoseText NOTIFY changed)
    Q_PROPERTY(QString validationText READ validationText NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ saveEnabled NOTIFY changed)
    Q_PROPERTY(QString saveText READ saveText NOTIFY changed)
    Q_PROPERTY(QString confirmation READ confirmation NOTIFY changed)

public:
    static inline const QString kConfirmSave = QStringLiteral("save");
    static inline const QString kConfirmInitialPose = QStringLiteral("initial");

    MotorTuningAdminDialogState(ProviderContainer &container, MotorTuningAdminTarget target,
                                MotorTuningDocument document, JsonWebSocketSender sender,
                                SnackBarMessenger *messenger, QObject *parent = nullptr);
    ~MotorTuningAdminDialogState() override;

    const QString &serial() const { return _target.serial; }
    const MotorTuningDocument &document() const { return _document; }
    // One row per joint: "title", "key" (diagnostics), "axis" and its ten "fields", each with "name",
    // "key" (diagnostics) and the field's first "text".
    QVariantList axisRows() const;
    bool hasPositions() const;
    // "需要连接当前机械臂并收到 J1-J6 反馈" without six positions.
    QString positionsText() const;
    bool initialPoseEnabled() const { return !_initialPoseSaving && hasPositions(); }
    QString initialPoseText() const;
    QString validationText() const { return _document.validate().join(QLatin1Char('\n')); }
    bool saveEnabled() const { return !_saving && _document.validate().isEmpty(); }
    QString saveText() const;
    bool saving() const { return _saving; }
    bool initialPoseSaving() const { return _initialPoseSaving; }
    // The confirmation now asked ("save", "initial") or "".
    const QString &confirmation() const { return _confirmation; }
    bool isOpen() const { return _open; }

    // A number field's text as typed: blanks around it are ignored, an empty or unreadable text unsets the field.
    Q_INVOKABLE void setFieldText(const QString &axisKey, const QString &fieldKey, const QString &text);
    Q_INVOKABLE void requestSave();
    Q_INVOKABLE void requestInitialPose();
    // The answer to the confirmation now asked: only a confirmation runs its action.
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void cancelConfirmation();
    Q_INVOKABLE void close();
    // The view is done with the dialog (its closing is over).
    Q_INVOKABLE void release() { deleteLater(); }

    // The actions behind the confirmations.
    QCoro::Task<> save();
    QCoro::Task<> recordInitialPose(QList<double> shownPositions);
    // Completes when the dialog has closed or is destroyed.
    SharedFuture<> closedFuture() const { return _closed.future(); }

    // The text a number field starts with: the shortest decimal form, a whole number keeping ".0".
    static QString fieldText(const std::optional<double> &value);
    static std::optional<double> parseFieldText(const QString &text);

signals:
    void changed();
    void closed();

private:
    void _notice(const QString &text, const QString &tone);

    ProviderContainer &_container;
    MotorTuningAdminTarget _target;
    MotorTuningDocument _document;
    MotorTuningService _tuning;
    InitialPoseService _initialPose;
    QPointer<SnackBarMessenger> _messenger;
    bool _saving = false;
    bool _initialPoseSaving = false;
    bool _open = true;
    QString _confirmation;
    SharedPromise<> _closed;
};

// A `present` step for showMotorTuningAdminDialog: hands the dialog to the requester's view through its
// signal, or closes and drops it when the requester went away during the read.
template <class Requester>
std::function<void(MotorTuningAdminDialogState &)>
presentMotorTuningThrough(Requester *requester, void (Requester::*request)(MotorTuningAdminDialogState *))
{
    return [self = QPointer<Requester>(requester), request](MotorTuningAdminDialogState &dialog) {
        if (self) {
            emit(self->*request)(&dialog);
            return;
        }
        dialog.close();
        dialog.release();
    };
}

// Reads the arm's motor tuning and shows the administrator dialog through `present`, completing once it has
// closed. A failed read shows "读取调参配置失败：…" on the calling page and opens nothing; nothing opens
// either when that page went away during the read.
QCoro::Task<> showMotorTuningAdminDialog(ProviderContainer &container, MotorTuningAdminTarget target,
                                         QPointer<SnackBarMessenger> messenger,
                                         std::function<void(MotorTuningAdminDialogState &)> present,
                                         JsonWebSocketSender sender = {});

} // namespace kestrix
