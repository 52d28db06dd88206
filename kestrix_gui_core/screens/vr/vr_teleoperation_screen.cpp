/*
 * Turns the shared VR values and the state of the control and link objects into the texts and
 * colours of the page, and passes the operator's input back to them. The getters compute their
 * result on demand and cache nothing, so the provider listeners and both objects' own signals
 * funnel into the single changed(), after which QML reads the bound properties again. The follow
 * texts and colour start from _follow(), a snapshot for the tracked controller. Switching VR on or
 * off runs as a coroutine that may still be waiting when the page closes.
 */
#include "kestrix_gui_core/screens/vr/vr_teleoperation_screen.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/vr/vr_arm_port_provider.h"
#include "kestrix_gui_core/services/vr/vr_dual_arm_router.h"
#include "kestrix_gui_core/services/vr/vr_headset_link.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_providers.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"

#include <QPointer>

namespace kestrix {

VRTeleoperationScreenState::VRTeleoperationScreenState(QObject *parent)
    : VRTeleoperationScreenState(ProviderScope::requireContainer(), parent)
{
}

VRTeleoperationScreenState::VRTeleoperationScreenState(ProviderContainer &container, QObject *parent)
    : QObject(parent), _container(container), _options(container.read(vrLinkOptionsProvider)),
      _control(std::make_unique<VrTeleoperationState>(
          container, VrTeleoperationState::Options{container.read(vrArmPortForSlotProvider)}))
{
    // The link is handed the control by reference, so the control has to be built first.
    _link = std::make_unique<VrHeadsetLink>(container, *_control, _options);
    connect(_control.get(), &VrTeleoperationState::notice, this, &VRTeleoperationScreenState::_showNotice);
    connect(_link.get(), &VrHeadsetLink::notice, this, &VRTeleoperationScreenState::_showNotice);
    connect(_control.get(), &VrTeleoperationState::changed, this, &VRTeleoperationScreenState::changed);
    connect(_link.get(), &VrHeadsetLink::changed, this, &VRTeleoperationScreenState::changed);
    _subscribe();
    // Started last, so that notices and changes raised while the link starts already reach this
    // object.
    _link->start();
}

VRTeleoperationScreenState::~VRTeleoperationScreenState()
{
    // The redraw callbacks capture this, so they go before the shutdown below touches the shared
    // values.
    _subscriptions.clear();
    // The control first: its safety stop (stop, hold and release of every arm in use) starts before the
    // link's sockets close, and its reset of the shared values follows after the current event.
    _control->dispose();
    _link->dispose();
    // Destroyed before the control, because the link was built on a reference to it.
    _link.reset();
    _control.reset();
}

void VRTeleoperationScreenState::_subscribe()
{
    // Generic because the listened values have different types; the new value is ignored, since
    // the getters read the container afresh.
    const auto redraw = [this](const auto &) { emit changed(); };
    _subscriptions.push_back(_container.listen(vrActiveControllerProvider, redraw));
    _subscriptions.push_back(_container.listen(vrGlobalEnabledProvider, redraw));
    _subscriptions.push_back(_container.listen(vrClientConnectedProvider, redraw));
    _subscriptions.push_back(_container.listen(vrDualArmModeProvider, redraw));
    _subscriptions.push_back(_container.listen(connectedArmsProvider, redraw));
    _subscriptions.push_back(_container.listen(activeArmSlotProvider, redraw));
    _subscriptions.push_back(_container.listen(vrLastReceivedTimeProvider, redraw));
    // The per-side families read from these stores; following, grip and hand pose of either side redraw.
    _subscriptions.push_back(_container.listen(vrIsFollowingBySideProvider, redraw));
    _subscriptions.push_back(_container.listen(vrTriggerHoldBySideProvider, redraw));
    _subscriptions.push_back(_container.listen(vrCurrentHandPosesProvider, redraw));
}

void VRTeleoperationScreenState::_showNotice(const QString &text)
{
    // Repeats until no snack bar is current, so the new notice shows at once and does not wait
    // behind older ones.
    while (_messenger.current()) {
        _messenger.removeCurrentSnackBar();
    }
    showDiagnosticNotice(_messenger, kNoticeFamily, text, VrTeleoperationState::kNoticeDuration);
}

bool VRTeleoperationScreenState::connected() const
{
    return _container.read(vrClientConnectedProvider);
}

QString VRTeleoperationScreenState::connectionHint() const
{
    return _link->connectionHint();
}

QString VRTeleoperationScreenState::pendingAddress() const
{
    return _link->pendingAddress().value_or(QString());
}

// Needs both the dual-arm mode and two connected arms. With the mode on but only the left arm
// connected this is false, and the page falls back to the tracked controller and the active slot.
bool VRTeleoperationScreenState::dual() const
{
    const BySlot<ArmConnection> arms = _container.read(connectedArmsProvider);
    return _container.read(vrDualArmModeProvider) && arms.contains(ArmSlot::left) && arms.contains(ArmSlot::right);
}

QString VRTeleoperationScreenState::tracked() const
{
    return _container.read(vrActiveControllerProvider);
}

QString VRTeleoperationScreenState::controllerTitle() const
{
    return dual() ? QStringLiteral("双臂控制器") : QStringLiteral("跟踪的控制器");
}

QString VRTeleoperationScreenState::trackingValue() const
{
    if (dual()) {
        return QStringLiteral("双臂");
    }
    // A value other than the left side reads as right.
    return tracked() == kVrSideLeft ? QStringLiteral("左侧") : QStringLiteral("右侧");
}

bool VRTeleoperationScreenState::enabled() const
{
    return _container.read(vrGlobalEnabledProvider);
}

QString VRTeleoperationScreenState::switchValue() const
{
    return enabled() ? QStringLiteral("已启用") : QStringLiteral("已禁用");
}

QColor VRTeleoperationScreenState::switchColor() const
{
    return enabled() ? kGreen : kGrey;
}

// Gathers what the status, colour, refusal and grip texts need, so that they judge by the same
// rules. It covers the tracked controller only, in dual mode too: the other arm's refusals do not
// show here.
VRTeleoperationScreenState::Follow VRTeleoperationScreenState::_follow() const
{
    Follow follow;
    const QString side = tracked();
    follow.following = _container.read(vrIsFollowingProvider(side));
    follow.held = _container.read(vrTriggerHoldProvider(side));
    follow.slot = VrDualArmRouter::resolveCommandSlot(side, _container.read(activeArmSlotProvider), dual(), side);
    // Without a slot the admission stays absent, which the callers treat like a target that has no
    // answer yet.
    if (follow.slot) {
        follow.admission = _control->poseAdmission(*follow.slot);
    }
    return follow;
}

// Holds exactly when followStatus() gets past its first four checks, so colour and refusal text
// never contradict the status.
bool VRTeleoperationScreenState::_engaged(const Follow &follow) const
{
    return enabled() && connected() && follow.following && follow.held;
}

// Names the first unmet condition, so the order of the checks matters: a paused hand on a
// disconnected headset reads as waiting for the connection, not as paused.
QString VRTeleoperationScreenState::followStatus() const
{
    const Follow follow = _follow();
    if (!enabled()) {
        return QStringLiteral("遥控未启用");
    }
    if (!connected()) {
        return QStringLiteral("等待 VR 连接");
    }
    if (!follow.following) {
        return QStringLiteral("跟随已暂停");
    }
    if (!follow.held) {
        return QStringLiteral("等待握持键");
    }
    // Two levels of optional: the outer one says an answer exists, the inner one carries a refusal
    // code. An answer without a code falls through to the next check and reads as received.
    if (follow.admission && follow.admission->has_value()) {
        return QStringLiteral("目标未执行");
    }
    if (follow.admission) {
        return QStringLiteral("目标已接收");
    }
    if (follow.slot && _control->isPoseSent(*follow.slot)) {
        return QStringLiteral("目标已发送");
    }
    return QStringLiteral("等待手柄目标");
}

QColor VRTeleoperationScreenState::followColor() const
{
    const Follow follow = _follow();
    if (!_engaged(follow)) {
        return kGrey;
    }
    // Orange marks a refusal only; cyan also covers targets that are sent, received or still
    // awaited.
    return follow.admission && follow.admission->has_value() ? kOrange : kCyan;
}

QString VRTeleoperationScreenState::rejectionText() const
{
    const Follow follow = _follow();
    if (!_engaged(follow) || !follow.admission || !follow.admission->has_value()) {
        return {};
    }
    // The first dereference takes the answer, the second its code; both were checked above.
    const QString code = **follow.admission;
    // Codes starting with "ik_" need the operator to move the hand or grip again, while for other
    // codes following resumes once new input is admitted.
    const QString advice =
        code.startsWith(QStringLiteral("ik_"))
            ? QStringLiteral(
                  "将手柄移回可达范围可继续跟随；也可松开握持键，调整手柄位置后重新握住，以当前机械臂位置重新"
                  "建立跟随基准。")
            : QStringLiteral("控制开关保持开启；新的手柄输入获准后会自动恢复。");
    return describeArmCommandError(code) + QLatin1Char('\n') + advice;
}

QString VRTeleoperationScreenState::gripHint() const
{
    const Follow follow = _follow();
    // The same conditions under which followStatus() reports that it waits for the grip.
    if (enabled() && connected() && follow.following && !follow.held) {
        return QStringLiteral("按住握持键开始位姿跟随；trigger 控制夹爪。");
    }
    return {};
}

QString VRTeleoperationScreenState::lastDataText() const
{
    const std::optional<QDateTime> last = _container.read(vrLastReceivedTimeProvider);
    if (!last) {
        return {};
    }
    return QStringLiteral("最后数据: ") + last->toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

// The order left, then right, is also the order of the results that _toggle() records.
QList<ArmSlot> VRTeleoperationScreenState::vrControlSlots() const
{
    if (dual()) {
        return {ArmSlot::left, ArmSlot::right};
    }
    return {_container.read(activeArmSlotProvider)};
}

void VRTeleoperationScreenState::setVrEnabled(bool requested)
{
    startGuarded(_toggle(requested));
}

QCoro::Task<> VRTeleoperationScreenState::_toggle(bool requested)
{
    // Becomes null when the page is destroyed. It is checked after each wait, before a member is
    // used again.
    QPointer<VRTeleoperationScreenState> self(this);
    GuiDiagnostics::recordIfActive(QStringLiteral("vr_toggle_input"), [&] {
        return QVariantMap{{QStringLiteral("requested_enabled"), requested},
                           {QStringLiteral("generation"), _control->controlGeneration()}};
    });
    // Set before the first wait, so the switch and status texts follow the operator at once, not
    // when the arms have answered.
    _container.set(vrGlobalEnabledProvider, requested);
    if (!requested) {
        co_await _control->stopVrControl(true);
        if (!self) {
            co_return;
        }
        GuiDiagnostics::recordIfActive(QStringLiteral("vr_toggle_result"), [&] {
            // Read again after the wait, because another flip of the switch may have changed it
            // meanwhile.
            return QVariantMap{{QStringLiteral("requested_enabled"), false},
                               {QStringLiteral("enabled"), _container.read(vrGlobalEnabledProvider)}};
        });
        co_return;
    }
    // Raised after the input record above, which therefore carries the previous generation.
    _control->raiseControlGeneration();
    // Every activation starts now; they run side by side and are collected in slot order.
    std::vector<QCoro::Task<bool>> activations;
    for (const ArmSlot slot : vrControlSlots()) {
        activations.push_back(_control->ensureDynamicModeForVr(slot));
    }
    QVariantList activated;
    for (QCoro::Task<bool> &activation : activations) {
        // A false result is only recorded: it neither ends the loop nor turns the switch back. If
        // left takes three seconds and right one, the loop ends after about three, not four.
        activated.append(co_await std::move(activation));
        if (!self) {
            co_return;
        }
    }
    GuiDiagnostics::recordIfActive(QStringLiteral("vr_toggle_result"), [&] {
        return QVariantMap{{QStringLiteral("requested_enabled"), true},
                           {QStringLiteral("activated"), activated},
                           {QStringLiteral("enabled"), _container.read(vrGlobalEnabledProvider)}};
    });
}

void VRTeleoperationScreenState::selectController(const QString &value)
{
    // Other strings are dropped, so QML cannot store a side that the rest of the page does not
    // know.
    if (value != kVrSideLeft && value != kVrSideRight) {
        return;
    }
    // Stored before the control is told, so that code reacting to the call already reads the new
    // side.
    _container.set(vrActiveControllerProvider, value);
    _control->onActiveControllerChanged(value);
}

void VRTeleoperationScreenState::acceptHeadset()
{
    _link->acceptPending();
}

void VRTeleoperationScreenState::rejectHeadset()
{
    _link->rejectPending();
}

void VRTeleoperationScreenState::recordSwitchPointer(const QString &phase, double x, double y, const QVariant &buttons)
{
    GuiDiagnostics::recordIfActive(QStringLiteral("vr_switch_pointer"), [&] {
        return QVariantMap{{QStringLiteral("phase"), phase},
                           {QStringLiteral("x"), x},
                           {QStringLiteral("y"), y},
                           {QStringLiteral("buttons"), buttons.toInt()}};
    });
}

} // namespace kestrix
