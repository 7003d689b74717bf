#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <mutex>
#include <thread>

// The wire, for the tests' own pieces that speak MQTT on loopback.
// A connected socket to 127.0.0.1:`port`, or -1.
[[nodiscard]] int connectTo(int port);
// All of `bytes` written to `fd`; false when the other end is gone.
bool writeAll(int fd, const QByteArray &bytes);
// The length of the first whole MQTT packet in `bytes`, or 0 while it is still coming.
[[nodiscard]] qsizetype packetLength(const QByteArray &bytes);

// A proxy between the receiver and a mosquitto of the test's own, for a broker or a network that
// misbehaves on request as the real ones cannot be made to: it reads every MQTT packet going
// either way and keeps it, and passes it on unless told otherwise. One connection at a time, as
// the receiver makes them.
class MqttProxy {
public:
    struct Packet {
        bool fromClient;
        int type; // 1 CONNECT, 3 PUBLISH, 4 PUBACK, 8 SUBSCRIBE, 9 SUBACK, ...
        bool retained;
        QByteArray topic;
        QByteArray payload;
        int id;
    };

    // `brokerPort` 0: no broker behind; the proxy stands in for one that takes every CONNECT
    // (unless refuseConnections() says otherwise) and then never says another word.
    explicit MqttProxy(int brokerPort);
    ~MqttProxy();
    MqttProxy(const MqttProxy &) = delete;
    MqttProxy &operator=(const MqttProxy &) = delete;

    // 0 when it could not listen.
    [[nodiscard]] int port() const { return port_; }

    // Every CONNECT is answered with this CONNACK return code, and the connection closed.
    void refuseConnections(int code) { connackCode_ = code; }
    // Every SUBSCRIBE is answered with a SUBACK of 0x80, never reaching the broker.
    void refuseSubscriptions() { refuseSubscribe_ = true; }
    // On, every SUBSCRIBE is kept from the broker (a broker slow to take it); off, those kept
    // reach it, in their order.
    void holdSubscriptions(bool on) { holdSubscribe_ = on; }

    // While `swallowing`, the broker's PUBACKs never reach the client, as from a broker that
    // takes messages and never acknowledges them; `swallowed` counts them.
    std::atomic<bool> swallowing{false};
    std::atomic<int> swallowed{0};
    // While `losing`, the client's PUBLISHes never reach the broker, as on a connection that
    // died without either end knowing yet; `lost` counts them.
    std::atomic<bool> losing{false};
    std::atomic<int> lost{0};
    // While `refusing`, a connection is closed as soon as it comes, as by a network cut between
    // client and broker.
    std::atomic<bool> refusing{false};
    // Ends the present connection.
    void cut() { cut_ = true; }

    // Every packet read, either way, in order, whatever became of it.
    [[nodiscard]] QList<Packet> packets() const;
    [[nodiscard]] int count(bool fromClient, int type) const;
    // The configs the receiver published.
    [[nodiscard]] int configsPublished() const;
    // The receiver's messages on `topic`.
    [[nodiscard]] int publishedOn(const QByteArray &topic) const;
    // How many messages on `topic` the broker sent the receiver, and whether the receiver
    // acknowledged each: its callback had run by then. -1 when one went unacknowledged.
    [[nodiscard]] int deliveredAndAcknowledged(const QByteArray &topic, bool retained) const;

private:
    void serve();
    void relay(int client, int broker);
    // What becomes of one packet from the client; false when the connection is to end.
    bool fromClient(const QByteArray &packet, int client, int broker, QList<QByteArray> &held);
    void keep(const Packet &packet);

    int brokerPort_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connackCode_{0};
    std::atomic<bool> refuseSubscribe_{false};
    std::atomic<bool> holdSubscribe_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> cut_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    QList<Packet> packets_;
};
