/*
 * Shows the receiver's settings for editing and gives them back in the form they came in. The
 * constructor fills two tabs from a SettingsValues, and values() reads the fields again; for most
 * of them empty means unset, and grey text shows the default. OK runs accept(), which asks the
 * taker, if one is set, whether the dialog may close. showWaiting() locks everything but "Annulla"
 * while the caller's work goes on. The password field can be disabled and enabled from outside,
 * and its text counts only while it is enabled.
 */
#include "window/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The field has no parent yet: the widget whose layout takes it becomes its owner. The clear
// button is there because emptying a field is how most settings go back to unset.
QLineEdit *lineEdit(const QString &name, const QString &text, const QString &placeholder = {})
{
    auto *field = new QLineEdit(text);
    field->setObjectName(name);
    field->setPlaceholderText(placeholder);
    field->setClearButtonEnabled(true);
    return field;
}

// A row of `form` whose label's mnemonic moves the focus to `field` itself, also where the row
// holds more than the field (its "Sfoglia…" button).
void addRow(QFormLayout *form, const QString &label, QWidget *field, QWidget *row = nullptr)
{
    // Given the label as plain text, the form would make the whole row its buddy, and a bare row
    // widget takes no focus; so the label is made here and tied to the field.
    auto *text = new QLabel(label);
    text->setBuddy(field);
    form->addRow(text, row ? row : field);
}

// What a device of the list is, for its tooltip: its whole name, and what it is or, for a
// stable name, the device it leads to.
QString deviceTip(const PortEntry &choice)
{
    // Built from the inside out: description "USB-Serial" and manufacturer "Maker" give
    // "USB-Serial (Maker)", and with leadsTo "/dev/ttyUSB0" that becomes "nome stabile di
    // /dev/ttyUSB0: USB-Serial (Maker)". A manufacturer the description already names is not
    // repeated, and a device about which nothing is known shows its path alone.
    QString what = choice.description;
    if (!choice.manufacturer.isEmpty() && !what.contains(choice.manufacturer))
        what = what.isEmpty() ? choice.manufacturer
                              : QStringLiteral("%1 (%2)").arg(what, choice.manufacturer);
    if (!choice.leadsTo.isEmpty())
        what = what.isEmpty() ? QStringLiteral("nome stabile di %1").arg(choice.leadsTo)
                              : QStringLiteral("nome stabile di %1: %2").arg(choice.leadsTo, what);
    return what.isEmpty() ? choice.device : choice.device + u'\n' + what;
}

} // namespace

SettingsDialog::SettingsDialog(const SettingsValues &values, const QList<PortEntry> &devices,
                               QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Impostazioni"));

    // Every mnemonic once in the dialog, each on its own field: 1, 2, R, N, C, B, P, T, S, A,
    // M.
    auto *ports = new QFormLayout;
    com1_ = deviceBox(QStringLiteral("com1Device"), values.com1.value_or(QString()), devices);
    com2_ = deviceBox(QStringLiteral("com2Device"), values.com2.value_or(QString()), devices);
    addRow(ports, QStringLiteral("Dispositivo di COM &1:"), com1_);
    addRow(ports, QStringLiteral("Dispositivo di COM &2:"), com2_);
    reconnect_ = new QCheckBox(QStringLiteral("&Riconnetti"));
    reconnect_->setObjectName(QStringLiteral("reconnect"));
    // An unset choice shows as off here, but as on for the alarm notifications below. values()
    // returns both boxes as set, whether or not they came so.
    reconnect_->setChecked(values.reconnect.value_or(false));
    reconnect_->setToolTip(QStringLiteral("Se la linea si interrompe durante la ricezione, "
                                          "riprova ad aprire la porta ogni 2 secondi."));
    ports->addRow(QString(), reconnect_);
    alarmNotifications_ = new QCheckBox(QStringLiteral("&Notifiche degli allarmi"));
    alarmNotifications_->setObjectName(QStringLiteral("alarmNotifications"));
    alarmNotifications_->setChecked(values.alarmNotifications.value_or(true));
    alarmNotifications_->setToolTip(
        QStringLiteral("All'inizio e alla fine di un allarme invia una notifica al desktop."));
    ports->addRow(QString(), alarmNotifications_);

    record_ = lineEdit(QStringLiteral("recordFile"), values.record.value_or(QString()),
                       QStringLiteral("nessun registro"));
    addRow(ports, QStringLiteral("Registro &CSV:"), record_, withChooser(record_, false));

    auto *broker = new QFormLayout;
    mqtt_ = lineEdit(QStringLiteral("mqttUrl"), values.mqtt.value_or(QString()),
                     QStringLiteral("mqtt://[utente@]host[:porta] oppure mqtts://..."));
    addRow(broker, QStringLiteral("&Broker MQTT:"), mqtt_);
    // Made without lineEdit() and, unlike the other fields, read back untrimmed: a space at either
    // end may belong to the password.
    password_ = new QLineEdit(values.password);
    password_->setObjectName(QStringLiteral("mqttPassword"));
    password_->setEchoMode(QLineEdit::Password);
    addRow(broker, QStringLiteral("&Password:"), password_);
    passwordNote_ = new QLabel;
    passwordNote_->setObjectName(QStringLiteral("passwordNote"));
    passwordNote_->setWordWrap(true);
    passwordNote_->hide();
    broker->addRow(QString(), passwordNote_);
    mqttTopic_ = lineEdit(QStringLiteral("mqttTopic"), values.mqttTopic.value_or(QString()),
                          QStringLiteral("ricevitore"));
    addRow(broker, QStringLiteral("Prefisso dei &topic:"), mqttTopic_);
    station_ = lineEdit(QStringLiteral("station"), values.station.value_or(QString()),
                        QSysInfo::machineHostName());
    addRow(broker, QStringLiteral("&Stazione:"), station_);
    mqttCa_ = lineEdit(QStringLiteral("mqttCa"), values.mqttCa.value_or(QString()),
                       QStringLiteral("i certificati del sistema"));
    addRow(broker, QStringLiteral("C&A privata (mqtts):"), mqttCa_, withChooser(mqttCa_, false));
    mqttStore_ = lineEdit(QStringLiteral("mqttStore"), values.mqttStore.value_or(QString()),
                          QStringLiteral("la cartella predefinita"));
    addRow(broker, QStringLiteral("Cartella dei &messaggi in attesa:"), mqttStore_,
           withChooser(mqttStore_, true));

    // The announcing to home-automation servers: "true" in the file for the convention's
    // prefix, the prefix itself for another, "false" for none.
    const QString announce = values.mqttDiscovery.value_or(QString()).trimmed();
    // "true" checks the box and leaves the prefix empty, with the grey "homeassistant" showing;
    // "casa" checks it and fills in "casa"; "false", blank or unset leaves the box off and the
    // prefix disabled.
    const bool announcing = !announce.isEmpty() && announce != u"false";
    // Kept for values(), which must tell a setting that was turned off from one that was never
    // given.
    discoveryGiven_ = values.mqttDiscovery.has_value();
    discovery_ = new QCheckBox(QStringLiteral("Annuncia alla &domotica"));
    discovery_->setObjectName(QStringLiteral("mqttDiscovery"));
    discovery_->setChecked(announcing);
    discovery_->setToolTip(QStringLiteral(
        "Annuncia le letture, gli allarmi e la linea ai server di domotica (MQTT discovery)."));
    discoveryPrefix_ = lineEdit(QStringLiteral("mqttDiscoveryPrefix"),
                                announcing && announce != u"true" ? announce : QString(),
                                QStringLiteral("homeassistant"));
    discoveryPrefix_->setAccessibleName(QStringLiteral("Prefisso dell'annuncio alla domotica"));
    // Set once by hand: the box got its state before the connection below existed, so no signal
    // will bring the prefix field in line.
    discoveryPrefix_->setEnabled(announcing);
    connect(discovery_, &QCheckBox::toggled, discoveryPrefix_, &QWidget::setEnabled);
    auto *discoveryRow = new QWidget;
    auto *discoveryLayout = new QHBoxLayout(discoveryRow);
    discoveryLayout->setContentsMargins(0, 0, 0, 0);
    discoveryLayout->addWidget(discovery_);
    discoveryLayout->addWidget(discoveryPrefix_, 1);
    broker->addRow(QString(), discoveryRow);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
    // accept() is virtual, so the signal reaches SettingsDialog::accept() and its checks although
    // the base class is named here.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *general = new QWidget;
    auto *generalLayout = new QVBoxLayout(general);
    generalLayout->addLayout(ports);
    generalLayout->addSpacing(fontMetrics().height() / 2);
    generalLayout->addLayout(broker);
    generalLayout->addStretch(1);

    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("settingsTabs"));
    tabs->addTab(general, QStringLiteral("&Generale"));
    tabs->addTab(channelsPage(values), QStringLiteral("&Letture e allarmi"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
}

QWidget *SettingsDialog::channelsPage(const SettingsValues &values)
{
    // What the plant calls each reading, its unit and the values its 0 % and 100 % stand for,
    // and each alarm's name: the trend, the notices and the broker use them; the panel keeps its
    // own texts. An empty field is the default its grey text shows.
    auto *page = new QWidget;
    // Row 0 holds the headings and column 0 the numbers, so reading n has row n, and its five
    // fields stand in columns 1 to 5 in the order of the headings.
    auto *grid = new QGridLayout(page);
    const QStringList heads{QStringLiteral("Nome"), QStringLiteral("Unità"),
                            QStringLiteral("Valore a 0 %"), QStringLiteral("Valore a 100 %"),
                            QStringLiteral("Nome dell'allarme")};
    for (int column = 0; column < heads.size(); ++column)
        grid->addWidget(new QLabel(heads.at(column)), 0, column + 1);
    for (int i = 0; i < 8; ++i) {
        const auto at = size_t(i);
        const int n = i + 1;
        const QString number = QString::number(n);
        // For i = 2 the role "reading%1Name" gives the object name "reading3Name". The headings
        // serve whole columns and are no field's buddy, so each field carries its own accessible
        // name.
        auto field = [&](const char *role, const std::optional<QString> &value,
                         const QString &placeholder, const QString &accessible) {
            QLineEdit *edit = lineEdit(QLatin1StringView(role).arg(number),
                                       value.value_or(QString()), placeholder);
            edit->setAccessibleName(accessible);
            return edit;
        };
        Channel &channel = channels_[at];
        channel.name =
            field("reading%1Name", values.readingName[at], QStringLiteral("Dato %1").arg(n),
                  QStringLiteral("Nome del dato %1").arg(n));
        // An empty unit in the files is a plain number, no "%": the field keeps it so, and its
        // grey text does not claim the default.
        channel.noUnit = values.readingUnit[at] && values.readingUnit[at]->trimmed().isEmpty();
        channel.unit = field("reading%1Unit", values.readingUnit[at],
                             channel.noUnit ? QString() : QStringLiteral("%"),
                             QStringLiteral("Unità del dato %1").arg(n));
        channel.min = field("reading%1Min", values.readingMin[at], QStringLiteral("0"),
                            QStringLiteral("Valore del dato %1 a 0 %").arg(n));
        channel.max = field("reading%1Max", values.readingMax[at], QStringLiteral("100"),
                            QStringLiteral("Valore del dato %1 a 100 %").arg(n));
        channel.alarm =
            field("alarm%1Name", values.alarmName[at], QStringLiteral("Allarme %1").arg(n),
                  QStringLiteral("Nome dell'allarme %1").arg(n));
        grid->addWidget(new QLabel(QStringLiteral("%1:").arg(n)), n, 0);
        int column = 1;
        for (QLineEdit *edit :
             {channel.name, channel.unit, channel.min, channel.max, channel.alarm})
            grid->addWidget(edit, n, column++);
    }
    grid->setColumnStretch(1, 3);
    grid->setColumnStretch(5, 3);
    // Row 9 is the empty one below the last reading; it takes the spare height, so the rows above
    // stay close together.
    grid->setRowStretch(9, 1);
    return page;
}

QComboBox *SettingsDialog::deviceBox(const QString &name, const QString &device,
                                     const QList<PortEntry> &devices)
{
    auto *box = new QComboBox;
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    // The list says what each device is; the field holds only the path, which is what is kept.
    qsizetype longest = device.size();
    for (const PortEntry &choice : devices) {
        const QString summary = choice.summary();
        // The path also goes in as the item's data, because the shown text may carry a summary;
        // the two handlers below work from the data.
        box->addItem(summary.isEmpty() ? choice.device
                                       : QStringLiteral("%1  (%2)").arg(choice.device, summary),
                     choice.device);
        box->setItemData(box->count() - 1, deviceTip(choice), Qt::ToolTipRole);
        longest = std::max(longest, choice.device.size());
    }
    // A stable name tells the adapter's maker and serial number along its whole length: the
    // field is as wide as the longest path, and the list as wide as its longest entry, whole.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Never less than 32 characters: a longest path of 12 gives 32, one of 60 gives 62. The size
    // policy above makes this length, not the longer texts of the list, decide the box's width.
    box->setMinimumContentsLength(int(std::max<qsizetype>(32, longest + 2)));
    box->view()->setTextElideMode(Qt::ElideNone);
    // Measured after the items are in, since the hint comes from them; the scroll bar and both
    // frame edges are added so that they do not cover the end of the longest entry.
    box->view()->setMinimumWidth(box->view()->sizeHintForColumn(0) +
                                 box->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                                 2 * box->view()->frameWidth());
    // Choosing an entry puts its whole shown text in the field, summary included; this replaces it
    // with the path alone, which is what values() reads.
    connect(box, &QComboBox::activated, box,
            [box](int index) { box->setEditText(box->itemData(index).toString()); });
    // The field's tooltip says what the device written there is, as the list does.
    connect(box, &QComboBox::editTextChanged, box, [box](const QString &text) {
        const int index = box->findData(text.trimmed());
        box->setToolTip(index >= 0 ? box->itemData(index, Qt::ToolTipRole).toString() : text);
    });
    // Comes last for two reasons: the first item added to an empty box becomes current and fills
    // the field, which this overwrites even with an empty device, and the handler above must be
    // connected to set the first tooltip.
    box->setEditText(device);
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
        // The save dialog serves for files because it also accepts a name that does not exist yet.
        // It asks nothing about overwriting, since only the path is taken here. A cancelled dialog
        // returns an empty string, and the field then keeps its text.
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
    // Disabling the field does more than block typing: values() returns an empty password for as
    // long as it is disabled, whatever text it still holds.
    password_->setEnabled(false);
    passwordNote_->setText(why);
    passwordNote_->show();
}

void SettingsDialog::showDefaults(const DialogDefaults &defaults)
{
    // Only the grey texts change, so a field left empty is still unset in values(). The combo
    // boxes have a line edit to ask for because deviceBox() makes them editable.
    com1_->lineEdit()->setPlaceholderText(defaults.com1);
    com2_->lineEdit()->setPlaceholderText(defaults.com2);
    station_->setPlaceholderText(defaults.station);
    mqttStore_->setPlaceholderText(defaults.mqttStore);
}

// Any number other than 2 leads to the field of COM 1, as in Form1::portOption().
void SettingsDialog::focusPortDevice(int commPort)
{
    (commPort == 2 ? com2_ : com1_)->setFocus(Qt::OtherFocusReason);
}

void SettingsDialog::setPasswordAvailable(const QString &password)
{
    password_->setEnabled(true);
    // Only an empty field takes the given password; text already there is kept.
    if (password_->text().isEmpty())
        password_->setText(password);
    passwordNote_->hide();
}

// The taker runs at each OK: true lets the dialog close, false keeps it open with its fields as
// they are. With none set, OK closes at once.
void SettingsDialog::setTaker(std::function<bool()> take)
{
    taker_ = std::move(take);
}

void SettingsDialog::showWaiting(const QString &text)
{
    auto *buttons = findChild<QDialogButtonBox *>();
    // The note is made at the first call and put just above the buttons; later calls only change
    // its text. The cast relies on the constructor having given the dialog a QVBoxLayout.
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
    // The tabs are a direct child, and disabling them disables every field inside, the password's
    // too; values() therefore gives an empty password from here on.
    for (QWidget *child : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (child != waitNote_ && child != buttons)
            child->setEnabled(false);
    // The button box itself stays enabled for the sake of "Annulla", so OK is turned off by
    // itself. The focus moves there because the field that had it may just have been disabled.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    buttons->button(QDialogButtonBox::Cancel)->setFocus();
}

// The waiting flag is tested first, so that the taker is not called again for work already under
// way.
void SettingsDialog::accept()
{
    // Enter while waiting is no second OK.
    if (waiting_ || (taker_ && !taker_()))
        return;
    QDialog::accept();
}

SettingsValues SettingsDialog::values() const
{
    // Blank text, spaces included, becomes unset rather than an empty string, which leaves the
    // setting to its default.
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
    // With the box on, "casa" is returned as it is and an empty prefix as "true", the same forms
    // the constructor reads.
    const QString prefix = discoveryPrefix_->text().trimmed();
    // Off where the files said anything ("false" over a site's "true"), unset where they did not.
    if (discovery_->isChecked())
        values.mqttDiscovery = prefix.isEmpty() ? QStringLiteral("true") : prefix;
    else if (discoveryGiven_)
        values.mqttDiscovery = QStringLiteral("false");
    // A number written the Italian way ("12,5") is kept as the file writes numbers.
    auto number = [&text](const QString &field) {
        std::optional<QString> value = text(field);
        // Only a single comma with no point beside it is taken as a decimal comma: "12,5" becomes
        // "12.5", while "1.234,5" and "1,234,567" stay as typed, since there a comma may separate
        // thousands.
        if (value && value->count(u',') == 1 && !value->contains(u'.'))
            value->replace(u',', u'.');
        return value;
    };
    for (size_t i = 0; i < channels_.size(); ++i) {
        const Channel &channel = channels_[i];
        values.readingName[i] = text(channel.name->text());
        values.readingUnit[i] = text(channel.unit->text());
        // An empty unit field has two meanings. If the unit came in as set but blank, it goes back
        // as an empty string, a plain number; if it came unset, or held a unit that was then
        // deleted, it goes back unset.
        if (!values.readingUnit[i] && channel.noUnit)
            values.readingUnit[i] = QString();
        values.readingMin[i] = number(channel.min->text());
        values.readingMax[i] = number(channel.max->text());
        values.alarmName[i] = text(channel.alarm->text());
    }
    return values;
}
