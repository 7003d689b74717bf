#include "window/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

QLineEdit *lineEdit(const QString &name, const QString &text, const QString &placeholder = {})
{
    auto *field = new QLineEdit(text);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setClearButtonEnabled(true);
    return field;
}

} // namespace

SettingsDialog::SettingsDialog(const SettingsValues &values, const QList<PortEntry> &devices,
                               QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Impostazioni"));

    auto *ports = new QFormLayout;
    com1_ = deviceBox(QStringLiteral("com1Device"), values.com1.value_or(QString()), devices);
    com2_ = deviceBox(QStringLiteral("com2Device"), values.com2.value_or(QString()), devices);
    ports->addRow(QStringLiteral("Dispositivo di COM &1:"), com1_);
    ports->addRow(QStringLiteral("Dispositivo di COM &2:"), com2_);
    reconnect_ = new QCheckBox(QStringLiteral("&Riconnetti"));
    reconnect_->setObjectName(QStringLiteral("reconnect"));
    reconnect_->setChecked(values.reconnect.value_or(false));
    reconnect_->setToolTip(QStringLiteral("Se la linea si interrompe durante la ricezione, "
                                          "riprova ad aprire la porta ogni 2 secondi."));
    ports->addRow(QString(), reconnect_);
    alarmNotifications_ = new QCheckBox(QStringLiteral("&Notifiche degli allarmi"));
    alarmNotifications_->setObjectName(QStringLiteral("alarmNotifications"));
    alarmNotifications_->setChecked(values.alarmNotifications.value_or(true));
    alarmNotifications_->setToolTip(
        QStringLiteral("All'inizio e alla fine di un allarme manda una notifica sul desktop."));
    ports->addRow(QString(), alarmNotifications_);

    record_ = lineEdit(QStringLiteral("recordFile"), values.record.value_or(QString()),
                       QStringLiteral("nessun registro"));
    ports->addRow(QStringLiteral("Registro &CSV:"), withChooser(record_, false));

    auto *broker = new QFormLayout;
    mqtt_ = lineEdit(QStringLiteral("mqttUrl"), values.mqtt.value_or(QString()),
                     QStringLiteral("mqtt://[utente@]host[:porta] oppure mqtts://..."));
    broker->addRow(QStringLiteral("&Broker MQTT:"), mqtt_);
    password_ = new QLineEdit(values.password);
    password_->setObjectName(QStringLiteral("mqttPassword"));
    password_->setEchoMode(QLineEdit::Password);
    broker->addRow(QStringLiteral("&Password:"), password_);
    passwordNote_ = new QLabel;
    passwordNote_->setObjectName(QStringLiteral("passwordNote"));
    passwordNote_->setWordWrap(true);
    passwordNote_->hide();
    broker->addRow(QString(), passwordNote_);
    mqttTopic_ = lineEdit(QStringLiteral("mqttTopic"), values.mqttTopic.value_or(QString()),
                          QStringLiteral("ricevitore"));
    broker->addRow(QStringLiteral("Prefisso degli &argomenti:"), mqttTopic_);
    station_ = lineEdit(QStringLiteral("station"), values.station.value_or(QString()),
                        QStringLiteral("il nome dell'host"));
    broker->addRow(QStringLiteral("&Stazione:"), station_);
    mqttCa_ = lineEdit(QStringLiteral("mqttCa"), values.mqttCa.value_or(QString()),
                       QStringLiteral("i certificati del sistema"));
    broker->addRow(QStringLiteral("C&A privata (mqtts):"), withChooser(mqttCa_, false));
    mqttStore_ = lineEdit(QStringLiteral("mqttStore"), values.mqttStore.value_or(QString()),
                          QStringLiteral("la cartella predefinita"));
    broker->addRow(QStringLiteral("Cartella dei messaggi in &attesa:"),
                   withChooser(mqttStore_, true));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(ports);
    layout->addSpacing(fontMetrics().height() / 2);
    layout->addLayout(broker);
    layout->addWidget(buttons);
}

QComboBox *SettingsDialog::deviceBox(const QString &name, const QString &device,
                                     const QList<PortEntry> &devices)
{
    auto *box = new QComboBox;
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->lineEdit()->setPlaceholderText(QStringLiteral("la porta seriale predefinita"));
    // The list says what each device is; the field holds only the path, which is what is kept.
    for (const PortEntry &choice : devices) {
        const QString summary = choice.summary();
        box->addItem(summary.isEmpty() ? choice.device
                                       : QStringLiteral("%1  (%2)").arg(choice.device, summary),
                     choice.device);
    }
    connect(box, &QComboBox::activated, box,
            [box](int index) { box->setEditText(box->itemData(index).toString()); });
    box->setEditText(device);
    box->setMinimumContentsLength(32);
    return box;
}

QWidget *SettingsDialog::withChooser(QLineEdit *field, bool folder)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    auto *choose = new QPushButton(QStringLiteral("Sfoglia…"));
    choose->setObjectName(field->objectName() + QStringLiteral("Chooser"));
    connect(choose, &QPushButton::clicked, this, [this, field, folder] {
        const QString chosen =
            folder ? QFileDialog::getExistingDirectory(this, QStringLiteral("Scegli la cartella"),
                                                       field->text())
                   : QFileDialog::getSaveFileName(this, QStringLiteral("Scegli il file"),
                                                  field->text(), QString(), nullptr,
                                                  QFileDialog::DontConfirmOverwrite);
        if (!chosen.isEmpty())
            field->setText(chosen);
    });
    layout->addWidget(choose);
    return row;
}

void SettingsDialog::setPasswordUnavailable(const QString &why)
{
    password_->setEnabled(false);
    passwordNote_->setText(why);
    passwordNote_->show();
}

void SettingsDialog::setPasswordAvailable(const QString &password)
{
    password_->setEnabled(true);
    if (password_->text().isEmpty())
        password_->setText(password);
    passwordNote_->hide();
}

void SettingsDialog::setTaker(std::function<bool()> take)
{
    taker_ = std::move(take);
}

void SettingsDialog::showWaiting(const QString &text)
{
    auto *buttons = findChild<QDialogButtonBox *>();
    if (!waitNote_) {
        waitNote_ = new QLabel(this);
        waitNote_->setObjectName(QStringLiteral("waitNote"));
        waitNote_->setWordWrap(true);
        auto *column = qobject_cast<QVBoxLayout *>(layout());
        column->insertWidget(column->indexOf(buttons), waitNote_);
    }
    waiting_ = true;
    waitNote_->setText(text);
    waitNote_->show();
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child != waitNote_ && child != buttons)
            child->setEnabled(false);
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    buttons->button(QDialogButtonBox::Cancel)->setFocus();
}

void SettingsDialog::accept()
{
    // Enter while waiting is no second OK.
    if (waiting_ || (taker_ && !taker_()))
        return;
    QDialog::accept();
}

SettingsValues SettingsDialog::values() const
{
    auto text = [](const QString &field) -> std::optional<QString> {
        const QString trimmed = field.trimmed();
        return trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
    };
    SettingsValues values;
    values.com1 = text(com1_->currentText());
    values.com2 = text(com2_->currentText());
    values.record = text(record_->text());
    // An empty address is kept: it turns off a broker the site's file names.
    values.mqtt = mqtt_->text().trimmed();
    values.mqttTopic = text(mqttTopic_->text());
    values.station = text(station_->text());
    values.mqttCa = text(mqttCa_->text());
    values.mqttStore = text(mqttStore_->text());
    values.reconnect = reconnect_->isChecked();
    values.alarmNotifications = alarmNotifications_->isChecked();
    values.password = password_->isEnabled() ? password_->text() : QString();
    return values;
}
