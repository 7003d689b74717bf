#include "app/command_line.h"
#include "app/program.h"
#include "app/settings_file.h"
#include "window/form1.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

// A home with a user's and a site's settings folder of its own, and the environment that
// points at them.
struct SettingsHome {
    SettingsHome()
    {
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("user")));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("site")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    }
    [[nodiscard]] QString userFile() const
    {
        return dir.filePath(QStringLiteral("user/ricevitore/ricevitore.conf"));
    }
    [[nodiscard]] QString siteFile() const
    {
        return dir.filePath(QStringLiteral("site/ricevitore/ricevitore.conf"));
    }
    static bool write(const QString &path, const QByteArray &content)
    {
        if (content.isNull())
            return true;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    [[nodiscard]] CommandLine parse(const QStringList &arguments) const
    {
        return parseCommandLine(QStringList{QStringLiteral("ricevitore")} + arguments, environment);
    }

    QTemporaryDir dir;
    QProcessEnvironment environment;
};

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void precedence_data();
    void precedence();
    void malformedValueIsRefusedNamingFileAndKey_data();
    void malformedValueIsRefusedNamingFileAndKey();
    void configNamesAnotherFile();
    void selectedPortIsKeptAcrossRuns();
};

void SettingsTest::precedence_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("site");
    // What the program then uses: COM 1's device ("" for the built-in), the record, the
    // station ("" for no broker), keeping watch, the selected port.
    QTest::addColumn<QString>("com1");
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<int>("port");

    // clang-format off
    QTest::newRow("nothing anywhere: the built-in defaults")
        << QStringList() << QStringList() << QByteArray() << QByteArray()
        << "" << "" << "" << false << 1;
    QTest::newRow("the site's file alone")
        << QStringList() << QStringList()
        << QByteArray() << QByteArray("com1=/dev/site\nrecord=/r/site.csv\nreconnect=true\nport=2\n")
        << "/dev/site" << "/r/site.csv" << "" << true << 2;
    QTest::newRow("the user's file over the site's, key by key")
        << QStringList() << QStringList()
        << QByteArray("com1=/dev/user\nport=1\n")
        << QByteArray("com1=/dev/site\nrecord=/r/site.csv\nport=2\n")
        << "/dev/user" << "/r/site.csv" << "" << false << 1;
    QTest::newRow("the environment over the user's file")
        << QStringList() << QStringList{"RICEVITORE_COM1=/dev/env"}
        << QByteArray("com1=/dev/user\n") << QByteArray("com1=/dev/site\n")
        << "/dev/env" << "" << "" << false << 1;
    QTest::newRow("an option over the environment and the files")
        << QStringList{"--com1", "/dev/opt", "--record", "/r/opt.csv", "--reconnect"}
        << QStringList{"RICEVITORE_COM1=/dev/env"}
        << QByteArray("com1=/dev/user\nrecord=/r/user.csv\nreconnect=false\n") << QByteArray()
        << "/dev/opt" << "/r/opt.csv" << "" << true << 1;
    QTest::newRow("a broker from the site, its station from the user")
        << QStringList() << QStringList()
        << QByteArray("station=linea-7\n") << QByteArray("mqtt=mqtt://broker\nmqtt-topic=impianto\n")
        << "" << "" << "linea-7" << false << 1;
    QTest::newRow("an empty broker address in the user's file turns the site's off")
        << QStringList() << QStringList()
        << QByteArray("mqtt=\n") << QByteArray("mqtt=mqtt://broker\nstation=s\n")
        << "" << "" << "" << false << 1;
    QTest::newRow("--station over the file's")
        << QStringList{"--mqtt", "mqtt://b", "--station", "dalla-riga"} << QStringList()
        << QByteArray("mqtt=mqtt://other\nstation=dal-file\n") << QByteArray()
        << "" << "" << "dalla-riga" << false << 1;
    // clang-format on
}

void SettingsTest::precedence()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, site);
    SettingsHome home;
    for (const QString &assignment : environment)
        home.environment.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    QVERIFY(SettingsHome::write(home.userFile(), user));
    QVERIFY(SettingsHome::write(home.siteFile(), site));

    const CommandLine line = home.parse(arguments);
    QVERIFY2(line.action == CommandLine::Action::Run, qPrintable(line.text));
    QTEST(line.portEnvironment.value(QStringLiteral("RICEVITORE_COM1")), "com1");
    QTEST(line.recordFile, "record");
    QTEST(line.mqtt ? line.mqtt->station : QString(), "station");
    QTEST(line.reconnect, "reconnect");
    QTEST(line.selectedPort, "port");
    QCOMPARE(line.settingsFile, home.userFile());
}

void SettingsTest::malformedValueIsRefusedNamingFileAndKey_data()
{
    QTest::addColumn<bool>("inSiteFile");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("why");

    // clang-format off
    QTest::newRow("a port other than 1 or 2") << false << QByteArray("port=3\n") << "port" << "3";
    QTest::newRow("reconnect neither true nor false") << false << QByteArray("reconnect=forse\n")
                                                      << "reconnect" << "forse";
    QTest::newRow("an empty device") << false << QByteArray("com1=\n") << "com1" << "vuoto";
    QTest::newRow("an empty record file name") << true << QByteArray("record=\n") << "record"
                                               << "vuoto";
    QTest::newRow("not a broker address") << true << QByteArray("mqtt=http://broker\n") << "mqtt"
                                          << "http://broker";
    QTest::newRow("a station with a wildcard")
        << false << QByteArray("mqtt=mqtt://b\nstation=a+b\n") << "station" << "\"+\"";
    QTest::newRow("a prefix beginning with $")
        << false << QByteArray("mqtt=mqtt://b\nmqtt-topic=$SYS\n") << "mqtt-topic" << "\"$\"";
    QTest::newRow("a CA that is a folder")
        << false << QByteArray("mqtt=mqtts://b\nmqtt-ca=/etc\n") << "mqtt-ca" << "file normale";
    // clang-format on
}

void SettingsTest::malformedValueIsRefusedNamingFileAndKey()
{
    QFETCH(bool, inSiteFile);
    QFETCH(QByteArray, content);
    QFETCH(QString, key);
    QFETCH(QString, why);
    SettingsHome home;
    const QString path = inSiteFile ? home.siteFile() : home.userFile();
    QVERIFY(SettingsHome::write(path, content));

    const CommandLine line = home.parse({});
    QCOMPARE(line.action, CommandLine::Action::Refused);
    // Shown in a box too: a start from the menu has no terminal.
    QVERIFY(line.showRefusal);
    QVERIFY2(line.text.contains(path) && line.text.contains(QStringLiteral("chiave ") + key) &&
                 line.text.contains(why),
             qPrintable(line.text));

    // The same value as an option is refused as the command line's, with no box.
    if (key != u"port" && key != u"reconnect") {
        SettingsHome clean;
        QStringList arguments;
        for (const QByteArray &assignment : content.split('\n'))
            if (!assignment.isEmpty())
                arguments << QStringLiteral("--") + QString::fromUtf8(assignment.split('=').first())
                          << QString::fromUtf8(assignment.mid(assignment.indexOf('=') + 1));
        const CommandLine option = clean.parse(arguments);
        QCOMPARE(option.action, CommandLine::Action::Refused);
        QVERIFY(!option.showRefusal);
    }
}

void SettingsTest::configNamesAnotherFile()
{
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(), "com1=/dev/user\n"));
    QVERIFY(SettingsHome::write(home.siteFile(), "com2=/dev/site2\n"));
    const QString other = home.dir.filePath(QStringLiteral("second.conf"));
    QVERIFY(SettingsHome::write(other, "com1=/dev/second\nport=2\n"));

    const CommandLine line = home.parse({QStringLiteral("--config"), other});
    QCOMPARE(line.action, CommandLine::Action::Run);
    QCOMPARE(line.portEnvironment.value(QStringLiteral("RICEVITORE_COM1")),
             QStringLiteral("/dev/second"));
    // The site's defaults still hold under it.
    QCOMPARE(line.portEnvironment.value(QStringLiteral("RICEVITORE_COM2")),
             QStringLiteral("/dev/site2"));
    QCOMPARE(line.selectedPort, 2);
    QCOMPARE(line.settingsFile, other);
}

void SettingsTest::selectedPortIsKeptAcrossRuns()
{
    SettingsHome home;
    const QString config = home.dir.filePath(QStringLiteral("run.conf"));
    QVERIFY(SettingsHome::write(config, "com1=/dev/null-1\ncom2=/dev/null-2\n"));
    // A run of the program: says which port is selected at the start, clicks `click`, "Esci".
    auto run = [&](int click) {
        QProcess child;
        child.setProcessEnvironment(home.environment);
        QProcessEnvironment environment = home.environment;
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child-run"), config, QString::number(click)});
        if (!child.waitForFinished(20000) || child.exitCode() != 0)
            return QByteArray("failed: ") + child.readAllStandardError();
        return child.readAllStandardOutput().trimmed();
    };
    QCOMPARE(run(2), QByteArray("1"));
    QCOMPARE(run(0), QByteArray("2"));
    // The file keeps its other keys.
    QFile file(config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("/dev/null-1"));
    QCOMPARE(run(1), QByteArray("2"));
    QCOMPARE(run(0), QByteArray("1"));
}

namespace {

// The child of selectedPortIsKeptAcrossRuns.
int childRun(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const CommandLine line = parseCommandLine(
        {QStringLiteral("ricevitore"), QStringLiteral("--config"), QString::fromLocal8Bit(argv[2])},
        QProcessEnvironment::systemEnvironment());
    if (line.action != CommandLine::Action::Run)
        return 3;
    const int click = QString::fromLocal8Bit(argv[3]).toInt();
    QTimer::singleShot(0, [click] {
        Form1 *window = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *form = qobject_cast<Form1 *>(widget))
                window = form;
        if (!window)
            std::exit(4);
        std::printf("%d\n", window->portOption(2)->isChecked() ? 2 : 1);
        std::fflush(stdout);
        if (click != 0)
            window->portOption(click)->click();
        window->exitButton()->click();
    });
    return runReceiver(line, [](const QString &m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--child-run") == 0)
        return childRun(argc, argv);
    QApplication app(argc, argv);
    SettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
