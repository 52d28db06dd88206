/*
 * Checks the two protocol numbers of a controller's reply and raises an exception with a code and
 * an operator text at the first that does not match.
 */
#include "kestrix_gui_core/models/controller_contract_exception.h"

#include <QJsonValue>

namespace kestrix {

namespace {

constexpr double kGuiProtocolVersion = 1;
constexpr double kSdkProtocolVersion = 3;

bool hasNumber(const QJsonObject &json, const QString &key, double expected)
{
    const QJsonValue value = json.value(key);
    // Only a JSON number can match: the text "3" or a missing member counts as a mismatch, just
    // like a wrong number.
    return value.isDouble() && value.toDouble() == expected;
}

} // namespace

void validateControllerContract(const QJsonObject &armsListReply)
{
    if (!hasNumber(armsListReply, QStringLiteral("gui_protocol_version"), kGuiProtocolVersion)) {
        throw ControllerContractException(QStringLiteral("gui_protocol_version_mismatch"),
                                          QStringLiteral("控制器 GUI 协议版本不匹配，请升级控制器和 GUI。"));
    }
    if (!hasNumber(armsListReply, QStringLiteral("sdk_protocol_version"), kSdkProtocolVersion)) {
        throw ControllerContractException(
            QStringLiteral("protocol_version_mismatch"),
            QStringLiteral("控制器 Cmd/Motion 协议版本不匹配，当前 GUI 需要 protocol-v3。"));
    }
}

} // namespace kestrix
