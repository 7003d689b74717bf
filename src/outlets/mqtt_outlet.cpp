#include "outlets/mqtt_outlet.h"

#include "outlets/broker_reason.h"
#include "outlets/mqtt_discovery.h"

#include "ricevitore_version.h"

#include <MQTTAsync.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

#include <unistd.h>

namespace {

const QByteArray online = QByteArrayLiteral("online");
const QByteArray offline = QByteArrayLiteral("offline");

constexpr int longestRetrySeconds = 5;
// A home-automation server's "online" this soon after an announcement asks for nothing new.
constexpr qint64 announceQuietMilliseconds = 5000;

// The id of a receiver's instance JSON, or empty.
QByteArray holderOf(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object().value(u"id").toString().toUtf8();
}

MQTTAsync handleOf(void *client)
{
    return static_cast<MQTTAsync>(client);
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
        static_cast<MqttOutlet *>(context)->post(
            MqttOutlet::Event(Kind::ConnectFailed, 0, 0, failure ? failure->code : -1));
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
                MqttOutlet::Event(Kind::SubscribeRefused, 0, 0, MQTT_BAD_SUBSCRIBE));
    }
    static void subscribeFailed(void *context, MQTTAsync_failureData *failure)
    {
        // A code of the broker's (a SUBACK's) is positive; the library's own are negative, as
        // when the connection went before the answer came, which the next connect mends.
        if (failure && failure->code > 0)
            static_cast<MqttOutlet *>(context)->post(
                MqttOutlet::Event(Kind::SubscribeRefused, 0, 0, failure->code));
    }
    static int messageArrived(void *context, char *topic, int topicLength,
                              MQTTAsync_message *message)
    {
        // The station's status and instance, and the home-automation server's status.
        auto *outlet = static_cast<MqttOutlet *>(context);
        const QByteArray name =
            topicLength > 0 ? QByteArray(topic, topicLength) : QByteArray(topic);
        const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
        if (outlet && name == outlet->instanceTopic_) {
            MqttOutlet::Event event(Kind::StationMessage);
            event.payload = payload;
            event.retained = message->retained != 0;
            outlet->post(std::move(event));
        } else if (outlet && name == outlet->serverStatusTopic_ && payload == online &&
                   !message->retained) {
            // A retained "online" is the broker's copy, sent for the subscription that a
            // connect makes, right after that connect's announcement: not a server that starts
            // now.
            outlet->post(MqttOutlet::Event(Kind::ServerBorn));
        }
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }
};

MqttOutlet::MqttOutlet(QObject *parent) : QObject(parent)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &MqttOutlet::connectNow);
    pace_.setSingleShot(true);
    connect(&pace_, &QTimer::timeout, this, &MqttOutlet::handOver);
    recheck_.setSingleShot(true);
    connect(&recheck_, &QTimer::timeout, this, &MqttOutlet::connectNow);
    // A broker whose rules keep the station's own topics from this client never gives the
    // look's word back: the outlet then goes by what it saw.
    lookTimeout_.setSingleShot(true);
    connect(&lookTimeout_, &QTimer::timeout, this, [this] {
        if (connected_ && looking_)
            decide();
    });
    // Host, process, and the outlet within the process: a receiver started again, or a second
    // outlet of one process, is another instance.
    static std::atomic<int> outlets{0};
    instanceId_ = QStringLiteral("%1/%2/%3/%4")
                      .arg(QSysInfo::machineHostName())
                      .arg(::getpid())
                      .arg(QDateTime::currentMSecsSinceEpoch())
                      .arg(++outlets)
                      .toUtf8();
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
    if (QString why = outbox_.open(settings.storeDir, settings.station, settings.outboxFrames);
        !why.isEmpty())
        return why;
    serverUri_ = settings.serverUri().toUtf8();
    clientId_ = ("ricevitore-" + settings.station).toUtf8();
    user_ = settings.user.toUtf8();
    password_ = settings.password.toUtf8();
    caFile_ = QFile::encodeName(settings.caFile);
    frameTopic_ = settings.frameTopic().toUtf8();
    statusTopic_ = settings.statusTopic().toUtf8();
    lineTopic_ = settings.lineTopic().toUtf8();
    instanceTopic_ = settings.instanceTopic().toUtf8();
    tokens_ = std::max(1, settings.drainRate);
    filled_ = std::chrono::steady_clock::now();
    if (!settings.discoveryPrefix.isEmpty())
        serverStatusTopic_ = discoveryStatusTopic(settings).toUtf8();

    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    create.sendWhileDisconnected = 0;
    // Room for every frame handed over and, besides, the station's status and the discovery
    // configs.
    create.maxBufferedMessages = inFlightWindow + 40;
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
    // Stepping aside, the second look comes at its time and no sooner.
    if (!client_ || connected_ || stopped_ || (recheck_.isActive() && sender() != &recheck_))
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
        post(Event(Event::Kind::ConnectFailed, 0, 0, rc));
}

void MqttOutlet::retryLater()
{
    if (retry_.isActive() || recheck_.isActive())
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
            else if (event.id >= 0) {
                acknowledged.push_back(event.id);
                --heldFrames_;
            } else if (event.id == discoveryId)
                discoveryAcknowledged(event.generation, true);
            break;
        case Event::Kind::NotDelivered:
            if (event.id == discoveryId)
                discoveryAcknowledged(event.generation, false);
            if (event.id >= 0) {
                --heldFrames_;
                // Handed again in this connection; one of an earlier connection is handed
                // again from the start of the outbox at the next connect anyway.
                if (event.generation == generation_)
                    handedUpTo_ = std::min(handedUpTo_, event.id - 1);
            }
            break;
        case Event::Kind::Connected:
            connected_ = true;
            if (stopped_ || recheck_.isActive()) {
                // A connect the library made of its own (its fallback to MQTT 3.1 after a
                // failed attempt) while this receiver stands aside: left again at once.
                stepAside();
                break;
            }
            connectTold_ = false;
            sendStuck_ = false;
            retrySeconds_ = 1;
            retry_.stop();
            ++failures_;
            handedUpTo_ = 0;
            look();
            break;
        case Event::Kind::StationMessage:
            if (!connected_ || !looking_)
                break;
            if (event.retained)
                seenInstance_ = event.payload;
            else if (event.payload == instancePayload_)
                decide(); // this receiver's own word: every retained one came before it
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
            looking_ = false;
            if (stopped_)
                break;
            if (!holding_) {
                // Lost while looking: looked at again at the next connect, untold; while
                // stepping aside, at the second look and not before, or the holder would have
                // had no time to come back.
                if (!recheck_.isActive())
                    retryLater();
                break;
            }
            holding_ = false;
            outageTold_ = true;
            emit unreachable(QStringLiteral("La connessione al broker MQTT %1 si è interrotta. I "
                                            "dati ricevuti restano in attesa e il programma "
                                            "riprova ogni pochi secondi.")
                                 .arg(settings_.address()));
            retryLater();
            break;
        case Event::Kind::ConnectFailed:
            if (stopped_)
                break;
            if (!connectTold_) {
                connectTold_ = true;
                tellUnreachable(event);
            }
            retryLater();
            break;
        case Event::Kind::Disconnected:
            disconnected_ = true;
            connected_ = false;
            holding_ = false;
            looking_ = false;
            ++generation_;
            break;
        }
    }
    if (!acknowledged.empty()) {
        outbox_.remove(acknowledged);
        if (outbox_.size() < outbox_.capacity())
            overflowTold_ = false;
    }
    handOver();
    tellOutbox();
}

void MqttOutlet::handOver()
{
    if (!connected_ || !holding_ || sendStuck_)
        return;
    const auto now = std::chrono::steady_clock::now();
    const double rate = std::max(1, settings_.drainRate);
    tokens_ = std::min(rate, tokens_ + std::chrono::duration<double>(now - filled_).count() * rate);
    filled_ = now;
    while (heldFrames_ < inFlightWindow && tokens_ >= 1) {
        const int room = std::min(inFlightWindow - heldFrames_, int(tokens_));
        const std::vector<MqttOutbox::Frame> frames = outbox_.framesAfter(handedUpTo_, room);
        for (const MqttOutbox::Frame &frame : frames) {
            if (!send(frame.id, frame.topic, frame.payload, false))
                return;
            handedUpTo_ = frame.id;
            tokens_ -= 1;
        }
        if (int(frames.size()) < room)
            return; // all handed
    }
    if (tokens_ < 1)
        paceLater();
}

void MqttOutlet::paceLater()
{
    if (pace_.isActive())
        return;
    const double rate = std::max(1, settings_.drainRate);
    pace_.start(std::max(1, int(std::ceil((1 - tokens_) * 1000 / rate))));
}

int MqttOutlet::libraryPendingCount() const
{
    if (!client_)
        return 0;
    MQTTAsync_token *tokens = nullptr;
    if (MQTTAsync_getPendingTokens(handleOf(client_), &tokens) != MQTTASYNC_SUCCESS || !tokens)
        return 0;
    int count = 0;
    while (tokens[count] != -1)
        ++count;
    MQTTAsync_free(tokens);
    return count;
}

void MqttOutlet::look()
{
    looking_ = true;
    holding_ = false;
    seenInstance_.clear();
    QJsonObject instance{
        {QStringLiteral("id"), QString::fromUtf8(instanceId_)},
        {QStringLiteral("host"), QSysInfo::machineHostName()},
        {QStringLiteral("pid"), qint64(::getpid())},
        {QStringLiteral("connected"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
    };
    // A count besides the time: every connect of a living receiver changes it.
    instance.insert(QStringLiteral("connection"), qint64(generation_));
    instancePayload_ = QJsonDocument(instance).toJson(QJsonDocument::Compact);
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    MQTTAsync_subscribe(handleOf(client_), instanceTopic_.constData(), 1, &response);
    send(instanceMessageId, instanceTopic_, instancePayload_, false);
    lookTimeout_.start(lookMilliseconds);
}

void MqttOutlet::decide()
{
    looking_ = false;
    lookTimeout_.stop();
    const QByteArray holder = holderOf(seenInstance_);
    // The status cannot tell: the broker sends the holder's will when this connect takes its
    // session, alive or not.
    const bool another = !holder.isEmpty() && holder != instanceId_;
    if (!another || (!doubted_.isEmpty() && seenInstance_ == doubted_)) {
        // Nobody else, or a holder that did not come back after the last look took its
        // session: it is gone.
        take();
        return;
    }
    if (doubted_.isEmpty()) {
        doubted_ = seenInstance_;
        stepAside();
        recheck_.start(recheckMilliseconds);
        return;
    }
    // It connected again after the last look: it is alive, and this receiver gives way.
    stopped_ = true;
    retry_.stop();
    recheck_.stop();
    stepAside();
    const QJsonObject other = QJsonDocument::fromJson(seenInstance_).object();
    emit unreachable(
        QStringLiteral("La stazione \"%1\" è già pubblicata sul broker MQTT %2 da un altro "
                       "ricevitore, sul computer \"%3\" (processo %4): questo ricevitore non si "
                       "connette più, per non contendergliela, e tiene i dati ricevuti in "
                       "attesa. Chiudere l'altro ricevitore o dare a questo un altro nome di "
                       "stazione, poi riavviarlo.")
            .arg(settings_.station, settings_.address(), other.value(u"host").toString())
            .arg(other.value(u"pid").toInteger()));
}

void MqttOutlet::take()
{
    holding_ = true;
    doubted_.clear();
    send(statusId, statusTopic_, online, true);
    send(instanceMessageId, instanceTopic_, instancePayload_, true);
    send(lineId, lineTopic_, lineStateName(lineState_), true);
    discoveryWaiting_ = 0;
    discoveryFailed_ = false;
    subscribeToServer();
    announce();
    if (outageTold_) {
        outageTold_ = false;
        emit reachable(
            QStringLiteral("Il broker MQTT %1 è di nuovo raggiungibile.").arg(settings_.address()));
    }
}

void MqttOutlet::stepAside()
{
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 0;
    options.onSuccess = &MqttCallbacks::disconnected;
    options.onFailure = &MqttCallbacks::disconnectFailed;
    options.context = this;
    MQTTAsync_disconnect(handleOf(client_), &options);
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
        ++heldFrames_;
    const int rc = MQTTAsync_sendMessage(handleOf(client_), topic.constData(), &message, &response);
    if (rc == MQTTASYNC_SUCCESS)
        return true;
    {
        std::lock_guard guard(lock_);
        deliveries_.erase(delivery);
    }
    delete delivery;
    if (id >= 0)
        --heldFrames_;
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
        emit unreachable(
            QStringLiteral("Impossibile connettersi al broker MQTT %1: %2. I dati "
                           "ricevuti restano in attesa e il programma riprova ogni "
                           "pochi secondi.")
                .arg(settings_.address(), brokerReason(failure.code, reach, settings_.tls)));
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
    if (client_ && connected_ && holding_)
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
    int dropped = 0;
    // A dropped frame the library holds stays in its window until the broker answers for it.
    outbox_.add(frameTopic_, frameJson(record, settings_.labels), dropped);
    if (dropped > 0) {
        if (!overflowTold_) {
            overflowTold_ = true;
            emit messagesDropped(
                QStringLiteral("Il broker MQTT %1 non è raggiungibile da tempo: la memoria di %2 "
                               "messaggi è piena e i più vecchi vengono scartati.")
                    .arg(settings_.address())
                    .arg(outbox_.capacity()));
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
    // What waits, at the drain's pace: woken by the library's word, or by the next frame's
    // turn when nothing is in flight.
    while (connected_ && holding_ && !outbox_.isEmpty() && Clock::now() < frames) {
        const auto turn = Clock::now() + std::chrono::milliseconds(20);
        waitForEvent(heldFrames_ > 0 ? frames : std::min(frames, turn));
        drain();
    }
    retry_.stop();
    recheck_.stop();
    pace_.stop();
    if (!connected_)
        return;
    if (!holding_) {
        // Another receiver's station: nothing of this one to say.
        disconnected_ = false;
        stepAside();
        const auto gone = Clock::now() + std::chrono::milliseconds(200);
        while (!disconnected_ && waitForEvent(gone))
            drain();
        return;
    }
    // What could not go out in time stays in the outbox; the station says it is going.
    const auto status = std::max(Clock::now(), frames) + std::chrono::milliseconds(200);
    statusAcknowledged_ = false;
    // Nobody holds the station now: the next receiver takes it at once.
    send(instanceMessageId, instanceTopic_, QByteArray(), true);
    send(statusId, statusTopic_, offline, true);
    while (connected_ && !statusAcknowledged_ && waitForEvent(status))
        drain();
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 50;
    options.onSuccess = &MqttCallbacks::disconnected;
    options.onFailure = &MqttCallbacks::disconnectFailed;
    options.context = this;
    disconnected_ = false;
    if (MQTTAsync_disconnect(handleOf(client_), &options) != MQTTASYNC_SUCCESS)
        return;
    const auto gone = Clock::now() + std::chrono::milliseconds(200);
    while (!disconnected_ && waitForEvent(gone))
        drain();
}
