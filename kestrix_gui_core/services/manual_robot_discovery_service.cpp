/*
 * Asks controllers at given addresses which arms they have and turns a fitting reply into an
 * endpoint. _probeArm does one round: normalize the address, open a link, request arms_list, judge
 * the reply in readArmsListReply, close the link. probeFirstArm runs it once and accepts any
 * controller; probeArmOnCandidates runs it over several addresses with retries, looking for one
 * known arm. The error type steers that loop: retryable failures repeat the address, other
 * discovery failures move to the next, and anything else ends the search.
 */
#include "kestrix_gui_core/services/manual_robot_discovery_service.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/request_robot_response.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/models/product_provisioning_status.h"
#include "kestrix_gui_core/utils/controller_endpoint_policy.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>

#include <qcoro/qcorotimer.h>

#include <utility>
#include <vector>

namespace kestrix {

namespace {

QCoro::Task<std::unique_ptr<RobotCommunicator>> openDiscoveryLink(QString ip, std::chrono::milliseconds limit)
{
    co_return co_await createDiscoveryCommunicator(std::move(ip), limit);
}

// Suspends on a timer, so the event loop keeps running during the pause.
QCoro::Task<void> pauseOnTimer(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

// Missing, null and blank values all become none, so callers have a single case for "not given".
// Other values are taken in their text form, then trimmed.
std::optional<QString> trimmedText(const QJsonValue &value)
{
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    const QString text = jsonTextForm(value).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// A blank message leaves the prefix alone, without a dangling colon.
QString prefixed(const QString &prefix, const QString &message)
{
    const QString trimmed = message.trimmed();
    return trimmed.isEmpty() ? prefix : prefix + QStringLiteral("：") + trimmed;
}

// The failures that pass on from one candidate to the next, keyed by address in first-seen order.
class FailureTable {
public:
    // A repeated address keeps its place and takes the newer text, so three failed attempts at one
    // address yield one entry with the last reason. The linear search keeps the order that a
    // sorted map would lose.
    void put(const QString &address, const QString &text)
    {
        for (auto &entry : _entries) {
            if (entry.first == address) {
                entry.second = text;
                return;
            }
        }
        _entries.emplace_back(address, text);
    }

    QString summary() const
    {
        // With nothing recorded the general message stands alone; otherwise each address follows
        // with its reason in brackets.
        if (_entries.empty()) {
            return ManualRobotDiscoveryService::kAllUnreachableMessage;
        }
        QStringList parts;
        for (const auto &[address, text] : _entries) {
            parts.append(address + QStringLiteral("（") + text + QStringLiteral("）"));
        }
        return ManualRobotDiscoveryService::kAllUnreachableMessage + QStringLiteral("：") +
               parts.join(QStringLiteral("；"));
    }

private:
    std::vector<std::pair<QString, QString>> _entries;
};

} // namespace

// An empty opener or pause selects the real link or timer; passing either one replaces it.
ManualRobotDiscoveryService::ManualRobotDiscoveryService(LinkOpener openLink, Pause pause, Settings settings)
    : _openLink(openLink ? std::move(openLink) : LinkOpener(openDiscoveryLink)),
      _pause(pause ? std::move(pause) : Pause(pauseOnTimer)), _settings(settings)
{
}

QCoro::Task<ManualRobotEndpoint> ManualRobotDiscoveryService::probeFirstArm(QString address) const
{
    // No expected serial or controller id is given, and a failure goes to the caller after this
    // one attempt.
    QCoro::Task<ManualRobotEndpoint> probe =
        _probeArm(std::move(address), std::nullopt, std::nullopt, _settings.firstArmTimeout);
    co_return co_await std::move(probe);
}

QCoro::Task<ManualRobotEndpoint>
ManualRobotDiscoveryService::probeArmOnCandidates(QStringList addresses, QString controllerId, QString serial) const
{
    FailureTable failures;
    std::exception_ptr lastError;
    // The list is a by-value parameter kept in the coroutine frame, so the reference stays valid
    // across the awaits. The settings and the pause are read from the service after them, so the
    // service must outlive the probe.
    for (const QString &candidate : std::as_const(addresses)) {
        // Different spellings of one address share a key once normalized. An address that cannot
        // be normalized is kept trimmed, so it still has a readable name.
        const QString key = normalizeConnectableIp(candidate).value_or(candidate.trimmed());
        for (int attempt = 1; attempt <= _settings.maxAttempts; ++attempt) {
            // Carried out of the catch block because the pause below has to be awaited, which a
            // handler does not allow.
            std::exception_ptr failure;
            try {
                QCoro::Task<ManualRobotEndpoint> probe =
                    _probeArm(candidate, serial, controllerId, _settings.candidateTimeout);
                co_return co_await std::move(probe);
            } catch (...) {
                failure = std::current_exception();
            }
            lastError = failure;
            if (isRetryableDiscoveryError(failure)) {
                failures.put(key, describeDiscoveryError(failure));
                // No pause follows the last attempt: with maxAttempts at 3 there are two pauses
                // per address.
                if (attempt < _settings.maxAttempts) {
                    QCoro::Task<void> pause = _pause(_settings.retryPause);
                    co_await std::move(pause);
                }
                continue;
            }
            // Rethrown to sort it by type. A discovery failure leaves the attempt loop without
            // entering the table; any other type has no handler here and leaves the coroutine.
            try {
                std::rethrow_exception(failure);
            } catch (const ManualRobotDiscoveryException &) {
                break; // this candidate answers for something else; the next one may not
            }
            // Any other error is not an address problem: it ends the probe (thrown above).
        }
    }
    // The last failure decides the final message. If an unreachable address is followed by one
    // with the wrong identity, the identity error is rethrown; in the reverse order the summary is
    // thrown and names just the unreachable address. An empty candidate list has no last error and
    // gets the general message.
    if (lastError) {
        try {
            std::rethrow_exception(lastError);
        } catch (const ManualRobotDiscoveryException &error) {
            if (!error.retryable()) {
                throw;
            }
        } catch (...) {
        }
    }
    // Marked as not retryable, since the attempts have already been used up here.
    throw ManualRobotDiscoveryException(failures.summary(), false);
}

QCoro::Task<ManualRobotEndpoint> ManualRobotDiscoveryService::_probeArm(QString address,
                                                                        std::optional<QString> expectedSerial,
                                                                        std::optional<QString> expectedControllerId,
                                                                        std::chrono::milliseconds responseTimeout) const
{
    // The normalized form is used from here on, both for the link and in the resulting endpoint.
    const std::optional<QString> ip = normalizeConnectableIp(address);
    if (!ip) {
        throw ManualRobotDiscoveryException(kInvalidAddressMessage, false);
    }
    // Opened outside the try block: if opening fails there is no link to dispose of, and the
    // opener's error goes out unchanged. The same limit is passed to the opening and then to the
    // request.
    QCoro::Task<std::unique_ptr<RobotCommunicator>> opening = _openLink(*ip, responseTimeout);
    std::unique_ptr<RobotCommunicator> link = co_await std::move(opening);

    std::optional<ManualRobotEndpoint> endpoint;
    std::exception_ptr failure;
    try {
        QCoro::Task<QJsonObject> request =
            requestRobotResponse(link.get(), QJsonObject{{QStringLiteral("type"), QStringLiteral("list_arms")}},
                                 {QStringLiteral("arms_list")}, responseTimeout);
        const QJsonObject reply = co_await std::move(request);
        endpoint = readArmsListReply(reply, *ip, expectedSerial, expectedControllerId);
    } catch (const RobotLinkTimeoutException &) {
        // Silence is made retryable, unlike the verdicts of readArmsListReply, which repeating the
        // question would not be expected to change.
        failure = std::make_exception_ptr(ManualRobotDiscoveryException(kNoReplyMessage, true));
    } catch (const RobotLinkStateException &closed) {
        // The gateway closed the link before it answered: a broken channel, like a socket error.
        failure = std::make_exception_ptr(RobotLinkSocketException(closed.message(), -1));
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        QCoro::Task<void> closing = link->dispose();
        co_await std::move(closing);
    } catch (...) {
        // The probe's own outcome is what the caller needs.
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Without a failure the endpoint is set, because the try block either assigned it or threw.
    co_return *std::move(endpoint);
}

ManualRobotEndpoint readArmsListReply(const QJsonObject &reply, const QString &ip,
                                      const std::optional<QString> &expectedSerial,
                                      const std::optional<QString> &expectedControllerId)
{
    // The checks run from the controller to the arm: identity, provisioning, then serial. A wrong
    // device is thus reported as such even if its profile is also not ready. All refusals made
    // here are not retryable.
    const std::optional<QString> controllerId = trimmedText(reply.value(QStringLiteral("controller_id")));
    if (!controllerId) {
        throw ManualRobotDiscoveryException(ManualRobotDiscoveryService::kMissingControllerIdMessage, false);
    }
    if (expectedControllerId && *expectedControllerId != *controllerId) {
        throw ManualRobotDiscoveryException(QStringLiteral("设备身份不匹配：期望 ") + *expectedControllerId +
                                                QStringLiteral("，实际 ") + *controllerId,
                                            false);
    }
    const ProductProvisioningStatus status = ProductProvisioningStatus::fromArmsList(reply);
    if (status.blocksConnection()) {
        throw ManualRobotDiscoveryException(ManualRobotDiscoveryService::provisioningBlockText(status.reason()), false);
    }
    std::optional<QString> serial;
    // Without an expected serial the first listed arm is chosen; with one, the reply merely has to
    // contain it.
    if (!expectedSerial) {
        serial = ManualRobotDiscoveryService::firstSerial(reply);
    } else if (ManualRobotDiscoveryService::containsSerial(reply, *expectedSerial)) {
        serial = expectedSerial;
    }
    // An expected serial that is empty is refused here too, even if the reply lists an empty
    // entry.
    if (!serial || serial->isEmpty()) {
        throw ManualRobotDiscoveryException(expectedSerial
                                                ? QStringLiteral("设备响应中未找到目标机械臂 ") + *expectedSerial
                                                : ManualRobotDiscoveryService::kNoArmMessage,
                                            false);
    }
    std::optional<QString> displayName;
    // The name is optional: a missing table or a blank entry leaves it unset and does not fail the
    // probe.
    const QJsonValue names = reply.value(QStringLiteral("display_names"));
    if (names.isObject()) {
        displayName = trimmedText(names.toObject().value(*serial));
    }
    return ManualRobotEndpoint{ip, *serial, *controllerId, trimmedText(reply.value(QStringLiteral("sw_version"))),
                               displayName};
}

// Prefers available_sns and turns to the arms list when that yields nothing. For [null, "", "S1"]
// the result is "S1"; an empty array falls through to the sn fields of arms.
std::optional<QString> ManualRobotDiscoveryService::firstSerial(const QJsonObject &reply)
{
    const QJsonValue available = reply.value(QStringLiteral("available_sns"));
    if (available.isArray()) {
        for (const QJsonValue &value : available.toArray()) {
            const QString text = jsonTextForm(value);
            if (!value.isNull() && !text.isEmpty()) {
                return text;
            }
        }
    }
    const QJsonValue arms = reply.value(QStringLiteral("arms"));
    if (arms.isArray()) {
        for (const QJsonValue &arm : arms.toArray()) {
            if (!arm.isObject()) {
                continue;
            }
            const QJsonValue sn = arm.toObject().value(QStringLiteral("sn"));
            const QString text = sn.isUndefined() || sn.isNull() ? QString() : jsonTextForm(sn);
            if (!text.isEmpty()) {
                return text;
            }
        }
    }
    return std::nullopt;
}

// Unlike firstSerial, this searches arms even when available_sns has usable entries, so an arm
// named in just one of the lists is found. The comparison is exact, without trimming.
bool ManualRobotDiscoveryService::containsSerial(const QJsonObject &reply, const QString &serial)
{
    const QJsonValue available = reply.value(QStringLiteral("available_sns"));
    if (available.isArray()) {
        for (const QJsonValue &value : available.toArray()) {
            if (!value.isNull() && jsonTextForm(value) == serial) {
                return true;
            }
        }
    }
    const QJsonValue arms = reply.value(QStringLiteral("arms"));
    if (arms.isArray()) {
        for (const QJsonValue &arm : arms.toArray()) {
            // An element that is not an object converts to an empty one, so its sn is undefined
            // and it cannot match.
            const QJsonValue sn = arm.toObject().value(QStringLiteral("sn"));
            if (arm.isObject() && !sn.isUndefined() && !sn.isNull() && jsonTextForm(sn) == serial) {
                return true;
            }
        }
    }
    return false;
}

QString ManualRobotDiscoveryService::provisioningBlockText(const std::optional<QString> &reason)
{
    const QString code = reason.value_or(QString());
    if (code == QStringLiteral("controller_identity_mismatch")) {
        return QStringLiteral("控制器身份与产品档案不一致，请联系管理员重新配置。");
    }
    if (code == QStringLiteral("controller_identity_invalid")) {
        return QStringLiteral("控制器身份无效，请联系管理员检查设备配置。");
    }
    if (code == QStringLiteral("invalid_profile")) {
        return QStringLiteral("控制器产品档案无效，请联系管理员修复配置。");
    }
    // Reached for an absent reason as well as for a code not listed above.
    return QStringLiteral("控制器产品档案尚未就绪，请联系管理员检查设备配置。");
}

// Timeouts and broken transport count as passing trouble; a discovery failure carries its own
// answer. Unlisted types are not retried, and in probeArmOnCandidates they end the whole search,
// so a new transport error has to be added here to be retried.
bool ManualRobotDiscoveryService::isRetryableDiscoveryError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ManualRobotDiscoveryException &failure) {
        return failure.retryable();
    } catch (const RobotLinkTimeoutException &) {
        return true;
    } catch (const RobotLinkSocketException &) {
        return true;
    } catch (const HttpTimeoutException &) {
        return true;
    } catch (const HttpTransportException &) {
        return true;
    } catch (...) {
        return false;
    }
}

// The first matching handler wins, so the specific types must stay ahead of std::exception to keep
// their own wording. These texts become the bracketed reasons in the summary.
QString ManualRobotDiscoveryService::describeDiscoveryError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ManualRobotDiscoveryException &failure) {
        return failure.message();
    } catch (const RobotLinkTimeoutException &) {
        return QStringLiteral("连接超时");
    } catch (const HttpTimeoutException &) {
        return QStringLiteral("连接超时");
    } catch (const RobotLinkSocketException &failure) {
        return prefixed(QStringLiteral("网络连接失败"), failure.message());
    } catch (const HttpTransportException &failure) {
        return prefixed(QStringLiteral("HTTP 握手失败"), failure.message());
    } catch (const std::exception &failure) {
        return displayErrorText(failure);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace kestrix
