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
#include <unordered_set>
#include <utility>
#include <vector>

// Publishes every decoded frame to an MQTT broker, QoS 1, on PREFIX/STATION/frame, and the
// station's state, retained, on PREFIX/STATION/status: "online" at every connect, "offline"
// as the last will and at a clean end.
//
// Every frame goes first into the station's outbox (MqttOutbox) and leaves it when the broker
// acknowledges it, so an outage, or a restart of the program during one, loses nothing. The
// client library keeps nothing of its own: it is handed at most inFlightWindow frames at a time
// while connected, oldest first and at most settings.drainRate a second, so that a backlog
// reaches the subscribers at a pace they keep up with and a broker that never acknowledges
// holds no more than the window; what it had in flight when a connection broke is handed again
// after the next connect.
//
// One station, one receiver: the station's client id is one for every receiver, so two of them
// would take the broker's session from each other. At each connect, before publishing
// anything, the outlet reads who holds the station (PREFIX/STATION/instance, retained, beside
// the status; emptied at a clean end): another receiver's is alive, or died without a word.
// The outlet steps aside, looks again a little later, and where that receiver has connected
// again meanwhile (it was alive, and the first look took its session) stops connecting for
// good, tells the operator which computer holds the station and keeps its frames; where
// nothing changed, the holder is gone and the outlet takes the station. A receiver whose
// session was taken meets the taker's instance at its next connect, and does the same.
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
    // Frames handed to the client library at once, at most.
    static constexpr int inFlightWindow = 100;
    // The pause before a second look at a station another receiver seems to hold: longer than
    // that receiver's retry after a lost connection (1 s, then up to 5 s, plus the connect).
    static constexpr int recheckMilliseconds = 10000;
    // The longest wait for the look's own message to come back.
    static constexpr int lookMilliseconds = 5000;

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

    // Connected, and holding the station.
    [[nodiscard]] bool isConnected() const { return connected_ && holding_; }
    // Another receiver holds the station: this one has stopped connecting.
    [[nodiscard]] bool hasSteppedAside() const { return stopped_; }
    // Frames not yet acknowledged by the broker.
    [[nodiscard]] int waitingCount() const { return outbox_.size(); }
    // Frames handed to the client library and not yet acknowledged or given back.
    [[nodiscard]] int inFlightCount() const { return heldFrames_; }
    // Messages the client library itself holds undelivered, by its own count.
    [[nodiscard]] int libraryPendingCount() const;
    // The id this receiver announces on the instance topic ("id" of its JSON, with "host",
    // "pid", "connected" and "connection", which changes at every connect).
    [[nodiscard]] QByteArray instanceId() const { return instanceId_; }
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
            // A message on the station's instance topic.
            StationMessage,
        };
        explicit Event(Kind kind, qint64 id = 0, quint64 generation = 0, int code = 0)
            : kind(kind), id(id), generation(generation), code(code)
        {
        }
        Kind kind;
        qint64 id; // a frame's outbox id; statusId for the station's status
        quint64 generation;
        int code; // the library's failure code of a connect
        QByteArray payload;
        bool retained = false;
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
    static constexpr qint64 instanceMessageId = -4;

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
    // Who holds the station: subscribes to its instance topic, and publishes this
    // receiver's instance unretained, which comes back after the retained ones.
    void look();
    void decide();
    void take();
    // Disconnects cleanly, so that the broker does not send this connection's will.
    void stepAside();
    void paceLater();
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
    // Frames handed in this connection: up to this id.
    qint64 handedUpTo_ = 0;
    // Frames the library holds (handed, not yet settled), whatever the connection.
    int heldFrames_ = 0;
    // The drain's pace: a bucket of up to a second's frames, filled at drainRate a second.
    QTimer pace_;
    double tokens_ = 0;
    std::chrono::steady_clock::time_point filled_{};
    // Who holds the station.
    QByteArray instanceTopic_, instanceId_, instancePayload_;
    bool holding_ = false;
    bool looking_ = false;
    bool stopped_ = false;
    QByteArray seenInstance_;
    // The holder seen at the first look, for the second.
    QByteArray doubted_;
    QTimer recheck_;
    QTimer lookTimeout_;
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
