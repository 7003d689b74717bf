#pragma once

#include "outlets/frame_outlet.h"
#include "outlets/mqtt_settings.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <mutex>
#include <set>

// Publishes every decoded frame to an MQTT broker, QoS 1, on PREFIX/STATION/frame, and the
// station's state, retained, on PREFIX/STATION/status: "online" at every connect, "offline"
// as the last will and at a clean end.
//
// The client library runs the network on threads of its own: put() only queues, and a broker
// that is down, slow or refusing costs the window's thread nothing. It reconnects by itself
// (retries from 1 s, at most every 5 s), buffers while disconnected and keeps what is not yet
// delivered in a file store, so that an outage, or a restart of the program during one, loses
// nothing; when the buffer is full the oldest go first, and that is told.
class MqttOutlet final : public QObject, public FrameOutlet {
    Q_OBJECT

public:
    static constexpr int bufferedMessages = 10000;

    explicit MqttOutlet(QObject *parent = nullptr);
    ~MqttOutlet() override;

    // Creates the client and starts connecting; returns the reason, in Italian, when the
    // client cannot be created (the store cannot be used, a bad address). Not connecting is
    // no failure: the client keeps trying.
    [[nodiscard]] QString start(const MqttSettings &settings);

    void put(const FrameRecord &record) override;

    // Waits up to `milliseconds` for undelivered frames to go out, publishes "offline" when
    // connected, and disconnects. What is left stays in the store for the next start.
    void finish(int milliseconds);

    [[nodiscard]] bool isConnected() const;

signals:
    // Connection state changes and losses, for the operator; delivered on the object's thread.
    void connectedChanged(bool connected);
    void messagesDropped(const QString &message);
    // The broker refuses or cannot be reached (a wrong password, a certificate that does not
    // check out, no such host); told once, the outlet keeps trying.
    void trouble(const QString &message);

private:
    static void onConnected(void *context, char *cause);
    static void onConnectionLost(void *context, char *cause);
    friend struct MqttCallbacks;
    void connectNow();
    void connectFailed(const QString &why);
    void retryLater();
    [[nodiscard]] int pendingCount() const;
    void publish(const QByteArray &topic, const QByteArray &payload, bool retained);
    void delivered(int token);
    [[nodiscard]] bool allDelivered() const;

    void *client_ = nullptr;
    MqttSettings settings_;
    QByteArray serverUri_, clientId_, storeDir_, user_, password_, caFile_;
    QByteArray frameTopic_, statusTopic_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> disconnected_{false};
    // Messages of this run the broker has not yet acknowledged.
    mutable std::mutex undeliveredLock_;
    std::set<int> undelivered_;
    std::set<int> acknowledged_;
    bool lossTold_ = false;
    bool sendTold_ = false;
    bool connectTold_ = false;
};
