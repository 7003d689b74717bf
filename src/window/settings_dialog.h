#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// What the "Impostazioni" dialog shows and edits: the devices of the two ports, the record,
// the broker and keeping watch. Empty texts are settings left unset.
struct SettingsValues {
    QString com1, com2;
    QString record;
    QString mqtt, mqttTopic, station, mqttCa, mqttStore;
    bool reconnect = false;
    bool alarmNotifications = true;
    // The broker's password; only where a keyring keeps it.
    QString password;

    friend bool operator==(const SettingsValues &, const SettingsValues &) = default;
};

// A device offered for a port: the path to store and a text that says what it is.
struct DeviceChoice {
    QString device;
    QString description;
};

// The settings dialog, in Italian. Builds and shows; it stores nothing: whoever opens it reads
// values() after it is accepted. The fields carry object names for tests: com1Device,
// com2Device, recordFile, mqttUrl, mqttTopic, station, mqttCa, mqttStore, reconnect,
// alarmNotifications, mqttPassword.
class SettingsDialog final : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(const SettingsValues &values, const QList<DeviceChoice> &devices,
                   QWidget *parent = nullptr);

    [[nodiscard]] SettingsValues values() const;

    // Where no keyring answers, the password field is off and `why` says what to do instead.
    void setPasswordUnavailable(const QString &why);

private:
    QComboBox *deviceBox(const QString &name, const QString &device,
                         const QList<DeviceChoice> &devices);
    QWidget *withChooser(QLineEdit *field, bool folder);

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
    QLabel *passwordNote_ = nullptr;
};
