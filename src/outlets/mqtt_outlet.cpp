#include "outlets/mqtt_outlet.h"

#include <MQTTAsync.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cstring>

namespace {

const QByteArray online = QByteArrayLiteral("online");
const QByteArray offline = QByteArrayLiteral("offline");

MQTTAsync handleOf(void *client)
{
    return static_cast<MQTTAsync>(client);
}

} // namespace

// The library's callbacks with the library's types.
struct MqttCallbacks {
    static void connectFailed(void *context, MQTTAsync_failureData *failure)
    {
        QString why;
        if (failure && failure->message)
            why = QString::fromUtf8(failure->message);
        else if (failure)
            why = QString::fromUtf8(MQTTAsync_strerror(failure->code));
        static_cast<MqttOutlet *>(context)->connectFailed(why);
    }
    static void deliveryComplete(void *context, MQTTAsync_token token)
    {
        static_cast<MqttOutlet *>(context)->delivered(token);
    }
    static void disconnected(void *context, MQTTAsync_successData *)
    {
        static_cast<MqttOutlet *>(context)->disconnected_ = true;
    }
    static void disconnectFailed(void *context, MQTTAsync_failureData *)
    {
        static_cast<MqttOutlet *>(context)->disconnected_ = true;
    }
    static int messageArrived(void *, char *topic, int, MQTTAsync_message *message)
    {
        // Nothing is subscribed; free what the library hands over all the same.
        MQTTAsync_freeMessage(&message);
        MQTTAsync_free(topic);
        return 1;
    }
};

MqttOutlet::MqttOutlet(QObject *parent) : QObject(parent) {}

MqttOutlet::~MqttOutlet()
{
    if (client_) {
        // No callback may reach this object while it goes.
        MQTTAsync handle = handleOf(client_);
        MQTTAsync_setCallbacks(handle, nullptr, nullptr, &MqttCallbacks::messageArrived, nullptr);
        MQTTAsync_setConnected(handle, nullptr, nullptr);
        MQTTAsync_destroy(&handle);
    }
}

QString MqttOutlet::start(const MqttSettings &settings)
{
    settings_ = settings;
    if (!QDir().mkpath(settings.storeDir))
        return QStringLiteral("impossibile creare la cartella %1").arg(settings.storeDir);
    serverUri_ = settings.serverUri().toUtf8();
    // One session per station: the broker keeps what was in flight across reconnects.
    clientId_ = ("ricevitore-" + settings.station).toUtf8();
    storeDir_ = QFile::encodeName(settings.storeDir);
    user_ = settings.user.toUtf8();
    password_ = settings.password.toUtf8();
    caFile_ = QFile::encodeName(settings.caFile);
    frameTopic_ = settings.frameTopic().toUtf8();
    statusTopic_ = settings.statusTopic().toUtf8();

    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer;
    create.sendWhileDisconnected = 1;
    create.allowDisconnectedSendAtAnyTime = 1;
    // The library counts its pending connect among the buffered commands: one more, so that
    // the full count of frames waits.
    create.maxBufferedMessages = bufferedMessages + 1;
    create.deleteOldestMessages = 1;
    create.restoreMessages = 1;
    MQTTAsync handle = nullptr;
    const int rc =
        MQTTAsync_createWithOptions(&handle, serverUri_.constData(), clientId_.constData(),
                                    MQTTCLIENT_PERSISTENCE_DEFAULT, storeDir_.data(), &create);
    if (rc != MQTTASYNC_SUCCESS)
        return QStringLiteral("client MQTT non creato (%1): %2")
            .arg(rc)
            .arg(QString::fromUtf8(MQTTAsync_strerror(rc)));
    client_ = handle;
    MQTTAsync_setCallbacks(handle, this, &MqttOutlet::onConnectionLost,
                           &MqttCallbacks::messageArrived, &MqttCallbacks::deliveryComplete);
    MQTTAsync_setConnected(handle, this, &MqttOutlet::onConnected);
    connectNow();
    return {};
}

void MqttOutlet::connectNow()
{
    MQTTAsync_connectOptions options = MQTTAsync_connectOptions_initializer;
    options.keepAliveInterval = 20;
    options.cleansession = 0;
    options.automaticReconnect = 1;
    options.minRetryInterval = 1;
    options.maxRetryInterval = 5;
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
        connectFailed(QString::fromUtf8(MQTTAsync_strerror(rc)));
}

void MqttOutlet::connectFailed(const QString &why)
{
    // Called on one of the library's threads, or from connectNow().
    QMetaObject::invokeMethod(
        this,
        [this, why] {
            if (!connectTold_) {
                connectTold_ = true;
                emit trouble(QStringLiteral("Il broker MQTT %1 non accetta la connessione (%2). "
                                            "I dati ricevuti restano in attesa e il programma "
                                            "riprova ogni pochi secondi.")
                                 .arg(settings_.serverUri(),
                                      why.isEmpty() ? QStringLiteral("motivo sconosciuto") : why));
            }
        },
        Qt::QueuedConnection);
    retryLater();
}

void MqttOutlet::retryLater()
{
    // The library's own retries double their interval and each waits for its connect time-out,
    // so the broker's return could go unnoticed for longer than the 5 s promised; an attempt of
    // our own every 5 s after a failure keeps the bound, and is no reconnect spin. Called on one
    // of the library's threads; the timer lives on the outlet's.
    QMetaObject::invokeMethod(
        this,
        [this] {
            QTimer::singleShot(5000, this, [this] {
                if (!connected_)
                    connectNow();
            });
        },
        Qt::QueuedConnection);
}

void MqttOutlet::onConnected(void *context, char *)
{
    auto *self = static_cast<MqttOutlet *>(context);
    self->connected_ = true;
    self->publish(self->statusTopic_, online, true);
    QMetaObject::invokeMethod(
        self, [self] { emit self->connectedChanged(true); }, Qt::QueuedConnection);
}

void MqttOutlet::onConnectionLost(void *context, char *)
{
    auto *self = static_cast<MqttOutlet *>(context);
    self->connected_ = false;
    QMetaObject::invokeMethod(
        self, [self] { emit self->connectedChanged(false); }, Qt::QueuedConnection);
}

bool MqttOutlet::isConnected() const
{
    return connected_;
}

int MqttOutlet::pendingCount() const
{
    MQTTAsync_token *tokens = nullptr;
    if (MQTTAsync_getPendingTokens(handleOf(client_), &tokens) != MQTTASYNC_SUCCESS || !tokens)
        return 0;
    int n = 0;
    while (tokens[n] != -1)
        ++n;
    MQTTAsync_free(tokens);
    return n;
}

void MqttOutlet::publish(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    MQTTAsync_message message = MQTTAsync_message_initializer;
    message.payload = const_cast<char *>(payload.constData());
    message.payloadlen = static_cast<int>(payload.size());
    message.qos = 1;
    message.retained = retained ? 1 : 0;
    MQTTAsync_responseOptions response = MQTTAsync_responseOptions_initializer;
    if (const int rc =
            MQTTAsync_sendMessage(handleOf(client_), topic.constData(), &message, &response);
        rc != MQTTASYNC_SUCCESS) {
        // The store cannot take it (a full disk) or the library refuses it: the frame is lost,
        // and the operator must hear of it.
        const QString why = QString::fromUtf8(MQTTAsync_strerror(rc));
        QMetaObject::invokeMethod(
            this,
            [this, why] {
                if (!sendTold_) {
                    sendTold_ = true;
                    emit messagesDropped(
                        QStringLiteral("Un messaggio per il broker MQTT %1 non è stato accodato "
                                       "(%2): va perso.")
                            .arg(settings_.serverUri(), why));
                }
            },
            Qt::QueuedConnection);
        return;
    }
    // Not held while sending: the library may be calling back on its own thread meanwhile. An
    // acknowledgement that came before this line is waiting in acknowledged_.
    std::lock_guard lock(undeliveredLock_);
    if (acknowledged_.erase(response.token) == 0)
        undelivered_.insert(response.token);
}

void MqttOutlet::delivered(int token)
{
    std::lock_guard lock(undeliveredLock_);
    // Messages restored from an earlier run's store are acknowledged too; they were never
    // waited for, and the few tokens they leave here cost nothing.
    if (undelivered_.erase(token) == 0)
        acknowledged_.insert(token);
}

bool MqttOutlet::allDelivered() const
{
    std::lock_guard lock(undeliveredLock_);
    return undelivered_.empty();
}

void MqttOutlet::put(const FrameRecord &record)
{
    if (!client_)
        return;
    if (!lossTold_ && pendingCount() >= bufferedMessages) {
        lossTold_ = true;
        emit messagesDropped(
            QStringLiteral("Il broker MQTT %1 non è raggiungibile da tempo: la memoria di %2 "
                           "messaggi è piena e i più vecchi vengono scartati.")
                .arg(settings_.serverUri())
                .arg(bufferedMessages));
    }
    publish(frameTopic_, frameJson(record), false);
}

void MqttOutlet::finish(int milliseconds)
{
    if (!client_)
        return;
    QElapsedTimer clock;
    clock.start();
    while (connected_ && !allDelivered() && clock.elapsed() < milliseconds)
        QThread::msleep(10);
    if (!connected_)
        return;
    // What could not go out in time stays in the store; the station says it is going.
    publish(statusTopic_, offline, true);
    clock.restart();
    while (connected_ && !allDelivered() && clock.elapsed() < 500)
        QThread::msleep(5);
    MQTTAsync_disconnectOptions options = MQTTAsync_disconnectOptions_initializer;
    options.timeout = 100;
    options.onSuccess = &MqttCallbacks::disconnected;
    options.onFailure = &MqttCallbacks::disconnectFailed;
    options.context = this;
    if (MQTTAsync_disconnect(handleOf(client_), &options) != MQTTASYNC_SUCCESS)
        return;
    clock.restart();
    while (!disconnected_ && clock.elapsed() < 500)
        QThread::msleep(5);
}
