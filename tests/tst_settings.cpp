/*
 * Checks how settings reach the program and how the program writes them back. Most tests build a
 * temporary home with a user's and a site's file, resolve a command line against it with
 * parseCommandLine(), and compare the result or the bytes of the files. The tests that need
 * windows run the whole program in this process: an operator's script is queued first, then
 * runReceiver() blocks in the event loop until the script clicks the exit button, and the exit
 * status tells which stage failed. One test needs separate processes, so it starts this same
 * executable again with --child-run, which main() hands to childRun().
 */
#include "pty_pair.h"

#include "acquisition/frame_encoder.h"
#include "app/program.h"
#include "app/settings_commands.h"
#include "app/trend_commands.h"
#include "outlets/frame_record.h"
#include "serial/port_list.h"
#include "settings/command_line.h"
#include "settings/settings_file.h"
#include "trend/alarm_strip.h"
#include "trend/trend_history.h"
#include "trend/trend_window.h"
#include "window/form1.h"
#include "window/settings_dialog.h"
#include "window/text_field.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// A home with a user's and a site's settings folder of its own, and the environment that
// points at them.
struct SettingsHome {
    // The environment starts empty and is not copied from the process, so a RICEVITORE_COM1 set on
    // the machine cannot reach parse(). A test that wants such a variable inserts it itself.
    SettingsHome()
    {
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("user")));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("site")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    }
    // Gives the path and creates nothing: the file exists once write() or the program has made it.
    // Tests rely on this to tell a file that was never written from one left unchanged.
    [[nodiscard]] QString userFile() const
    {
        return dir.filePath(QStringLiteral("user/ricevitore/ricevitore.conf"));
    }
    // XDG_CONFIG_DIRS names a single folder here, so this is the one site file a start in this
    // home can find.
    [[nodiscard]] QString siteFile() const
    {
        return dir.filePath(QStringLiteral("site/ricevitore/ricevitore.conf"));
    }
    // Null and empty content differ. A null array means that the layer has no file, and the call
    // succeeds without touching the disk; QByteArray("") makes a file of zero bytes. An existing
    // file is truncated, so the content given is the whole file afterwards.
    static bool write(const QString &path, const QByteArray &content)
    {
        if (content.isNull())
            return true;
        // QFile does not create folders, and a new home has neither user/ricevitore nor
        // site/ricevitore. If the folder cannot be made, opening the file fails and the caller's
        // QVERIFY stops the test.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    // Puts a program name in front as argv[0] would be, so tests list just the options. The files
    // are read anew at each call, which lets a test parse, write and parse again to stand for the
    // next start.
    [[nodiscard]] CommandLine parse(const QStringList &arguments) const
    {
        return parseCommandLine(QStringList{QStringLiteral("ricevitore")} + arguments, environment);
    }

    // Removed with all it holds when the home goes out of scope, so paths taken from it must not
    // be used after that.
    QTemporaryDir dir;
    QProcessEnvironment environment;
};

// The first top-level widget of type W, or null.
template <typename W> W *topLevel()
{
    // Hidden widgets are passed over: a dialog that was closed but not yet deleted still stands in
    // this list, and a script must not take it for one the operator can see.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<W *>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// Runs the whole program on `line`; `script` acts on its window once it shows, and ends with
// "Esci" itself. Returns the exit status.
int runWith(const CommandLine &line, const std::function<void(Form1 &)> &script)
{
    // The zero timer cannot fire before an event loop runs, so the script starts once
    // runReceiver() is in one. The script is captured by copy. Status 98 means that no main window
    // was visible at that moment.
    QTimer::singleShot(0, [script] {
        Form1 *window = topLevel<Form1>();
        if (!window) {
            QCoreApplication::exit(98);
            return;
        }
        script(*window);
    });
    // Nothing may hang the test: a scene that never says "Esci" ends with 99.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    // Messages the program reports through the callback are gathered here, and a single one turns
    // the result into 97 whatever the exit status was. With 98, 99 and the codes from 93 to 96
    // that the scripts use, a failed comparison with 0 tells where the run went wrong.
    QStringList failures;
    const int status = runReceiver(line, [&](const QString &m) { failures << m; });
    return failures.isEmpty() ? status : 97;
}

// Waits for the settings dialog to show.
SettingsDialog *dialogShown()
{
    // qWaitFor() handles events while it waits, so it works from inside a script that itself runs
    // in the event loop. After 5 seconds the pointer is still null; the callers then leave with
    // status 96 instead of dereferencing it.
    SettingsDialog *dialog = nullptr;
    (void)QTest::qWaitFor([&] { return (dialog = topLevel<SettingsDialog>()) != nullptr; }, 5000);
    return dialog;
}

// click() runs the connected handlers before it returns, and scripts build on that: they click the
// exit button or read a tooltip on the next line without waiting. The dialog must have a button
// box holding the button asked for, since neither lookup is checked for null.
void press(SettingsDialog *dialog, QDialogButtonBox::StandardButton which)
{
    dialog->findChild<QDialogButtonBox *>()->button(which)->click();
}

// A file that cannot be opened and an empty one both give an empty array. Where the difference
// matters, a test asks QFile::exists() instead.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The class has no data members: homes, ptys and windows are locals of each test, so no test
// depends on what another left behind. Qt Test calls a slot ending in _data first, then runs the
// slot of the same name once for each row it added.
class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void precedence_data();
    void precedence();
    void malformedValueIsRefusedNamingFileAndKey_data();
    void malformedValueIsRefusedNamingFileAndKey();
    void readingsAndAlarmsAsTheFileNamesThem_data();
    void readingsAndAlarmsAsTheFileNamesThem();
    void configNamesAnotherFile();
    void selectedPortIsKeptAcrossRuns();
    void stableNamesAreOffered();
    void dialogOkWritesTheFileAndTheNextStartUsesIt();
    void dialogCancelWritesNothing();
    void valueTheProgramCannotUseIsNotSaved();
    void portThatDoesNotOpenOffersTheSettings();
    void waysToACommand_data();
    void waysToACommand();
    void trendIsKeptAcrossRuns();
    void trendKeptOverTheWindowOpensBesideIt();
    void trendHasTheRecordsLastDayAndEachDecode();
    void rememberedPortReceivesItsFrames();
    void settingsFileShapes_data();
    void settingsFileShapes();
    void shellFileIsRefusedAndKept();
    void symlinkedSettingsFile_data();
    void symlinkedSettingsFile();
    void valuesReadBackAsQSettingsReadsThem_data();
    void valuesReadBackAsQSettingsReadsThem();
    void operatorsValuesReadAsQSettingsReadsThem_data();
    void operatorsValuesReadAsQSettingsReadsThem();
    void trendGeometryReadsBack();
    void writesKeepWhatTheyDoNotOwn();
    void dialogValuesAreCheckedInMemory_data();
    void dialogValuesAreCheckedInMemory();
    void dialogSavesThroughALink();
    void dialogKeepsTheReadingsWords();
    void dialogKeepsAnEmptyUnit();
    void labelsReachThePanelAndTheTrend();
};

// The order the rows fix is option, then environment, then user's file, then site's file, then
// built-in default, decided for each key by itself. The last six columns are the expected results,
// and their names are also the ones precedence() passes to QTEST.
void SettingsTest::precedence_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Each entry is NAME=value, split and put into the home's environment by precedence().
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
    QTest::addColumn<bool>("alarmNotifications");

    // clang-format off
    QTest::newRow("nothing anywhere: the built-in defaults")
        << QStringList() << QStringList() << QByteArray() << QByteArray()
        << "" << "" << "" << false << 1 << true;
    QTest::newRow("the site's file alone")
        << QStringList() << QStringList()
        << QByteArray() << QByteArray("com1=/dev/site\nrecord=/r/site.csv\nreconnect=true\nport=2\n"
                                      "alarm-notifications=false\n")
        << "/dev/site" << "/r/site.csv" << "" << true << 2 << false;
    // The layers are merged by key, not by file: com1 and port are in both files and come from the
    // user's, while record stands just in the site's and still holds. A user's file that hid the
    // whole site file would give an empty record here.
    QTest::newRow("the user's file over the site's, key by key")
        << QStringList() << QStringList()
        << QByteArray("com1=/dev/user\nport=1\n")
        << QByteArray("com1=/dev/site\nrecord=/r/site.csv\nport=2\n")
        << "/dev/user" << "/r/site.csv" << "" << false << 1 << true;
    QTest::newRow("the environment over the user's file")
        << QStringList() << QStringList{"RICEVITORE_COM1=/dev/env"}
        << QByteArray("com1=/dev/user\n") << QByteArray("com1=/dev/site\n")
        << "/dev/env" << "" << "" << false << 1 << true;
    // Covers a value option and both kinds of flag: --reconnect turns on what the user's file
    // turns off, and --no-alarm-notifications turns off what it turns on. The device has three
    // sources at once, and the option wins over the environment and the file.
    QTest::newRow("an option over the environment and the files")
        << QStringList{"--com1", "/dev/opt", "--record", "/r/opt.csv", "--reconnect",
                       "--no-alarm-notifications"}
        << QStringList{"RICEVITORE_COM1=/dev/env"}
        << QByteArray("com1=/dev/user\nrecord=/r/user.csv\nreconnect=false\n"
                      "alarm-notifications=true\n") << QByteArray()
        << "/dev/opt" << "/r/opt.csv" << "" << true << 1 << false;
    // The broker's address and the station come from different files, so the layers have to be
    // merged before the broker's settings are put together.
    QTest::newRow("a broker from the site, its station from the user")
        << QStringList() << QStringList()
        << QByteArray("station=linea-7\n") << QByteArray("mqtt=mqtt://broker\nmqtt-topic=impianto\n")
        << "" << "" << "linea-7" << false << 1 << true;
    // A key present with an empty value counts as set: mqtt= in the user's file stops the search,
    // and the site's address is not used. The site's station=s then has no broker to belong to,
    // hence the empty station expected.
    QTest::newRow("an empty broker address in the user's file turns the site's off")
        << QStringList() << QStringList()
        << QByteArray("mqtt=\n") << QByteArray("mqtt=mqtt://broker\nstation=s\n")
        << "" << "" << "" << false << 1 << true;
    QTest::newRow("--station over the file's")
        << QStringList{"--mqtt", "mqtt://b", "--station", "dalla-riga"} << QStringList()
        << QByteArray("mqtt=mqtt://other\nstation=dal-file\n") << QByteArray()
        << "" << "" << "dalla-riga" << false << 1 << true;
    // clang-format on
}

// Writes the row's layers, resolves them in one parse and compares field by field. Null columns
// leave their file out altogether, so the first row is a start with no settings file anywhere.
void SettingsTest::precedence()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, site);
    SettingsHome home;
    // Section 0 is the name and section 1 onwards the value, so a value that has an = of its own
    // stays whole.
    for (const QString &assignment : environment)
        home.environment.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    QVERIFY(SettingsHome::write(home.userFile(), user));
    QVERIFY(SettingsHome::write(home.siteFile(), site));

    const CommandLine line = home.parse(arguments);
    // Checked before the fields, so that a refused line shows its reason rather than a puzzling
    // difference in a value.
    QVERIFY2(line.action == CommandLine::Action::Run, qPrintable(line.text));
    // With no device set the variable is absent and value() gives a null string, which Qt compares
    // equal to the empty string in the column.
    QTEST(line.portEnvironment.value(QStringLiteral("RICEVITORE_COM1")), "com1");
    QTEST(line.recordFile, "record");
    // The station is read through the broker's settings, because without a broker there is none in
    // use; the expected value is then the empty string.
    QTEST(line.mqtt ? line.mqtt->station : QString(), "station");
    QTEST(line.reconnect, "reconnect");
    QTEST(line.selectedPort, "port");
    QTEST(line.alarmNotifications, "alarmNotifications");
    // Holds in the rows that have no user's file too: the path is where a later write will go,
    // whether or not the file exists yet.
    QCOMPARE(line.settingsFile, home.userFile());
}

// The column why is a fragment the refusal must contain, mostly the offending value itself, so the
// rest of the message can be reworded without touching these rows. inSiteFile picks the layer, so
// that both paths are seen in refusals.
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
    QTest::newRow("alarm notifications neither true nor false")
        << true << QByteArray("alarm-notifications=sì\n") << "alarm-notifications" << "sì";
    // An empty device is an error, unlike an empty broker address, which precedence_data() shows
    // switching the broker off.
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
    QTest::newRow("trend-open neither true nor false") << false << QByteArray("trend-open=forse\n")
                                                       << "trend-open" << "forse";
    QTest::newRow("a span the trend does not offer") << true << QByteArray("trend-span=1234\n")
                                                     << "trend-span" << "1234";
    // The two ends are compared as numbers and not as text: 5 and 5.0 differ as strings but give a
    // range of zero width. The refusal names the key of the top, and prints the shared value as 5.
    QTest::newRow("a reading whose 0 % and 100 % are the same")
        << false << QByteArray("reading3-min=5\nreading3-max=5.0\n") << "reading3-max"
        << "valgono entrambi 5";
    QTest::newRow("a reading's bottom that is no number")
        << true << QByteArray("reading1-min=zero\n") << "reading1-min" << "\"zero\"";
    // The quotes keep the comma inside one value, since an unquoted comma makes a list in this
    // format. The number itself is then refused, rather than read as 1 or as 1000.
    QTest::newRow("a reading's top with a thousands' separator")
        << false << QByteArray("reading4-max=\"1,000\"\n") << "reading4-max" << "\"1,000\"";
    QTest::newRow("a reading's top that is not finite")
        << false << QByteArray("reading8-max=inf\n") << "reading8-max" << "finito";
    // The doubled backslash puts the two characters \n into the file. The settings reader turns
    // them into a real line break, and that is the control character refused here. The tab in the
    // alarm's row works the same way.
    QTest::newRow("a reading's name with a line break")
        << false << QByteArray("reading2-name=Livello\\nvasca\n") << "reading2-name"
        << "carattere di controllo";
    QTest::newRow("an alarm's name with a tab")
        << true << QByteArray("alarm5-name=Porta\\tforno\n") << "alarm5-name"
        << "carattere di controllo";
    // clang-format on
}

// Puts the faulty content in one file of an otherwise empty home, so the path in the refusal can
// be just that file's. The second half gives the same assignments as options, where there is no
// file to name.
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
    // The text must name the file, the key and the cause together, since the operator has two
    // files in which the same key may stand.
    QVERIFY2(line.text.contains(path) && line.text.contains(QStringLiteral("chiave ") + key) &&
                 line.text.contains(why),
             qPrintable(line.text));

    // The same value as an option is refused as the command line's, with no box.
    // Keys the program keeps for itself, and flags, have no option taking a value.
    if (key != u"port" && key != u"reconnect" && key != u"alarm-notifications" &&
        !key.startsWith(u"trend-") && !key.startsWith(u"reading") && !key.startsWith(u"alarm")) {
        SettingsHome clean;
        QStringList arguments;
        for (const QByteArray &assignment : content.split('\n'))
            if (!assignment.isEmpty())
                arguments << QStringLiteral("--") + QString::fromUtf8(assignment.split('=').first())
                          << QString::fromUtf8(assignment.mid(assignment.indexOf('=') + 1));
        const CommandLine option = clean.parse(arguments);
        QCOMPARE(option.action, CommandLine::Action::Refused);
        // No box this time: the refusal of a command-line option belongs to the terminal it was
        // typed in.
        QVERIFY(!option.showRefusal);
    }
}

// The expected columns describe reading 3 and alarm 3 after the files and the defaults are
// combined. Number 3 sits in the middle, so the test can look at neighbours on both sides.
void SettingsTest::readingsAndAlarmsAsTheFileNamesThem_data()
{
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("alarm");

    // Reading 3 and alarm 3 as the files leave them; every other one keeps its defaults.
    QTest::newRow("nothing set: the panel's words and percent")
        << QByteArray() << QByteArray() << "Dato 3"
        << "%" << 0.0 << 100.0 << "Allarme 3";
    // The literal is split after \xb0 because a hex escape in C++ takes all the hex digits that
    // follow, and the C of °C is one. The two bytes are the degree sign in UTF-8. The same split
    // is needed wherever this unit is written below.
    QTest::newRow("an oven from 0 to 400 degrees")
        << QByteArray("reading3-name=Temperatura forno\nreading3-unit=\xc2\xb0"
                      "C\n"
                      "reading3-min=0\nreading3-max=400\nalarm3-name=Porta forno aperta\n")
        << QByteArray() << "Temperatura forno"
        << "°C" << 0.0 << 400.0 << "Porta forno aperta";
    QTest::newRow("an offset range")
        << QByteArray("reading3-min=-20.5\nreading3-max=120\n") << QByteArray() << "Dato 3"
        << "%" << -20.5 << 120.0 << "Allarme 3";
    // A bottom above the top is a valid range that runs backwards: 0 % stands for 250 cm and 100 %
    // for 0 cm. Just equal ends are refused.
    QTest::newRow("a reversed range")
        << QByteArray("reading3-name=Livello vasca\nreading3-unit=cm\nreading3-min=250\n"
                      "reading3-max=0\n")
        << QByteArray() << "Livello vasca"
        << "cm" << 250.0 << 0.0 << "Allarme 3";
    // Name and unit come from the site, the top from the user and the bottom from neither, so the
    // reading becomes Pressione in bar from the default 0 to 10.
    QTest::newRow("the site's names under the user's scale")
        << QByteArray("reading3-max=10\n")
        << QByteArray("reading3-name=Pressione\nreading3-unit=bar\nalarm3-name=Sovrappressione\n")
        << "Pressione"
        << "bar" << 0.0 << 10.0 << "Sovrappressione";
    // The two empties mean different things. A reading or an alarm cannot go without a name, so
    // the default returns; a unit can be absent, as for a plain count, so the empty unit is kept.
    QTest::newRow("an empty name is the default, an empty unit none")
        << QByteArray("reading3-name=\nreading3-unit=\nalarm3-name=\n") << QByteArray() << "Dato 3"
        << "" << 0.0 << 100.0 << "Allarme 3";
    // The quotes are what brings the outer spaces this far: without them the file format itself
    // drops spaces at the ends of a value, and the trimming of the labels would not be tested.
    QTest::newRow("spaces around a name are dropped")
        << QByteArray("reading3-name=\"  Giri  \"\nalarm3-name=\" Blocco \"\n") << QByteArray()
        << "Giri"
        << "%" << 0.0 << 100.0 << "Blocco";
    QTest::newRow("spaces around a unit and the numbers are dropped")
        << QByteArray("reading3-unit=\" cm \"\nreading3-min=\" 250 \"\nreading3-max=\" 0 \"\n")
        << QByteArray() << "Dato 3"
        << "cm" << 250.0 << 0.0 << "Allarme 3";
}

// Both files are written as the row gives them, then one parse without options yields the labels
// the panel and the trend would use.
void SettingsTest::readingsAndAlarmsAsTheFileNamesThem()
{
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, site);
    QFETCH(QString, name);
    QFETCH(QString, unit);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, alarm);
    SettingsHome home;
    // An empty column becomes a null array here, which write() takes as no file at all.
    QVERIFY(SettingsHome::write(home.userFile(), user.isEmpty() ? QByteArray() : user));
    QVERIFY(SettingsHome::write(home.siteFile(), site.isEmpty() ? QByteArray() : site));

    const CommandLine line = home.parse({});
    QCOMPARE(line.action, CommandLine::Action::Run);
    // The arrays count from 0, so index 2 is reading 3 and alarm 3. Indexes 1 and 3 are looked at
    // below to catch a key stored one place off.
    const ReadingLabel &reading = line.labels.readings[2];
    QCOMPARE(reading.name, name);
    QCOMPARE(reading.unit, unit);
    QCOMPARE(reading.min, min);
    QCOMPARE(reading.max, max);
    QCOMPARE(line.labels.alarms[2], alarm);
    // The others are the panel's.
    QCOMPARE(line.labels.readings[1].name, QStringLiteral("Dato 2"));
    QCOMPARE(line.labels.readings[1].unit, QStringLiteral("%"));
    QCOMPARE(line.labels.readings[3].max, 100.0);
    QCOMPARE(line.labels.alarms[3], QStringLiteral("Allarme 4"));
}

// Shows which layer --config replaces: the user's one. The result has com1 from the named file,
// com2 from the site, and nothing of the user's /dev/user. The named file also becomes
// settingsFile, the place later writes go to.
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

// Each run is a process of its own, so the selected port can pass from one to the next just
// through the settings file and not through anything left in memory.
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
        // The home's environment holds nothing of the test's own, so the child would not know
        // which platform to use. Offscreen lets it open its window without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        child.setProcessEnvironment(environment);
        // This same executable: main() recognises the four arguments and goes to childRun()
        // instead of running the tests. A click of 0 means that no port is clicked.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--child-run"), config, QString::number(click)});
        // Whatever fails in the child comes back as a text that cannot equal "1" or "2", with the
        // child's stderr in it, so the comparison shows the cause.
        if (!child.waitForFinished(20000) || child.exitCode() != 0)
            return QByteArray("failed: ") + child.readAllStandardError();
        return child.readAllStandardOutput().trimmed();
    };
    // Each run prints the port selected before its own click. The first starts on the default 1
    // and picks 2; the second finds 2 and touches nothing; the third still finds 2, so a run
    // without a click keeps the choice, and picks 1; the fourth finds 1.
    QCOMPARE(run(2), QByteArray("1"));
    QCOMPARE(run(0), QByteArray("2"));
    // The file keeps its other keys.
    QFile file(config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("/dev/null-1"));
    QCOMPARE(run(1), QByteArray("2"));
    QCOMPARE(run(0), QByteArray("1"));
}

void SettingsTest::stableNamesAreOffered()
{
    // A pty stands in for an adapter: its device path exists, so a link to it can be resolved on a
    // machine without serial ports.
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir byId;
    // The shape of the names Linux keeps in /dev/serial/by-id, which stay the same when the
    // adapter comes back under another device number.
    const QString stable = byId.filePath(QStringLiteral("usb-Maker_Adattatore_A1B2-if00-port0"));
    QVERIFY(QFile::link(pty.devicePath(), stable));
    // A link whose device went away is no choice.
    QVERIFY(QFile::link(QStringLiteral("/dev/nonexistent-tty"),
                        byId.filePath(QStringLiteral("usb-gone"))));

    const QList<PortEntry> choices = serialPorts(byId.path());
    // The entry must carry the link's own path as its device. Were the link resolved, the settings
    // would keep the pty's path and lose the stable name.
    const auto it = std::find_if(choices.begin(), choices.end(),
                                 [&](const PortEntry &c) { return c.device == stable; });
    QVERIFY2(it != choices.end(), "the stable name is offered");
    // It says which device it leads to.
    QVERIFY2(it->summary().contains(QFileInfo(pty.devicePath()).fileName()),
             qPrintable(it->summary()));
    for (const PortEntry &choice : choices)
        QVERIFY2(!choice.device.endsWith(QStringLiteral("usb-gone")), qPrintable(choice.device));

    // In the dialog the list says what each is, and picking one stores the name itself.
    SettingsDialog dialog(SettingsValues(), choices);
    auto *com1 = dialog.findChild<QComboBox *>(QStringLiteral("com1Device"));
    QVERIFY(com1);
    // The combo box shows a description but keeps the device as the item's data, so the entry is
    // found by data and not by its text.
    const int index = com1->findData(stable);
    QVERIFY(index >= 0);
    QVERIFY(com1->itemText(index).contains(it->summary()));
    com1->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice made by the user.
    // Emitting it by hand makes the dialog treat the entry as picked; the value read below must
    // then be the device, not the description on show.
    emit com1->activated(index);
    QCOMPARE(dialog.values().com1, stable);
}

// Goes the full circle: a dialog filled in and accepted in a running program, the file it leaves,
// and a new parse of that file as the next start would do it.
void SettingsTest::dialogOkWritesTheFileAndTheNextStartUsesIt()
{
    SettingsHome home;
    // A key the dialog has no field for. It must survive the save, which is checked in the file's
    // text and again in the second parse.
    QVERIFY(SettingsHome::write(home.userFile(), "port=2\n"));
    const QString record = home.dir.filePath(QStringLiteral("registro.csv"));
    const CommandLine line = home.parse({});
    const int status = runWith(line, [&](Form1 &window) {
        window.findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
        SettingsDialog *dialog = dialogShown();
        if (!dialog)
            return QCoreApplication::exit(96);
        dialog->findChild<QComboBox *>(QStringLiteral("com1Device"))
            ->setEditText(QStringLiteral("/dev/serial/by-id/usb-prova"));
        dialog->findChild<QLineEdit *>(QStringLiteral("recordFile"))->setText(record);
        dialog->findChild<QLineEdit *>(QStringLiteral("mqttTopic"))
            ->setText(QStringLiteral("impianto"));
        dialog->findChild<QCheckBox *>(QStringLiteral("reconnect"))->setChecked(true);
        dialog->findChild<QCheckBox *>(QStringLiteral("alarmNotifications"))->setChecked(false);
        press(dialog, QDialogButtonBox::Ok);
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    // The record named took effect at once: the file is there with its header.
    QVERIFY2(contentOf(record).startsWith("seq,time,port"), contentOf(record).constData());
    const QByteArray file = contentOf(home.userFile());
    QVERIFY2(file.contains("com1=/dev/serial/by-id/usb-prova") && file.contains("reconnect=true") &&
                 file.contains("mqtt-topic=impianto") && file.contains("port=2"),
             file.constData());

    // Checks the meaning of the saved file and not just its text. Both boxes were set against
    // their defaults, reconnect on and notifications off, so a value that was not saved would
    // show.
    const CommandLine next = home.parse({});
    QCOMPARE(next.action, CommandLine::Action::Run);
    QCOMPARE(next.portEnvironment.value(QStringLiteral("RICEVITORE_COM1")),
             QStringLiteral("/dev/serial/by-id/usb-prova"));
    QCOMPARE(next.recordFile, record);
    QVERIFY(next.reconnect);
    QVERIFY(!next.alarmNotifications);
    QCOMPARE(next.selectedPort, 2);
}

// The file is compared byte for byte after a field was edited and then cancelled, so even a save
// that rewrote the same values in another form would be seen. Statuses 95 and 93 tell a wrong
// device on show from a wrong password note.
void SettingsTest::dialogCancelWritesNothing()
{
    SettingsHome home;
    const QByteArray before("com1=/dev/prima\n");
    QVERIFY(SettingsHome::write(home.userFile(), before));
    const int status = runWith(home.parse({}), [&](Form1 &window) {
        window.findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
        SettingsDialog *dialog = dialogShown();
        if (!dialog)
            return QCoreApplication::exit(96);
        // The dialog shows what the file holds.
        auto *com1 = dialog->findChild<QComboBox *>(QStringLiteral("com1Device"));
        if (com1->currentText() != u"/dev/prima")
            return QCoreApplication::exit(95);
        // No keyring answers here: the password cannot be kept, and the dialog says what to do.
        auto *note = dialog->findChild<QLabel *>(QStringLiteral("passwordNote"));
        // Depends on main() pointing the session bus at a socket that does not exist. With a
        // keyring in reach the password field could be enabled, and the note would have no reason
        // to name the environment variable.
        if (dialog->findChild<QLineEdit *>(QStringLiteral("mqttPassword"))->isEnabled() ||
            !note->text().contains(QStringLiteral("RICEVITORE_MQTT_PASSWORD")))
            return QCoreApplication::exit(93);
        com1->setEditText(QStringLiteral("/dev/dopo"));
        press(dialog, QDialogButtonBox::Cancel);
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QCOMPARE(contentOf(home.userFile()), before);
}

// The home starts without a user's file, so its absence at the end proves that the refused values
// were not written, not even in part.
void SettingsTest::valueTheProgramCannotUseIsNotSaved()
{
    SettingsHome home;
    QStringList warnings;
    const int status = runWith(home.parse({}), [&](Form1 &window) {
        window.findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
        SettingsDialog *dialog = dialogShown();
        if (!dialog)
            return QCoreApplication::exit(96);
        dialog->findChild<QLineEdit *>(QStringLiteral("mqttUrl"))
            ->setText(QStringLiteral("http://broker"));
        // The warning waits for the operator: read it, close it.
        QTimer::singleShot(0, [&] {
            // This timer has to be queued before OK is pressed: the warning blocks inside press(),
            // and the box can be closed just from the event loop it runs meanwhile.
            if (auto *box = topLevel<QMessageBox>()) {
                warnings << box->text();
                box->accept();
            }
        });
        press(dialog, QDialogButtonBox::Ok);
        // The dialog comes back with what was written, for the operator to mend.
        SettingsDialog *again = nullptr;
        (void)QTest::qWaitFor(
            [&] { return (again = topLevel<SettingsDialog>()) != nullptr && again != dialog; },
            5000);
        // Finding a new dialog is not enough. It must still hold the refused address, or the
        // operator would have to type everything again; status 94 stands for either failure.
        if (!again ||
            again->findChild<QLineEdit *>(QStringLiteral("mqttUrl"))->text() != u"http://broker")
            return QCoreApplication::exit(94);
        press(again, QDialogButtonBox::Cancel);
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    // Exactly one: none would mean that the value passed silently, and more would mean that the
    // operator is told twice.
    QCOMPARE(warnings.size(), 1);
    // The refusal names the file the values would go to, and the key.
    QVERIFY2(
        warnings.first().contains(QStringLiteral("http://broker")) &&
            warnings.first().contains(QStringLiteral("file %1, chiave mqtt").arg(home.userFile())),
        qPrintable(warnings.first()));
    QVERIFY(!QFile::exists(home.userFile()));
}

// Follows one operator through a failed start: the device does not exist, the box offers the
// settings, the dialog gets a device that works, and receiving is tried again in the same run
// until a frame is decoded.
void SettingsTest::portThatDoesNotOpenOffersTheSettings()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(), "com1=/dev/nonexistent-ricevitore\n"));
    const CommandLine line = home.parse({});
    FrameContent content;
    // The code 255 is the top of a reading's byte, so the first field must read 100 %. The panel
    // starts without that value, which makes it a sure sign of a decoded frame.
    content.fieldCodes = {255, 0, 0, 0, 0, 0, 0, 0};
    const QByteArray frame = encodeFrame(content);

    // The operator's part, a step at a time: the box, the dialog, "Ricevi i dati" again.
    enum class Step { Box, Dialog, Receive, Decoded, Done } step = Step::Box;
    QString boxText;
    int sent = 0;
    // One repeating timer plays the whole part, because its ticks go on inside the loops that the
    // box and the dialog run. A tick that does not find what its step waits for does nothing and
    // leaves the step as it is.
    QTimer operatorTimer;
    Form1 *window = nullptr;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        switch (step) {
        case Step::Box:
            if (auto *box = topLevel<QMessageBox>()) {
                boxText = box->text();
                for (QAbstractButton *button : box->buttons())
                    if (button->text() == u"&Impostazioni…") {
                        // The step moves on in the same tick as the click, so a later tick looks
                        // for the dialog and cannot press the button a second time.
                        step = Step::Dialog;
                        button->click();
                    }
            }
            break;
        case Step::Dialog:
            if (auto *dialog = topLevel<SettingsDialog>()) {
                dialog->findChild<QComboBox *>(QStringLiteral("com1Device"))
                    ->setEditText(pty.devicePath());
                step = Step::Receive;
                press(dialog, QDialogButtonBox::Ok);
            }
            break;
        case Step::Receive:
            // The box and the dialog are gone, the program still runs, the port is closed.
            if (!topLevel<QMessageBox>() && !topLevel<SettingsDialog>()) {
                step = Step::Decoded;
                // The click is queued rather than made here, so this tick returns before receiving
                // starts and the following ones can feed the line.
                QTimer::singleShot(0, window->receiveButton(), &QPushButton::click);
            }
            break;
        case Step::Decoded:
            // A byte at a time, as the line brings them.
            if (!pty.write(frame.mid(sent++ % frame.size(), 1)))
                QCoreApplication::exit(91);
            // Both decimal signs are accepted, since the panel writes the number as the locale
            // does. Until it appears, the ticks send the frame over and over, the index wrapping
            // at its length, so it does not matter where in a frame the receiver begins to listen.
            if (window->Text1->text() == u"100,0" || window->Text1->text() == u"100.0") {
                step = Step::Done;
                window->exitButton()->click();
            }
            break;
        case Step::Done:
            break;
        }
    });
    // The timer starts before the first click on receive, as that click brings up the box, which
    // waits until a tick answers it.
    QTimer::singleShot(0, [&] {
        window = topLevel<Form1>();
        operatorTimer.start(5);
        window->receiveButton()->click();
    });
    // runWith() is not used here, since it gathers the messages in a list and this test needs the
    // real boxes. The guard against a hang is therefore set by hand, with 30 seconds for the
    // longer scene.
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    // The program's own boxes, as the operator sees them.
    const int status = runReceiver(line);
    operatorTimer.stop();

    QCOMPARE(status, 0);
    QVERIFY(step == Step::Done);
    // The box must name the device that failed, and must not say that the program ends, because
    // here it goes on and offers a way to mend the setting.
    QVERIFY2(boxText.contains(QStringLiteral("/dev/nonexistent-ricevitore")) &&
                 !boxText.contains(QStringLiteral("Il programma termina")),
             qPrintable(boxText));
    QVERIFY(contentOf(home.userFile()).contains(pty.devicePath().toUtf8()));
}

// Crosses two commands with four ways, eight rows in all, each named after both, such as "trend by
// its shortcut".
void SettingsTest::waysToACommand_data()
{
    QTest::addColumn<QString>("way");
    QTest::addColumn<QString>("command");
    for (const char *command : {"settings", "trend"})
        for (const auto &[way, text] :
             {std::pair{"label", "a right click on a label"},
              std::pair{"background", "a right click on the window"},
              std::pair{"shortcut", "its shortcut"}, std::pair{"option", "its option"}})
            QTest::addRow("%s by %s", command, text) << way << command;
}

// "Impostazioni…" and "Andamento…" open from the menu of the window's background and of its
// labels (each entry showing its shortcut), from the shortcut and from the option; the main
// window stays as it was, and "Andamento" opens beside it.
void SettingsTest::waysToACommand()
{
    QFETCH(QString, way);
    QFETCH(QString, command);
    const bool settings = command == u"settings";
    const QString entry = settings ? QStringLiteral("Impostazioni…") : QStringLiteral("Andamento…");
    const QKeySequence key(settings ? Qt::CTRL | Qt::Key_Comma : Qt::CTRL | Qt::Key_T);
    const QString option = settings ? QStringLiteral("--settings") : QStringLiteral("--andamento");
    SettingsHome home;
    // For the option the command belongs to the start itself, so the script below does nothing to
    // open the window and just waits for it.
    const CommandLine line = home.parse(way == u"option" ? QStringList{option} : QStringList());
    QStringList menu;
    QList<QKeySequence> entryKeys;
    bool keysInMenu = false;
    QString title;
    bool beside = false;
    QRect mainBefore, mainAfter;
    const int status = runWith(line, [&](Form1 &window) {
        mainBefore = window.geometry();
        if (way == u"label" || way == u"background") {
            // The event is sent straight to this widget, so the label's row proves that a right
            // click on a label brings up the menu and not just one on the bare window.
            QWidget *target = way == u"label" ? static_cast<QWidget *>(window.Label21) : &window;
            const QPoint at =
                way == u"label" ? QPoint(2, 2) : QPoint(window.width() - 3, window.height() - 3);
            // The menu waits for the operator: read it, pick the entry.
            QTimer::singleShot(0, [&] {
                // Runs while sendEvent() below is still blocked by the open menu. The texts are
                // collected before anything is asserted, because a failed check inside a callback
                // could not end the test function.
                if (auto *shown = topLevel<QMenu>()) {
                    for (QAction *action : shown->actions()) {
                        menu << action->text();
                        if (action->text() == entry) {
                            entryKeys = action->shortcuts();
                            keysInMenu = action->isShortcutVisibleInContextMenu();
                            action->trigger();
                        }
                    }
                    // Triggering an action from code does not close its menu. Without this the
                    // menu would go on waiting and sendEvent() would not return.
                    shown->close();
                }
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
        } else if (way == u"shortcut") {
            // Qt delivers a shortcut to the active window, so the window is activated and waited
            // for before the key is pressed.
            window.activateWindow();
            (void)QTest::qWaitForWindowActive(&window);
            QTest::keyClick(&window, key[0].key(), key[0].keyboardModifiers());
        }
        QWidget *opened = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                opened = settings ? static_cast<QWidget *>(topLevel<SettingsDialog>())
                                  : static_cast<QWidget *>(topLevel<TrendWindow>());
                return opened != nullptr;
            },
            5000);
        // If nothing opened within 5 seconds the title stays empty, and its comparison after the
        // run fails with a clear difference.
        if (opened) {
            title = opened->windowTitle();
            // Frame geometry includes the title bar and borders, so windows whose decorations
            // overlap do not count as beside each other. The result is asserted for the trend
            // alone, as a dialog may cover the main window.
            beside = !opened->frameGeometry().intersects(window.frameGeometry());
            if (auto *dialog = qobject_cast<SettingsDialog *>(opened))
                press(dialog, QDialogButtonBox::Cancel);
        }
        mainAfter = window.geometry();
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QCOMPARE(title, settings ? QStringLiteral("Impostazioni") : QStringLiteral("Andamento"));
    QCOMPARE(mainAfter, mainBefore);
    if (!settings)
        QVERIFY(beside);
    if (way == u"label" || way == u"background") {
        // The whole list is compared, so an additional entry or another order fails as well.
        QCOMPARE(menu,
                 (QStringList{QStringLiteral("Impostazioni…"), QStringLiteral("Andamento…")}));
        QVERIFY2(entryKeys.contains(key), qPrintable(key.toString()));
        QVERIFY(keysInMenu);
    }
}

// Open or not, its span and its place: as the program ended, so the next start shows it.
void SettingsTest::trendIsKeptAcrossRuns()
{
    // Three runs over one settings file: the first opens and places the trend, the second finds it
    // open and closes it, the third finds it closed. Each home.parse({}) reads what the run before
    // it saved.
    SettingsHome home;
    QRect placed;
    int status = runWith(home.parse({}), [&](Form1 &window) {
        window.findChild<QAction *>(QStringLiteral("trendAction"))->trigger();
        if (TrendWindow *trend = topLevel<TrendWindow>()) {
            // Entry 2 of the span list is 28800 seconds, that is 8 × 3600, the figure looked for
            // in the file and again in the restored window.
            trend->findChild<QComboBox *>(QStringLiteral("spanChoice"))->setCurrentIndex(2);
            // Clear of the main window, which is at 134, 187 and 612 by 348.
            trend->setGeometry(900, 30, 700, 450);
            // Read back from the window rather than taken from the numbers above, so the later
            // comparison is with the place it really got. It stays an invalid rectangle if no
            // trend opened, which is checked after the run.
            placed = trend->geometry();
        }
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QVERIFY(placed.isValid());
    const QByteArray file = contentOf(home.userFile());
    QVERIFY2(file.contains("trend-open=true") && file.contains("trend-span=28800") &&
                 file.contains("trend-geometry="),
             file.constData());

    // Opened by itself, as it was; closed before the end, it stays closed the next time.
    int span = 0;
    QRect restored;
    status = runWith(home.parse({}), [&](Form1 &window) {
        TrendWindow *trend = nullptr;
        (void)QTest::qWaitFor([&] { return (trend = topLevel<TrendWindow>()) != nullptr; }, 5000);
        if (trend) {
            span = trend->span();
            restored = trend->geometry();
            trend->close();
        }
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QCOMPARE(span, 8 * 3600);
    QCOMPARE(restored, placed);
    QVERIFY(contentOf(home.userFile()).contains("trend-open=false"));
    // Starts as true so that the test fails if the inner callback does not run: the false expected
    // at the end can come just from really looking.
    bool opened = true;
    status = runWith(home.parse({}), [&](Form1 &window) {
        // A window the start opens is asked for as the program starts, before this scene
        // runs, from inside the event loop: a request queued now is handled after it.
        QTimer::singleShot(0, &window, [&] {
            opened = topLevel<TrendWindow>() != nullptr;
            window.exitButton()->click();
        });
    });
    QCOMPARE(status, 0);
    QVERIFY(!opened);
    // The other keys stay.
    QVERIFY(contentOf(home.userFile()).contains("trend-span=28800"));
}

void SettingsTest::trendKeptOverTheWindowOpensBesideIt()
{
    // Left over the main window (which is at 134, 187 and 612 by 348), as the operator may.
    SettingsHome home;
    // The trend at 200, 200 and 700 by 450 lies across the main window, which spans 134 to 746
    // across and 187 to 535 down, so the saved place is one the next start must not reuse as it
    // is.
    int status = runWith(home.parse({}), [&](Form1 &window) {
        window.findChild<QAction *>(QStringLiteral("trendAction"))->trigger();
        if (TrendWindow *trend = topLevel<TrendWindow>())
            trend->setGeometry(200, 200, 700, 450);
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QVERIFY(contentOf(home.userFile()).contains("trend-geometry="));

    // The next start opens it beside the window, never over its controls.
    QRect restored, main;
    status = runWith(home.parse({}), [&](Form1 &window) {
        TrendWindow *trend = nullptr;
        (void)QTest::qWaitFor([&] { return (trend = topLevel<TrendWindow>()) != nullptr; }, 5000);
        if (trend) {
            // Both frames are kept for the check after the run. An invalid rectangle would
            // intersect nothing and pass unnoticed, which is why validity is asserted first.
            restored = trend->frameGeometry();
            main = window.frameGeometry();
        }
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QVERIFY(restored.isValid());
    QVERIFY2(!restored.intersects(main), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                        .arg(restored.x())
                                                        .arg(restored.y())
                                                        .arg(restored.width())
                                                        .arg(restored.height())));
}

// The program with a record: "Andamento" opens with the record's rows of the last day (a line
// of foreign text among them counted in its status line), and each decode adds its frame.
void SettingsTest::trendHasTheRecordsLastDayAndEachDecode()
{
    SettingsHome home;
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString record = home.dir.filePath(QStringLiteral("record.csv"));
    // Taken once, so all rows hang on one moment. Row i is stamped 20 - i minutes before it: the
    // first lies 20 minutes back and the last one minute, well inside the day the trend reads.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray rows = csvHeader() + "\r\n";
    for (int i = 0; i < 20; ++i) {
        FrameRecord frame;
        frame.seq = i + 1;
        frame.time = QDateTime::fromMSecsSinceEpoch(now - (20 - i) * 60000, Qt::UTC);
        frame.port = QStringLiteral("COM 1");
        frame.device = pty.devicePath();
        frame.codes = {i, 2, 3, 4, 5, 6, 7, 8};
        rows += csvRow(frame) + "\r\n";
        // The foreign line goes in after the eleventh row, with valid rows on both sides, so a
        // reader that stopped there would load 11 points instead of 20.
        if (i == 10)
            rows += "riga estranea\r\n";
    }
    QVERIFY(SettingsHome::write(record, rows));

    // Readings that differ from frame to frame: two decodes within a pixel column are still two
    // points of the line, its lowest and its highest.
    QByteArray stream;
    // The first field runs 100, 120 and so on up to 100 + 20 × 7 = 240, which still fits a byte.
    for (int k = 0; k < 8; ++k) {
        FrameContent content;
        content.fieldCodes = {quint8(100 + 20 * k), 1, 2, 3, 4, 5, 6, 7};
        stream += encodeFrame(content);
    }
    // -1 marks a stage the script did not reach, which no real count of points can equal.
    int loaded = -1, withDecodes = -1;
    QString unread;
    const int status =
        runWith(home.parse({QStringLiteral("--com1"), pty.devicePath(), QStringLiteral("--record"),
                            record, QStringLiteral("--andamento")}),
                [&](Form1 &window) {
                    TrendWindow *trend = nullptr;
                    (void)QTest::qWaitFor(
                        [&] { return (trend = topLevel<TrendWindow>()) != nullptr; }, 5000);
                    if (!trend) {
                        window.exitButton()->click();
                        return;
                    }
                    // The record is read behind the windows: its rows come in soon after.
                    (void)QTest::qWaitFor(
                        [&] {
                            // Refreshing on each try brings loaded rows into the series at once,
                            // so the wait does not hang on the trend's own pace of redrawing.
                            trend->refreshNow();
                            return trend->series(0)->points().size() >= 20;
                        },
                        5000);
                    loaded = int(trend->series(0)->points().size());
                    unread = trend->findChild<QLabel *>(QStringLiteral("unreadLabel"))->text();
                    // One byte as each is shown, until two decodes more are in the trend.
                    int sent = 0;
                    // The sending drives itself: a byte shown in Text9 changes its text, and that
                    // change sends the next byte. Once the stream is used up the call does
                    // nothing.
                    auto sendNext = [&] {
                        if (sent < stream.size())
                            (void)pty.write(stream.mid(sent++, 1));
                    };
                    QObject::connect(window.Text9, &TextField::textChanged, &window, sendNext);
                    auto *watch = new QTimer(&window);
                    QObject::connect(watch, &QTimer::timeout, &window, [&, trend] {
                        trend->refreshNow();
                        const QList<QPointF> points = trend->series(0)->points();
                        // Also ends when the stream is spent, so too few decodes show up as a low
                        // count in the comparison instead of a timeout.
                        if (points.size() >= loaded + 2 || sent >= stream.size()) {
                            withDecodes = int(points.size());
                            window.exitButton()->click();
                        }
                    });
                    watch->start(50);
                    // Nothing has changed Text9 yet, so the first byte needs a push. It is queued
                    // before the click on receive and goes out once the event loop runs again.
                    QTimer::singleShot(0, &window, sendNext);
                    window.receiveButton()->click();
                });
    QCOMPARE(status, 0);
    QCOMPARE(loaded, 20);
    QVERIFY2(unread.contains(u'1'), qPrintable(unread));
    // 20 rows from the record and at least two decodes.
    QVERIFY2(withDecodes >= 22, qPrintable(QString::number(withDecodes)));
    // The decodes went into the record too, after its earlier rows.
    QVERIFY(contentOf(record).startsWith(rows.left(rows.indexOf("riga estranea"))));
}

// After a run that ended with COM 2 selected, the next start's "Ricevi i dati" reads COM 2:
// the frames decoded are COM 2's, not COM 1's, which goes on sending all the while.
void SettingsTest::rememberedPortReceivesItsFrames()
{
    // Two lines sending at once, each with its own value, tell which port is really read. The file
    // text alone would not show that receiving uses the remembered port.
    PtyPair com1, com2;
    QVERIFY(com1.isValid() && com2.isValid());
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(), "com1=" + com1.devicePath().toUtf8() + "\ncom2=" +
                                                     com2.devicePath().toUtf8() + "\n"));
    int status = runWith(home.parse({}), [](Form1 &window) {
        window.portOption(2)->click();
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QVERIFY2(contentOf(home.userFile()).contains("port=2\n"),
             contentOf(home.userFile()).constData());

    FrameContent first, second;
    // A code is a share of 255: 128 / 255 is 50.196 %, shown as 50,2, and 255 / 255 is 100,0. The
    // two texts cannot be confused.
    first.fieldCodes = {128, 0, 0, 0, 0, 0, 0, 0};  // 50,2 on COM 1
    second.fieldCodes = {255, 0, 0, 0, 0, 0, 0, 0}; // 100,0 on COM 2
    const QByteArray one = encodeFrame(first);
    const QByteArray two = encodeFrame(second);
    QString decoded;
    status = runWith(home.parse({}), [&](Form1 &window) {
        auto *feed = new QTimer(&window);
        // The counter lives inside the lambda, which is mutable for that reason, and goes on from
        // tick to tick. It wraps at each frame's own length, so both lines repeat their frame
        // without a gap.
        QObject::connect(feed, &QTimer::timeout, &window, [&, feed, sent = 0]() mutable {
            // A byte at a time on both lines, as the transmitters send them.
            if (!com1.write(one.mid(sent % one.size(), 1)) ||
                !com2.write(two.mid(sent % two.size(), 1)))
                feed->stop();
            ++sent;
            const QString text = QString(window.Text1->text()).replace(u'.', u',');
            // Either value ends the run. Reading the wrong port therefore fails at once, with 50,2
            // in the comparison, instead of running into the timeout.
            if (text == u"50,2" || text == u"100,0") {
                decoded = text;
                feed->stop();
                window.exitButton()->click();
            }
        });
        feed->start(5);
        window.receiveButton()->click();
    });
    QCOMPARE(status, 0);
    QCOMPARE(decoded, QStringLiteral("100,0"));
}

// Lines are counted from 1, blank lines and comments included. afterPort is the whole file
// expected after port 2 is stored, so it fixes where the key goes as well as what stays untouched.
void SettingsTest::settingsFileShapes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("refusedAtLine");    // 0: a file of ours
    QTest::addColumn<QByteArray>("afterPort"); // a file of ours once port 2 is stored

    // clang-format off
    QTest::newRow("comments with ; and #, blank lines, the [General] header")
        << QByteArray("; nota\n# altra nota\n\n[General]\ncom1=/dev/ttyUSB0\n\n") << 0
        << QByteArray("; nota\n# altra nota\n\n[General]\ncom1=/dev/ttyUSB0\n\nport=2\n");
    // Just the line of the key that is written changes: "  port = 1" becomes port=2 without its
    // spaces, while the com1 line keeps the spaces around its = sign.
    QTest::newRow("keys before any header, spaces around =")
        << QByteArray("com1 = /dev/ttyUSB0\n  port = 1\n") << 0
        << QByteArray("com1 = /dev/ttyUSB0\nport=2\n");
    // The replaced line keeps the file's own line end, so a file edited on Windows does not end up
    // with two kinds.
    QTest::newRow("Windows line ends")
        << QByteArray("[General]\r\nport=1\r\n; fine\r\n") << 0
        << QByteArray("[General]\r\nport=2\r\n; fine\r\n");
    // The last line has to be closed before a key can be appended, or the result would be
    // com1=/dev/aport=2.
    QTest::newRow("no line end at the end")
        << QByteArray("; x\ncom1=/dev/a") << 0 << QByteArray("; x\ncom1=/dev/a\nport=2\n");
    QTest::newRow("an empty file") << QByteArray("") << 0 << QByteArray("port=2\n");
    QTest::newRow("an unknown key") << QByteArray("com1=/dev/a\ncolore=blu\n") << 2 << QByteArray();
    QTest::newRow("another section")
        << QByteArray("[General]\nport=1\n[Altro]\nx=1\n") << 3 << QByteArray();
    QTest::newRow("a line without =") << QByteArray("port=1\nsolo testo\n") << 2 << QByteArray();
    QTest::newRow("a key twice") << QByteArray("port=1\n\nport=2\n") << 3 << QByteArray();
    // A backslash at the end of a line would join the next one to it, so port=2 would be part of
    // the device. The line with the backslash is the one named.
    QTest::newRow("a line that goes on in the next")
        << QByteArray("com1=/dev/a\\\nport=2\n") << 1 << QByteArray();
    QTest::newRow("a shell's file")
        << QByteArray("# ~/.bashrc\nexport PATH=$HOME/bin:$PATH\nalias ll='ls -l'\n") << 2
        << QByteArray();
    QTest::newRow("another program's INI file")
        << QByteArray("[Desktop Entry]\nName=Prova\n") << 1 << QByteArray();
    // clang-format on
}

// A file of ours is read and written with what the program does not own kept byte for byte;
// any other is refused at the start, naming the file and the line, and never written.
void SettingsTest::settingsFileShapes()
{
    QFETCH(QByteArray, content);
    QFETCH(int, refusedAtLine);
    QFETCH(QByteArray, afterPort);
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(), content));

    const CommandLine line = home.parse({});
    if (refusedAtLine == 0) {
        QVERIFY2(line.action == CommandLine::Action::Run, qPrintable(line.text));
        // The functions that write return the reason of a refusal, and an empty text when they
        // succeeded.
        QCOMPARE(storeSelectedPort(home.userFile(), 2), QString());
        QCOMPARE(contentOf(home.userFile()), afterPort);
        QCOMPARE(home.parse({}).selectedPort, 2);
        return;
    }
    QCOMPARE(line.action, CommandLine::Action::Refused);
    QVERIFY(line.showRefusal);
    QVERIFY2(line.text.contains(home.userFile()) &&
                 line.text.contains(QStringLiteral("riga %1").arg(refusedAtLine)),
             qPrintable(line.text));
    // Whichever write comes, the file stays as it is.
    QVERIFY(!storeSelectedPort(home.userFile(), 2).isEmpty());
    // The three writers each check the file for themselves, so they are tried one after the other,
    // and the bytes are compared after the last.
    QVERIFY(!storeTrendState(home.userFile(), {true, 600, QByteArray("g")}).isEmpty());
    SettingsValues values;
    values.com1 = QStringLiteral("/dev/ttyS9");
    QVERIFY(!writeDialogValues(home.userFile(), values).isEmpty());
    QCOMPARE(contentOf(home.userFile()), content);
}

// `ricevitore --config ~/.bashrc`, a click on COM 2 and "Esci" once turned a shell's file into
// settings: now it is refused before the window opens, and the file is as it was. A site's
// file that is not ours is refused too.
void SettingsTest::shellFileIsRefusedAndKept()
{
    SettingsHome home;
    const QString bashrc = home.dir.filePath(QStringLiteral(".bashrc"));
    const QByteArray shell("# ~/.bashrc: executed by bash(1) for non-login shells.\n\n"
                           "[ -z \"$PS1\" ] && return\nHISTCONTROL=ignoreboth\n"
                           "alias ll='ls -l'\n");
    QVERIFY(SettingsHome::write(bashrc, shell));
    const CommandLine line = home.parse({QStringLiteral("--config"), bashrc});
    QCOMPARE(line.action, CommandLine::Action::Refused);
    QVERIFY(line.showRefusal);
    QVERIFY2(line.text.contains(bashrc) && line.text.contains(QStringLiteral("riga 3")),
             qPrintable(line.text));
    QVERIFY(!storeSelectedPort(bashrc, 2).isEmpty());
    QCOMPARE(contentOf(bashrc), shell);

    QVERIFY(SettingsHome::write(home.siteFile(), shell));
    const CommandLine site = home.parse({});
    QCOMPARE(site.action, CommandLine::Action::Refused);
    QVERIFY2(site.text.contains(home.siteFile()), qPrintable(site.text));
    QCOMPARE(contentOf(home.siteFile()), shell);
}

// The row for nothing leaves the target uncreated, which makes the link a dangling one; for a
// folder the target is made as a directory.
void SettingsTest::symlinkedSettingsFile_data()
{
    QTest::addColumn<QString>("leadsTo"); // "ours", "foreign", "nothing", "folder"
    QTest::newRow("to a settings file of the operator's") << "ours";
    QTest::newRow("to a file that is not one") << "foreign";
    QTest::newRow("to nothing") << "nothing";
    QTest::newRow("to a folder") << "folder";
}

// The operator's link to a settings file of theirs is followed: the file it leads to is written
// and the link stays a link. A link to anything else is refused and nothing is written.
void SettingsTest::symlinkedSettingsFile()
{
    QFETCH(QString, leadsTo);
    SettingsHome home;
    const QString target = home.dir.filePath(QStringLiteral("altrove/mio.conf"));
    const QByteArray ours("; le mie impostazioni\ncom1=/dev/ttyUSB0\n");
    const QByteArray foreign("PATH=/usr/bin\n");
    if (leadsTo == u"ours")
        QVERIFY(SettingsHome::write(target, ours));
    else if (leadsTo == u"foreign")
        QVERIFY(SettingsHome::write(target, foreign));
    else if (leadsTo == u"folder")
        QVERIFY(QDir().mkpath(target));
    // The folder that will hold the link has to exist first, as QFile::link() does not make it.
    QVERIFY(QDir().mkpath(QFileInfo(home.userFile()).absolutePath()));
    QVERIFY(QFile::link(target, home.userFile()));

    const CommandLine line = home.parse({});
    // Tried in each row before the branches, so a refusal to start and a refusal to write are seen
    // for the same link.
    const QString stored = storeSelectedPort(home.userFile(), 2);
    // A write that put a new file in the place of the old would turn the link into a plain file.
    // This holds for the refused rows as well.
    QVERIFY(QFileInfo(home.userFile()).isSymLink());
    if (leadsTo == u"ours") {
        QVERIFY2(line.action == CommandLine::Action::Run, qPrintable(line.text));
        QCOMPARE(stored, QString());
        QCOMPARE(contentOf(target), ours + "port=2\n");
        return;
    }
    QCOMPARE(line.action, CommandLine::Action::Refused);
    QVERIFY2(line.text.contains(home.userFile()), qPrintable(line.text));
    QVERIFY(!stored.isEmpty());
    // A link to nothing must not make its target come into being, nor a folder be replaced by a
    // file.
    if (leadsTo == u"foreign")
        QCOMPARE(contentOf(target), foreign);
    else
        QVERIFY(!QFileInfo(target).isFile());
}

// Each value has something the INI format treats specially, so it survives just if the writer
// quotes or escapes it: commas make lists, outer spaces are trimmed, and a semicolon begins a
// comment.
void SettingsTest::valuesReadBackAsQSettingsReadsThem_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "/home/operatore/linea1.csv";
    QTest::newRow("commas") << "/dati/a,b,c.csv";
    QTest::newRow("spaces at both ends and inside") << "  registro di linea  ";
    QTest::newRow("quotes") << "\"citato\" e 'apici'";
    // A backslash at the very end is the hard case: left unescaped it would swallow the closing
    // quote or join the next line.
    QTest::newRow("backslashes, one at the end") << "C:\\dati\\registro\\";
    QTest::newRow("; and = and #") << "a;b=c #d";
    QTest::newRow("non-ASCII") << QString::fromUtf8("città/perché/€/日本/\U0001F600.csv");
    // QSettings reads a leading @ as the mark of a typed value such as @ByteArray(...), so a text
    // that begins with one has to be written with it doubled.
    QTest::newRow("a leading @") << "@ByteArray(no)";
    // A hex escape in this format runs on over the hex digits after it: character 1 followed by
    // fe, written carelessly as \x1fe, would be read back as a single other character. The null
    // character with a 0 behind it tests the same at zero.
    QTest::newRow("control characters before hex digits") << QStringLiteral("a\tb\nc\u0001fe\u0000"
                                                                            "0");
}

// What the program writes, QSettings reads back as it was, and so does the program.
void SettingsTest::valuesReadBackAsQSettingsReadsThem()
{
    QFETCH(QString, value);
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(), "; tenuto\n"));
    // The value goes through two keys. writeDialogValues() writes them as given, so even a text
    // that is no valid station reaches the file.
    SettingsValues values;
    values.record = value;
    values.station = value;
    QCOMPARE(writeDialogValues(home.userFile(), values), QString());
    {
        QSettings file(home.userFile(), QSettings::IniFormat);
        // The type is checked because a value with unquoted commas would come back as a list of
        // strings, which toString() would hide behind an empty text.
        QCOMPARE(file.value(QStringLiteral("record")).typeId(), QMetaType::QString);
        QCOMPARE(file.value(QStringLiteral("record")).toString(), value);
        QCOMPARE(file.value(QStringLiteral("station")).toString(), value);
    }
    SettingsValues read;
    QCOMPARE(readSettingsFile(home.userFile(), read), QString());
    QCOMPARE(read.record, std::optional(value));
    QVERIFY(contentOf(home.userFile()).startsWith("; tenuto\n"));
}

// These lines are written by hand and not by the program, so they hold forms its own writer need
// not use, such as octal escapes and a comment after the value.
void SettingsTest::operatorsValuesReadAsQSettingsReadsThem_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("value"); // as QSettings reads it
    // clang-format off
    QTest::newRow("spaces at the ends") << QByteArray("record=  /dati/a b.csv  ")
                                        << "/dati/a b.csv";
    QTest::newRow("quoted ; and ,") << QByteArray("record=\"/dati/a;b,c.csv\"")
                                    << "/dati/a;b,c.csv";
    QTest::newRow("a comment after ;") << QByteArray("record=/dati/a.csv ; il registro")
                                       << "/dati/a.csv";
    // In order: \x41 is A, \102 is octal for 66 and so B, \t is a tab, and the doubled backslash
    // is a single one before z.
    QTest::newRow("escapes") << QByteArray("record=\\x41\\102\\t\\\\z") << "AB\t\\z";
    QTest::newRow("a doubled @") << QByteArray("record=@@dati") << "@dati";
    QTest::newRow("UTF-8") << QByteArray("record=/dati/citt\xc3\xa0.csv")
                           << QString::fromUtf8("/dati/città.csv");
    // The trailing comma makes a list of the path and an empty entry. QSettings turns a list of
    // two into an empty string, and the program must do the same instead of guessing the first
    // entry.
    QTest::newRow("a list of two is no text") << QByteArray("record=/dati/a.csv,") << "";
    // clang-format on
}

// What the operator writes by hand, the program reads as QSettings does.
void SettingsTest::operatorsValuesReadAsQSettingsReadsThem()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, value);
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(), line + "\n"));
    {
        // The table is held against QSettings itself first, so a wrong expectation fails here and
        // not in the program's reader.
        QSettings file(home.userFile(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("record")).toString(), value);
    }
    SettingsValues read;
    QCOMPARE(readSettingsFile(home.userFile(), read), QString());
    // The optional must hold a value even in the list's row: the key was there with an empty text,
    // which is not the same as unset.
    QCOMPARE(read.record, std::optional(value));
}

// The trend's place is bytes of any value: written as @ByteArray, read back whole.
void SettingsTest::trendGeometryReadsBack()
{
    SettingsHome home;
    QByteArray geometry;
    // All 256 byte values in order, nulls and control characters among them. The text added below
    // starts with hex digits right after byte 255, then brings the format's own signs: comma,
    // semicolon, equals, closing parenthesis, backslash and quote.
    for (int i = 0; i < 256; ++i)
        geometry += char(i);
    geometry += "0a9F,;= )\\\"";
    QCOMPARE(storeTrendState(home.userFile(), {true, 600, geometry}), QString());
    QVERIFY(contentOf(home.userFile()).contains("trend-geometry=\"@ByteArray("));
    {
        QSettings file(home.userFile(), QSettings::IniFormat);
        QCOMPARE(file.value(QStringLiteral("trend-geometry")).toByteArray(), geometry);
    }
    const CommandLine line = home.parse({});
    QCOMPARE(line.action, CommandLine::Action::Run);
    QCOMPARE(line.trend.geometry, geometry);
    QCOMPARE(line.trend.span, 600);
}

// Each write sets its own lines: the operator's comments, blank lines and other keys, in their
// order, stay; a key the dialog leaves empty goes, so the site's value speaks again.
void SettingsTest::writesKeepWhatTheyDoNotOwn()
{
    // The three writers run one after the other on the same file, as in a session where the port,
    // the trend and the dialog are all saved.
    SettingsHome home;
    QVERIFY(SettingsHome::write(
        home.userFile(), "# Linea 1, impianto nord\n[General]\nport=1\n\n"
                         "; il registro va qui\nrecord=/dati/vecchio.csv\n"
                         "mqtt-announced-prefix=homeassistant\ncom2=/dev/ttyUSB1\n  # fine\n"));
    QCOMPARE(storeSelectedPort(home.userFile(), 2), QString());
    // An empty geometry writes no line, so the expected text has trend-open and trend-span but no
    // trend-geometry.
    QCOMPARE(storeTrendState(home.userFile(), {true, 3600, QByteArray()}), QString());
    SettingsValues values;
    values.record = QStringLiteral("/dati/nuovo.csv");
    // Set to an empty text, which differs from leaving it unset: it writes mqtt= and so overrides
    // a site's broker.
    values.mqtt = QString();
    values.reconnect = true;
    values.alarmNotifications = false;
    QCOMPARE(writeDialogValues(home.userFile(), values), QString());
    // port and record change where they stand. com2 disappears because the dialog's values leave
    // it unset. Keys that were not in the file are added after the last comment, in the order of
    // the writes: the trend's two, then the dialog's three.
    QCOMPARE(contentOf(home.userFile()),
             QByteArray("# Linea 1, impianto nord\n[General]\nport=2\n\n"
                        "; il registro va qui\nrecord=/dati/nuovo.csv\n"
                        "mqtt-announced-prefix=homeassistant\n  # fine\n"
                        "trend-open=true\ntrend-span=3600\n"
                        "mqtt=\nreconnect=true\nalarm-notifications=false\n"));
}

// The faults are the same kinds a file can have, but here they come as values from the dialog and
// have not been written anywhere yet.
void SettingsTest::dialogValuesAreCheckedInMemory_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("why");
    QTest::newRow("not a broker address") << "mqtt"
                                          << "http://broker"
                                          << "http://broker";
    QTest::newRow("a station with a wildcard") << "station"
                                               << "a+b"
                                               << "\"+\"";
    QTest::newRow("a prefix beginning with $") << "mqtt-topic"
                                               << "$SYS"
                                               << "\"$\"";
    QTest::newRow("a reading whose 0 % and 100 % are the same") << "reading4-max"
                                                                << "5"
                                                                << "valgono entrambi 5";
}

// The dialog's values are checked as a start would check them in the user's file: a refusal
// names that file, even where it is a link, and the key; nothing is written anywhere.
void SettingsTest::dialogValuesAreCheckedInMemory()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, why);
    SettingsHome home;
    // The user's file is a link to mio.conf. The refusal has to name the link, which is the path
    // the operator knows, and not the target.
    const QString target = home.dir.filePath(QStringLiteral("mio.conf"));
    QVERIFY(SettingsHome::write(target, "com1=/dev/ttyUSB0\n"));
    QVERIFY(QDir().mkpath(QFileInfo(home.userFile()).absolutePath()));
    QVERIFY(QFile::link(target, home.userFile()));
    const CommandLine line = home.parse({});
    QCOMPARE(line.action, CommandLine::Action::Run);

    SettingsValues values = dialogValues(line);
    // A usable address is set first, so the fault the refusal names is the one of the row; the row
    // for mqtt then puts its own address over it.
    values.mqtt = QStringLiteral("mqtt://broker");
    if (key == u"mqtt")
        values.mqtt = value;
    else if (key == u"station")
        values.station = value;
    else if (key == u"reading4-max") {
        // Index 3 is reading 4. The bottom is set to 5 as well, so that the top's 5 makes a range
        // of zero width.
        values.readingMin[3] = QStringLiteral("5");
        values.readingMax[3] = value;
    } else
        values.mqttTopic = value;
    const CommandLine next = withDialogValues(line, values);
    QCOMPARE(next.action, CommandLine::Action::Refused);
    QVERIFY2(next.text.contains(QStringLiteral("file %1, chiave %2").arg(home.userFile(), key)) &&
                 next.text.contains(why),
             qPrintable(next.text));
    QCOMPARE(contentOf(target), QByteArray("com1=/dev/ttyUSB0\n"));
    // The link stands in a subfolder, so mio.conf must be the single file at the top of the home:
    // a temporary copy left there by the check would show.
    QCOMPARE(QDir(home.dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("mio.conf")});

    // The same values with a broker the program can use resolve to it, the station too.
    values.mqtt = QStringLiteral("mqtt://broker");
    values.station = QStringLiteral("linea-3");
    // Just the faulty values are taken back. In the reading's row the bottom stays 5 and the unset
    // top returns to 100, a valid range again.
    values.mqttTopic.reset();
    values.readingMax[3].reset();
    const CommandLine good = withDialogValues(line, values);
    QVERIFY2(good.action == CommandLine::Action::Run, qPrintable(good.text));
    QCOMPARE(good.station, QStringLiteral("linea-3"));
    QVERIFY(good.mqtt);
    QCOMPARE(good.mqtt->station, QStringLiteral("linea-3"));
}

// With the settings file a link the operator made, the dialog's OK saves into the file it
// leads to, and the link stays.
void SettingsTest::dialogSavesThroughALink()
{
    // The same save as in the plain case, made by the running program instead of a direct call to
    // the writer, with a link in the file's place.
    SettingsHome home;
    const QString target = home.dir.filePath(QStringLiteral("mio.conf"));
    QVERIFY(SettingsHome::write(target, "; mio\ncom1=/dev/prima\n"));
    QVERIFY(QDir().mkpath(QFileInfo(home.userFile()).absolutePath()));
    QVERIFY(QFile::link(target, home.userFile()));
    QStringList warnings;
    const int status = runWith(home.parse({}), [&](Form1 &window) {
        window.findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
        SettingsDialog *dialog = dialogShown();
        if (!dialog)
            return QCoreApplication::exit(96);
        // No box is expected. If one comes, this closes it and keeps its text, so the failure is a
        // readable warning rather than a run that hangs.
        QTimer::singleShot(0, [&] {
            if (auto *box = topLevel<QMessageBox>()) {
                warnings << box->text();
                box->accept();
            }
        });
        dialog->findChild<QLineEdit *>(QStringLiteral("station"))
            ->setText(QStringLiteral("linea-4"));
        press(dialog, QDialogButtonBox::Ok);
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QCOMPARE(warnings, QStringList());
    QVERIFY(QFileInfo(home.userFile()).isSymLink());
    // The com1 line and the comment stay in place. The dialog adds its cleared broker as mqtt= and
    // both check boxes with their values, though the operator touched just the station; the fields
    // it leaves unset write no line.
    QCOMPARE(contentOf(target), QByteArray("; mio\ncom1=/dev/prima\nmqtt=\nstation=linea-4\n"
                                           "reconnect=false\nalarm-notifications=true\n"));
}

namespace {

// The child of selectedPortIsKeptAcrossRuns.
int childRun(int argc, char *argv[])
{
    // Made here because main() branches off before building its own, and a process can have one
    // application object at a time.
    QApplication app(argc, argv);
    const CommandLine line = parseCommandLine(
        {QStringLiteral("ricevitore"), QStringLiteral("--config"), QString::fromLocal8Bit(argv[2])},
        QProcessEnvironment::systemEnvironment());
    // Status 3 for a refused file and 4 below for a window that was not found; the parent treats
    // anything but 0 as a failure.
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
        // Printed before the click, so the parent learns what the start selected and not what this
        // run goes on to choose.
        std::printf("%d\n", window->portOption(2)->isChecked() ? 2 : 1);
        std::fflush(stdout);
        if (click != 0)
            window->portOption(click)->click();
        window->exitButton()->click();
    });
    // The program's messages go to stderr, away from the port number on stdout, and the parent
    // quotes them if the run fails.
    return runReceiver(line, [](const QString &m) { std::fprintf(stderr, "%s\n", qPrintable(m)); });
}

} // namespace

// The page of readings and alarms shows what the files say, gives what the operator wrote
// (a decimal comma as the file's point), and a start after OK speaks those words.
void SettingsTest::dialogKeepsTheReadingsWords()
{
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(),
                                "reading2-name=Temperatura forno\nreading2-unit=\xc2\xb0"
                                "C\nreading2-max=400\nalarm2-name=Porta forno aperta\n"));
    const CommandLine line = home.parse({});
    QCOMPARE(line.action, CommandLine::Action::Run);
    SettingsDialog dialog(dialogValues(line), {});
    // The object names number readings and alarms from 1, as the keys in the file do, while the
    // arrays in the values count from 0: reading5Max is readingMax[4].
    auto field = [&dialog](const char *name) {
        auto *edit = dialog.findChild<QLineEdit *>(QLatin1StringView(name));
        return edit;
    };
    // Looks up names from different places on the page first, so a renamed field fails here
    // instead of crashing in a later line.
    QVERIFY(field("reading2Name") && field("reading7Max") && field("alarm8Name"));
    QCOMPARE(field("reading2Name")->text(), QStringLiteral("Temperatura forno"));
    QCOMPARE(field("reading2Unit")->text(), QStringLiteral("°C"));
    // A value the file does not set leaves the field blank and shows the default in grey, so the
    // operator can tell a default from a value of their own.
    QCOMPARE(field("reading2Min")->text(), QString());
    QCOMPARE(field("reading2Min")->placeholderText(), QStringLiteral("0"));
    QCOMPARE(field("reading2Max")->text(), QStringLiteral("400"));
    QCOMPARE(field("alarm2Name")->text(), QStringLiteral("Porta forno aperta"));
    QCOMPARE(field("reading5Name")->placeholderText(), QStringLiteral("Dato 5"));
    QCOMPARE(field("alarm5Name")->placeholderText(), QStringLiteral("Allarme 5"));
    QCOMPARE(field("reading5Max")->accessibleName(), QStringLiteral("Valore del dato 5 a 100 %"));

    field("reading5Name")->setText(QStringLiteral("Livello vasca"));
    field("reading5Unit")->setText(QStringLiteral("cm"));
    field("reading5Min")->setText(QStringLiteral("250"));
    field("reading5Max")->setText(QStringLiteral("-12,5"));
    field("alarm2Name")->clear();
    const SettingsValues values = dialog.values();
    // The comma typed as -12,5 becomes a point, the form the file and the parser use.
    QCOMPARE(values.readingMax[4], std::optional<QString>(QStringLiteral("-12.5")));
    // An emptied name is unset rather than empty, so the save removes the key from the file and
    // the default name returns.
    QVERIFY(!values.alarmName[1]);
    QCOMPARE(writeDialogValues(home.userFile(), values), QString());

    const CommandLine next = home.parse({});
    QCOMPARE(next.action, CommandLine::Action::Run);
    QCOMPARE(next.labels.readings[1].name, QStringLiteral("Temperatura forno"));
    QCOMPARE(next.labels.readings[1].max, 400.0);
    QCOMPARE(next.labels.readings[4].name, QStringLiteral("Livello vasca"));
    QCOMPARE(next.labels.readings[4].unit, QStringLiteral("cm"));
    QCOMPARE(next.labels.readings[4].min, 250.0);
    QCOMPARE(next.labels.readings[4].max, -12.5);
    // A field emptied is the default again.
    QCOMPARE(next.labels.alarms[1], QStringLiteral("Allarme 2"));
    const QByteArray file = contentOf(home.userFile());
    QVERIFY2(file.contains("reading5-max=-12.5\n") && !file.contains("alarm2-name"),
             file.constData());
}

// A file's empty unit means a plain number: OK in the dialog, with nothing changed on the page,
// keeps it so, and the field's grey text does not claim "%".
void SettingsTest::dialogKeepsAnEmptyUnit()
{
    // Follows an empty unit through file, dialog, save and next start. An unset unit and an empty
    // one look alike as text in the field, so the grey default and the stored key are what tell
    // them apart.
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(),
                                "reading6-name=Giri motore\nreading6-unit=\nreading6-max=3000\n"));
    const CommandLine line = home.parse({});
    QCOMPARE(line.action, CommandLine::Action::Run);
    QCOMPARE(line.labels.readings[5].unit, QString());
    SettingsDialog dialog(dialogValues(line), {});
    auto *unit = dialog.findChild<QLineEdit *>(QStringLiteral("reading6Unit"));
    QVERIFY(unit);
    QCOMPARE(unit->text(), QString());
    QCOMPARE(unit->placeholderText(), QString());
    // Another reading's unset unit still shows its default.
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("reading5Unit"))->placeholderText(),
             QStringLiteral("%"));
    QCOMPARE(writeDialogValues(home.userFile(), dialog.values()), QString());
    QVERIFY2(contentOf(home.userFile()).contains("reading6-unit=\n"),
             contentOf(home.userFile()).constData());

    // The next start reads no unit, and the dialog shows the same again.
    QCOMPARE(home.parse({}).labels.readings[5].unit, QString());
    SettingsValues next = dialogValues(line);
    // The optional holds a value, an empty one: this is what lets the dialog know that the file
    // asked for no unit.
    QVERIFY(next.readingUnit[5]);
    // A unit written on the page stands, and one emptied there is the default again.
    SettingsDialog again(next, {});
    again.findChild<QLineEdit *>(QStringLiteral("reading6Unit"))->setText(QStringLiteral("rpm"));
    QCOMPARE(again.values().readingUnit[5], std::optional<QString>(QStringLiteral("rpm")));
    // What an empty field means depends on what the dialog was opened with. Opened with an empty
    // unit, it stays empty; opened with rpm and then cleared, it becomes unset, and the default %
    // applies again.
    SettingsValues named = next;
    named.readingUnit[5] = QStringLiteral("rpm");
    SettingsDialog cleared(named, {});
    cleared.findChild<QLineEdit *>(QStringLiteral("reading6Unit"))->clear();
    QVERIFY(!cleared.values().readingUnit[5]);
}

// The program hands the files' words to the panel's tooltips and to "Andamento" at the start,
// and the dialog's new words to both at once.
void SettingsTest::labelsReachThePanelAndTheTrend()
{
    // Runs with the trend already open, so a change of the words must reach a window that exists
    // and not just one opened later.
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(),
                                "reading1-name=Temperatura forno\nreading1-unit=\xc2\xb0"
                                "C\nreading1-max=400\nalarm2-name=Porta aperta\n"));
    QString tooltip, legend, strip, tooltipAfter, legendAfter, stripAfter, otherLegend;
    const int status = runWith(home.parse({QStringLiteral("--andamento")}), [&](Form1 &window) {
        TrendWindow *trend = nullptr;
        (void)QTest::qWaitFor([&] { return (trend = topLevel<TrendWindow>()) != nullptr; }, 5000);
        if (!trend) {
            window.exitButton()->click();
            return;
        }
        tooltip = window.Text1->toolTip();
        legend = trend->series(0)->name();
        otherLegend = trend->series(1)->name();
        strip = trend->alarmStrip()->accessibleDescription();
        window.findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
        SettingsDialog *dialog = dialogShown();
        if (!dialog)
            return QCoreApplication::exit(96);
        dialog->findChild<QLineEdit *>(QStringLiteral("reading1Name"))
            ->setText(QStringLiteral("Forno"));
        dialog->findChild<QLineEdit *>(QStringLiteral("alarm2Name"))
            ->setText(QStringLiteral("Porta chiusa male"));
        press(dialog, QDialogButtonBox::Ok);
        // Read straight after OK with no wait, so the new words must be in place by the time the
        // click returns.
        tooltipAfter = window.Text1->toolTip();
        legendAfter = trend->series(0)->name();
        stripAfter = trend->alarmStrip()->accessibleDescription();
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QCOMPARE(tooltip, QStringLiteral("Temperatura forno (°C)"));
    QCOMPARE(legend, QStringLiteral("Temperatura forno (°C)"));
    // A reading left in percent carries no unit in its legend, while reading 1 shows its °C in
    // parentheses.
    QCOMPARE(otherLegend, QStringLiteral("Dato 2"));
    QVERIFY2(strip.startsWith(QStringLiteral("Allarme 1: 0, Porta aperta: 0, Allarme 3: 0")),
             qPrintable(strip));
    // The dialog changed just the name; the unit from the file stays with it.
    QCOMPARE(tooltipAfter, QStringLiteral("Forno (°C)"));
    QCOMPARE(legendAfter, QStringLiteral("Forno (°C)"));
    QVERIFY2(stripAfter.startsWith(QStringLiteral("Allarme 1: 0, Porta chiusa male: 0,")),
             qPrintable(stripAfter));
}

// Written out instead of using QTEST_MAIN because two things must come before the application
// object: the bus address and the branch to the child's run. The child passes through here too, so
// it gets the same bus address although its environment was built from nothing.
int main(int argc, char *argv[])
{
    // No session bus, hence no keyring, whatever the machine has: the keyring's own test runs on
    // a bus of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    if (argc == 4 && qstrcmp(argv[1], "--child-run") == 0)
        return childRun(argc, argv);
    // One application object serves all the tests that run the program in this process;
    // runReceiver() is called with it already in place, as in childRun().
    QApplication app(argc, argv);
    SettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
