/*
 * Handles the traffic of the current headset in both directions. Incoming messages pass an
 * activity, identity and size check and refresh the time of last data; a ping is answered, and
 * other binary messages are decoded and go hand by hand to the VR control. Outgoing joint states
 * run on their own timer, and a heartbeat timer compares the time of last data with the silence
 * limit. The message handlers are connected and both timers started when a headset becomes
 * current, which also resets the sequence and time fields used here.
 */
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/vr/vr_dual_arm_router.h"
#include "kestrix_gui_core/services/vr/vr_hand_frame_reader.h"
#include "kestrix_gui_core/services/vr/vr_headset_link.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"
#include "kestrix_gui_core/utils/compact_json_writer.h"
#include "kestrix_gui_core/utils/message_pack_reader.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

namespace kestrix {

namespace {

constexpr qint64 kMicrosPerSecond = 1000000;

// Bytes that are not valid JSON simply give false, so binary messages can be tested here before
// they are decoded as MessagePack.
bool isPing(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    return error.error == QJsonParseError::NoError && document.isObject() &&
           document.object().value(QStringLiteral("type")) == QStringLiteral("ping");
}

} // namespace

bool VrHeadsetLink::_fitsSizeLimit(const QString &text)
{
    // The limit is meant in UTF-8 bytes. A string never has more UTF-16 units than UTF-8 bytes, so
    // the cheap first test spares the conversion of clearly oversized text. The second is still
    // needed: 600000 Chinese characters pass the first but take about 1800000 bytes.
    return text.size() <= kMaxMessageSize && text.toUtf8().size() <= kMaxMessageSize;
}

void VrHeadsetLink::_onTextMessage(QWebSocket *socket, const QString &message)
{
    // Only the current headset may answer for the link's liveness; a message from a replaced
    // socket is ignored.
    if (!_isActive() || socket != _socket) {
        return;
    }
    if (!_fitsSizeLimit(message)) {
        _closeTooLarge(socket);
        return;
    }
    // Any text within the limit counts as a sign of life, ping or not.
    _lastDataMicros = _clock.monotonicMicros();
    if (isPing(message.toUtf8())) {
        _sendPong(socket);
    }
}

void VrHeadsetLink::_onBinaryMessage(QWebSocket *socket, const QByteArray &message)
{
    if (!_isActive() || socket != _socket) {
        return;
    }
    if (message.size() > kMaxMessageSize) {
        _closeTooLarge(socket);
        return;
    }
    // Stamped before decoding, so even a malformed frame keeps the link from being judged silent.
    _lastDataMicros = _clock.monotonicMicros();
    if (isPing(message)) {
        _sendPong(socket);
        return;
    }
    try {
        const QVariant decoded = readMessagePack(message);
        // Valid MessagePack that is not a map is ignored without an exception.
        if (decoded.typeId() == QMetaType::QVariantMap) {
            _handleHandFrame(decoded.toMap());
        }
    } catch (const std::exception &) {
        // A malformed frame, or a controller of the wrong shape, is dropped without a word; what was handled
        // before the fault stays handled.
    }
}

void VrHeadsetLink::_handleHandFrame(const QVariantMap &frame)
{
    const std::optional<qint64> seq = VrHandFrameReader::acceptedSeq(frame, _lastHandSeq);
    if (!seq) {
        return;
    }
    // Recorded before the controllers are read, so a frame that throws below has still used up its
    // number and cannot be sent again under it.
    _lastHandSeq = *seq;
    const std::optional<QVariantMap> left = VrHandFrameReader::controller(frame, QStringLiteral("lefthand"));
    // Both hands are fetched before either is handled: a right hand that is not a map drops the
    // left one too. A bad value inside the right map only shows in mapHandData, after the left
    // hand has already been passed on.
    const std::optional<QVariantMap> right = VrHandFrameReader::controller(frame, QStringLiteral("righthand"));
    if (left) {
        _control.handleIncomingData(VrHandFrameReader::mapHandData(*left, QStringLiteral("left")));
    }
    if (right) {
        _control.handleIncomingData(VrHandFrameReader::mapHandData(*right, QStringLiteral("right")));
    }
}

void VrHeadsetLink::_sendPong(QWebSocket *socket)
{
    OrderedVariantMap pong;
    pong.insert(QStringLiteral("type"), QStringLiteral("pong"));
    // Wall-clock milliseconds for the headset, whereas silence is measured on the monotonic clock,
    // which clock adjustments do not disturb.
    pong.insert(QStringLiteral("timestamp"), _clock.now().toMSecsSinceEpoch());
    socket->sendTextMessage(QString::fromUtf8(writeCompactJson(QVariant::fromValue(pong))));
}

void VrHeadsetLink::_sendWelcome(QWebSocket *socket)
{
    OrderedVariantMap welcome;
    welcome.insert(QStringLiteral("type"), QStringLiteral("welcome"));
    welcome.insert(QStringLiteral("message"), QStringLiteral("Brenvoy Pelbay：VR WebSocket 链路已连接"));
    welcome.insert(QStringLiteral("server_ip"), _localIp.value_or(QStringLiteral("未知")));
    socket->sendTextMessage(QString::fromUtf8(writeCompactJson(QVariant::fromValue(welcome))));
}

void VrHeadsetLink::_startJointSender()
{
    _jointTimer.reset();
    // Each new headset gets its own count, with 1 as the first number.
    _jointTicks = 0;
    _jointTimer = _clock.startPeriodic(_options.timings.jointPeriod, [this] { _sendJointTick(); });
}

void VrHeadsetLink::_sendJointTick()
{
    if (!_isActive()) {
        return;
    }
    const ArmSlot active = _container.read(activeArmSlotProvider);
    // The active slot's entry is taken from the active joint states, the other slots keep theirs.
    const OrderedMap<ArmSlot, JointStates> joints =
        _container.read(jointStatesBySlotProvider).with(active, _container.read(activeJointStatesProvider));
    // Counted even when nothing can be sent, so the headset may see gaps in the sequence numbers.
    ++_jointTicks;
    const std::optional<VrJointStateMessage> message = VrDualArmRouter::buildQuestLegacyJointStateMessage(
        active, _container.read(connectedArmsProvider).keys(), joints, _jointTicks,
        static_cast<double>(_clock.now().toMSecsSinceEpoch()) / 1000.0);
    if (message && _socket && _socket->state() == QAbstractSocket::ConnectedState) {
        _socket->sendBinaryMessage(message->toMessagePack());
    }
}

void VrHeadsetLink::_startHeartbeatCheck()
{
    _heartbeatTimer.reset();
    _heartbeatTimer = _clock.startPeriodic(_options.timings.heartbeatPeriod, [this] { _checkHeartbeat(); });
}

void VrHeadsetLink::_checkHeartbeat()
{
    if (!_isActive() || !_lastDataMicros) {
        return;
    }
    // Whole seconds, rounded down: with a limit of 25, a silence of 25.9 seconds still passes and
    // 26 does not. As checks come every 10 seconds by default, the teardown can follow up to about
    // 36 seconds after the last data.
    const qint64 silentSeconds = (_clock.monotonicMicros() - *_lastDataMicros) / kMicrosPerSecond;
    if (silentSeconds > _options.timings.silenceLimitSeconds) {
        // Called without a socket it means the current one; VR is switched off and the VR control
        // is stopped along with it.
        _cleanupWebSocket();
    }
}

} // namespace kestrix
