#include "pty_pair.h"

#include "acquisition/frame_encoder.h"
#include "settings/command_line.h"
#include "app/program.h"
#include "app/settings_commands.h"
#include "settings/settings_file.h"
#include "app/trend_commands.h"
#include "serial/port_list.h"
#include "outlets/frame_record.h"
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

// The first top-level widget of type W, or null.
template <typename W> W *topLevel()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<W *>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// Runs the whole program on `line`; `script` acts on its window once it shows, and ends with
// "Esci" itself. Returns the exit status.
int runWith(const CommandLine &line, const std::function<void(Form1 &)> &script)
{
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
    QStringList failures;
    const int status = runReceiver(line, [&](const QString &m) { failures << m; });
    return failures.isEmpty() ? status : 97;
}

// Waits for the settings dialog to show.
SettingsDialog *dialogShown()
{
    SettingsDialog *dialog = nullptr;
    (void)QTest::qWaitFor([&] { return (dialog = topLevel<SettingsDialog>()) != nullptr; }, 5000);
    return dialog;
}

void press(SettingsDialog *dialog, QDialogButtonBox::StandardButton which)
{
    dialog->findChild<QDialogButtonBox *>()->button(which)->click();
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
    void stableNamesAreOffered();
    void dialogOkWritesTheFileAndTheNextStartUsesIt();
    void dialogCancelWritesNothing();
    void valueTheProgramCannotUseIsNotSaved();
    void portThatDoesNotOpenOffersTheSettings();
    void waysToTheDialog_data();
    void waysToTheDialog();
    void waysToTheTrend_data();
    void waysToTheTrend();
    void trendIsKeptAcrossRuns();
    void trendKeptOverTheWindowOpensBesideIt();
    void trendHasTheRecordsLastDayAndEachDecode();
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
    QTest::newRow("the user's file over the site's, key by key")
        << QStringList() << QStringList()
        << QByteArray("com1=/dev/user\nport=1\n")
        << QByteArray("com1=/dev/site\nrecord=/r/site.csv\nport=2\n")
        << "/dev/user" << "/r/site.csv" << "" << false << 1 << true;
    QTest::newRow("the environment over the user's file")
        << QStringList() << QStringList{"RICEVITORE_COM1=/dev/env"}
        << QByteArray("com1=/dev/user\n") << QByteArray("com1=/dev/site\n")
        << "/dev/env" << "" << "" << false << 1 << true;
    QTest::newRow("an option over the environment and the files")
        << QStringList{"--com1", "/dev/opt", "--record", "/r/opt.csv", "--reconnect",
                       "--no-alarm-notifications"}
        << QStringList{"RICEVITORE_COM1=/dev/env"}
        << QByteArray("com1=/dev/user\nrecord=/r/user.csv\nreconnect=false\n"
                      "alarm-notifications=true\n") << QByteArray()
        << "/dev/opt" << "/r/opt.csv" << "" << true << 1 << false;
    QTest::newRow("a broker from the site, its station from the user")
        << QStringList() << QStringList()
        << QByteArray("station=linea-7\n") << QByteArray("mqtt=mqtt://broker\nmqtt-topic=impianto\n")
        << "" << "" << "linea-7" << false << 1 << true;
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
    QTEST(line.alarmNotifications, "alarmNotifications");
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
    QTest::newRow("alarm notifications neither true nor false")
        << true << QByteArray("alarm-notifications=sì\n") << "alarm-notifications" << "sì";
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
    // Keys the program keeps for itself, and flags, have no option taking a value.
    if (key != u"port" && key != u"reconnect" && key != u"alarm-notifications" &&
        !key.startsWith(u"trend-")) {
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

void SettingsTest::stableNamesAreOffered()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir byId;
    const QString stable = byId.filePath(QStringLiteral("usb-Maker_Adattatore_A1B2-if00-port0"));
    QVERIFY(QFile::link(pty.devicePath(), stable));
    // A link whose device went away is no choice.
    QVERIFY(QFile::link(QStringLiteral("/dev/nonexistent-tty"),
                        byId.filePath(QStringLiteral("usb-gone"))));

    const QList<PortEntry> choices = serialPorts(byId.path());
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
    const int index = com1->findData(stable);
    QVERIFY(index >= 0);
    QVERIFY(com1->itemText(index).contains(it->summary()));
    com1->setCurrentIndex(index);
    emit com1->activated(index);
    QCOMPARE(dialog.values().com1, stable);
}

void SettingsTest::dialogOkWritesTheFileAndTheNextStartUsesIt()
{
    SettingsHome home;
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

    const CommandLine next = home.parse({});
    QCOMPARE(next.action, CommandLine::Action::Run);
    QCOMPARE(next.portEnvironment.value(QStringLiteral("RICEVITORE_COM1")),
             QStringLiteral("/dev/serial/by-id/usb-prova"));
    QCOMPARE(next.recordFile, record);
    QVERIFY(next.reconnect);
    QVERIFY(!next.alarmNotifications);
    QCOMPARE(next.selectedPort, 2);
}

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
        if (!again ||
            again->findChild<QLineEdit *>(QStringLiteral("mqttUrl"))->text() != u"http://broker")
            return QCoreApplication::exit(94);
        press(again, QDialogButtonBox::Cancel);
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QStringLiteral("http://broker")),
             qPrintable(warnings.first()));
    QVERIFY(!QFile::exists(home.userFile()));
}

void SettingsTest::portThatDoesNotOpenOffersTheSettings()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    SettingsHome home;
    QVERIFY(SettingsHome::write(home.userFile(), "com1=/dev/nonexistent-ricevitore\n"));
    const CommandLine line = home.parse({});
    FrameContent content;
    content.fieldCodes = {255, 0, 0, 0, 0, 0, 0, 0};
    const QByteArray frame = encodeFrame(content);

    // The operator's part, a step at a time: the box, the dialog, "Ricevi i dati" again.
    enum class Step { Box, Dialog, Receive, Decoded, Done } step = Step::Box;
    QString boxText;
    int sent = 0;
    QTimer operatorTimer;
    Form1 *window = nullptr;
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        switch (step) {
        case Step::Box:
            if (auto *box = topLevel<QMessageBox>()) {
                boxText = box->text();
                for (QAbstractButton *button : box->buttons())
                    if (button->text() == u"Impostazioni…") {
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
                QTimer::singleShot(0, window->receiveButton(), &QPushButton::click);
            }
            break;
        case Step::Decoded:
            // A byte at a time, as the line brings them.
            if (!pty.write(frame.mid(sent++ % frame.size(), 1)))
                QCoreApplication::exit(91);
            if (window->Text1->text() == u"100,0" || window->Text1->text() == u"100.0") {
                step = Step::Done;
                window->exitButton()->click();
            }
            break;
        case Step::Done:
            break;
        }
    });
    QTimer::singleShot(0, [&] {
        window = topLevel<Form1>();
        operatorTimer.start(5);
        window->receiveButton()->click();
    });
    QTimer::singleShot(30000, [] { QCoreApplication::exit(99); });
    // The program's own boxes, as the operator sees them.
    const int status = runReceiver(line);
    operatorTimer.stop();

    QCOMPARE(status, 0);
    QVERIFY(step == Step::Done);
    QVERIFY2(boxText.contains(QStringLiteral("/dev/nonexistent-ricevitore")) &&
                 !boxText.contains(QStringLiteral("Il programma termina")),
             qPrintable(boxText));
    QVERIFY(contentOf(home.userFile()).contains(pty.devicePath().toUtf8()));
}

void SettingsTest::waysToTheDialog_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("right click on a label") << "label";
    QTest::newRow("right click on the window's background") << "background";
    QTest::newRow("Ctrl+,") << "shortcut";
    QTest::newRow("--settings") << "option";
}

void SettingsTest::waysToTheDialog()
{
    QFETCH(QString, way);
    SettingsHome home;
    const CommandLine line =
        home.parse(way == u"option" ? QStringList{QStringLiteral("--settings")} : QStringList());
    QStringList menu;
    bool opened = false;
    const int status = runWith(line, [&](Form1 &window) {
        if (way == u"label" || way == u"background") {
            QWidget *target = way == u"label" ? static_cast<QWidget *>(window.Label21) : &window;
            const QPoint at =
                way == u"label" ? QPoint(2, 2) : QPoint(window.width() - 3, window.height() - 3);
            // The menu waits for the operator: read it, pick its entry.
            QTimer::singleShot(0, [&] {
                if (auto *shown = topLevel<QMenu>()) {
                    for (QAction *action : shown->actions())
                        menu << action->text();
                    if (!shown->actions().isEmpty())
                        shown->actions().first()->trigger();
                    shown->close();
                }
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
        } else if (way == u"shortcut") {
            window.activateWindow();
            (void)QTest::qWaitForWindowActive(&window);
            QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        }
        SettingsDialog *dialog = dialogShown();
        opened = dialog != nullptr;
        if (dialog)
            press(dialog, QDialogButtonBox::Cancel);
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QVERIFY(opened);
    if (way == u"label" || way == u"background")
        QCOMPARE(menu,
                 (QStringList{QStringLiteral("Impostazioni…"), QStringLiteral("Andamento…")}));
}

void SettingsTest::waysToTheTrend_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("the background's menu") << "background";
    QTest::newRow("a label's menu") << "label";
    QTest::newRow("Ctrl+T") << "shortcut";
    QTest::newRow("--andamento") << "option";
}

// "Andamento" opens from the menu of the window's background (its entry showing Ctrl+T), from
// Ctrl+T and from --andamento; the main window stays as it was.
void SettingsTest::waysToTheTrend()
{
    QFETCH(QString, way);
    SettingsHome home;
    const CommandLine line =
        home.parse(way == u"option" ? QStringList{QStringLiteral("--andamento")} : QStringList());
    QString title;
    QKeySequence shown;
    bool shortcutInMenu = false;
    QRect mainBefore, mainAfter;
    bool beside = false;
    const int status = runWith(line, [&](Form1 &window) {
        mainBefore = window.geometry();
        if (way == u"label" || way == u"background") {
            QWidget *target = way == u"label" ? static_cast<QWidget *>(window.Label12) : &window;
            const QPoint at = way == u"label" ? QPoint(2, 2) : QPoint(3, 3);
            QTimer::singleShot(0, [&] {
                if (auto *menu = topLevel<QMenu>()) {
                    for (QAction *action : menu->actions())
                        if (action->text() == u"Andamento…") {
                            shown = action->shortcut();
                            shortcutInMenu = action->isShortcutVisibleInContextMenu();
                            action->trigger();
                        }
                    menu->close();
                }
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
        } else if (way == u"shortcut") {
            window.activateWindow();
            (void)QTest::qWaitForWindowActive(&window);
            QTest::keyClick(&window, Qt::Key_T, Qt::ControlModifier);
        }
        TrendWindow *trend = nullptr;
        (void)QTest::qWaitFor([&] { return (trend = topLevel<TrendWindow>()) != nullptr; }, 5000);
        if (trend) {
            title = trend->windowTitle();
            beside = !trend->frameGeometry().intersects(window.frameGeometry());
        }
        mainAfter = window.geometry();
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QCOMPARE(title, QStringLiteral("Andamento"));
    QCOMPARE(mainAfter, mainBefore);
    QVERIFY(beside);
    if (way == u"label" || way == u"background") {
        QCOMPARE(shown, QKeySequence(Qt::CTRL | Qt::Key_T));
        QVERIFY(shortcutInMenu);
    }
}

// Open or not, its span and its place: as the program ended, so the next start shows it.
void SettingsTest::trendIsKeptAcrossRuns()
{
    SettingsHome home;
    QRect placed;
    int status = runWith(home.parse({}), [&](Form1 &window) {
        window.findChild<QAction *>(QStringLiteral("trendAction"))->trigger();
        if (TrendWindow *trend = topLevel<TrendWindow>()) {
            trend->findChild<QComboBox *>(QStringLiteral("spanChoice"))->setCurrentIndex(2);
            // Clear of the main window, which is at 134, 187 and 612 by 348.
            trend->setGeometry(900, 30, 700, 450);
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
    bool opened = true;
    status = runWith(home.parse({}), [&](Form1 &window) {
        QTest::qWait(200);
        opened = topLevel<TrendWindow>() != nullptr;
        window.exitButton()->click();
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
            restored = trend->frameGeometry();
            main = window.frameGeometry();
        }
        window.exitButton()->click();
    });
    QCOMPARE(status, 0);
    QVERIFY(restored.isValid());
    QVERIFY2(!restored.intersects(main),
             qPrintable(QStringLiteral("%1,%2 %3x%4").arg(restored.x()).arg(restored.y())
                            .arg(restored.width()).arg(restored.height())));
}

// The program with a record: "Andamento" opens with the record's rows of the last day (a line
// of foreign text among them counted in its status line), and each decode adds its frame.
void SettingsTest::trendHasTheRecordsLastDayAndEachDecode()
{
    SettingsHome home;
    PtyPair pty;
    QVERIFY(pty.isValid());
    const QString record = home.dir.filePath(QStringLiteral("record.csv"));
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
        if (i == 10)
            rows += "riga estranea\r\n";
    }
    QVERIFY(SettingsHome::write(record, rows));

    // Readings that differ from frame to frame: two decodes within a pixel column are still two
    // points of the line, its lowest and its highest.
    QByteArray stream;
    for (int k = 0; k < 8; ++k) {
        FrameContent content;
        content.fieldCodes = {quint8(100 + 20 * k), 1, 2, 3, 4, 5, 6, 7};
        stream += encodeFrame(content);
    }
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
                    trend->refreshNow();
                    loaded = int(trend->series(0)->points().size());
                    unread = trend->findChild<QLabel *>(QStringLiteral("unreadLabel"))->text();
                    // One byte as each is shown, until two decodes more are in the trend.
                    int sent = 0;
                    auto sendNext = [&] {
                        if (sent < stream.size())
                            (void)pty.write(stream.mid(sent++, 1));
                    };
                    QObject::connect(window.Text9, &TextField::textChanged, &window, sendNext);
                    auto *watch = new QTimer(&window);
                    QObject::connect(watch, &QTimer::timeout, &window, [&, trend] {
                        trend->refreshNow();
                        const QList<QPointF> points = trend->series(0)->points();
                        if (points.size() >= loaded + 2 || sent >= stream.size()) {
                            withDecodes = int(points.size());
                            window.exitButton()->click();
                        }
                    });
                    watch->start(50);
                    QTimer::singleShot(0, &window, sendNext);
                    window.receiveButton()->click();
                });
    QCOMPARE(status, 0);
    QCOMPARE(loaded, 20);
    QVERIFY2(unread.contains(u'1'), qPrintable(unread));
    QVERIFY2(withDecodes >= 22, qPrintable(QString::number(withDecodes)));
    // The decodes went into the record too, after its earlier rows.
    QVERIFY(contentOf(record).startsWith(rows.left(rows.indexOf("riga estranea"))));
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
    // No session bus, hence no keyring, whatever the machine has: the keyring's own test runs on
    // a bus of its own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    if (argc == 4 && qstrcmp(argv[1], "--child-run") == 0)
        return childRun(argc, argv);
    QApplication app(argc, argv);
    SettingsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings.moc"
