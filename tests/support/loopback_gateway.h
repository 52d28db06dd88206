#pragma once

#include "kestrix_gui_core/communication/json_web_socket_exchange.h"

#include "support/fake_controller.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

namespace kestrix::testing {

// What a redirecting sender saw: the address each request was meant for and its exact wire text.
struct SentRequests {
    QList<QUrl> addresses;
    QStringList texts;
};

// A real WebSocket exchange sent to `host`:`port` whatever address it was meant for: the services always
// target the controller's gateway port 8888, while the test's controller listens on a free loopback port.
inline JsonWebSocketSender redirectingSender(QString host, quint16 port, std::shared_ptr<SentRequests> sent,
                                             JsonWebSocketExchangeTimings timings = {})
{
    return [host, port, sent, timings](QUrl address, OrderedJsonObject request) {
        sent->addresses.append(address);
        sent->texts.append(request.toJsonText());
        QUrl target = address;
        target.setHost(host);
        target.setPort(port);
        return exchangeJsonOverWebSocket(target, std::move(request), timings);
    };
}

// A controller whose gateway listens on a free loopback port, and senders that take the requests meant for
// its port 8888 there.
class LoopbackGatewayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeController::Options options;
        options.gatewayPort = 0;
        _controller = std::make_unique<FakeController>(options);
        ASSERT_TRUE(_controller->start()) << _controller->errorString().toStdString();
    }

    FakeController &controller() const { return *_controller; }

    JsonWebSocketSender gatewaySender(JsonWebSocketExchangeTimings timings = {}) const
    {
        return redirectingSender(_controller->host(), _controller->gatewayPort(), sent, timings);
    }

    std::shared_ptr<SentRequests> sent = std::make_shared<SentRequests>();

private:
    std::unique_ptr<FakeController> _controller;
};

} // namespace kestrix::testing
