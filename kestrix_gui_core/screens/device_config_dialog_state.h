#pragma once

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/discovery_page_services.h"
#include "kestrix_gui_core/widgets/motor_tuning_admin_dialog_state.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrix {

class SnackBarMessenger;

// The device settings dialog of one arm (by serial): a working copy of its DeviceConfig that the
// controls edit, the checks and the pending mark of a save, and the end-effector hand-over for an arm
// that is connected. Created by the connection page for one opening; the dialog view closes on
// `closed`. Nothing is stored before save().
class DeviceConfigDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the connection page for one dialog")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString serial READ serial CONSTANT)
    Q_PROPERTY(QString loadErrorText READ loadErrorText NOTIFY changed)
    Q_PROPERTY(int armModel READ armModel NOTIFY changed)
    Q_PROPERTY(int armSlot READ armSlot NOTIFY changed)
    Q_PROPERTY(int mountMode READ mountMode NOTIFY changed)
    Q_PROPERTY(int endEffectorType READ endEffectorType NOTIFY changed)
    Q_PROPERTY(int gripperModel READ gripperModel NOTIFY changed)
    Q_PROPERTY(int gripperGain READ gripperGain NOTIFY changed)
    Q_PROPERTY(double screwdriverDefaultVelocity READ screwdriverDefaultVelocity NOTIFY changed)
    Q_PROPERTY(double screwdriverMaxVelocity READ screwdriverMaxVelocity NOTIFY changed)
    Q_PROPERTY(int screwdriverSteps READ screwdriverSteps NOTIFY changed)
    Q_PROPERTY(QString screwdriverText READ screwdriverText NOTIFY changed)
    Q_PROPERTY(int customStrength READ customStrength NOTIFY changed)
    Q_PROPERTY(double customStrokeMin READ customStrokeMin NOTIFY changed)
    Q_PROPERTY(double customStrokeMax READ customStrokeMax NOTIFY changed)
    Q_PROPERTY(bool customValid READ customValid NOTIFY changed)
    Q_PROPERTY(int cameraMode READ cameraMode NOTIFY changed)
    Q_PROPERTY(bool developerMode READ developerMode NOTIFY changed)
    Q_PROPERTY(bool adminEnabled READ adminEnabled NOTIFY changed)
    Q_PROPERTY(bool saving READ saving NOTIFY changed)
    Q_PROPERTY(QStringList armModelLabels READ armModelLabels CONSTANT)
    Q_PROPERTY(QStringList armSlotLabels READ armSlotLabels CONSTANT)
    Q_PROPERTY(QStringList mountModeLabels READ mountModeLabels CONSTANT)
    Q_PROPERTY(QStringList endEffectorLabels READ endEffectorLabels CONSTANT)
    Q_PROPERTY(QStringList gripperModelLabels READ gripperModelLabels CONSTANT)
    Q_PROPERTY(QStringList cameraModeLabels READ cameraModeLabels CONSTANT)

public:
    static inline const QString kLoadErrorText =
        QStringLiteral("本地设备配置读取失败，原有记录尚未恢复。请检查文件权限后重试保存。");

    DeviceConfigDialogState(ProviderContainer &container, QString displayName, std::optional<QString> address,
                            QString serial, DiscoveryPageServices services, SnackBarMessenger *messenger,
                            QObject *parent = nullptr);
    ~DeviceConfigDialogState() override;

    QString title() const { return QStringLiteral("设备配置 - ") + _displayName; }
    const QString &serial() const { return _serial; }
    QString loadErrorText() const { return _loadError ? kLoadErrorText : QString(); }
    const DeviceConfig::Fields &working() const { return _working; }
    int armModel() const { return int(_working.armModel); }
    int armSlot() const { return int(_working.armSlot); }
    int mountMode() const { return int(_working.mountMode); }
    int endEffectorType() const { return int(_working.endEffectorType); }
    int gripperModel() const { return _working.gripperModel ? int(*_working.gripperModel) : -1; }
    int gripperGain() const { return _working.gripperFeedforwardKp; }
    double screwdriverDefaultVelocity() const { return _working.screwdriverConfig.defaultVelocity(); }
    double screwdriverMaxVelocity() const { return _working.screwdriverConfig.maxVelocity(); }
    int screwdriverSteps() const;
    QString screwdriverText() const;
    int customStrength() const { return _working.customEndEffector.strength(); }
    double customStrokeMin() const { return _working.customEndEffector.strokeMin(); }
    double customStrokeMax() const { return _working.customEndEffector.strokeMax(); }
    bool customValid() const { return _working.customEndEffector.valid(); }
    int cameraMode() const { return int(_working.cameraConnectionMode); }
    bool developerMode() const { return _working.developerMode; }
    // The address the administrator tuning would use; empty disables it.
    QString adminAddress() const;
    bool adminEnabled() const { return !adminAddress().isEmpty(); }
    bool saving() const { return _saving; }

    QStringList armModelLabels() const;
    QStringList armSlotLabels() const;
    QStringList mountModeLabels() const;
    QStringList endEffectorLabels() const;
    QStringList gripperModelLabels() const;
    QStringList cameraModeLabels() const;

    Q_INVOKABLE void setArmModel(int value);
    Q_INVOKABLE void setArmSlot(int value);
    Q_INVOKABLE void setMountMode(int value);
    Q_INVOKABLE void setEndEffectorType(int value);
    Q_INVOKABLE void setGripperModel(int value);
    Q_INVOKABLE void setGripperGain(int value);
    Q_INVOKABLE void setScrewdriverDefaultVelocity(double value);
    Q_INVOKABLE void setCustomEndEffector(int strength, double strokeMin, double strokeMax);
    Q_INVOKABLE void setCameraMode(int value);
    Q_INVOKABLE void setDeveloperMode(bool on);

    // "保存": runs the save in the background; the dialog closes when it is done with it.
    Q_INVOKABLE void save();
    // "取消" or a tap outside: nothing is kept.
    Q_INVOKABLE void cancel();
    // The view is gone: the page no longer keeps this dialog's state.
    Q_INVOKABLE void release() { deleteLater(); }
    // "管理员调参": reads the arm's tuning and asks the view to show the administrator dialog.
    Q_INVOKABLE void openAdminTuning();
    // The arm "管理员调参" tunes, as the dialog stands now.
    MotorTuningAdminTarget adminTarget() const;
    // How the administrator tuning reaches the controller (tests point it at their own server).
    void setTuningSender(JsonWebSocketSender sender) { _tuningSender = std::move(sender); }

    // The save itself; true when the dialog closed.
    QCoro::Task<bool> saveAndApply();

    // How an arm whose end effector was applied is connected again (the page's connect routine).
    void setReconnect(std::function<void(DiscoveryConnectRequest)> reconnect) { _reconnect = std::move(reconnect); }

signals:
    void changed();
    void closed();
    void motorTuningDialogRequested(kestrix::MotorTuningAdminDialogState *dialog);

private:
    template <class E> void _setEnum(E &field, int value, int count);
    void _edit();
    void _close();
    void _notice(const QString &family, const QString &message, const QString &tone);
    QCoro::Task<bool> _apply(DeviceConfig stored);

    ProviderContainer &_container;
    QString _displayName;
    std::optional<QString> _address;
    QString _serial;
    DiscoveryPageServices _services;
    QPointer<SnackBarMessenger> _messenger;
    JsonWebSocketSender _tuningSender;
    DeviceConfig _atOpening;
    DeviceConfig::Fields _working;
    bool _loadError = false;
    bool _saving = false;
    bool _closed = false;
    ProviderSubscription _loadErrorSubscription;
    std::function<void(DiscoveryConnectRequest)> _reconnect;
};

} // namespace kestrix
