// One cleaning of a station's name into ids and file names: what is kept, that two stations
// never share an id, and that a file an earlier version named otherwise is taken over.
#include "outlets/mqtt_discovery.h"
#include "outlets/mqtt_outbox.h"
#include "outlets/mqtt_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class StationIdsTest : public QObject {
    Q_OBJECT

private slots:
    void stationId_data();
    void stationId();
    void stationsThatLookAlikeKeepTheirOwnIds();
    void outboxFileName_data();
    void outboxFileName();
    void formerOutboxFileIsTakenOver_data();
    void formerOutboxFileIsTakenOver();
    void currentOutboxFileWinsOverTheFormer();
    void formerFileInUseStaysWhereItIs();
};

void StationIdsTest::stationId_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("id");
    QTest::newRow("letters, digits and - stay") << "Linea1-b"
                                                << "Linea1-b";
    QTest::newRow("_ doubled") << "linea_1"
                               << "linea__1";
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
    // An escape of one name written out literally as another: "a_2eb" is what "a.b" would
    // give if "_" were kept as it is.
    const QStringList stations{QStringLiteral("a.b"), QStringLiteral("a b"), QStringLiteral("a_b"),
                               QStringLiteral("a_2eb"), QStringLiteral("a__b")};
    QSet<QString> files;
    for (const QString &station : stations) {
        files.insert(MqttOutbox::fileNameFor(station));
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
    QCOMPARE(files.size(), stations.size());
    QCOMPARE(configs, 5 * 18);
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
        << QString(201, u'x') << "outbox-" + QString(183, u'x') + "-84a0678c90937f5d.sqlite";
    // Forty characters, but 240 of id: the id's length counts.
    QTest::newRow("short, beyond ASCII")
        << QString(40, QChar(0xe9))
        << "outbox-" + QStringLiteral("_c3_a9").repeated(40).left(183) + "-84fe2e03d50dd3a1.sqlite";
}

void StationIdsTest::outboxFileName()
{
    QFETCH(QString, station);
    QFETCH(QString, name);
    QCOMPARE(MqttOutbox::fileNameFor(station), name);
    QVERIFY(name.toUtf8().size() <= 255);
}

namespace {

// The file of "linea 1" as an earlier version named it: outbox-linea_1-<digest>.sqlite.
constexpr char formerName[] = "outbox-linea_1-e996cdfb7a70f8a0.sqlite";
constexpr char currentName[] = "outbox-linea_201.sqlite";

// An outbox database as every version writes it, holding one frame, `id`, at `path`; with
// `journalOnly`, the frame is only in its write-ahead journal (the program that wrote it ended
// without the journal being folded into the file).
bool writeOutbox(const QString &path, qint64 id, bool journalOnly = false)
{
    const QString made = journalOnly ? path + QStringLiteral(".making") : path;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "former");
        db.setDatabaseName(made);
        if (db.open()) {
            QSqlQuery query(db);
            ok = query.exec("PRAGMA journal_mode=WAL") &&
                 query.exec("PRAGMA wal_autocheckpoint=0") &&
                 query.exec("CREATE TABLE outbox (id INTEGER PRIMARY KEY, topic BLOB NOT NULL, "
                            "payload BLOB NOT NULL)") &&
                 query.exec(QStringLiteral("INSERT INTO outbox VALUES (%1, "
                                           "'ricevitore/linea 1/frame', '{\"seq\":1}')")
                                .arg(id));
            // While the database is open its journal holds the frame: a copy of both then is
            // the file and journal a program leaves when it is killed.
            if (ok && journalOnly)
                ok = QFile::copy(made, path) &&
                     QFile::copy(made + QStringLiteral("-wal"), path + QStringLiteral("-wal"));
            query = QSqlQuery();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase("former");
    return ok;
}

} // namespace

// The frames waiting in the earlier version's file are this version's to send.
void StationIdsTest::formerOutboxFileIsTakenOver_data()
{
    QTest::addColumn<bool>("journalOnly");
    QTest::newRow("in the file") << false;
    QTest::newRow("in its journal only") << true;
}

void StationIdsTest::formerOutboxFileIsTakenOver()
{
    QFETCH(bool, journalOnly);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString former = folder.filePath(formerName);
    QVERIFY(writeOutbox(former, 7, journalOnly));
    QCOMPARE(QFileInfo::exists(former + "-wal"), journalOnly);

    MqttOutbox outbox;
    QCOMPARE(outbox.open(folder.path(), QStringLiteral("linea 1")), QString());
    QCOMPARE(outbox.takeNotices(), QStringList());
    QCOMPARE(outbox.filePath(), folder.filePath(currentName));
    QCOMPARE(outbox.size(), 1);
    const auto frames = outbox.framesAfter(0, 10);
    QCOMPARE(frames.size(), 1u);
    QCOMPARE(frames.front().id, 7);
    QCOMPARE(frames.front().payload, QByteArray("{\"seq\":1}"));
    QVERIFY(!QFileInfo::exists(former));
    QVERIFY(!QFileInfo::exists(former + "-wal"));
    QVERIFY(QFileInfo::exists(folder.filePath(currentName)));
}

// Where this version's file is there already, it is the one in use; the former one is left as
// it is, for the operator to see to, rather than one of the two being lost.
void StationIdsTest::currentOutboxFileWinsOverTheFormer()
{
    QTemporaryDir folder;
    QVERIFY(writeOutbox(folder.filePath(formerName), 7));
    QVERIFY(writeOutbox(folder.filePath(currentName), 9));

    MqttOutbox outbox;
    QCOMPARE(outbox.open(folder.path(), QStringLiteral("linea 1")), QString());
    QCOMPARE(outbox.size(), 1);
    QCOMPARE(outbox.framesAfter(0, 10).front().id, 9);
    QVERIFY(QFileInfo::exists(folder.filePath(formerName)));
}

// A receiver of the earlier version that still holds its file keeps it: nothing moves under a
// program that is writing it.
void StationIdsTest::formerFileInUseStaysWhereItIs()
{
    QTemporaryDir folder;
    const QString former = folder.filePath(formerName);
    QVERIFY(writeOutbox(former, 7));
    const QByteArray lock = QFile::encodeName(former + QStringLiteral(".lock"));
    const int held = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);

    {
        MqttOutbox outbox;
        QCOMPARE(outbox.open(folder.path(), QStringLiteral("linea 1")), QString());
        QCOMPARE(outbox.size(), 0);
    }
    QVERIFY(QFileInfo::exists(former));
    ::close(held);
}

QTEST_GUILESS_MAIN(StationIdsTest)
#include "tst_station_ids.moc"
