#pragma once

#include "kestrix_gui_core/models/custom_end_effector_config.h"
#include "kestrix_gui_core/models/motor_state.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrix {

// What the host page hands the card to reach the arm. `send` yields {"operation_id", "request_id"}
// of the accepted command; `stop` ends once the end effector is off and its stop has ended; `zero`
// ends once the zeroing operation has succeeded. Each fails with the reason as its exception.
struct CustomEndEffectorCardActions {
    std::function<QCoro::Task<QJsonObject>(QJsonObject)> send;
    std::function<QCoro::Task<>()> stop;
    std::function<QCoro::Task<>()> zero;
};

// State of the custom end-effector card (CustomEndEffectorCard.qml): builds the position, velocity
// and torque commands of a single DM4310/DM4340 motor, checks targets against the motor's limits,
// runs one action at a time and describes the end effector and its last command. The joint page
// builds one per arm serial and controller runtime and owns it; disposing of it (or destroying it)
// stops an end effector it had started, without waiting.
class CustomEndEffectorCardState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the joint page")

    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
    Q_PROPERTY(QString abortText READ abortText NOTIFY changed)
    Q_PROPERTY(QString selectedMode READ selectedMode NOTIFY changed)
    Q_PROPERTY(int selectedModeIndex READ selectedModeIndex NOTIFY changed)
    Q_PROPERTY(double targetFraction READ targetFraction NOTIFY changed)
    Q_PROPERTY(QString targetFractionText READ targetFractionText NOTIFY changed)
    Q_PROPERTY(QString targetText READ targetText NOTIFY changed)
    Q_PROPERTY(QString targetLabel READ targetLabel NOTIFY changed)
    Q_PROPERTY(bool inputsEnabled READ inputsEnabled NOTIFY changed)
    Q_PROPERTY(QString applyText READ applyText NOTIFY changed)
    Q_PROPERTY(bool applyEnabled READ canApply NOTIFY changed)
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)
    Q_PROPERTY(bool zeroEnabled READ canApply NOTIFY changed)
    Q_PROPERTY(bool zeroConfirmed READ zeroConfirmed NOTIFY changed)
    Q_PROPERTY(bool hasFeedback READ hasFeedback NOTIFY changed)
    Q_PROPERTY(QString positionText READ positionText NOTIFY changed)
    Q_PROPERTY(QString velocityText READ velocityText NOTIFY changed)
    Q_PROPERTY(QString torqueText READ torqueText NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    static inline const QString kPosition = QStringLiteral("position");
    static inline const QString kVelocity = QStringLiteral("velocity");
    static inline const QString kTorque = QStringLiteral("torque");
    static inline const QString kLimitReason = QStringLiteral("custom_end_effector_limit");

    CustomEndEffectorCardState(CustomEndEffectorConfig config, QString motorModel,
                               CustomEndEffectorCardActions actions, QObject *parent = nullptr);
    ~CustomEndEffectorCardState() override;

    // Inputs the host refreshes as the arm changes.
    void setFeedback(const std::optional<MotorState> &feedback);
    void setEnabled(bool enabled);
    void setOperation(const std::optional<QJsonObject> &operation);
    // Marks the card gone and stops an end effector it started; later results draw nothing.
    void dispose();

    QString title() const;
    QString motorModel() const { return _motorModel; }
    double velocityLimit() const;
    double torqueLimit() const;
    QString stateText() const;
    QString abortText() const;
    QString selectedMode() const { return _selectedMode; }
    int selectedModeIndex() const;
    double targetFraction() const { return _targetFraction; }
    QString targetFractionText() const;
    QString targetText() const { return _target; }
    QString targetLabel() const;
    bool inputsEnabled() const { return !_pending && !_stopping && !_zeroing; }
    QString applyText() const;
    bool canApply() const { return _enabled && inputsEnabled(); }
    bool stopEnabled() const { return !_stopping; }
    bool zeroConfirmed() const { return _zeroConfirmed; }
    bool hasFeedback() const { return _feedback.has_value(); }
    QString positionText() const;
    QString velocityText() const;
    QString torqueText() const;
    QString errorText() const { return _errorText; }
    bool active() const { return _active; }
    bool pending() const { return _pending; }
    bool stopping() const { return _stopping; }
    bool zeroing() const { return _zeroing; }
    bool isDisposed() const { return _disposed; }
    std::optional<QString> activeMode() const { return _activeMode; }
    std::optional<QJsonObject> lastResult() const { return _lastResult; }
    // The operation record and the last result describe the same command.
    bool isSameOperation() const;
    bool isHolding() const;
    bool hasAborted() const;

    // Controls.
    Q_INVOKABLE void chooseMode(const QString &mode);
    Q_INVOKABLE void chooseModeIndex(int index);
    Q_INVOKABLE void setTargetFraction(double fraction);
    Q_INVOKABLE void setTargetText(const QString &text);
    Q_INVOKABLE void pressApply();
    Q_INVOKABLE void pressStop();
    Q_INVOKABLE void pressZero();

    // The actions behind the buttons, awaitable by tests. `stopAndDisable` yields whether the stop
    // was confirmed.
    QCoro::Task<> apply();
    QCoro::Task<bool> stopAndDisable();
    QCoro::Task<> calibrateZero();

signals:
    void changed();

private:
    std::optional<QJsonObject> _buildCommand();
    void _notify();

    CustomEndEffectorConfig _config;
    QString _motorModel;
    CustomEndEffectorCardActions _actions;
    std::optional<MotorState> _feedback;
    bool _enabled = false;
    std::optional<QJsonObject> _operation;

    QString _selectedMode = kPosition;
    double _targetFraction = 0.5;
    QString _target = QStringLiteral("0");
    bool _pending = false;
    SharedFuture<> _pendingEnded = SharedFuture<>::ready();
    std::optional<QJsonObject> _lastResult;
    bool _active = false;
    bool _disposed = false;
    bool _stopping = false;
    bool _zeroing = false;
    bool _zeroConfirmed = false;
    QString _errorText;
    std::optional<QString> _activeMode;
};

} // namespace kestrix
