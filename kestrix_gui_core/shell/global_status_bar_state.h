#pragma once

#include "kestrix_gui_core/communication/json_web_socket_exchange.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "kestrix_gui_core/shell/shell_summary.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace kestrix {

class MotorTuningAdminDialogState;
class OrderedTextMap;

// State of the global status bar over every page of a connected arm: its chips (device,
// connection, developer, network, speed, camera) with their texts and state colours, the
// active-arm selector, the disconnect button's text, and the dialogs its chips open. Created by
// GlobalStatusBar.qml; reads the providers of the current ProviderScope and is rebuilt from them
// on every change; opens its dialogs through the shell's presenter.
class GlobalStatusBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kestrix::ControlAppShellState *shell READ shell WRITE setShell NOTIFY shellChanged)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
    Q_PROPERTY(QVariantList selectorItems READ selectorItems NOTIFY changed)
    Q_PROPERTY(int connectedArmCount READ connectedArmCount NOTIFY changed)
    Q_PROPERTY(QString disconnectLabel READ disconnectLabel NOTIFY changed)

public:
    explicit GlobalStatusBarState(QObject *parent = nullptr);
    explicit GlobalStatusBarState(ProviderContainer &container, QObject *parent = nullptr);
    // With the clock that dates the camera picture's age (tests step it).
    GlobalStatusBarState(ProviderContainer &container, Clock &clock, QObject *parent = nullptr);
    ~GlobalStatusBarState() override;

    // How often a live picture's age is looked at, so that a picture that stops arriving reads as frozen
    // without any provider changing.
    static constexpr std::chrono::milliseconds kFreezeCheckInterval{100};

    ControlAppShellState *shell() const { return _shell; }
    void setShell(ControlAppShellState *shell);
    double windowWidth() const { return _windowWidth; }
    void setWindowWidth(double width);

    QVariantList chips() const { return _chips; }
    QVariantList selectorItems() const { return _selectorItems; }
    int connectedArmCount() const;
    QString disconnectLabel() const
    {
        return connectedArmCount() >= 2 ? QStringLiteral("全部断开") : QStringLiteral("断开");
    }

    // The tap actions of the chips and the selector.
    Q_INVOKABLE void tapChip(const QString &chipId);
    Q_INVOKABLE void selectArm(const QString &kind, const QString &value);

    QString serial() const;
    std::optional<QString> controllerAddress() const;
    // What the camera chip reads from the camera preview, the floating preview and the selected tab.
    CameraPreviewInputs cameraInputs() const;
    QString displayName() const;
    bool developerMode() const;
    // How the administrator tools reach the controller (tests point it at their own server).
    void setTuningSender(JsonWebSocketSender sender) { _tuningSender = std::move(sender); }

signals:
    void shellChanged();
    void changed();
    // The administrator tools read the arm's tuning: the view shows this dialog until it closes.
    void motorTuningDialogRequested(kestrix::MotorTuningAdminDialogState *dialog);

private:
    void _follow();
    // True when what the bar shows changed (and `changed` was emitted).
    bool _rebuild();
    bool _cameraAvailable() const;
    void _watchForFreeze(const CameraPreviewInputs &camera);
    void _onFreezeCheck();
    QVariantMap _chip(const QString &id, const QString &label, const ShellSummary &summary, const QString &icon,
                      bool tappable, const QString &key, bool keyOnTapArea) const;
    std::optional<OrderedTextMap> _record() const;
    void _openDeviceInfo();
    void _openConnectionQuality();
    void _openAdminTools();
    void _notice(const QString &text);

    ProviderContainer *_container = nullptr;
    JsonWebSocketSender _tuningSender;
    Clock *_clock = &Clock::system();
    std::unique_ptr<ClockTimer> _freezeWatch;
    QPointer<ControlAppShellState> _shell;
    QMetaObject::Connection _shellSelection;
    std::vector<ProviderSubscription> _subscriptions;
    double _windowWidth = 1200;
    QVariantList _chips;
    QVariantList _selectorItems;
    int _shownArmCount = -1;
};

} // namespace kestrix
