/*
 * Makes the settings for a loopback broker, writes an outbox database directly through SQLite, and
 * counts connects from the MQTT library's trace. The counter's state is file-wide because the
 * trace callback carries no context, so each new counter restarts the shared count.
 */
#include "outlet_setup.h"

#include "sample_record.h"

#include "outlets/frame_record.h"
#include "outlets/mqtt_outbox.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <MQTTAsync.h>

#include <atomic>

MqttSettings loopbackSettings(int port, const QString &station, const QString &storeDir)
{
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.station = station;
    settings.storeDir = storeDir;
    return settings;
}

bool writeBacklog(const MqttSettings &settings, qint64 first, qint64 last)
{
    if (!QDir().mkpath(settings.storeDir))
        return false;
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "backlog");
        db.setDatabaseName(
            QDir(settings.storeDir).filePath(MqttOutbox::fileNameFor(settings.station)));
        QSqlQuery query(db);
        ok = db.open() &&
             query.exec("CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY, topic BLOB "
                        "NOT NULL, payload BLOB NOT NULL)") &&
             db.transaction() &&
             query.prepare("INSERT INTO outbox (id, topic, payload) VALUES (?, ?, ?)");
        const QByteArray topic = settings.frameTopic().toUtf8();
        for (qint64 seq = first; ok && seq <= last; ++seq) {
            // The seq is also the row id, so one already in the file breaks the primary key and
            // fails the whole backlog. From 5 to 7 gives three rows; a first above last gives none
            // and still succeeds.
            query.addBindValue(seq);
            query.addBindValue(topic);
            query.addBindValue(frameJson(sampleRecord(seq), settings.labels));
            ok = query.exec();
        }
        // After a failed insert nothing is committed, and closing drops the open transaction.
        ok = ok && db.commit();
        query = QSqlQuery();
        db.close();
    }
    // The inner scope has destroyed the query and the handle by now; Qt wants neither left when a
    // connection is removed.
    QSqlDatabase::removeDatabase("backlog");
    return ok;
}

namespace {

std::atomic<int> connectsBegun{0};
std::atomic<int> tracedPort{0};

void traceConnects(enum MQTTASYNC_TRACE_LEVELS, char *message)
{
    const QByteArray text(message);
    if (text.contains("Connecting to serverURI") &&
        text.contains(':' + QByteArray::number(tracedPort.load())))
        ++connectsBegun;
}

} // namespace

ConnectCounter::ConnectCounter(int port)
{
    // Set before the callback is installed, so no trace line is matched against an earlier port.
    connectsBegun = 0;
    tracedPort = port;
    MQTTAsync_setTraceLevel(MQTTASYNC_TRACE_MINIMUM);
    MQTTAsync_setTraceCallback(&traceConnects);
}

ConnectCounter::~ConnectCounter()
{
    MQTTAsync_setTraceCallback(nullptr);
}

int ConnectCounter::begun() const
{
    return connectsBegun;
}
