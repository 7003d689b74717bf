#include "pty_pair.h"

#include "app/controller.h"
#include "app/program.h"
#include "serial/port_list.h"
#include "serial/qt_serial_link.h"
#include "settings/command_line.h"
#include "window/form1.h"
#include "window/text_field.h"

#include "ricevitore_version.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <algorithm>

Q_DECLARE_METATYPE(CommandLine::Action)

namespace {

QProcessEnvironment environmentWith(const QStringList &assignments)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("HOME"), QStringLiteral("/home/op"));
    for (const QString &a : assignments)
        env.insert(a.section(u'=', 0, 0), a.section(u'=', 1));
    return env;
}

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void outboxAndPace_data();
    void outboxAndPace();
    void theProgram_data();
    void theProgram();
    void service_data();
    void service();
    void optionDeviceIsTheOneOpened();
    void qtTextsAreItalian();
    void portListNamesStableNames();
};

void CommandLineTest::parse_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("com1"); // what the link will read for COM 1
    QTest::addColumn<QString>("com2");
    QTest::addColumn<QString>("detail"); // record file, MQTT topic or refusal text

    using A = CommandLine::Action;
    QTest::newRow("nothing: the environment's devices")
        << QStringList() << QStringList{"RICEVITORE_COM1=/dev/ttyUSB7"} << A::Run
        << "/dev/ttyUSB7" << "" << "";
    QTest::newRow("--com1 wins over RICEVITORE_COM1")
        << QStringList{"--com1", "/dev/ttyUSB0"} << QStringList{"RICEVITORE_COM1=/dev/ttyUSB7"}
        << A::Run << "/dev/ttyUSB0" << "" << "";
    QTest::newRow("--com2 alone") << QStringList{"--com2=/dev/ttyACM1"} << QStringList() << A::Run
                                  << "" << "/dev/ttyACM1" << "";
    QTest::newRow("--record") << QStringList{"--record", "/tmp/r.csv"} << QStringList() << A::Run
                              << "" << "" << "/tmp/r.csv";
    QTest::newRow("--mqtt with prefix and station")
        << QStringList{"--mqtt", "mqtt://op@broker:1999", "--mqtt-topic", "impianto/linee",
                       "--station", "linea-3"}
        << QStringList{"RICEVITORE_MQTT_PASSWORD=segreto"} << A::Run << "" << ""
        << "impianto/linee/linea-3/frame op segreto broker:1999 tcp /home/op/.local/state/"
           "ricevitore/mqtt";
    QTest::newRow("--mqtt mqtts with a private CA, the state directory")
        << QStringList{"--mqtt", "mqtts://broker", "--mqtt-ca", "/etc/os-release", "--station", "s"}
        << QStringList{"XDG_STATE_HOME=/var/st"} << A::Run << "" << ""
        << "ricevitore/s/frame   broker:8883 ssl /var/st/ricevitore/mqtt";
    QTest::newRow("--help") << QStringList{"--help"} << QStringList() << A::Help << "" << ""
                            << "--list-ports";
    QTest::newRow("--help names the real outbox folder")
        << QStringList{"--help"} << QStringList{"XDG_STATE_HOME=/var/st"} << A::Help << "" << ""
        << "/var/st/ricevitore/mqtt";
    QTest::newRow("--help: the prefix of --mqtt-discovery may be left out")
        << QStringList{"--help"} << QStringList() << A::Help << "" << ""
        << "  --mqtt-discovery [<prefisso>]  Annuncia";
    QTest::newRow("--help says topic, as MQTT does")
        << QStringList{"--help"} << QStringList() << A::Help << "" << ""
        << "Prefisso dei topic (predefinito: ricevitore).";
    QTest::newRow("--version") << QStringList{"--version"} << QStringList() << A::Version << ""
                               << "" << "";
    QTest::newRow("--list-ports") << QStringList{"--list-ports"} << QStringList() << A::ListPorts
                                  << "" << "" << "";
    QTest::newRow("unknown option") << QStringList{"--colour"} << QStringList() << A::Refused
                                    << "" << "" << "colour";
    QTest::newRow("missing value") << QStringList{"--com1"} << QStringList() << A::Refused << ""
                                   << "" << "com1";
    QTest::newRow("a stray argument") << QStringList{"COM1"} << QStringList() << A::Refused << ""
                                      << "" << "COM1";
    QTest::newRow("password on the command line")
        << QStringList{"--mqtt", "mqtt://op:segreto@broker"} << QStringList() << A::Refused << ""
        << "" << "RICEVITORE_MQTT_PASSWORD";
    QTest::newRow("station with a wildcard")
        << QStringList{"--mqtt", "mqtt://broker", "--station", "a+b"} << QStringList()
        << A::Refused << "" << "" << "\"+\"";
    QTest::newRow("station with a level") << QStringList{"--mqtt", "mqtt://b", "--station", "a/b"}
                                          << QStringList() << A::Refused << "" << "" << "\"/\"";
    QTest::newRow("not an MQTT address") << QStringList{"--mqtt", "http://broker"}
                                         << QStringList() << A::Refused << "" << "" << "http";
    QTest::newRow("a private CA without TLS")
        << QStringList{"--mqtt", "mqtt://b", "--mqtt-ca", "/etc/os-release"} << QStringList()
        << A::Refused << "" << "" << "mqtts://";
    QTest::newRow("a CA file that is not there")
        << QStringList{"--mqtt", "mqtts://b", "--mqtt-ca", "/nonexistent/ca.pem"} << QStringList()
        << A::Refused << "" << "" << "/nonexistent/ca.pem";
    QTest::newRow("a wildcard in the topic prefix")
        << QStringList{"--mqtt", "mqtt://b", "--mqtt-topic", "a/#"} << QStringList()
        << A::Refused << "" << "" << "\"#\"";
    QTest::newRow("station with a TAB")
        << QStringList{"--mqtt", "mqtt://b", "--station", "linea\t3"} << QStringList()
        << A::Refused << "" << "" << "carattere di controllo";
    QTest::newRow("station with a line end")
        << QStringList{"--mqtt", "mqtt://b", "--station", "linea\n3"} << QStringList()
        << A::Refused << "" << "" << "carattere di controllo";
    QTest::newRow("station with DEL")
        << QStringList{"--mqtt", "mqtt://b", "--station", "linea\x7f"} << QStringList()
        << A::Refused << "" << "" << "carattere di controllo";
    QTest::newRow("station beginning with $")
        << QStringList{"--mqtt", "mqtt://b", "--station", "$linea"} << QStringList()
        << A::Refused << "" << "" << "\"$\"";
    QTest::newRow("prefix beginning with $ (the broker's own)")
        << QStringList{"--mqtt", "mqtt://b", "--mqtt-topic", "$SYS"} << QStringList()
        << A::Refused << "" << "" << "\"$\"";
    QTest::newRow("prefix with a control character")
        << QStringList{"--mqtt", "mqtt://b", "--mqtt-topic", "a\rb"} << QStringList()
        << A::Refused << "" << "" << "carattere di controllo";
    QTest::newRow("prefix with a single-level wildcard")
        << QStringList{"--mqtt", "mqtt://b", "--mqtt-topic", "a/+/b"} << QStringList()
        << A::Refused << "" << "" << "\"+\"";
    QTest::newRow("a topic over MQTT's 65535 bytes")
        << QStringList{"--mqtt", "mqtt://b", "--mqtt-topic", QString(65530, u'p'), "--station", "s"}
        << QStringList() << A::Refused << "" << "" << "65535";
    QTest::newRow("a topic of exactly 65535 bytes")
        << QStringList{"--mqtt", "mqtt://b", "--mqtt-topic", QString(65535 - 15, u'p'), "--station",
                       "linea"}
        << QStringList{"XDG_STATE_HOME=/s"} << A::Run << "" << ""
        << QString(65535 - 15, u'p') + "/linea/frame   b:1883 tcp /s/ricevitore/mqtt";
    QTest::newRow("port 0") << QStringList{"--mqtt", "mqtt://b:0"} << QStringList() << A::Refused
                            << "" << "" << "65535";
    QTest::newRow("port over 65535") << QStringList{"--mqtt", "mqtt://b:65536"} << QStringList()
                                     << A::Refused << "" << "" << "mqtt://b:65536";
    QTest::newRow("port 65535") << QStringList{"--mqtt", "mqtt://b:65535", "--station", "s"}
                                << QStringList{"XDG_STATE_HOME=/s"} << A::Run << "" << ""
                                << "ricevitore/s/frame   b:65535 tcp /s/ricevitore/mqtt";
    QTest::newRow("a CA that is a folder")
        << QStringList{"--mqtt", "mqtts://b", "--mqtt-ca", "/etc"} << QStringList()
        << A::Refused << "" << "" << "non è un file normale";
    QTest::newRow("an empty record file name") << QStringList{"--record", ""} << QStringList()
        << A::Refused << "" << "" << "vuoto";
    QTest::newRow("broker options without a broker")
        << QStringList{"--station", "x"} << QStringList() << A::Refused << "" << "" << "--mqtt";
    // clang-format on
}

void CommandLineTest::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, com1);
    QFETCH(QString, com2);
    QFETCH(QString, detail);

    arguments.prepend(QStringLiteral("ricevitore"));
    const CommandLine line = parseCommandLine(arguments, environmentWith(environment));
    QCOMPARE(line.action, action);
    if (action == CommandLine::Action::Refused) {
        QVERIFY2(line.text.contains(detail), qPrintable(line.text));
        QVERIFY2(line.text.contains(QStringLiteral("[")), qPrintable(line.text)); // usage line
        return;
    }
    if (action != CommandLine::Action::Run) {
        QVERIFY2(line.text.contains(detail), qPrintable(line.text));
        // A topic is no "argomento": that is a word of the command line.
        QVERIFY2(!line.text.contains(QStringLiteral("argoment")), qPrintable(line.text));
        return;
    }
    QCOMPARE(line.portEnvironment.value(QStringLiteral("RICEVITORE_COM1")), com1);
    QCOMPARE(line.portEnvironment.value(QStringLiteral("RICEVITORE_COM2")), com2);
    if (line.mqtt) {
        const MqttSettings &m = *line.mqtt;
        QCOMPARE(QStringLiteral("%1 %2 %3 %4:%5 %6 %7")
                     .arg(m.frameTopic(), m.user, m.password, m.host)
                     .arg(m.port)
                     .arg(m.tls ? "ssl" : "tcp", m.storeDir),
                 detail);
        QCOMPARE(m.statusTopic(), m.frameTopic().replace(QStringLiteral("/frame"), "/status"));
    } else {
        QCOMPARE(line.recordFile, detail);
    }
}

void CommandLineTest::outboxAndPace_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("frames"); // 0: refused
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("refusal");
    const QStringList broker{"--mqtt", "mqtt://b", "--station", "s"};
    QTest::newRow("defaults: a week, 50 a second") << broker << 504000 << 50 << "";
    QTest::newRow("both given") << broker +
                                       QStringList{"--mqtt-outbox", "1000", "--mqtt-rate", "20"}
                                << 1000 << 20 << "";
    QTest::newRow("no room") << broker + QStringList{"--mqtt-outbox", "0"} << 0 << 0
                             << "\"0\" non è un numero intero da 1 a 100000000";
    QTest::newRow("more than the disk is meant for")
        << broker + QStringList{"--mqtt-outbox", "100000001"} << 0 << 0
        << "\"100000001\" non è un numero intero da 1 a 100000000";
    QTest::newRow("the most frames")
        << broker + QStringList{"--mqtt-outbox", "100000000"} << 100000000 << 50 << "";
    QTest::newRow("a pace beyond the most")
        << broker + QStringList{"--mqtt-rate", "100001"} << 0 << 0
        << "\"100001\" non è un numero intero da 1 a 100000";
    QTest::newRow("a pace in words") << broker + QStringList{"--mqtt-rate", "veloce"} << 0 << 0
                                     << "\"veloce\" non è un numero intero da 1 a 100000";
    QTest::newRow("without a broker")
        << QStringList{"--mqtt-rate", "20"} << 0 << 0 << "richiedono --mqtt";
}

void CommandLineTest::outboxAndPace()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, frames);
    QFETCH(int, rate);
    QFETCH(QString, refusal);
    arguments.prepend(QStringLiteral("ricevitore"));
    const CommandLine line = parseCommandLine(
        arguments, environmentWith({QStringLiteral("XDG_CONFIG_HOME=/nonexistent")}));
    if (frames == 0) {
        QCOMPARE(line.action, CommandLine::Action::Refused);
        QVERIFY2(line.text.contains(refusal), qPrintable(line.text));
        return;
    }
    QCOMPARE(line.action, CommandLine::Action::Run);
    QVERIFY(line.mqtt);
    QCOMPARE(line.mqtt->outboxFrames, frames);
    QCOMPARE(line.mqtt->drainRate, rate);
}

void CommandLineTest::service_data()
{
    QTest::addColumn<QStringList>("arguments");
    // In the service's folder: @DIR@ is it.
    QTest::addColumn<QStringList>("environment");
    // The settings file (--config), and the credential the manager hands (none when null).
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QByteArray>("credential");
    // "reconnect password storeDir", or the refusal's words.
    QTest::addColumn<QString>("expected");
    // Whether the refusal is for the journal alone (no box, no desktop).
    QTest::addColumn<bool>("refused");

    const QStringList broker{QStringLiteral("--mqtt"), QStringLiteral("mqtt://op@b")};
    const QString state = QStringLiteral("STATE_DIRECTORY=@DIR@/state");
    const QString credentials = QStringLiteral("CREDENTIALS_DIRECTORY=@DIR@/credentials");
    QTest::newRow("keeps watch; the outbox in the state folder; the credential's password")
        << broker << QStringList{state, credentials} << QByteArray() << QByteArray("s3gr3to\n")
        << "true s3gr3to @DIR@/state/mqtt" << false;
    QTest::newRow("a credential's last line end only")
        << broker << QStringList{credentials} << QByteArray() << QByteArray("a b\n\n")
        << "true a b\n /home/op/.local/state/ricevitore/mqtt" << false;
    QTest::newRow("the variable over the credential")
        << broker << QStringList{credentials, QStringLiteral("RICEVITORE_MQTT_PASSWORD=var")}
        << QByteArray() << QByteArray("cred") << "true var /home/op/.local/state/ricevitore/mqtt"
        << false;
    QTest::newRow("no credential: no password")
        << broker << QStringList{credentials} << QByteArray() << QByteArray()
        << "true  /home/op/.local/state/ricevitore/mqtt" << false;
    QTest::newRow("the settings' store and keeping watch over the defaults")
        << broker << QStringList{state} << QByteArray("reconnect=false\nmqtt-store=/srv/o\n")
        << QByteArray() << "false  /srv/o" << false;
    QTest::newRow("an empty credential folder's name is none")
        << broker << QStringList{QStringLiteral("CREDENTIALS_DIRECTORY=")} << QByteArray()
        << QByteArray() << "true  /home/op/.local/state/ricevitore/mqtt" << false;
    QTest::newRow("a credential that cannot be read")
        << broker << QStringList{credentials} << QByteArray() << QByteArray("@FOLDER@")
        << "la credenziale @DIR@/credentials/mqtt-password non si può leggere" << true;
    QTest::newRow("--settings") << QStringList{QStringLiteral("--settings")} << QStringList()
                                << QByteArray() << QByteArray()
                                << "--settings apre una finestra: non vale con --service" << true;
    QTest::newRow("a wrong value in the settings file: no box")
        << QStringList() << QStringList() << QByteArray("com2=\n") << QByteArray()
        << "chiave com2: dispositivo vuoto" << true;
    QTest::newRow("an unknown option") << QStringList{QStringLiteral("--finestra")} << QStringList()
                                       << QByteArray() << QByteArray() << "finestra" << true;
}

void CommandLineTest::service()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, settings);
    QFETCH(QByteArray, credential);
    QFETCH(QString, expected);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    expected.replace(QStringLiteral("@DIR@"), dir.path());
    environment.replaceInStrings(QStringLiteral("@DIR@"), dir.path());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("credentials")));
    const QString secret = dir.filePath(QStringLiteral("credentials/mqtt-password"));
    if (credential == "@FOLDER@") {
        // A name there that is no file the program can read.
        QVERIFY(QDir(dir.path()).mkpath(secret));
    } else if (!credential.isNull()) {
        QFile file(secret);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(credential);
    }
    const QString config = dir.filePath(QStringLiteral("linea-1.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(settings);
    file.close();

    const CommandLine line =
        parseCommandLine(QStringList{QStringLiteral("ricevitore"), QStringLiteral("--service"),
                                     QStringLiteral("--config"), config} +
                             arguments,
                         environmentWith(environment));
    QVERIFY(line.service);
    if (refused) {
        QCOMPARE(line.action, CommandLine::Action::Refused);
        QVERIFY2(line.text.contains(expected), qPrintable(line.text));
        QVERIFY(!line.showRefusal);
        return;
    }
    QCOMPARE(line.action, CommandLine::Action::Run);
    QVERIFY(line.mqtt);
    QCOMPARE(QStringLiteral("%1 %2 %3")
                 .arg(line.reconnect ? "true" : "false", line.mqtt->password, line.mqtt->storeDir),
             expected);
    // A service opens no window of its own accord.
    QVERIFY(!line.openSettings);
    QVERIFY(!line.openTrend);
}

void CommandLineTest::theProgram_data()
{
    // A table reads best a row to a line.
    // clang-format off
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QStringLiteral("ricevitore " RICEVITORE_VERSION) << "";
    QTest::newRow("--help in Italian") << QStringList{"--help"} << 0 << "Utilizzo" << "";
    QTest::newRow("--list-ports") << QStringList{"--list-ports"} << 0 << "" << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "" << "bogus";
    QTest::newRow("missing value") << QStringList{"--record"} << 2 << "" << "record";
    // clang-format on
}

void CommandLineTest::theProgram()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);
    QProcess program;
    // No display at all: the command line is answered before any window system is reached.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(RICEVITORE_BINARY), arguments);
    QVERIFY(program.waitForFinished(20000));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), status);
    QVERIFY2(out.contains(stdoutHas), qPrintable(out));
    if (status == 2) {
        QVERIFY2(err.contains(stderrHas) && err.contains(QStringLiteral("Utilizzo")),
                 qPrintable(err));
        QVERIFY(out.isEmpty());
    }
}

void CommandLineTest::optionDeviceIsTheOneOpened()
{
    PtyPair wanted;
    QVERIFY(wanted.isValid());
    const CommandLine line = parseCommandLine(
        {QStringLiteral("ricevitore"), QStringLiteral("--com1"), wanted.devicePath()},
        environmentWith({QStringLiteral("RICEVITORE_COM1=/dev/ricevitore-not-this-one")}));
    QStringList messages;
    Controller receiver(std::make_unique<QtSerialLink>(line.portEnvironment),
                        [&](const QString &m) { messages << m; });
    QTimer::singleShot(0, [&] { receiver.exitProgram(); });
    receiver.window().Command2->click();

    QVERIFY2(messages.isEmpty(), qPrintable(messages.join(u'\n')));
    QCOMPARE(receiver.link().devicePath(), wanted.devicePath());
}

void CommandLineTest::qtTextsAreItalian()
{
    QTranslator translator;
    speakItalian(translator);
    // The received-data field, as the operator right-clicks it: being edited, it is a line
    // edit of Qt's own.
    substituteLayoutFont();
    Controller receiver(std::make_unique<QtSerialLink>(QProcessEnvironment()),
                        [](const QString &) {});
    Form1 &window = receiver.window();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.Text9->setFocus();
    auto *editor = window.Text9->findChild<QLineEdit *>();
    QVERIFY(editor);
    editor->setText(QStringLiteral("50,2"));
    std::unique_ptr<QMenu> menu(editor->createStandardContextMenu());
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text().remove(u'&').section(u'\t', 0, 0);
    QVERIFY2(texts.contains(QStringLiteral("Copia")) && texts.contains(QStringLiteral("Incolla")),
             qPrintable(texts.join(u'|')));
    QCoreApplication::removeTranslator(&translator);
}

void CommandLineTest::portListNamesStableNames()
{
    const auto ports = QSerialPortInfo::availablePorts();
    // Linked to, never opened: the list only reads what the system says of each port.
    if (ports.isEmpty()) {
        QCOMPARE(listSerialPorts(), QStringLiteral("Nessuna porta seriale trovata.\n"));
        QSKIP("no serial port on this machine to give a stable name to");
    }
    QTemporaryDir byId;
    const QString device = ports.first().systemLocation();
    const QString stable = byId.filePath(QStringLiteral("usb-Maker_Adattatore_0001-if00-port0"));
    QVERIFY(QFile::link(device, stable));

    const QStringList lines = listSerialPorts(byId.path()).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), ports.size() + 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Dispositivo")) &&
                 lines.first().contains(QStringLiteral("Nomi stabili")),
             qPrintable(lines.first()));
    // The columns line up under the header's.
    const qsizetype usbColumn = lines.first().indexOf(QStringLiteral("USB"));
    for (const QString &line : lines)
        QVERIFY2(line.size() > usbColumn && line.at(usbColumn - 1) == u' ', qPrintable(line));
    const auto row = std::find_if(lines.begin() + 1, lines.end(), [&](const QString &line) {
        return line.startsWith(device + u' ');
    });
    QVERIFY(row != lines.end());
    QVERIFY2(row->endsWith(stable), qPrintable(*row));
}

QTEST_MAIN(CommandLineTest)
#include "tst_command_line.moc"
