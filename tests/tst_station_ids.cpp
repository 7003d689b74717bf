// One cleaning of a station's name into ids and file names: what is kept, that two stations
// never share an id, and that a file an earlier version named otherwise is taken over.
#include "outlets/mqtt_discovery.h"
#include "outlets/mqtt_outbox.h"
#include "outlets/mqtt_settings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

class StationIdsTest : public QObject {
    Q_OBJECT

private slots:
    void stationId_data();
    void stationId();
    void stationsThatLookAlikeKeepTheirOwnIds();
    void outboxFileName_data();
    void outboxFileName();
    void formerOutboxFileIsTakenOver();
};

void StationIdsTest::stationId_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("id");
    QTest::newRow("letters, digits, - and _ stay") << "Linea_1-b"
                                                   << "Linea_1-b";
    QTest::newRow("a space") << "linea 1"
                             << "linea_201";
    QTest::newRow("a dot") << "a.b"
                           << "a_2eb";
    QTest::newRow("a letter beyond ASCII, each UTF-8 byte")
        << QStringLiteral("forno.\u00e9") << "forno_2e_c3_a9";
    QTest::newRow("a character beyond the BMP") << QStringLiteral("\U0001F525") << "_f0_9f_94_a5";
}

void StationIdsTest::stationId()
{
    QFETCH(QString, station);
    QFETCH(QString, id);
    QCOMPARE(::stationId(station), id);
}

// A plain replacement made "a.b", "a b" and "a_b" one entity on the home-automation server.
void StationIdsTest::stationsThatLookAlikeKeepTheirOwnIds()
{
    QSet<QString> uniqueIds;
    QSet<QByteArray> topics;
    int configs = 0;
    for (const QString &station : {QStringLiteral("a.b"), QStringLiteral("a b"),
                                   QStringLiteral("a_b"), QStringLiteral("a/b")}) {
        MqttSettings settings;
        settings.station = station;
        settings.discoveryPrefix = QStringLiteral("homeassistant");
        for (const DiscoveryMessage &message : discoveryMessages(settings, QStringLiteral("1"))) {
            ++configs;
            topics.insert(message.topic);
            uniqueIds.insert(
                QJsonDocument::fromJson(message.payload).object().value("unique_id").toString());
        }
    }
    QCOMPARE(configs, 4 * 17);
    QCOMPARE(uniqueIds.size(), configs);
    QCOMPARE(topics.size(), configs);
    QVERIFY(uniqueIds.contains("ricevitore_a_2eb_reading1"));
    QVERIFY(topics.contains("homeassistant/sensor/a_20b_reading1/config"));
}

void StationIdsTest::outboxFileName_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("name");
    QTest::newRow("short") << "linea 1"
                           << "outbox-linea_201.sqlite";
    // 200 characters of id fit whole; 201 are cut, with the whole name's digest after them.
    QTest::newRow("200 characters")
        << QString(200, u'x') << "outbox-" + QString(200, u'x') + ".sqlite";
    QTest::newRow("201 characters")
        << QString(201, u'x')
        << "outbox-" + QString(183, u'x') + "-" +
               QCryptographicHash::hash(QByteArray(201, 'x'), QCryptographicHash::Sha256)
                   .toHex()
                   .left(16) +
               ".sqlite";
}

void StationIdsTest::outboxFileName()
{
    QFETCH(QString, station);
    QFETCH(QString, name);
    QCOMPARE(MqttOutbox::fileNameFor(station), name);
    QVERIFY(name.toUtf8().size() <= 255);
}

// An earlier version called the file of "linea 1" outbox-linea_1-<digest>.sqlite; the frames
// waiting in it are this version's to send.
void StationIdsTest::formerOutboxFileIsTakenOver()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString former = folder.filePath("outbox-linea_1-e996cdfb7a70f8a0.sqlite");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "former");
        db.setDatabaseName(former);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("CREATE TABLE outbox (id INTEGER PRIMARY KEY, topic BLOB NOT NULL, "
                           "payload BLOB NOT NULL)"));
        QVERIFY(query.exec("INSERT INTO outbox VALUES (7, 'ricevitore/linea 1/frame', "
                           "'{\"seq\":1}')"));
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase("former");

    MqttOutbox outbox;
    QCOMPARE(outbox.open(folder.path(), QStringLiteral("linea 1")), QString());
    QCOMPARE(outbox.takeNotices(), QStringList());
    QCOMPARE(outbox.filePath(), folder.filePath("outbox-linea_201.sqlite"));
    QCOMPARE(outbox.size(), 1);
    QCOMPARE(outbox.entries().begin()->first, 7);
    QCOMPARE(outbox.entries().begin()->second.payload, QByteArray("{\"seq\":1}"));
    QVERIFY(!QFileInfo::exists(former));
    QVERIFY(QFileInfo::exists(folder.filePath("outbox-linea_201.sqlite")));
}

QTEST_GUILESS_MAIN(StationIdsTest)
#include "tst_station_ids.moc"
