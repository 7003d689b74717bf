#include "settings/command_line.h"

#include "outlets/mqtt_discovery.h"
#include "serial/port_names.h"
#include "settings/settings_file.h"
#include "settings/settings_keys.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>

#include <array>

QString defaultStoreDir(const QProcessEnvironment &environment, bool service)
{
    // The service manager may give several folders, one after the other: the first is the
    // service's own.
    const QString state = environment.value(QStringLiteral("STATE_DIRECTORY")).section(u':', 0, 0);
    if (service && !state.isEmpty() && !QDir::isRelativePath(state))
        return state + QStringLiteral("/mqtt");
    return xdgBase(environment, QStringLiteral("XDG_STATE_HOME"), QStringLiteral(".local/state")) +
           QStringLiteral("/ricevitore/mqtt");
}

namespace {

CommandLine refused(const QCommandLineParser &parser, const QString &reason, bool service)
{
    CommandLine line;
    line.action = CommandLine::Action::Refused;
    line.service = service;
    // The parser's help begins with the usage line.
    const QString usage = parser.helpText().section(u'\n', 0, 0);
    line.text =
        QStringLiteral("%1: %2\n%3\n").arg(QCoreApplication::applicationName(), reason, usage);
    return line;
}

// A value of a settings file that cannot be used: the operator may have started the program
// from the desktop menu, with no terminal to read the refusal on.
CommandLine refusedBySettings(const QCommandLineParser &parser, const QString &reason, bool service)
{
    CommandLine line = refused(parser, reason, service);
    // A service has no desktop to show a box on: its journal has the refusal.
    line.showRefusal = !service;
    return line;
}

// The readings' and alarms' words and scales the files give over the defaults; where one cannot
// be used, why, with the key to mend in `key`.
QString resolveLabels(const SettingsValues &stored, ChannelLabels &labels, QString &key)
{
    labels = ChannelLabels::defaults();
    for (int i = 0; i < 8; ++i) {
        const auto at = size_t(i);
        const QString reading = QStringLiteral("reading%1-").arg(i + 1);
        ReadingLabel &label = labels.readings[at];
        if (const auto &name = stored.readingName[at]; name && !name->trimmed().isEmpty())
            label.name = name->trimmed();
        if (const auto &unit = stored.readingUnit[at])
            label.unit = unit->trimmed();
        const std::pair<const std::optional<QString> &, double &> bounds[] = {
            {stored.readingMin[at], label.min}, {stored.readingMax[at], label.max}};
        for (size_t end = 0; end < 2; ++end) {
            const auto &[text, into] = bounds[end];
            if (!text || text->trimmed().isEmpty())
                continue;
            bool ok = false;
            // The file's numbers are written with a point whatever the operator's language, and
            // with no thousands' separator: "1,000" is no number rather than a thousand.
            QLocale c = QLocale::c();
            c.setNumberOptions(QLocale::RejectGroupSeparator);
            const double value = c.toDouble(text->trimmed(), &ok);
            if (!ok) {
                key = reading + QLatin1StringView(end == 0 ? "min" : "max");
                return QStringLiteral("\"%1\" non è un numero (con il punto per i decimali)")
                    .arg(*text);
            }
            into = value;
        }
        QString field;
        if (QString why = readingLabelFault(label, &field); !why.isEmpty()) {
            key = reading + field;
            return why;
        }
        if (const auto &name = stored.alarmName[at]; name && !name->trimmed().isEmpty()) {
            // Checked as a reading's name is: what is kept, spaces at the ends dropped.
            if (hasControlCharacter(name->trimmed())) {
                key = QStringLiteral("alarm%1-name").arg(i + 1);
                return QStringLiteral("il nome ha un carattere di controllo");
            }
            labels.alarms[at] = name->trimmed();
        }
    }
    return {};
}

// The broker's password a service's manager hands it as a credential (`path`), without the
// line end an editor leaves; nothing when there is no such credential. `why` is set when it is
// there but cannot be read.
std::optional<QString> credentialPassword(const QString &path, QString &why)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("la credenziale %1 non si può leggere: %2")
                  .arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray text = file.readAll();
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    return QString::fromUtf8(text);
}

} // namespace

CommandLine resolveSettings(const QStringList &arguments, const QProcessEnvironment &environment,
                            const SettingsValues *dialog)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Ricevitore dei dati di un trasmettitore su linea seriale a 300 bit/s."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Mostra questo aiuto ed esce."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Mostra la versione ed esce."));
    // --com1 and --com2: the device behind each port, over its variable.
    auto portOption = [](int port) {
        return QCommandLineOption(
            QStringLiteral("com%1").arg(port),
            QStringLiteral("Dispositivo della porta COM %1 (ha la precedenza su %2).")
                .arg(port)
                .arg(portVariable(port)),
            QStringLiteral("dispositivo"));
    };
    const std::array<QCommandLineOption, 2> ports{portOption(1), portOption(2)};
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("Elenca le porte seriali del sistema ed esce."));
    const QCommandLineOption record(
        QStringLiteral("record"),
        QStringLiteral("Aggiunge al file una riga CSV per ogni trama decodificata."),
        QStringLiteral("file"));
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("Pubblica le trame su un broker MQTT: mqtt://[utente@]host[:porta] "
                       "oppure mqtts://... (TLS). La password si legge da "
                       "RICEVITORE_MQTT_PASSWORD."),
        QStringLiteral("url"));
    const QCommandLineOption mqttCa(QStringLiteral("mqtt-ca"),
                                    QStringLiteral("Certificato dell'autorità (CA) privata che "
                                                   "firma quello del broker, per mqtts://."),
                                    QStringLiteral("file"));
    const QCommandLineOption mqttTopic(QStringLiteral("mqtt-topic"),
                                       QStringLiteral("Prefisso dei topic (predefinito: "
                                                      "ricevitore)."),
                                       QStringLiteral("prefisso"), QStringLiteral("ricevitore"));
    const QCommandLineOption station(
        QStringLiteral("station"),
        QStringLiteral("Nome della stazione nei topic (predefinito: il nome dell'host)."),
        QStringLiteral("nome"));
    const QCommandLineOption mqttStore(
        QStringLiteral("mqtt-store"),
        QStringLiteral("Cartella dei messaggi non ancora consegnati (predefinita: %1).")
            .arg(defaultStoreDir(environment)),
        QStringLiteral("cartella"));
    const QCommandLineOption discovery(
        QStringLiteral("mqtt-discovery"),
        QStringLiteral("Annuncia la stazione ai server di domotica (MQTT discovery) sotto il "
                       "prefisso indicato, facoltativo (predefinito: %1).")
            .arg(defaultDiscoveryPrefix),
        // Shown as "<<prefisso>>", then as "[<prefisso>]" (helpText): the parser has no way
        // to mark a value optional, and the same width keeps its columns aligned.
        QStringLiteral("<prefisso>"));
    const QCommandLineOption mqttOutbox(
        QStringLiteral("mqtt-outbox"),
        QStringLiteral("Messaggi tenuti in attesa quando il broker non è raggiungibile; oltre, "
                       "i più vecchi vengono scartati (predefinito: %1, una settimana).")
            .arg(defaultOutboxFrames),
        QStringLiteral("numero"));
    const QCommandLineOption mqttRate(
        QStringLiteral("mqtt-rate"),
        QStringLiteral("Messaggi al secondo, al più, inviati al broker quando si svuota l'attesa "
                       "(predefinito: %1).")
            .arg(defaultDrainRate),
        QStringLiteral("numero"));
    const QCommandLineOption config(
        QStringLiteral("config"),
        QStringLiteral("File delle impostazioni da usare al posto di quello dell'utente "
                       "(predefinito: %1).")
            .arg(settingsFiles(environment).user),
        QStringLiteral("file"));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        QStringLiteral("Se la linea si interrompe durante la ricezione, riprova ad aprire la "
                       "porta ogni 2 secondi invece di terminare."));
    const QCommandLineOption noAlarmNotifications(
        QStringLiteral("no-alarm-notifications"),
        QStringLiteral("Non invia notifiche al desktop all'inizio e alla fine di un allarme."));
    const QCommandLineOption settingsDialog(
        QStringLiteral("settings"), QStringLiteral("Apre subito la finestra delle impostazioni."));
    const QCommandLineOption trendWindow(
        QStringLiteral("andamento"),
        QStringLiteral("Apre subito la finestra \u00abAndamento\u00bb (le letture nel tempo), "
                       "accanto a quella principale."));
    const QCommandLineOption serviceMode(
        QStringLiteral("service"),
        QStringLiteral("Riceve come servizio di sistema, senza finestra né display: la "
                       "ricezione parte subito sulla porta scelta, una linea interrotta viene "
                       "riaperta, ogni messaggio va su stderr per il giornale di sistema e "
                       "la password del broker si legge dalla credenziale %1.")
            .arg(passwordCredential));
    parser.addOptions({help,        version,        ports[0],  ports[1],
                       listPorts,   record,         mqtt,      mqttCa,
                       mqttTopic,   station,        mqttStore, config,
                       reconnect,   settingsDialog, discovery, noAlarmNotifications,
                       trendWindow, mqttOutbox,     mqttRate,  serviceMode});

    // The prefix of --mqtt-discovery may be left out: then the convention's own.
    QStringList words;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments.at(i) != u"--mqtt-discovery") {
            words << arguments.at(i);
            continue;
        }
        const bool prefixFollows =
            i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(u'-');
        words << QStringLiteral("--mqtt-discovery=") +
                     (prefixFollows ? arguments.at(++i) : defaultDiscoveryPrefix);
    }
    // Asked for before the words are known to be right: a service's refusal of its options
    // goes to the journal too.
    bool service = words.contains(QStringLiteral("--service"));
    if (!parser.parse(words))
        return refused(parser, parser.errorText(), service);
    service = parser.isSet(serviceMode);
    if (!parser.positionalArguments().isEmpty())
        return refused(parser,
                       QStringLiteral("argomento inatteso \"%1\"")
                           .arg(parser.positionalArguments().constFirst()),
                       service);
    // What opens a window has no place in a station without one.
    if (service)
        for (const QCommandLineOption *windowOption : {&settingsDialog, &trendWindow})
            if (parser.isSet(*windowOption))
                return refused(parser,
                               QStringLiteral("--%1 apre una finestra: non vale con --service")
                                   .arg(windowOption->names().constFirst()),
                               service);

    CommandLine line;
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Help;
        line.text = parser.helpText().replace(QStringLiteral("<<prefisso>>"),
                                              QStringLiteral("[<prefisso>]"));
        return line;
    }
    if (parser.isSet(version)) {
        line.action = CommandLine::Action::Version;
        line.text = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                  QCoreApplication::applicationVersion());
        return line;
    }
    if (parser.isSet(listPorts)) {
        line.action = CommandLine::Action::ListPorts;
        return line;
    }

    // The settings files speak where neither an option nor the environment does; the dialog's
    // values stand where they would be written, in the user's file.
    const SettingsFiles files = settingsFiles(environment, parser.value(config));
    SettingsValues stored, user;
    if (!files.site.isEmpty())
        if (const QString why = readSettingsFile(files.site, stored); !why.isEmpty())
            return refusedBySettings(parser, why, service);
    if (const QString why = readSettingsFile(files.user, user); !why.isEmpty())
        return refusedBySettings(parser, why, service);
    if (dialog)
        for (const SettingKey &key : settingKeys) {
            if (!key.inDialog)
                continue;
            copySetting(key, *dialog, user);
            if (hasSetting(key, user))
                user.origin.insert(QString(key.name), files.user);
            else
                user.origin.remove(QString(key.name));
        }
    overlaySettings(stored, user);
    // The options, by the same keys, over both.
    SettingsValues given;
    for (const SettingKey &key : settingKeys) {
        if (key.option.isEmpty() || !parser.isSet(QString(key.option)))
            continue;
        if (key.kind == SettingKind::Flag)
            given.*std::get<std::optional<bool> SettingsValues::*>(key.member) =
                !key.option.startsWith(QLatin1StringView("no-"));
        else
            textSetting(key, given) = parser.value(QString(key.option));
    }
    overlaySettings(stored, given);

    line.service = service;
    line.settingsFile = files.user;
    line.siteSettingsFile = files.site;
    line.arguments = arguments;
    line.environment = environment;
    line.selectedPort = stored.port.value_or(line.selectedPort);
    // Nobody watches a service's station to press "Ricevi i dati" again: it keeps watch over
    // a lost line unless its settings say otherwise.
    line.reconnect = stored.reconnect.value_or(service || line.reconnect);
    line.alarmNotifications = stored.alarmNotifications.value_or(line.alarmNotifications);
    line.openSettings = parser.isSet(settingsDialog);
    line.trend.open = stored.trendOpen.value_or(line.trend.open);
    line.trend.span = stored.trendSpan.value_or(line.trend.span);
    line.trend.geometry = stored.trendGeometry.value_or(QByteArray());
    line.openTrend = !service && (parser.isSet(trendWindow) || line.trend.open);
    if (stored.mqttAnnouncedPrefix && !stored.mqttAnnouncedPrefix->isEmpty())
        line.announced = {stored.mqttAnnouncedStation.value_or(QString()),
                          *stored.mqttAnnouncedPrefix};

    // A value and where it came from, for a refusal that says where to mend it.
    struct Value {
        QString text;
        QString optionName; // empty when from a file
        QString key;
        bool isSet = false;
        [[nodiscard]] QString source(const SettingsValues &from) const
        {
            return optionName.isEmpty() ? settingsSource(from.origin.value(key), key)
                                        : QStringLiteral("--") + optionName;
        }
    };
    auto pick = [&](const QCommandLineOption &option, const std::optional<QString> &value) {
        Value picked;
        picked.key = option.names().constFirst();
        if (parser.isSet(option))
            picked.optionName = picked.key;
        if (value) {
            picked.text = *value;
            picked.isSet = true;
        }
        return picked;
    };
    // A refusal of a value: from an option, as the command line's; from a file, naming it.
    auto refuse = [&](const Value &value, const QString &why) {
        if (value.optionName.isEmpty())
            return refusedBySettings(
                parser, QStringLiteral("%1: %2").arg(value.source(stored), why), service);
        return refused(parser, why, service);
    };

    line.portEnvironment = environment;
    for (int port = 1; port <= 2; ++port) {
        const Value device = pick(ports[port - 1], port == 1 ? stored.com1 : stored.com2);
        // The environment is over the files, under the option.
        if (!device.isSet ||
            (device.optionName.isEmpty() && environment.contains(portVariable(port))))
            continue;
        if (device.text.isEmpty())
            return refuse(device,
                          QStringLiteral("dispositivo vuoto per %1").arg(device.source(stored)));
        line.portEnvironment.insert(portVariable(port), device.text);
    }
    if (const Value file = pick(record, stored.record); file.isSet) {
        line.recordFile = file.text;
        if (line.recordFile.isEmpty())
            return refuse(file,
                          QStringLiteral("nome di file vuoto per %1").arg(file.source(stored)));
    }

    QString labelKey;
    if (const QString why = resolveLabels(stored, line.labels, labelKey); !why.isEmpty())
        return refusedBySettings(parser,
                                 QStringLiteral("%1: %2").arg(
                                     settingsSource(stored.origin.value(labelKey), labelKey), why),
                                 service);

    const bool mqttOnly = parser.isSet(mqttCa) || parser.isSet(mqttTopic) ||
                          parser.isSet(station) || parser.isSet(mqttStore) ||
                          parser.isSet(discovery) || parser.isSet(mqttOutbox) ||
                          parser.isSet(mqttRate);
    const Value name = pick(station, stored.station);
    line.station = stationName(name.isSet ? std::optional(name.text) : std::nullopt);
    const Value url = pick(mqtt, stored.mqtt);
    // An empty address in a file leaves the broker off: how the dialog turns it off.
    if (!url.isSet || (url.optionName.isEmpty() && url.text.isEmpty())) {
        if (mqttOnly)
            return refused(parser,
                           QStringLiteral("le opzioni --mqtt-* e --station richiedono --mqtt"),
                           service);
        return line;
    }
    MqttSettings settings;
    if (const QString why = parseMqttUrl(url.text, settings); !why.isEmpty())
        return refuse(url, why);
    settings.password = environment.value(QStringLiteral("RICEVITORE_MQTT_PASSWORD"));
    // A service has no keyring: its manager hands it the password as a credential, which the
    // variable, visible to the whole service, still overrides.
    const QString credentials = environment.value(QStringLiteral("CREDENTIALS_DIRECTORY"));
    if (service && !credentials.isEmpty() &&
        !environment.contains(QStringLiteral("RICEVITORE_MQTT_PASSWORD"))) {
        QString why;
        const std::optional<QString> password =
            credentialPassword(credentials + u'/' + passwordCredential, why);
        if (!why.isEmpty())
            return refused(parser, why, service);
        settings.password = password.value_or(QString());
    }
    if (const Value ca = pick(mqttCa, stored.mqttCa); ca.isSet && !ca.text.isEmpty()) {
        settings.caFile = ca.text;
        if (!settings.tls)
            return refuse(ca, QStringLiteral("--mqtt-ca vale solo con mqtts://"));
        const QFileInfo info(settings.caFile);
        if (!info.exists())
            return refuse(ca, QStringLiteral("il certificato %1 non esiste").arg(settings.caFile));
        if (!info.isFile())
            return refuse(
                ca, QStringLiteral("il certificato %1 non è un file normale").arg(settings.caFile));
        if (!info.isReadable())
            return refuse(
                ca, QStringLiteral("il certificato %1 non si può leggere").arg(settings.caFile));
    }
    const Value prefix = pick(mqttTopic, stored.mqttTopic);
    if (prefix.isSet)
        settings.topicPrefix = prefix.text;
    if (const QString why = checkTopicPrefix(settings.topicPrefix); !why.isEmpty())
        return refuse(prefix, why);
    settings.station = line.station;
    // An empty name given is refused, not taken for none.
    if (const QString why = checkStationName(name.isSet ? name.text : line.station); !why.isEmpty())
        return refuse(name, why);
    const Value announce = pick(discovery, stored.mqttDiscovery);
    if (announce.isSet) {
        const QString text = announce.text.trimmed();
        // In a file: "true" for the convention's prefix, empty or "false" for none.
        if (announce.optionName.isEmpty() && (text.isEmpty() || text == u"false"))
            settings.discoveryPrefix.clear();
        else
            settings.discoveryPrefix = text == u"true" ? defaultDiscoveryPrefix : text;
    }
    // Every topic the station would publish, checked before the broker sees one, naming the
    // setting to mend.
    if (const std::optional<TopicRefusal> refusal = checkTopics(settings)) {
        switch (refusal->setting) {
        case TopicSetting::Prefix:
            return refuse(prefix, refusal->why);
        case TopicSetting::Station:
            return refuse(name, refusal->why);
        case TopicSetting::DiscoveryPrefix:
            return refuse(announce, refusal->why);
        }
    }
    // A whole number from `least` to `most`, or the default where none is given.
    auto count = [&](const Value &value, int least, int most, int &into) -> QString {
        if (!value.isSet)
            return {};
        bool ok = false;
        const qlonglong number = value.text.trimmed().toLongLong(&ok);
        if (!ok || number < least || number > most)
            return QStringLiteral("\"%1\" non è un numero intero da %2 a %3")
                .arg(value.text)
                .arg(least)
                .arg(most);
        into = int(number);
        return {};
    };
    const Value outbox = pick(mqttOutbox, stored.mqttOutbox);
    if (const QString why = count(outbox, 1, largestOutboxFrames, settings.outboxFrames);
        !why.isEmpty())
        return refuse(outbox, why);
    const Value rate = pick(mqttRate, stored.mqttRate);
    if (const QString why = count(rate, 1, largestDrainRate, settings.drainRate); !why.isEmpty())
        return refuse(rate, why);
    const Value store = pick(mqttStore, stored.mqttStore);
    settings.storeDir =
        store.isSet && !store.text.isEmpty() ? store.text : defaultStoreDir(environment, service);
    settings.labels = line.labels;
    line.mqtt = settings;
    return line;
}

CommandLine parseCommandLine(const QStringList &arguments, const QProcessEnvironment &environment)
{
    return resolveSettings(arguments, environment);
}

CommandLine withDialogValues(const CommandLine &line, const SettingsValues &values)
{
    return resolveSettings(line.arguments, line.environment, &values);
}

SettingsValues dialogValues(const CommandLine &line)
{
    SettingsValues values;
    // A file that cannot be read was refused at the start; what can be read is shown.
    (void)readSettings({line.settingsFile, line.siteSettingsFile}, values);
    const CommandLine defaults;
    values.reconnect = values.reconnect.value_or(defaults.reconnect);
    values.alarmNotifications = values.alarmNotifications.value_or(defaults.alarmNotifications);
    return values;
}

QString writeDialogValues(const QString &userFile, const SettingsValues &values)
{
    QList<QLatin1StringView> keys;
    for (const SettingKey &key : settingKeys)
        if (key.inDialog)
            keys << key.name;
    return writeSettingsFile(userFile, values, keys);
}

QString stationName(const std::optional<QString> &named)
{
    return named && !named->isEmpty() ? *named : QSysInfo::machineHostName();
}
