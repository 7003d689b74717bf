#pragma once

#include "notices/operator_messages.h"
#include "outlets/frame_outlet.h"
#include "settings/command_line.h"

#include <QObject>

#include <memory>
#include <optional>

class CsvRecord;
class MqttOutlet;

// The outlets the command line and the settings ask for, as one outlet for the controller:
// every decode goes to the record and the broker in effect now. Replacing them ends the old ones
// as the program's end does (the broker gets its last moment) and starts the new ones.
class OutletSet final : public QObject, public FrameOutlet {
    Q_OBJECT

public:
    // `tell` hears of troubles that leave reception going (a write that fails, a broker away),
    // and of their ends.
    explicit OutletSet(NoticeReporter tell, QObject *parent = nullptr);
    ~OutletSet() override;

    // Starts the outlets `line` names; returns the refusal, in Italian, of the first that
    // cannot run (the ones started before it are ended again).
    [[nodiscard]] QString start(const CommandLine &line);
    // The outlets of `line` in place of the present ones, each only where it changed; a new one
    // that cannot run is told, and that outlet stays off.
    void replace(const CommandLine &line);
    // The broker gets at most `milliseconds` for what it has not yet acknowledged.
    void finish(int milliseconds);

    // The broker in effect now, as a service's status line tells it; nothing without one.
    struct BrokerState {
        QString address;
        bool connected = false;
        int waiting = 0; // frames not yet acknowledged
    };
    [[nodiscard]] std::optional<BrokerState> brokerState() const;

    void put(const FrameRecord &record) override;
    // Kept for a broker started later.
    void lineStateChanged(LineState state) override;

private:
    [[nodiscard]] QString startRecord(const QString &path);
    [[nodiscard]] QString startBroker(const MqttSettings &settings);

    NoticeReporter tell_;
    LineState lineState_ = LineState::Closed;
    std::unique_ptr<CsvRecord> record_;
    std::unique_ptr<MqttOutlet> mqtt_;
    QString recordFile_;
    std::optional<MqttSettings> mqttSettings_;
    // What the station announced last, kept in the user's settings file for the next start and
    // handed to every broker outlet started meanwhile.
    AnnouncedDiscovery announced_;
    QString settingsFile_;
};

// How long "Esci" waits for frames the broker has not yet taken.
inline constexpr int mqttDrainMilliseconds = 2000;
