/*
 * Stands in for a live link by keeping sent text in memory and finishing its coroutines at once,
 * so no call here waits on a network.
 */
#include "support/scripted_link.h"

#include <QJsonDocument>

namespace kestrix::testing {

QCoro::Task<void> ScriptedLink::sendRawText(const QString &text)
{
    _written << text;
    co_return;
}

QCoro::Task<void> ScriptedLink::initialize(std::chrono::milliseconds)
{
    co_return;
}

void ScriptedLink::startHeartbeat(std::function<void(const RobotLatency &)>) {}

QCoro::Task<void> ScriptedLink::dispose()
{
    _ended = true;
    co_return;
}

int ScriptedLink::writtenOfType(const QString &type) const
{
    int count = 0;
    for (const QString &text : _written) {
        const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
        // A frame may name itself under either key and counts once even if both match.
        if (frame.value(QLatin1String("type")).toString() == type ||
            frame.value(QLatin1String("method")).toString() == type) {
            ++count;
        }
    }
    return count;
}

} // namespace kestrix::testing
