/*
 * Passes each decoded frame to a CSV record and an MQTT broker, either of which may be absent, and
 * turns their signals into notices. A notice is raised under a cause and withdrawn by another with
 * the same cause and `ended` set. `start` stores the settings that `replace` later compares with,
 * so it comes first; `replace` then restarts only the outlet whose settings differ. The line's
 * state and the last announcement are kept here, outlive a broker outlet and are handed to the
 * next one.
 */
#include "app/outlet_set.h"

#include "outlets/csv_record.h"
#include "outlets/mqtt_outlet.h"

namespace {

// The causes of the outlets' notices.
const QString recordCause = QStringLiteral("record");
const QString recordAnewCause = QStringLiteral("record-anew");
const QString brokerCause = QStringLiteral("broker");
const QString overflowCause = QStringLiteral("broker-overflow");
const QString outboxCause = QStringLiteral("broker-outbox");
const QString announcedCause = QStringLiteral("broker-announced");

const QString brokerAwayTitle = QStringLiteral("Broker MQTT non raggiungibile");

} // namespace

// `tell_` is called without a test, so the reporter must be callable.
OutletSet::OutletSet(NoticeReporter tell, QObject *parent) : QObject(parent), tell_(std::move(tell))
{
}

// Defined here, where CsvRecord and MqttOutlet are complete types: the header only declares them,
// and unique_ptr needs the full type to delete.
OutletSet::~OutletSet() = default;

QString OutletSet::startRecord(const QString &path)
{
    // Stored before the file is opened, so a path that was refused still counts as the present
    // one: `replace` with the same path does not try it again.
    recordFile_ = path;
    if (path.isEmpty())
        return {};
    auto record = std::make_unique<CsvRecord>();
    if (const QString why = record->open(path); !why.isEmpty())
        return QStringLiteral("Impossibile usare il registro %1: %2").arg(path, why);
    // The handlers need the record after `record` is moved from; being its own signals' receivers,
    // they find the pointer valid whenever they run.
    CsvRecord *raw = record.get();
    connect(raw, &CsvRecord::writeFailed, this, [this, raw](const QString &why) {
        tell_({.cause = recordCause,
               .text = QStringLiteral("Impossibile scrivere nel registro %1: %2\n"
                                      "La ricezione continua.")
                           .arg(raw->path(), why),
               .title = QStringLiteral("Registro non scrivibile")});
    });
    connect(raw, &CsvRecord::writingAgain, this, [this, raw] {
        tell_({.cause = recordCause,
               .text = QStringLiteral("Il registro %1 è di nuovo scrivibile.").arg(raw->path()),
               .ended = true,
               .title = QStringLiteral("Registro di nuovo scrivibile")});
    });
    // A cause of its own, so that writingAgain, which ends recordCause, leaves this notice
    // standing.
    connect(raw, &CsvRecord::startedAnew, this, [this, raw](const QString &why) {
        tell_({.cause = recordAnewCause,
               .text = QStringLiteral("Registro %1: %2.\nLa registrazione continua.")
                           .arg(raw->path(), why),
               .title = QStringLiteral("Registro ricominciato")});
    });
    record_ = std::move(record);
    return {};
}

QString OutletSet::startBroker(const MqttSettings &settings)
{
    auto mqtt = std::make_unique<MqttOutlet>();
    if (const QString why = mqtt->start(settings, announced_); !why.isEmpty())
        return QStringLiteral("Impossibile pubblicare su %1: %2").arg(settings.address(), why);
    MqttOutlet *raw = mqtt.get();
    connect(raw, &MqttOutlet::unreachable, this, [this](const QString &m) {
        tell_({.cause = brokerCause, .text = m, .title = brokerAwayTitle});
    });
    connect(raw, &MqttOutlet::reachable, this, [this](const QString &m) {
        // What overflowed in the outage is over with it.
        tell_({overflowCause, {}, true});
        tell_({.cause = brokerCause,
               .text = m,
               .ended = true,
               .title = QStringLiteral("Broker MQTT di nuovo raggiungibile")});
    });
    connect(raw, &MqttOutlet::messagesDropped, this, [this](const QString &m) {
        tell_({.cause = overflowCause,
               .text = m,
               .title = QStringLiteral("Messaggi per il broker MQTT scartati")});
    });
    connect(raw, &MqttOutlet::trouble, this, [this](const QString &m) {
        tell_({.cause = outboxCause,
               .text = m,
               .title = QStringLiteral("Archivio dei messaggi MQTT")});
    });
    // Kept once the broker holds it, for the next start and for a broker outlet started later.
    connect(raw, &MqttOutlet::announced, this, [this](const AnnouncedDiscovery &now) {
        // Memory first: a broker outlet started later in this run gets the announcement even with
        // no settings file or a failed write.
        announced_ = now;
        if (settingsFile_.isEmpty())
            return;
        if (const QString why = storeAnnouncedDiscovery(settingsFile_, now); !why.isEmpty())
            tell_({announcedCause, QStringLiteral("Impossibile ricordare gli annunci alla "
                                                  "domotica: %1.\nAl prossimo avvio quelli vecchi "
                                                  "potrebbero restare sul broker.")
                                       .arg(why)});
    });
    // The line's state is otherwise passed on only when it changes, so a broker started in mid-run
    // would not learn the present one.
    raw->lineStateChanged(lineState_);
    mqtt_ = std::move(mqtt);
    return {};
}

QString OutletSet::start(const CommandLine &line)
{
    if (QString why = startRecord(line.recordFile); !why.isEmpty())
        return why;
    // These three precede startBroker, which hands `announced_` to the outlet and whose handler
    // reads `settingsFile_`.
    mqttSettings_ = line.mqtt;
    announced_ = line.announced;
    settingsFile_ = line.settingsFile;
    if (line.mqtt)
        if (QString why = startBroker(*line.mqtt); !why.isEmpty()) {
            record_.reset();
            return why;
        }
    return {};
}

void OutletSet::replace(const CommandLine &line)
{
    // `line.announced` is not read here: `announced_` may have been renewed since the start.
    if (line.recordFile != recordFile_) {
        // What the old record met is no longer news.
        tell_({recordCause, {}, true});
        // Both causes are withdrawn before the new record starts, since a refusal below is told
        // under recordCause and must stay.
        tell_({recordAnewCause, {}, true});
        record_.reset();
        if (const QString why = startRecord(line.recordFile); !why.isEmpty())
            tell_({.cause = recordCause,
                   .text = why,
                   .title = QStringLiteral("Registro non utilizzabile")});
    }
    if (line.mqtt != mqttSettings_) {
        // Drained while its handlers are still connected; what they tell meanwhile under the three
        // causes below is withdrawn with the rest.
        if (mqtt_)
            mqtt_->finish(mqttDrainMilliseconds);
        mqtt_.reset();
        for (const QString &cause : {brokerCause, overflowCause, outboxCause})
            tell_({cause, {}, true});
        mqttSettings_ = line.mqtt;
        if (line.mqtt)
            if (const QString why = startBroker(*line.mqtt); !why.isEmpty())
                tell_({.cause = brokerCause,
                       .text = why,
                       .title = QStringLiteral("Pubblicazione MQTT impossibile")});
    }
}

void OutletSet::finish(int milliseconds)
{
    if (mqtt_)
        mqtt_->finish(milliseconds);
}

std::optional<OutletSet::BrokerState> OutletSet::brokerState() const
{
    // After a refused start the settings are set but there is no outlet, so both are tested.
    if (!mqtt_ || !mqttSettings_)
        return std::nullopt;
    return BrokerState{mqttSettings_->address(), mqtt_->isConnected(), mqtt_->waitingCount()};
}

void OutletSet::put(const FrameRecord &record)
{
    if (record_)
        record_->put(record);
    if (mqtt_)
        mqtt_->put(record);
}

void OutletSet::lineStateChanged(LineState state)
{
    // Kept even with no broker, for startBroker to pass on.
    lineState_ = state;
    if (mqtt_)
        mqtt_->lineStateChanged(state);
}
