#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// Debian's mosquitto on 127.0.0.1, on a port found free when the broker is made and kept for
// its restarts, with a configuration and a persistence store of its own in a temporary folder:
// a restart keeps the persistent sessions and what was queued for them. The process is ended
// when the object goes, whatever the test did.
class MosquittoBroker {
public:
    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // Starts the broker and waits until it takes connections; false (with the broker's own
    // words in errorText()) when it does not within a few seconds.
    [[nodiscard]] bool start();
    // Ends the broker as an administrator would (SIGTERM: it saves its store) and waits for it.
    void stop();
    [[nodiscard]] bool isRunning() const;

    // Adds two TLS listeners on free ports, besides the plain one: `tlsPort()` presents a
    // certificate for "localhost" signed by a CA made for the test (`caFile()`),
    // `wrongNamePort()` one from the same CA for another name. Call before start(); false when
    // the certificates could not be made (openssl missing).
    [[nodiscard]] bool addTlsListeners();
    [[nodiscard]] int tlsPort() const { return tlsPort_; }
    [[nodiscard]] int wrongNamePort() const { return wrongNamePort_; }
    [[nodiscard]] QString caFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }

    // Adds `user` with `password` (mosquitto_passwd) in a password file: a client that gives
    // that user name is taken only with that password, one that gives none stays welcome. Call
    // before start(); false when the file could not be made.
    [[nodiscard]] bool addPasswordFile(const QString &user, const QString &password);

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] QString errorText() const { return errorText_; }

private:
    QTemporaryDir dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    int wrongNamePort_ = 0;
    std::unique_ptr<QProcess> process_;
    QString errorText_;
};

// One message as mosquitto_sub -v prints it.
struct ReceivedMessage {
    QString topic;
    QByteArray payload;
};

// A mosquitto_sub process on `topicFilter`, QoS 1, with a persistent session under
// `clientId`: it reconnects by itself after a broker restart and is then handed what the
// broker queued for it meanwhile. Ended when the object goes.
class MqttSubscriber {
public:
    MqttSubscriber(int port, QString topicFilter, QString clientId);
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    [[nodiscard]] bool start();
    // Publishes probes on `probeTopic` (inside the filter) until one comes back: from then on
    // the subscription is in place on the broker. False when none came back in time.
    [[nodiscard]] bool waitSubscribed(const QString &probeTopic, int milliseconds = 10000);

    // Everything printed so far, in arrival order.
    [[nodiscard]] QList<ReceivedMessage> messages();
    // The payloads received on `topic`.
    [[nodiscard]] QList<QByteArray> payloadsOn(const QString &topic);

private:
    void readOutput();

    int port_;
    QString filter_, clientId_;
    std::unique_ptr<QProcess> process_;
    QByteArray partialLine_;
    QList<ReceivedMessage> messages_;
};

// The retained message on `topic` as a fresh client sees it; empty when there is none or
// no broker answers within a few seconds.
[[nodiscard]] QByteArray retainedMessage(int port, const QString &topic);

// Publishes one QoS 1 message with mosquitto_pub; false when the broker did not take it.
[[nodiscard]] bool publishOnce(int port, const QString &topic, const QByteArray &payload);
