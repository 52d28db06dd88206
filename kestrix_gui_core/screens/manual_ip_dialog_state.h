#pragma once

#include "kestrix_gui_core/models/manual_robot_endpoint.h"
#include "kestrix_gui_core/services/manual_robot_discovery_service.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrix {

// The "手动输入 IP" dialog: the typed address, one probe at a time for the first arm behind it, and the
// found arm with its settings summary. Created by the connection page for one opening; a probe result
// that arrives after the dialog closed is dropped.
class ManualIpDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the connection page for one dialog")
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
    Q_PROPERTY(bool probing READ probing NOTIFY changed)
    Q_PROPERTY(QString probeLabel READ probeLabel NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool hasEndpoint READ hasEndpoint NOTIFY changed)
    Q_PROPERTY(QString endpointTitle READ endpointTitle NOTIFY changed)
    Q_PROPERTY(QString serialLine READ serialLine NOTIFY changed)
    Q_PROPERTY(QString firmwareLine READ firmwareLine NOTIFY changed)
    Q_PROPERTY(QString configSummary READ configSummary NOTIFY changed)

public:
    static inline const QString kGenericFailure = QStringLiteral("连接失败，请确认 IP 和设备状态");

    // How the found arm is named and summarised (from the page's names and stored settings).
    struct Describers {
        std::function<QString(const ManualRobotEndpoint &)> displayName;
        std::function<QString(const QString &serial)> configSummary;
    };

    ManualIpDialogState(ManualRobotDiscoveryService service, Describers describers, QObject *parent = nullptr);

    const QString &address() const { return _address; }
    void setAddress(const QString &address);
    bool probing() const { return _probing; }
    QString probeLabel() const { return _probing ? QStringLiteral("正在读取") : QStringLiteral("读取机械臂"); }
    const QString &errorText() const { return _errorText; }
    bool hasEndpoint() const { return _endpoint.has_value(); }
    const std::optional<ManualRobotEndpoint> &endpoint() const { return _endpoint; }
    QString displayName() const;
    QString endpointTitle() const;
    QString serialLine() const;
    QString firmwareLine() const;
    QString configSummary() const;

    Q_INVOKABLE void probe();
    QCoro::Task<void> probeAddress();
    // The settings were saved elsewhere: redraw the summary.
    Q_INVOKABLE void refresh() { emit changed(); }
    Q_INVOKABLE void openDeviceConfig();
    Q_INVOKABLE void connectArm();
    Q_INVOKABLE void cancel();
    // The view is gone: the page no longer keeps this dialog's state.
    Q_INVOKABLE void release() { deleteLater(); }

signals:
    void changed();
    void closed();
    void deviceConfigRequested(const QString &displayName, const QString &address, const QString &serial);
    void connectRequested();

private:
    void _close();

    ManualRobotDiscoveryService _service;
    Describers _describers;
    QString _address;
    bool _probing = false;
    QString _errorText;
    std::optional<ManualRobotEndpoint> _endpoint;
    bool _closed = false;
};

} // namespace kestrix
