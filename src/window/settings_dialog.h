#pragma once

#include "serial/port_entry.h"
#include "settings/settings_values.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// The settings dialog, in Italian: the devices of the two ports, the record, the broker and
// keeping watch, with the broker's password. Builds and shows; it stores nothing: whoever opens
// it reads values() after it is accepted. It shows the values it is given, and gives every key
// it edits: a text field left empty is a key left unset, but for the broker's address, where
// empty means no broker. The fields carry object names for tests: com1Device,
// com2Device, recordFile, mqttUrl, mqttTopic, station, mqttCa, mqttStore, reconnect,
// alarmNotifications, mqttPassword, mqttDiscovery (the announcing, on or off) and
// mqttDiscoveryPrefix (its prefix; empty: the convention's); on a page of their own, for each
// reading N readingNName, readingNUnit, readingNMin, readingNMax, and alarmNName.
// What the empty fields stand for, shown in them in grey: the devices the ports open without a
// setting of their own, the station's name and the folder of the messages waiting.
struct DialogDefaults {
    QString com1;
    QString com2;
    QString station;
    QString mqttStore;
};

class SettingsDialog final : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(const SettingsValues &values, const QList<PortEntry> &devices,
                   QWidget *parent = nullptr);

    [[nodiscard]] SettingsValues values() const;

    // Where no keyring answers, the password field is off and `why` says what to do instead.
    void setPasswordUnavailable(const QString &why);
    void showDefaults(const DialogDefaults &defaults);
    // Opened from the failure of port `commPort` (1 or 2): the focus starts on its device.
    void focusPortDevice(int commPort);
    // The keyring answered: the password field is on, with `password` unless the field holds
    // one already.
    void setPasswordAvailable(const QString &password);

    // Where set, OK hands the dialog to `take` before it closes: true closes it (accepted),
    // false leaves it open, waiting (showWaiting()), for whoever set it to end with done().
    void setTaker(std::function<bool()> take);
    // The dialog waits for something that takes as long as it takes (the keyring's own prompt):
    // `text` says what, the fields and OK are off, and "Annulla" (or Escape) ends the wait
    // (rejected).
    void showWaiting(const QString &text);
    [[nodiscard]] bool isWaiting() const { return waiting_; }

    void accept() override;

private:
    QComboBox *deviceBox(const QString &name, const QString &device,
                         const QList<PortEntry> &devices);
    QWidget *withChooser(QLineEdit *field, bool folder);
    QWidget *channelsPage(const SettingsValues &values);

    QComboBox *com1_ = nullptr;
    QComboBox *com2_ = nullptr;
    QLineEdit *record_ = nullptr;
    QLineEdit *mqtt_ = nullptr;
    QLineEdit *mqttTopic_ = nullptr;
    QLineEdit *station_ = nullptr;
    QLineEdit *mqttCa_ = nullptr;
    QLineEdit *mqttStore_ = nullptr;
    QCheckBox *reconnect_ = nullptr;
    QCheckBox *alarmNotifications_ = nullptr;
    QLineEdit *password_ = nullptr;
    QCheckBox *discovery_ = nullptr;
    QLineEdit *discoveryPrefix_ = nullptr;
    bool discoveryGiven_ = false;
    QLabel *passwordNote_ = nullptr;
    std::function<bool()> taker_;
    QLabel *waitNote_ = nullptr;
    bool waiting_ = false;
    // The fields of each reading and its alarm.
    struct Channel {
        QLineEdit *name = nullptr;
        QLineEdit *unit = nullptr;
        QLineEdit *min = nullptr;
        QLineEdit *max = nullptr;
        QLineEdit *alarm = nullptr;
        // The files gave the reading an empty unit: left empty, it stays so.
        bool noUnit = false;
    };
    std::array<Channel, 8> channels_{};
};
