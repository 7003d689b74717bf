#include "outlets/mqtt_outlet.h"

#include "outlets/broker_reason.h"
#include "outlets/mqtt_discovery.h"

#include "ricevitore_version.h"

#include <MQTTAsync.h>

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <optional>

namespace {

const QByteArray online = QByteArrayLiteral("online");
const QByteArray offline = QByteArrayLiteral("offline");

// Frames handed to the library at once: enough to keep a link busy, few enough that a broken
// connection has little to hand again.
constexpr std::size_t framesInFlight = 100;
constexpr int longestRetrySeconds = 5;
// A home-automation server's "online" this soon after an announcement asks for nothing new.
constexpr qint64 announceQuietMilliseconds = 5000;

MQTTAsync handleOf(void *client)
{
    return static_cast<MQTTAsync>(client);
}

QString failureText(MQTTAsync_failureData *failure)
{
    if (!failure)
        return {};
    if (failure->message)
        return QString::fromUtf8(failure->message);
    return QString::fromUtf8(MQTTAsync_strerror(failure->code));
}

} // namespace

// The library's callbacks with the library's types; each only posts what happened.
struct MqttCallbacks {
    using Kind = MqttOutlet::Event::Kind;

    static void delivered(void *context, MQTTAsync_successData *)
    {
        auto *delivery = static_cast<MqttOutlet::Delivery *>(context);
        delivery->outlet->settle(delivery, true);
    }
    static void notDelivered(void *context, MQTTAsync_failureData *)
    {
        auto *delivery = static_cast<MqttOutlet::Delivery *>(context);
        delivery->outlet->settle(delivery, false);
    }
    static void connected(void *context, char *)
    {
        static_cast<MqttOutlet *>(context)->post(MqttOutlet::Event(Kind::Connected));
    }
    static void connectFailed(void *context, MQTTAsync_failureData *failure)
    {
        static_cast<MqttOutlet *>(context)->post(MqttOutlet::Event(
            Kind::ConnectFailed, 0, 0, failureText(failure), failure ? failure->code : -1));
    }
    static void connectionLost(void *context, char *)
    {
        static_cast<MqttOutlet *>(context)->post(MqttOutlet::Event(Kind::Lost));
    }
    static void disconnected(void *context, MQTTAsync_successData *)
    {
        static_cast<MqttOutlet *>(context)->post(MqttOutlet::Event(Kind::Disconnected));
    }
    static void disconnectFailed(void *context, MQTTAsync_failureData *)
    {
        static_cast<MqttOutlet *>(context)->post(MqttOutlet::Event(Kind::Disconnected));
    }
    static void subscribed(void *context, MQTTAsync_successData *response)
    {
        // The library gives a refusal as a failure; a granted QoS of 0x80 is one all the same.
        if (response && response->alt.qos == MQTT_BAD_SUBSCRIBE)
            static_cast<MqttOutlet *>(context)->post(
                MqttOutlet::Event(Kind::SubscribeRefused, 0, 0, {}, MQTT_BAD_SUBSCRIBE));
    }
    static void subscribeFailed(void *context, MQTTAsync_failureData *failure)
    {
        // A code of the broker's (a SUBACK's) is positive; the library's own are negative, as
        // when the connection went before the answer came, which the next connect mends.
        if (failure && failure->code > 0)
            static_cast<MqttOutlet *>(context)->post(
                MqttOutlet::Event(Kind::SubscribeRefused, 0, 0, {}, failure->code));
    }
    static int messageArrived(void *context, char *topic, int topicLength,
                              MQTTAsync_message *message)
    {
        // The one subscription: the home-automation server's status.
        auto *outlet = static_cast<MqttOutlet *>(context);
        const QByteArray name =
            topicLength > 0 ? QByteArray(topic, topicLength) : QByteArray(topic);
        const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
        // A retained "online" is the broker's copy, sent for the subscription that a connect
        // makes, right after that connect's announcement: not a server that starts now.
        if (outlet && name == outlet->serverStatusTopic_ && payload == online && !message->retained)
            outlet->post(MqttOutlet::Event(Kind::ServerBorn));
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }
};

MqttOutlet::MqttOutlet(QObject *parent) : QObject(parent)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &MqttOutlet::connectNow);
}

MqttOutlet::~MqttOutlet()
{
    if (client_) {
        MQTTAsync handle = handleOf(client_);
        MQTTAsync_setCallbacks(handle, nullptr, nullptr, &MqttCallbacks::messageArrived, nullptr);
        MQTTAsync_setConnected(handle, nullptr, nullptr);
        // Calls back for every message it still holds, which frees their contexts.
        MQTTAsync_destroy(&handle);
    }
    for (Delivery *delivery : deliveries_)
        delete delivery;
}

QString MqttOutlet::start(const MqttSettings &settings, const AnnouncedDiscovery &before)
{
    settings_ = settings;
    announced_ = before;
    if (QString why = outbox_.open(settings.storeDir, settings.station); !why.isEmpty())
        return why;
    serverUri_ = settings.serverUri().toUtf8();
    clientId_ = ("ricevitore-" + settings.station).toUtf8();
    user_ = settings.user.toUtf8();
    password_ = settings.password.toUtf8();
    caFile_ = QFile::encodeName(settings.caFile);
    frameTopic_ = settings.frameTopic().toUtf8();
    statusTopic_ = settings.statusTopic().toUtf8();
    lineTopic_ = settings.lineTopic().toUtf8();
    if (!settings.discoveryPrefix.isEmpty())
        serverStatusTopic_ = discoveryStatusTopic(settings).toUtf8();

    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    create.sendWhileDisconnected = 0;
    // Room for every frame handed over and, besides, the station's status and the discovery
    // configs.
    create.maxBufferedMessages = int(framesInFlight) + 40;
    MQTTAsync handle = nullptr;
    const int rc =
        MQTTAsync_createWithOptions(&handle, serverUri_.constData(), clientId_.constData(),
                                    MQTTCLIENT_PERSISTENCE_NONE, nullptr, &create);
    if (rc != MQTTASYNC_SUCCESS)
        return QStringLiteral("client MQTT non creato per %1 (%2)")
            .arg(settings.address(), QString::fromUtf8(MQTTAsync_strerror(rc)));
    client_ = handle;
    MQTTAsync_setCallbacks(handle, this, &MqttCallbacks::connectionLost,
                           &MqttCallbacks::messageArrived, nullptr);
    MQTTAsync_setConnected(handle, this, &MqttCallbacks::connected);
    // After the signals are connected: what the outbox met at its opening is told then.
    QMetaObject::invokeMethod(this, &MqttOutlet::tellOutbox, Qt::QueuedConnection);
    connectNow();
    return {};
}

void MqttOutlet::connectNow()
{
    if (!client_ || connected_)
        return;
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = 20;
    // The outbox is the session: what the library had in flight is handed again after a
    // connect, so the library need keep nothing across connections.
    options.cleansession = 1;
    options.automaticReconnect = 0;
    options.connectTimeout = 5;
    options.onFailure = &MqttCallbacks::connectFailed;
    options.context = this;
    if (!user_.isEmpty()) {
        options.username = user_.constData();
        if (!password_.isEmpty())
            options.password = password_.constData();
    }
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = statusTopic_.constData();
    will.message = offline.constData();
    will.retained = 1;
    will.qos = 1;
    options.will = &will;
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    if (settings_.tls) {
        // The server's certificate and name are checked, against a private CA when one is named
        // and the system's otherwise.
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;
        if (!caFile_.isEmpty())
            ssl.trustStore = caFile_.constData();
        options.ssl = &ssl;
    }
    if (const int rc = MQTTAsync_connect(handleOf(client_), &options); rc != MQTTASYNC_SUCCESS)
        post(Event(Event::Kind::ConnectFailed, 0, 0, QString::fromUtf8(MQTTAsync_strerror(rc)),
                   rc));
}

void MqttOutlet::retryLater()
{
    if (retry_.isActive())
        return;
    retry_.start(retrySeconds_ * 1000);
    retrySeconds_ = std::min(retrySeconds_ * 2, longestRetrySeconds);
}

void MqttOutlet::post(Event event)
{
    bool first = false;
    {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
        first = !drainPosted_;
        drainPosted_ = true;
    }
    woken_.notify_all();
    if (first)
        QMetaObject::invokeMethod(this, &MqttOutlet::drain, Qt::QueuedConnection);
}

void MqttOutlet::settle(Delivery *delivery, bool delivered)
{
    std::optional<Event> event;
    {
        std::lock_guard guard(lock_);
        // Only the first word about a message counts; the context goes with it, and nothing of
        // it is read before it is known to be alive.
        if (deliveries_.erase(delivery) == 0)
            return;
        event.emplace(delivered ? Event::Kind::Delivered : Event::Kind::NotDelivered, delivery->id,
                      delivery->generation);
    }
    delete delivery;
    post(std::move(*event));
}

void MqttOutlet::drain()
{
    std::vector<Event> events;
    {
        std::lock_guard guard(lock_);
        events.swap(events_);
        drainPosted_ = false;
    }
    std::vector<qint64> acknowledged;
    for (const Event &event : events) {
        switch (event.kind) {
        case Event::Kind::Delivered:
            if (event.id == statusId)
                statusAcknowledged_ = true;
            else if (event.id >= 0)
                acknowledged.push_back(event.id);
            else if (event.id == discoveryId)
                discoveryAcknowledged(event.generation, true);
            inFlight_.erase(event.id);
            break;
        case Event::Kind::NotDelivered:
            if (event.id == discoveryId)
                discoveryAcknowledged(event.generation, false);
            // Handed again at the next connect; a word about an earlier connection's message
            // comes after that message was put back already.
            if (event.generation == generation_)
                inFlight_.erase(event.id);
            break;
        case Event::Kind::Connected:
            connected_ = true;
            connectTold_ = false;
            sendStuck_ = false;
            retrySeconds_ = 1;
            retry_.stop();
            ++failures_;
            send(statusId, statusTopic_, online, true);
            send(lineId, lineTopic_, lineStateName(lineState_), true);
            discoveryWaiting_ = 0;
            discoveryFailed_ = false;
            subscribeToServer();
            announce();
            if (outageTold_) {
                outageTold_ = false;
                emit reachable(QStringLiteral("Il broker MQTT %1 è di nuovo raggiungibile.")
                                   .arg(settings_.address()));
            }
            break;
        case Event::Kind::ServerBorn:
            // A server that says "online" again and again (or several servers starting at
            // once) gets one announcement: the configs are retained, and what it missed it
            // reads from the broker.
            if (connected_ &&
                (!lastAnnounce_.isValid() || lastAnnounce_.elapsed() >= announceQuietMilliseconds))
                announce();
            break;
        case Event::Kind::SubscribeRefused:
            if (!subscribeTold_) {
                subscribeTold_ = true;
                emit trouble(QStringLiteral("Il broker MQTT %1 non lascia seguire il topic "
                                            "\"%2\": %3. Gli annunci alla domotica restano sul "
                                            "broker, ma un server di domotica che riparte non li "
                                            "chiede di nuovo.")
                                 .arg(settings_.address(), QString::fromUtf8(serverStatusTopic_),
                                      subscriptionRefusal(event.code)));
            }
            break;
        case Event::Kind::Lost:
            if (!connected_)
                break;
            connected_ = false;
            ++generation_;
            inFlight_.clear();
            outageTold_ = true;
            emit unreachable(QStringLiteral("La connessione al broker MQTT %1 si è interrotta. I "
                                            "dati ricevuti restano in attesa e il programma "
                                            "riprova ogni pochi secondi.")
                                 .arg(settings_.address()));
            retryLater();
            break;
        case Event::Kind::ConnectFailed:
            if (!connectTold_) {
                connectTold_ = true;
                tellUnreachable(event);
            }
            retryLater();
            break;
        case Event::Kind::Disconnected:
            disconnected_ = true;
            connected_ = false;
            break;
        }
    }
    if (!acknowledged.empty()) {
        outbox_.remove(acknowledged);
        if (outbox_.size() < MqttOutbox::capacity)
            overflowTold_ = false;
    }
    handOver();
    tellOutbox();
}

void MqttOutlet::handOver()
{
    if (!connected_ || sendStuck_)
        return;
    for (const auto &[id, entry] : outbox_.entries()) {
        if (inFlight_.size() >= framesInFlight)
            break;
        if (inFlight_.count(id) == 0 && !send(id, entry.topic, entry.payload, false))
            break;
    }
}

bool MqttOutlet::send(qint64 id, const QByteArray &topic, const QByteArray &payload, bool retained)
{
    auto *delivery = new Delivery{this, id, generation_};
    {
        std::lock_guard guard(lock_);
        deliveries_.insert(delivery);
    }
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char *>(payload.constData());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = 1;
    message.retained = retained ? 1 : 0;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = &MqttCallbacks::delivered;
    response.onFailure = &MqttCallbacks::notDelivered;
    response.context = delivery;
    if (id >= 0)
        inFlight_.insert(id);
    const int rc = MQTTAsync_sendMessage(handleOf(client_), topic.constData(), &message, &response);
    if (rc == MQTTASYNC_SUCCESS)
        return true;
    {
        std::lock_guard guard(lock_);
        deliveries_.erase(delivery);
    }
    delete delivery;
    inFlight_.erase(id);
    if (rc == MQTTASYNC_DISCONNECTED)
        return false; // the connection went meanwhile; its loss is on its way
    // Not taken for another reason: held until the next connect rather than tried again at once.
    sendStuck_ = true;
    if (!sendTold_) {
        sendTold_ = true;
        emit trouble(QStringLiteral("Il client MQTT non accoda i messaggi per %1 (%2): restano "
                                    "in attesa fino alla prossima connessione.")
                         .arg(settings_.address(), QString::fromUtf8(MQTTAsync_strerror(rc))));
    }
    return false;
}

void MqttOutlet::subscribeToServer()
{
    if (serverStatusTopic_.isEmpty())
        return;
    // Once for each connection: the library keeps no session across connections, and each
    // subscription makes the broker send its retained "online" again.
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    response.onSuccess = &MqttCallbacks::subscribed;
    response.onFailure = &MqttCallbacks::subscribeFailed;
    response.context = this;
    MQTTAsync_subscribe(handleOf(client_), serverStatusTopic_.constData(), 1, &response);
}

void MqttOutlet::announce()
{
    const AnnouncedDiscovery now = announcedBy(settings_);
    if (now.prefix.isEmpty() && announced_.prefix.isEmpty())
        return;
    lastAnnounce_.start();
    auto publish = [this](const DiscoveryMessage &message) {
        if (send(discoveryId, message.topic, message.payload, true))
            ++discoveryWaiting_;
        else
            discoveryFailed_ = true;
    };
    // What an earlier announcement left under another name: the server removes each entity
    // whose config becomes empty.
    if (announced_ != now)
        for (const DiscoveryMessage &message : discoveryWithdrawals(announced_))
            publish(message);
    if (!now.prefix.isEmpty())
        for (const DiscoveryMessage &message :
             discoveryMessages(settings_, QStringLiteral(RICEVITORE_VERSION)))
            publish(message);
}

void MqttOutlet::discoveryAcknowledged(quint64 generation, bool delivered)
{
    if (generation != generation_)
        return;
    if (!delivered)
        discoveryFailed_ = true;
    if (discoveryWaiting_ > 0)
        --discoveryWaiting_;
    if (discoveryWaiting_ > 0 || discoveryFailed_)
        return;
    // All of it is on the broker: the earlier announcement is gone from it.
    const AnnouncedDiscovery now = announcedBy(settings_);
    if (now == announced_)
        return;
    announced_ = now;
    emit announced(now);
}

void MqttOutlet::tellUnreachable(const Event &failure)
{
    const quint64 failures = ++failures_;
    auto tell = [this, failure, failures](std::optional<BrokerReach> reach) {
        // Connected meanwhile: the outage is over before it was told.
        if (connected_ || failures != failures_)
            return;
        outageTold_ = true;
        emit unreachable(QStringLiteral("Impossibile connettersi al broker MQTT %1: %2. I dati "
                                        "ricevuti restano in attesa e il programma riprova ogni "
                                        "pochi secondi.")
                             .arg(settings_.address(),
                                  brokerReason(failure.code, reach, settings_.tls)));
    };
    if (!needsProbe(failure.code)) {
        tell(std::nullopt);
        return;
    }
    probeBroker(settings_.host, settings_.port, this, tell);
}

void MqttOutlet::lineStateChanged(LineState state)
{
    if (state == lineState_)
        return;
    lineState_ = state;
    if (client_ && connected_)
        send(lineId, lineTopic_, lineStateName(lineState_), true);
}

void MqttOutlet::tellOutbox()
{
    for (const QString &notice : outbox_.takeNotices())
        emit trouble(notice);
}

void MqttOutlet::put(const FrameRecord &record)
{
    if (!client_)
        return;
    std::vector<qint64> dropped;
    outbox_.add(frameTopic_, frameJson(record), dropped);
    if (!dropped.empty()) {
        for (qint64 id : dropped)
            inFlight_.erase(id);
        if (!overflowTold_) {
            overflowTold_ = true;
            emit messagesDropped(
                QStringLiteral("Il broker MQTT %1 non è raggiungibile da tempo: la memoria di %2 "
                               "messaggi è piena e i più vecchi vengono scartati.")
                    .arg(settings_.address())
                    .arg(bufferedMessages));
        }
    }
    tellOutbox();
    handOver();
}

bool MqttOutlet::waitForEvent(std::chrono::steady_clock::time_point until)
{
    std::unique_lock guard(lock_);
    return woken_.wait_until(guard, until, [this] { return !events_.empty(); });
}

void MqttOutlet::finish(int milliseconds)
{
    if (!client_)
        return;
    using Clock = std::chrono::steady_clock;
    // Called when the event loop is done: the library's word is read here, not from the loop.
    const auto frames = Clock::now() + std::chrono::milliseconds(milliseconds);
    drain();
    while (connected_ && !outbox_.isEmpty() && waitForEvent(frames))
        drain();
    retry_.stop();
    if (!connected_)
        return;
    // What could not go out in time stays in the outbox; the station says it is going.
    const auto status = std::max(Clock::now(), frames) + std::chrono::milliseconds(200);
    statusAcknowledged_ = false;
    send(statusId, statusTopic_, offline, true);
    while (connected_ && !statusAcknowledged_ && waitForEvent(status))
        drain();
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 50;
    options.onSuccess = &MqttCallbacks::disconnected;
    options.onFailure = &MqttCallbacks::disconnectFailed;
    options.context = this;
    if (MQTTAsync_disconnect(handleOf(client_), &options) != MQTTASYNC_SUCCESS)
        return;
    const auto gone = Clock::now() + std::chrono::milliseconds(200);
    while (!disconnected_ && waitForEvent(gone))
        drain();
}
