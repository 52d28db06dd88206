#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/vr/vr_link_options.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace kestrix {

class VrHeadsetLink;
class VrTeleoperationState;

// State of the VR teleoperation page ("VR 遥操作", VRTeleoperationScreen.qml): it owns the VR control (hands,
// channels, safety stop) and the headset link for as long as the page is open, and derives what the page shows:
// the connection card with the connection hint or the headset waiting for the operator, the tracked controller,
// the three status cards, the refusal explanation, the grip hint, the time of the last hand data and the switch
// "启用 VR 遥控". Closing the page stops, holds and releases every arm VR has used.
class VRTeleoperationScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString connectionHint READ connectionHint NOTIFY changed)
    // The address of a headset that waits for "接受" or "拒绝"; empty when none waits.
    Q_PROPERTY(QString pendingAddress READ pendingAddress NOTIFY changed)
    Q_PROPERTY(bool dual READ dual NOTIFY changed)
    Q_PROPERTY(QString tracked READ tracked NOTIFY changed)
    Q_PROPERTY(QString controllerTitle READ controllerTitle NOTIFY changed)
    Q_PROPERTY(QString trackingValue READ trackingValue NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    Q_PROPERTY(QString switchValue READ switchValue NOTIFY changed)
    Q_PROPERTY(QColor switchColor READ switchColor NOTIFY changed)
    Q_PROPERTY(QString followStatus READ followStatus NOTIFY changed)
    Q_PROPERTY(QColor followColor READ followColor NOTIFY changed)
    // Empty when nothing is to be explained.
    Q_PROPERTY(QString rejectionText READ rejectionText NOTIFY changed)
    Q_PROPERTY(QString gripHint READ gripHint NOTIFY changed)
    Q_PROPERTY(QString lastDataText READ lastDataText NOTIFY changed)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger CONSTANT)

public:
    static inline const QString kNoticeFamily = QStringLiteral("vr.notice");
    static inline const QColor kCyan{0x00, 0xBC, 0xD4};
    static inline const QColor kGreen{0x4C, 0xAF, 0x50};
    static inline const QColor kOrange{0xFF, 0x98, 0x00};
    static inline const QColor kGrey{0x9E, 0x9E, 0x9E};

    // Takes the container of the application's provider scope (as QML creates it).
    explicit VRTeleoperationScreenState(QObject *parent = nullptr);
    explicit VRTeleoperationScreenState(ProviderContainer &container, QObject *parent = nullptr);
    ~VRTeleoperationScreenState() override;

    bool connected() const;
    QString connectionHint() const;
    QString pendingAddress() const;
    bool dual() const;
    QString tracked() const;
    QString controllerTitle() const;
    QString trackingValue() const;
    bool enabled() const;
    QString switchValue() const;
    QColor switchColor() const;
    QString followStatus() const;
    QColor followColor() const;
    QString rejectionText() const;
    QString gripHint() const;
    QString lastDataText() const;
    SnackBarMessenger *messenger() { return &_messenger; }

    VrHeadsetLink &link() { return *_link; }
    VrTeleoperationState &control() { return *_control; }

    // The switch "启用 VR 遥控" flipped to `requested`.
    Q_INVOKABLE void setVrEnabled(bool requested);
    // A segment of the controller selector: "left" or "right".
    Q_INVOKABLE void selectController(const QString &value);
    Q_INVOKABLE void acceptHeadset();
    Q_INVOKABLE void rejectHeadset();
    // A pointer pressed ("down") or released ("up") on the switch, at (x, y) within it.
    Q_INVOKABLE void recordSwitchPointer(const QString &phase, double x, double y, const QVariant &buttons);

    // The slots switching VR on prepares: both when dual, else the active slot.
    QList<ArmSlot> vrControlSlots() const;

signals:
    void changed();

private:
    struct Follow {
        bool following = false;
        bool held = false;
        std::optional<ArmSlot> slot;
        // Absent, none (answered) or a refusal code, for the tracked controller's slot.
        std::optional<std::optional<QString>> admission;
    };

    Follow _follow() const;
    bool _engaged(const Follow &follow) const;
    QCoro::Task<> _toggle(bool requested);
    void _showNotice(const QString &text);
    void _subscribe();

    ProviderContainer &_container;
    VrLinkOptions _options;
    SnackBarMessenger _messenger;
    std::unique_ptr<VrTeleoperationState> _control;
    std::unique_ptr<VrHeadsetLink> _link;
    std::vector<ProviderSubscription> _subscriptions;
};

} // namespace kestrix
