#pragma once

#include "kestrix_gui_core/services/vr/vr_network.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QHostAddress>
#include <QList>

#include <memory>

namespace kestrix::testing {

// One beacon datagram as the link handed it to its socket.
struct SentDatagram {
    QByteArray payload;
    QHostAddress address;
    quint16 port = 0;
};

// A discovery socket that sends nothing: it records the datagrams, so no beacon leaves the test.
class RecordingDiscoverySocket final : public VrDiscoverySocket {
public:
    explicit RecordingDiscoverySocket(std::shared_ptr<QList<SentDatagram>> sent) : _sent(std::move(sent)) {}

    bool send(const QByteArray &datagram, const QHostAddress &address, quint16 port) override
    {
        _sent->append({datagram, address, port});
        return true;
    }
    void close() override {}

private:
    std::shared_ptr<QList<SentDatagram>> _sent;
};

// The host network as a test chooses it: the interfaces listed (or a listing that fails), and beacon sockets that
// record (or a bind that fails).
class FakeVrNetwork final : public VrNetwork {
public:
    QList<VrNetworkInterface> listed;
    bool listingFails = false;
    bool bindFails = false;
    std::shared_ptr<QList<SentDatagram>> sent = std::make_shared<QList<SentDatagram>>();

    static VrNetworkInterface ipv4(const QString &name, const QString &address, bool loopback = false)
    {
        return {name, {{address, QAbstractSocket::IPv4Protocol, loopback}}};
    }

    QList<VrNetworkInterface> interfaces() const override
    {
        if (listingFails) {
            throw KestrixException(QStringLiteral("no interfaces"));
        }
        return listed;
    }

    std::unique_ptr<VrDiscoverySocket> bindDiscoverySocket() const override
    {
        if (bindFails) {
            throw KestrixException(QStringLiteral("Address in use"));
        }
        return std::make_unique<RecordingDiscoverySocket>(sent);
    }
};

} // namespace kestrix::testing
