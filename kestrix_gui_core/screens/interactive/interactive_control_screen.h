#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_manual_control_state.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/arm_3d_view.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrix {

class ArmCommandCoordinator;
class RobotCommunicator;

// Waits of the interactive page; tests shorten them.
struct InteractiveControlTimings {
    // How long a return to the initial pose may take: long enough for the widest move at the slowest speed mode.
    std::chrono::milliseconds returnLimit{60000};
};

// State and commands of the interactive page (the interaction tab, InteractiveControlScreen.qml): enables the
// active arm into holding its pose, lets the operator drag it with the 3D view's gizmo in translate or rotate
// mode, releases it and sends it back to its initial joints, all under the "manual_3d_gizmo" owner. Whether
// the arm is held lives in the arm's shared manual-control state, which outlives the page. Created by its QML
// view; on destruction it releases its owner on the last coordinator seen, without waiting.
class InteractiveControlScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool hasCoordinator READ hasCoordinator NOTIFY changed)
    Q_PROPERTY(bool held READ held NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool returning READ returning NOTIFY changed)
    Q_PROPERTY(bool jointsReady READ jointsReady NOTIFY changed)
    Q_PROPERTY(bool hasInitialPose READ hasInitialPose NOTIFY changed)
    Q_PROPERTY(bool gizmoEnabled READ gizmoEnabled NOTIFY changed)
    Q_PROPERTY(QString gizmoMode READ gizmoMode NOTIFY changed)
    Q_PROPERTY(QString hintText READ hintText NOTIFY changed)
    Q_PROPERTY(QString statusTitle READ statusTitle NOTIFY changed)
    Q_PROPERTY(QString statusDetail READ statusDetail NOTIFY changed)
    Q_PROPERTY(QString enableButtonText READ enableButtonText NOTIFY changed)
    Q_PROPERTY(bool enableButtonEnabled READ enableButtonEnabled NOTIFY changed)
    Q_PROPERTY(bool returnEnabled READ returnEnabled NOTIFY changed)
    Q_PROPERTY(kestrix::Arm3DViewState *view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger CONSTANT)

public:
    using Timings = InteractiveControlTimings;

    static inline const QString kTranslate = QStringLiteral("translate");
    static inline const QString kRotate = QStringLiteral("rotate");
    static inline const QString kCommandNoticeFamily = QStringLiteral("motion.command-notice");

    // Takes the container of the application's provider scope (as QML creates it).
    explicit InteractiveControlScreenState(QObject *parent = nullptr);
    InteractiveControlScreenState(ProviderContainer &container, Timings timings = {}, QObject *parent = nullptr);
    ~InteractiveControlScreenState() override;

    bool hasCoordinator() const { return _coordinatorNow() != nullptr; }
    bool held() const;
    bool busy() const { return _busy; }
    bool returning() const { return _returning; }
    bool jointsReady() const;
    bool hasInitialPose() const { return _initialPose().has_value(); }
    bool gizmoEnabled() const { return held() && !_busy && !_returning; }
    QString gizmoMode() const { return _gizmoMode; }
    QString hintText() const;
    QString statusTitle() const;
    QString statusDetail() const;
    QString enableButtonText() const;
    bool enableButtonEnabled() const { return !_busy && (held() || jointsReady()); }
    bool returnEnabled() const { return gizmoEnabled() && hasInitialPose(); }
    Arm3DViewState *view() const { return _view; }
    void setView(Arm3DViewState *view);
    SnackBarMessenger *messenger() { return &_messenger; }

    // The enable button: releases a held arm, enables one that is not.
    Q_INVOKABLE void pressEnableButton();
    Q_INVOKABLE void chooseMode(const QString &mode);
    Q_INVOKABLE void returnToInitial();

    // The operations behind the controls; awaitable by tests.
    QCoro::Task<> _enableArmHoldCurrent();
    QCoro::Task<> _releaseArmControl();
    QCoro::Task<> _returnToInitial();
    void _updateManualControlStateForKey(const QString &key,
                                         const std::function<ArmManualControlState(const ArmManualControlState &)> &transform);

signals:
    void changed();
    void viewChanged();

private:
    ArmCommandCoordinator *_coordinatorNow() const;
    std::optional<QList<double>> _initialPose() const;
    void _onCoordinator(ArmCommandCoordinator *coordinator);
    void _onCommunicator(RobotCommunicator *link);
    void _onCommandError(const std::optional<ArmCommandException> &error);
    void _setBusy(bool busy);
    void _setReturning(bool returning);

    ProviderContainer &_container;
    Timings _timings;
    std::vector<ProviderSubscription> _subscriptions;
    QString _gizmoMode = kTranslate;
    bool _busy = false;
    bool _returning = false;
    QPointer<Arm3DViewState> _view;
    QPointer<ArmCommandCoordinator> _lastCoordinator;
    std::optional<QString> _lastErrorCode;
    SnackBarMessenger _messenger;
};

} // namespace kestrix
