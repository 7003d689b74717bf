/*
 * Turns the program's arguments and environment into one CommandLine value, and lists the serial
 * ports as text. parseCommandLine() declares the options, lets the parser split the arguments,
 * answers the options that only print something, then checks the ports, the record file and the
 * MQTT settings in that order. The first problem ends the work through refused(), which returns
 * the reason and the usage line. Nothing is printed here and the program is not ended: the caller
 * acts on the returned action and text.
 */
#include "app/command_line.h"

#include "serial/port_names.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSysInfo>

#include <array>

namespace {

// Gives the store folder used when --mqtt-store is absent. An unset, empty or relative
// XDG_STATE_HOME is passed over for HOME, and QDir::homePath() steps in only when HOME is not in
// the given environment. With HOME=/home/op the result is /home/op/.local/state/ricevitore/mqtt.
QString defaultStoreDir(const QProcessEnvironment &environment)
{
    QString state = environment.value(QStringLiteral("XDG_STATE_HOME"));
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = environment.value(QStringLiteral("HOME"), QDir::homePath()) +
                QStringLiteral("/.local/state");
    return state + QStringLiteral("/ricevitore/mqtt");
}

// Starts from a new CommandLine, so nothing gathered before the refusal, such as device paths,
// reaches the caller.
CommandLine refused(const QCommandLineParser &parser, const QString &reason)
{
    CommandLine line;
    line.action = CommandLine::Action::Refused;
    // The parser's help begins with the usage line.
    const QString usage = parser.helpText().section(u'\n', 0, 0);
    // One arg() call fills all three places in a single pass, so a "%2" inside the reason, which
    // may quote the user's argument, is left as typed.
    line.text =
        QStringLiteral("%1: %2\n%3\n").arg(QCoreApplication::applicationName(), reason, usage);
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
    // Index 0 is COM 1 and index 1 is COM 2; the loop that reads the devices relies on this order.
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
    // The last argument is a default value, so value() gives "ricevitore" when the option is
    // absent, while isSet() still tells whether it was typed.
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
    parser.addOptions({help, version, ports[0], ports[1], listPorts, record, mqtt, mqttCa,
                       mqttTopic, station, mqttStore});

    // parse() only reports a failure, such as an unknown option or a missing value; process()
    // would print the message and exit by itself.
    if (!parser.parse(arguments))
        return refused(parser, parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refused(parser, QStringLiteral("argomento inatteso \"%1\"")
                                   .arg(parser.positionalArguments().constFirst()));

    CommandLine line;
    // Help wins over version, and version over the port list, when several are given. All three
    // return before the port, record and MQTT checks, so a bad --mqtt value does not stop the help
    // from showing.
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

    // Starts as a copy of the environment, so a port without an option keeps the device its
    // variable names.
    line.portEnvironment = environment;
    for (int port = 1; port <= 2; ++port) {
        const QCommandLineOption &option = ports[port - 1];
        if (!parser.isSet(option))
            continue;
        const QString device = parser.value(option);
        // "--com1=" parses correctly with an empty value, so it has to be refused here.
        if (device.isEmpty())
            return refused(
                parser,
                QStringLiteral("dispositivo vuoto per --%1").arg(option.names().constFirst()));
        line.portEnvironment.insert(portVariable(port), device);
    }
    if (parser.isSet(record)) {
        line.recordFile = parser.value(record);
        if (line.recordFile.isEmpty())
            return refused(parser, QStringLiteral("nome di file vuoto per --record"));
    }

    // Asks isSet() and not the values: the topic prefix has a default, so its value is never empty
    // when the option is left out.
    const bool mqttOnly = parser.isSet(mqttCa) || parser.isSet(mqttTopic) ||
                          parser.isSet(station) || parser.isSet(mqttStore);
    if (!parser.isSet(mqtt)) {
        if (mqttOnly)
            return refused(parser, QStringLiteral("le opzioni --mqtt-* e --station richiedono "
                                                  "--mqtt"));
        return line;
    }
    MqttSettings settings;
    // An empty reason means success. The URL has to be read first, because the certificate check
    // below depends on settings.tls.
    if (const QString why = parseMqttUrl(parser.value(mqtt), settings); !why.isEmpty())
        return refused(parser, why);
    settings.password = environment.value(QStringLiteral("RICEVITORE_MQTT_PASSWORD"));
    settings.caFile = parser.value(mqttCa);
    if (!settings.caFile.isEmpty() && !settings.tls)
        return refused(parser, QStringLiteral("--mqtt-ca vale solo con mqtts://"));
    if (!settings.caFile.isEmpty()) {
        // The tests go from general to specific so that the message fits the case: a folder exists
        // but is not a regular file. The certificate's content is not examined here.
        const QFileInfo ca(settings.caFile);
        if (!ca.exists())
            return refused(parser,
                           QStringLiteral("il certificato %1 non esiste").arg(settings.caFile));
        if (!ca.isFile())
            return refused(
                parser,
                QStringLiteral("il certificato %1 non è un file normale").arg(settings.caFile));
        if (!ca.isReadable())
            return refused(
                parser,
                QStringLiteral("il certificato %1 non si può leggere").arg(settings.caFile));
    }
    settings.topicPrefix = parser.value(mqttTopic);
    if (const QString why = checkTopicPrefix(settings.topicPrefix); !why.isEmpty())
        return refused(parser, why);
    // Tests isSet() and not emptiness, so "--station=" hands an empty name to checkStationName()
    // instead of quietly becoming the host name.
    settings.station = parser.isSet(station) ? parser.value(station) : QSysInfo::machineHostName();
    if (const QString why = checkStationName(settings.station); !why.isEmpty())
        return refused(parser, why);
    // Takes the settings as a whole, so it runs once the prefix and the station are both filled
    // in.
    if (const QString why = checkTopicLength(settings); !why.isEmpty())
        return refused(parser, why);
    // A folder given by option is used exactly as written; ricevitore/mqtt is added only to the
    // default one.
    settings.storeDir =
        parser.isSet(mqttStore) ? parser.value(mqttStore) : defaultStoreDir(environment);
    // Assigned only after every check has passed, so an mqtt value in the result means the
    // settings were accepted.
    line.mqtt = settings;
    return line;
}

QString listSerialPorts()
{
    QString out;
    const auto ports = QSerialPortInfo::availablePorts();
    if (ports.isEmpty())
        return QStringLiteral("Nessuna porta seriale trovata.\n");
    for (const QSerialPortInfo &port : ports) {
        // Both identifiers are needed, otherwise the column is a dash. Each is padded to four
        // hexadecimal digits: 0x403 and 0x6001 give 0403:6001.
        const QString usb = port.hasVendorIdentifier() && port.hasProductIdentifier()
                                ? QStringLiteral("%1:%2")
                                      .arg(port.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                      .arg(port.productIdentifier(), 4, 16, QLatin1Char('0'))
                                : QStringLiteral("-");
        // A dash stands in for an empty text, so a line keeps its five tab-separated columns with
        // something in each.
        auto orDash = [](const QString &s) { return s.isEmpty() ? QStringLiteral("-") : s; };
        out += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                   .arg(port.systemLocation(), orDash(port.description()),
                        orDash(port.manufacturer()), orDash(port.serialNumber()), usb);
    }
    return out;
}
