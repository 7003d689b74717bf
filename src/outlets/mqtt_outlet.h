#pragma once

#include "outlets/frame_outlet.h"
#include "outlets/mqtt_discovery.h"
#include "outlets/mqtt_outbox.h"
#include "outlets/mqtt_settings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

// Publishes every decoded frame to an MQTT broker, QoS 1, on PREFIX/STATION/frame, and the
// station's state, retained, on PREFIX/STATION/status: "online" at every connect, "offline"
// as the last will and at a clean end.
//
// Every frame goes first into the station's outbox (MqttOutbox) and leaves it when the broker
// acknowledges it, so an outage, or a restart of the program during one, loses nothing. The
// client library keeps nothing of its own: it is handed a few frames at a time while connected,
// and what it had in flight when a connection broke is handed again after the next connect.
// The library runs the network on threads of its own and its callbacks only post to this
// object: put() never waits for the broker. One retry policy, ours: after a failed connect or
// a lost connection, the next attempt comes after 1 s, then 2 s, 4 s, and every 5 s.
//
// With discovery on, every connect announces the station's entities (retained configs), after
// taking back what an earlier announcement under another station or prefix left on the broker;
// a home-automation server's "online" asks for them again, at most once in a few seconds.
class MqttOutlet final : public QObject, public FrameOutlet {
    Q_OBJECT

public:
    static constexpr int bufferedMessages = MqttOutbox::capacity;

    explicit MqttOutlet(QObject *parent = nullptr);
    ~MqttOutlet() override;

    // Opens the outbox and starts connecting; returns the reason, in Italian, when the outlet
    // cannot run: another receiver holds the station's outbox, or the client cannot be made.
    // Not connecting is no failure: the outlet keeps trying. Troubles of the outbox that leave
    // the frames in memory come through trouble() once the event loop runs. `before` is what
    // the station last announced (kept in the settings): taken back at the connect where
    // `settings` no longer announce the same.
    [[nodiscard]] QString start(const MqttSettings &settings,
                                const AnnouncedDiscovery &before = {});

    void put(const FrameRecord &record) override;

    // Gives the broker at most `milliseconds` to acknowledge what waits, in one wait, then
    // publishes "offline" and disconnects, within a further half second at most. What is not
    // acknowledged stays in the outbox for the next start.
    void finish(int milliseconds);

    // The station's line as the operator's window shows it ("receiving", "silent", "lost",
    // "closed"), retained on PREFIX/STATION/line: published now where connected, and at every
    // connect.
    void lineStateChanged(LineState state) override;

    [[nodiscard]] bool isConnected() const { return connected_; }
    // Frames not yet acknowledged by the broker.
    [[nodiscard]] int waitingCount() const { return outbox_.size(); }
    [[nodiscard]] QString outboxPath() const { return outbox_.filePath(); }

signals:
    // For the operator, once per outage: the connection broke, or the broker refuses or cannot
    // be reached (a wrong password, a certificate that does not check out, no such host), with
    // the reason in Italian once it is known; the outlet keeps trying.
    void unreachable(const QString &message);
    // Connected again after an outage that was told.
    void reachable(const QString &message);
    void messagesDropped(const QString &message);
    // The outbox cannot keep its file, the client does not take messages, or the broker refuses
    // to tell the home-automation server's "online"; told once.
    void trouble(const QString &message);
    // The broker acknowledged every withdrawal and config of a connect: what it now holds of the
    // station's discovery, for the settings to keep. Only when that changed.
    void announced(const AnnouncedDiscovery &now);

private:
    friend struct MqttCallbacks;
    // What the library's threads tell; read on the outlet's thread.
    struct Event {
        enum class Kind {
            Delivered,
            NotDelivered,
            Connected,
            Lost,
            ConnectFailed,
            Disconnected,
            // The home-automation server said "online": it wants the discovery configs again.
            ServerBorn,
            // The broker refused the subscription to the server's "online"; code is its SUBACK's.
            SubscribeRefused,
        };
        explicit Event(Kind kind, qint64 id = 0, quint64 generation = 0, QString why = {},
                       int code = 0)
            : kind(kind), id(id), generation(generation), why(std::move(why)), code(code)
        {
        }
        Kind kind;
        qint64 id; // a frame's outbox id; statusId for the station's status
        quint64 generation;
        QString why;
        int code; // the library's failure code of a connect

    };
    // The context of one message handed to the library.
    struct Delivery {
        MqttOutlet *outlet;
        qint64 id;
        quint64 generation;
    };
    static constexpr qint64 statusId = -1;
    static constexpr qint64 discoveryId = -2;
    static constexpr qint64 lineId = -3;

    // Library threads.
    void post(Event event);
    void settle(Delivery *delivery, bool delivered);

    // The outlet's thread.
    void drain();
    void handOver();
    bool send(qint64 id, const QByteArray &topic, const QByteArray &payload, bool retained);
    void connectNow();
    void retryLater();
    void tellOutbox();
    void tellUnreachable(const Event &failure);
    void subscribeToServer();
    void announce();
    void discoveryAcknowledged(quint64 generation, bool delivered);
    // Waits until the library tells something or `until` comes; false at `until`.
    bool waitForEvent(std::chrono::steady_clock::time_point until);

    void *client_ = nullptr;
    MqttSettings settings_;
    QByteArray serverUri_, clientId_, user_, password_, caFile_;
    QByteArray frameTopic_, statusTopic_, serverStatusTopic_;
    MqttOutbox outbox_;
    QTimer retry_;
    int retrySeconds_ = 1;
    bool connected_ = false;
    bool disconnected_ = false;
    bool statusAcknowledged_ = false;
    // Connections counted, so that a late word about an earlier one's message is not taken
    // for the present one.
    quint64 generation_ = 0;
    std::set<qint64> inFlight_;
    bool sendStuck_ = false;
    bool overflowTold_ = false;
    bool sendTold_ = false;
    bool connectTold_ = false;
    // An outage was told: its end is told too.
    bool outageTold_ = false;
    // Connect failures counted, so that a reason found late is not told after a later connect.
    quint64 failures_ = 0;
    QByteArray lineTopic_;
    LineState lineState_ = LineState::Closed;
    // What the broker holds of the station's discovery, as far as it acknowledged.
    AnnouncedDiscovery announced_;
    // Withdrawals and configs of the present connection not yet acknowledged, and whether one
    // failed to go out.
    int discoveryWaiting_ = 0;
    bool discoveryFailed_ = false;
    QElapsedTimer lastAnnounce_;
    bool subscribeTold_ = false;

    std::mutex lock_;
    std::condition_variable woken_;
    std::vector<Event> events_;
    bool drainPosted_ = false;
    std::unordered_set<Delivery *> deliveries_;
};
