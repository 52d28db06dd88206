/*
 * Turns a link's stream of frames into one request and one answer. Both public overloads only
 * convert the request to text; the shared coroutine subscribes, sends and waits on a completer
 * that the answer, a stream failure, the end of the link and a failed send all settle. An answer
 * is recognised by its type alone, so overlapping requests that expect the same type can take the
 * same frame.
 */
#include "kestrix_gui_core/communication/request_robot_response.h"

#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonDocument>

namespace kestrix {

namespace {

const QString kClosedText = QStringLiteral("Robot connection closed before its response");

// The "type" of a frame as text; nothing when the frame is not a JSON object or has no "type".
std::optional<QString> responseType(const QJsonObject &frame)
{
    const QJsonValue type = frame.value(QStringLiteral("type"));
    // Only an absent key counts as no type; an explicit null still goes through jsonTextForm and
    // is compared.
    if (type.isUndefined()) {
        return std::nullopt;
    }
    return jsonTextForm(type);
}

// The text and the set are taken by value so that they live in the coroutine frame across its
// suspensions; the frame callback refers to that set.
QCoro::Task<QJsonObject> requestWithText(RobotCommunicator *communicator, QString requestText,
                                         QSet<QString> responseTypes, std::chrono::milliseconds timeout)
{
    Completer<QJsonObject> answer;
    // Subscribed before anything is sent, so that an immediate answer cannot be missed.
    QObject::connect(communicator, &RobotCommunicator::rawMessageReceived, answer.context(),
                     [&answer, &responseTypes](const QString &text) {
                         const std::optional<QJsonObject> frame = parseJsonObjectText(text);
                         if (!frame) {
                             return;
                         }
                         const std::optional<QString> type = responseType(*frame);
                         if (type && responseTypes.contains(*type)) {
                             answer.complete(*frame);
                         }
                     });
    QObject::connect(communicator, &RobotCommunicator::rawStreamFailed, answer.context(),
                     [&answer](const QString &error) { answer.fail(RobotLinkSocketException(error, -1)); });
    QObject::connect(communicator, &RobotCommunicator::rawStreamEnded, answer.context(),
                     [&answer] { answer.fail(RobotLinkStateException(kClosedText)); });
    QObject::connect(communicator, &QObject::destroyed, answer.context(),
                     [&answer] { answer.fail(RobotLinkStateException(kClosedText)); });
    if (communicator->hasRawStreamEnded()) {
        answer.fail(RobotLinkStateException(kClosedText));
    }
    // Nothing is sent when the link has already ended.
    if (!answer.isCompleted()) {
        try {
            co_await communicator->sendRawText(requestText);
        } catch (...) {
            // A failed send goes into the completer like the stream failures, so the wait below is
            // the one place where errors surface.
            answer.fail(std::current_exception());
        }
    }
    // The timeout is applied only after the send has finished: with 6 s allowed, a send that takes
    // 2 s can make the whole call last 8 s.
    std::optional<QJsonObject> response = co_await answer.wait(timeout);
    if (!response) {
        throw RobotLinkTimeoutException(QStringLiteral("Robot response timed out"), timeout);
    }
    co_return *std::move(response);
}

} // namespace

QCoro::Task<QJsonObject> requestRobotResponse(RobotCommunicator *communicator, QJsonObject request,
                                              QSet<QString> responseTypes, std::chrono::milliseconds timeout)
{
    // QJsonObject keeps its keys sorted, so the caller's order is lost here; the other overload
    // preserves it.
    const QString text = QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
    co_return co_await requestWithText(communicator, text, std::move(responseTypes), timeout);
}

QCoro::Task<QJsonObject> requestRobotResponse(RobotCommunicator *communicator, OrderedJsonObject request,
                                              QSet<QString> responseTypes, std::chrono::milliseconds timeout)
{
    co_return co_await requestWithText(communicator, request.toJsonText(), std::move(responseTypes), timeout);
}

} // namespace kestrix
