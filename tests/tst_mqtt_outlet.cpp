#include "mosquitto_broker.h"

#include "outlets/mqtt_outlet.h"
#include "outlets/mqtt_settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString prefix = QStringLiteral("prova");
const QString station = QStringLiteral("linea-3");
const QString probeTopic = prefix + QStringLiteral("/probe");

MqttSettings settingsFor(const MosquittoBroker &broker, const QTemporaryDir &store)
{
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.topicPrefix = prefix;
    settings.station = station;
    settings.storeDir = store.filePath(QStringLiteral("store"));
    return settings;
}

FrameRecord recordNumber(qint64 seq)
{
    FrameRecord record;
    record.seq = seq;
    record.time = QDateTime::currentDateTimeUtc();
    record.port = QStringLiteral("COM 1");
    record.device = QStringLiteral("/dev/fake1");
    record.codes = {0, 1, 2, 51, 128, 255, 10, 200};
    return record;
}

QList<qint64> sequence(qint64 first, qint64 last)
{
    QList<qint64> numbers;
    for (qint64 n = first; n <= last; ++n)
        numbers << n;
    return numbers;
}

// The seq of every frame the subscriber got, in arrival order.
QList<qint64> receivedSeqs(MqttSubscriber &subscriber, const MqttSettings &settings)
{
    QList<qint64> seqs;
    for (const QByteArray &payload : subscriber.payloadsOn(settings.frameTopic()))
        seqs << QJsonDocument::fromJson(payload).object().value(u"seq").toInteger(-1);
    return seqs;
}

QSet<qint64> asSet(const QList<qint64> &numbers)
{
    return QSet<qint64>(numbers.begin(), numbers.end());
}

} // namespace

class MqttOutletTest : public QObject {
    Q_OBJECT

private slots:
    void framesPutBeforeTheBrokerRunsArrive();
    void restartDuringAnOutageLosesNothing();
    void parseUrl_data();
    void parseUrl();
    void stationName_data();
    void stationName();
};

void MqttOutletTest::framesPutBeforeTheBrokerRunsArrive()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber(broker.port(), prefix + QStringLiteral("/#"),
                              QStringLiteral("tst-late-broker"));
    QVERIFY(subscriber.start());
    QVERIFY(subscriber.waitSubscribed(probeTopic));
    // The subscriber's session waits in the broker's store for the frames.
    broker.stop();

    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    MqttOutlet outlet;
    QCOMPARE(outlet.start(settings), QString());
    for (qint64 seq : sequence(1, 3))
        outlet.put(recordNumber(seq));
    // The first connect has failed by now: the rest go to a client that waits to retry.
    QTest::qWait(1000);
    QVERIFY(!outlet.isConnected());
    for (qint64 seq : sequence(4, 6))
        outlet.put(recordNumber(seq));

    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    QTRY_VERIFY_WITH_TIMEOUT(asSet(receivedSeqs(subscriber, settings)).contains(
                                 asSet(sequence(1, 6))),
                             13000);
    QVERIFY(outlet.isConnected());
    QCOMPARE(retainedMessage(broker.port(), settings.statusTopic()), QByteArray("online"));
    outlet.finish(2000);
}

void MqttOutletTest::restartDuringAnOutageLosesNothing()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttSubscriber subscriber(broker.port(), prefix + QStringLiteral("/#"),
                              QStringLiteral("tst-restart"));
    QVERIFY(subscriber.start());
    QVERIFY(subscriber.waitSubscribed(probeTopic));
    broker.stop();

    QTemporaryDir store;
    const MqttSettings settings = settingsFor(broker, store);
    {
        MqttOutlet first;
        QCOMPARE(first.start(settings), QString());
        for (qint64 seq : sequence(1, 5))
            first.put(recordNumber(seq));
        first.finish(500); // nothing can go out: it all stays in the store
        QVERIFY(!first.isConnected());
    }

    QVERIFY2(broker.start(), qPrintable(broker.errorText()));
    MqttOutlet second;
    QCOMPARE(second.start(settings), QString());
    second.put(recordNumber(6));
    QTRY_VERIFY_WITH_TIMEOUT(asSet(receivedSeqs(subscriber, settings)).contains(
                                 asSet(sequence(1, 6))),
                             15000);
    second.finish(2000);
}

void MqttOutletTest::parseUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::newRow("mqtt, default port") << "mqtt://broker.example" << false << false
                                        << "broker.example" << 1883 << "";
    QTest::newRow("mqtts, default port and TLS") << "mqtts://broker.example" << false << true
                                                 << "broker.example" << 8883 << "";
    QTest::newRow("user and port") << "mqtt://operatore@broker.example:1999" << false << false
                                   << "broker.example" << 1999 << "operatore";
    QTest::newRow("password in the address") << "mqtt://operatore:segreta@broker.example"
                                             << true << false << "" << 0 << "";
    QTest::newRow("another scheme") << "http://broker.example" << true << false << "" << 0 << "";
    QTest::newRow("no host") << "mqtt://" << true << false << "" << 0 << "";
    QTest::newRow("no host, only a port") << "mqtt://:1883" << true << false << "" << 0 << "";
}

void MqttOutletTest::parseUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, refused);
    MqttSettings settings;
    const QString reason = parseMqttUrl(url, settings);
    QCOMPARE(reason.isEmpty(), !refused);
    if (refused)
        return;
    QFETCH(bool, tls);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, user);
    QCOMPARE(settings.tls, tls);
    QCOMPARE(settings.host, host);
    QCOMPARE(settings.port, port);
    QCOMPARE(settings.user, user);
    QCOMPARE(settings.serverUri(), QStringLiteral("%1://%2:%3")
                                       .arg(tls ? QStringLiteral("ssl") : QStringLiteral("tcp"),
                                            host)
                                       .arg(port));
}

void MqttOutletTest::stationName_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("refused");
    QTest::newRow("single-level wildcard") << "linea+3" << true;
    QTest::newRow("multi-level wildcard") << "linea#" << true;
    QTest::newRow("level separator") << "linea/3" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("plain name") << "linea-3" << false;
}

void MqttOutletTest::stationName()
{
    QFETCH(QString, station);
    QFETCH(bool, refused);
    QCOMPARE(checkStationName(station).isEmpty(), !refused);
}

QTEST_MAIN(MqttOutletTest)
#include "tst_mqtt_outlet.moc"
