#include "settings/command_line.h"

#include "settings/settings_file.h"
#include "outlets/mqtt_discovery.h"
#include "serial/port_names.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMultiHash>
#include <QSerialPortInfo>
#include <QSysInfo>

#include <algorithm>
#include <array>

namespace {

QString defaultStoreDir(const QProcessEnvironment &environment)
{
    return xdgBase(environment, QStringLiteral("XDG_STATE_HOME"), QStringLiteral(".local/state")) +
           QStringLiteral("/ricevitore/mqtt");
}

CommandLine refused(const QCommandLineParser &parser, const QString &reason)
{
    CommandLine line;
    line.action = CommandLine::Action::Refused;
    // The parser's help begins with the usage line.
    const QString usage = parser.helpText().section(u'\n', 0, 0);
    line.text =
        QStringLiteral("%1: %2\n%3\n").arg(QCoreApplication::applicationName(), reason, usage);
    return line;
}

// A value of a settings file that cannot be used: the operator may have started the program
// from the desktop menu, with no terminal to read the refusal on.
CommandLine refusedBySettings(const QCommandLineParser &parser, const QString &reason)
{
    CommandLine line = refused(parser, reason);
    line.showRefusal = true;
    return line;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments, const QProcessEnvironment &environment)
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
        QStringLiteral("Aggiunge una riga CSV per ogni trama decodificata a questo file."),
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
                                       QStringLiteral("Prefisso degli argomenti (predefinito: "
                                                      "ricevitore)."),
                                       QStringLiteral("prefisso"), QStringLiteral("ricevitore"));
    const QCommandLineOption station(
        QStringLiteral("station"),
        QStringLiteral("Nome della stazione negli argomenti (predefinito: il nome dell'host)."),
        QStringLiteral("nome"));
    const QCommandLineOption mqttStore(
        QStringLiteral("mqtt-store"),
        QStringLiteral("Cartella dei messaggi non ancora consegnati (predefinita: %1).")
            .arg(defaultStoreDir(environment)),
        QStringLiteral("cartella"));
    const QCommandLineOption discovery(
        QStringLiteral("mqtt-discovery"),
        QStringLiteral("Annuncia la stazione ai server di domotica (MQTT discovery) sotto questo "
                       "prefisso (predefinito: %1).")
            .arg(defaultDiscoveryPrefix),
        QStringLiteral("prefisso"));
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
        QStringLiteral("Non manda notifiche sul desktop all'inizio e alla fine di un allarme."));
    const QCommandLineOption settingsDialog(
        QStringLiteral("settings"), QStringLiteral("Apre subito la finestra delle impostazioni."));
    const QCommandLineOption trendWindow(
        QStringLiteral("andamento"),
        QStringLiteral("Apre subito la finestra \u00abAndamento\u00bb (le letture nel tempo), "
                       "accanto a quella principale."));
    parser.addOptions({help, version, ports[0], ports[1], listPorts, record, mqtt, mqttCa,
                       mqttTopic, station, mqttStore, config, reconnect, settingsDialog,
                       discovery, noAlarmNotifications, trendWindow});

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
    if (!parser.parse(words))
        return refused(parser, parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refused(parser, QStringLiteral("argomento inatteso \"%1\"")
                                   .arg(parser.positionalArguments().constFirst()));

    CommandLine line;
    if (parser.isSet(help)) {
        line.action = CommandLine::Action::Help;
        line.text = parser.helpText();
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

    // The settings files speak where neither an option nor the environment does.
    const SettingsFiles files = settingsFiles(environment, parser.value(config));
    StoredSettings stored;
    if (const QString why = readSettings(files, stored); !why.isEmpty())
        return refusedBySettings(parser, why);
    line.settingsFile = files.user;
    line.siteSettingsFile = files.site;
    line.arguments = arguments;
    line.environment = environment;
    line.selectedPort = stored.port.value_or(1);
    line.reconnect = parser.isSet(reconnect) || stored.reconnect.value_or(false);
    line.openSettings = parser.isSet(settingsDialog);
    line.alarmNotifications =
        !parser.isSet(noAlarmNotifications) && stored.alarmNotifications.value_or(true);
    line.trend.open = stored.trendOpen.value_or(false);
    line.trend.span = stored.trendSpan.value_or(line.trend.span);
    line.trend.geometry = stored.trendGeometry.value_or(QByteArray());
    line.openTrend = parser.isSet(trendWindow) || line.trend.open;

    // A value and where it came from, for a refusal that says where to mend it.
    struct Value {
        QString text;
        QString optionName; // empty when from a file
        QString key;
        bool isSet = false;
        [[nodiscard]] QString source(const StoredSettings &from) const
        {
            return optionName.isEmpty() ? settingsSource(from.origin.value(key), key)
                                        : QStringLiteral("--") + optionName;
        }
    };
    auto pick = [&](const QCommandLineOption &option, const std::optional<QString> &fromFile) {
        Value value;
        value.key = option.names().constFirst();
        if (parser.isSet(option)) {
            value.text = parser.value(option);
            value.optionName = value.key;
            value.isSet = true;
        } else if (fromFile) {
            value.text = *fromFile;
            value.isSet = true;
        }
        return value;
    };
    // A refusal of a value: from an option, as the command line's; from a file, naming it.
    auto refuse = [&](const Value &value, const QString &why) {
        if (value.optionName.isEmpty())
            return refusedBySettings(parser,
                                     QStringLiteral("%1: %2").arg(value.source(stored), why));
        return refused(parser, why);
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

    const bool mqttOnly = parser.isSet(mqttCa) || parser.isSet(mqttTopic) ||
                          parser.isSet(station) || parser.isSet(mqttStore) ||
                          parser.isSet(discovery);
    const Value url = pick(mqtt, stored.mqtt);
    // An empty address in a file leaves the broker off: how the dialog turns it off.
    if (!url.isSet || (url.optionName.isEmpty() && url.text.isEmpty())) {
        if (mqttOnly)
            return refused(parser, QStringLiteral("le opzioni --mqtt-* e --station richiedono "
                                                  "--mqtt"));
        return line;
    }
    MqttSettings settings;
    if (const QString why = parseMqttUrl(url.text, settings); !why.isEmpty())
        return refuse(url, why);
    settings.password = environment.value(QStringLiteral("RICEVITORE_MQTT_PASSWORD"));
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
    const Value name = pick(station, stored.station);
    settings.station = name.isSet ? name.text : QSysInfo::machineHostName();
    if (const QString why = checkStationName(settings.station); !why.isEmpty())
        return refuse(name, why);
    if (const QString why = checkTopicLength(settings); !why.isEmpty())
        return refuse(prefix.isSet ? prefix : name, why);
    if (const Value announce = pick(discovery, stored.mqttDiscovery); announce.isSet) {
        const QString text = announce.text.trimmed();
        // In a file: "true" for the convention's prefix, empty or "false" for none.
        if (announce.optionName.isEmpty() && (text.isEmpty() || text == u"false"))
            settings.discoveryPrefix.clear();
        else
            settings.discoveryPrefix = text == u"true" ? defaultDiscoveryPrefix : text;
        if (!settings.discoveryPrefix.isEmpty())
            if (const QString why = checkTopicPrefix(settings.discoveryPrefix); !why.isEmpty())
                return refuse(announce, why);
    }
    const Value store = pick(mqttStore, stored.mqttStore);
    settings.storeDir =
        store.isSet && !store.text.isEmpty() ? store.text : defaultStoreDir(environment);
    line.mqtt = settings;
    return line;
}

CommandLine reparseWithSettings(const CommandLine &line, const QString &userFile)
{
    QStringList arguments;
    for (qsizetype i = 0; i < line.arguments.size(); ++i) {
        const QString &argument = line.arguments.at(i);
        if (argument == u"--config") {
            ++i; // and its value
            continue;
        }
        if (argument.startsWith(u"--config="))
            continue;
        arguments << argument;
    }
    arguments << QStringLiteral("--config") << userFile;
    CommandLine next = parseCommandLine(arguments, line.environment);
    next.arguments = line.arguments;
    next.settingsFile = line.settingsFile;
    return next;
}

QString listSerialPorts(const QString &byIdFolder)
{
    const auto ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty())
        return QStringLiteral("Nessuna porta seriale trovata.\n");
    // The stable names of each device, by the device they lead to.
    QMultiHash<QString, QString> stable;
    for (const QFileInfo &link :
         QDir(byIdFolder)
             .entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
        if (const QString target = link.canonicalFilePath(); !target.isEmpty())
            stable.insert(target, link.absoluteFilePath());

    auto orDash = [](const QString &s) { return s.isEmpty() ? QStringLiteral("-") : s; };
    QList<QStringList> rows{{QStringLiteral("Dispositivo"), QStringLiteral("Descrizione"),
                             QStringLiteral("Produttore"), QStringLiteral("Numero di serie"),
                             QStringLiteral("USB"), QStringLiteral("Nomi stabili")}};
    for (const QSerialPortInfo &port : ports) {
        const QString usb = port.hasVendorIdentifier() && port.hasProductIdentifier()
                                ? QStringLiteral("%1:%2")
                                      .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                      .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'))
                                : QStringLiteral("-");
        QStringList names = stable.values(QFileInfo(port.systemLocation()).canonicalFilePath());
        names.sort();
        rows << QStringList{port.systemLocation(),
                            orDash(port.description()),
                            orDash(port.manufacturer()),
                            orDash(port.serialNumber()),
                            usb,
                            orDash(names.join(QStringLiteral(", ")))};
    }
    // Columns as wide as their widest cell; the last one as it is.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const QStringList &row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out += line + u'\n';
    }
    return out;
}
