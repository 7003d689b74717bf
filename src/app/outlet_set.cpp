#include "app/outlet_set.h"

#include "outlets/csv_record.h"
#include "outlets/mqtt_outlet.h"

OutletSet::OutletSet(Reporter tell, QObject *parent) : QObject(parent), tell_(std::move(tell)) {}

OutletSet::~OutletSet() = default;

QString OutletSet::startRecord(const QString &path)
{
    recordFile_ = path;
    if (path.isEmpty())
        return {};
    auto record = std::make_unique<CsvRecord>();
    if (const QString why = record->open(path); !why.isEmpty())
        return QStringLiteral("Impossibile usare il registro %1: %2").arg(path, why);
    CsvRecord *raw = record.get();
    connect(raw, &CsvRecord::writeFailed, this, [this, raw](const QString &why) {
        tell_(QStringLiteral("Impossibile scrivere nel registro %1: %2\nLa ricezione continua.")
                  .arg(raw->path(), why));
    });
    connect(raw, &CsvRecord::startedAnew, this, [this, raw](const QString &why) {
        tell_(QStringLiteral("Registro %1: %2.\nLa registrazione continua.").arg(raw->path(), why));
    });
    record_ = std::move(record);
    return {};
}

QString OutletSet::startBroker(const MqttSettings &settings)
{
    auto mqtt = std::make_unique<MqttOutlet>();
    if (const QString why = mqtt->start(settings); !why.isEmpty())
        return QStringLiteral("Impossibile pubblicare su %1: %2").arg(settings.serverUri(), why);
    connect(mqtt.get(), &MqttOutlet::messagesDropped, this, [this](const QString &m) { tell_(m); });
    connect(mqtt.get(), &MqttOutlet::trouble, this, [this](const QString &m) { tell_(m); });
    mqtt_ = std::move(mqtt);
    return {};
}

QString OutletSet::start(const CommandLine &line)
{
    if (QString why = startRecord(line.recordFile); !why.isEmpty())
        return why;
    mqttSettings_ = line.mqtt;
    if (line.mqtt)
        if (QString why = startBroker(*line.mqtt); !why.isEmpty()) {
            record_.reset();
            return why;
        }
    return {};
}

void OutletSet::replace(const CommandLine &line)
{
    if (line.recordFile != recordFile_) {
        record_.reset();
        if (const QString why = startRecord(line.recordFile); !why.isEmpty())
            tell_(why);
    }
    if (line.mqtt != mqttSettings_) {
        if (mqtt_)
            mqtt_->finish(mqttDrainMilliseconds);
        mqtt_.reset();
        mqttSettings_ = line.mqtt;
        if (line.mqtt)
            if (const QString why = startBroker(*line.mqtt); !why.isEmpty())
                tell_(why);
    }
}

void OutletSet::finish(int milliseconds)
{
    if (mqtt_)
        mqtt_->finish(milliseconds);
}

void OutletSet::put(const FrameRecord &record)
{
    if (record_)
        record_->put(record);
    if (mqtt_)
        mqtt_->put(record);
}
