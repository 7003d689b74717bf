#include "pty_pair.h"

#include "app/program.h"
#include "serial/port_list.h"
#include "settings/command_line.h"
#include "window/form1.h"
#include "window/settings_dialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The settings dialog as the operator works it from the keyboard, and the box of a port that
// does not open, which leads to it.
namespace {

// The letter after a single "&" ("Registro &CSV:" gives 'C'), or a null character.
QChar mnemonicOf(const QString &text)
{
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != u'&')
            continue;
        if (text.at(i + 1) == u'&') {
            ++i;
            continue;
        }
        return text.at(i + 1).toUpper();
    }
    return {};
}

// The first shown top-level widget of type W, or null.
template <typename W> W *topLevel()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *found = qobject_cast<W *>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

// Whether the keyboard's focus is on `field` or inside it (the editor of an editable combo).
bool focusIsOn(const QWidget *field)
{
    const QWidget *focus = QApplication::focusWidget();
    return field && focus && (focus == field || field->isAncestorOf(focus));
}

// A home of the test's own, and the environment that points at it.
struct Home {
    Home()
    {
        environment.insert(QStringLiteral("HOME"), dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("user")));
        environment.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("site")));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), QStringLiteral("/var/st"));
    }
    bool writeSettings(const QByteArray &content) const
    {
        const QString path = dir.filePath(QStringLiteral("user/ricevitore/ricevitore.conf"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    [[nodiscard]] CommandLine parse() const
    {
        return parseCommandLine({QStringLiteral("ricevitore")}, environment);
    }

    QTemporaryDir dir;
    QProcessEnvironment environment;
};

} // namespace

class SettingsDialogTest : public QObject {
    Q_OBJECT

private slots:
    void mnemonicsAreUniqueAndLeadToAField();
    void mnemonicMovesTheFocus_data();
    void mnemonicMovesTheFocus();
    void stableNamesShowWhole();
    void placeholdersAreTheRealDefaults();
    void failingPortsBox_data();
    void failingPortsBox();
};

// Each letter once in the whole dialog, and each label's on a field that takes the focus (a
// row's plain container takes none: its Alt+letter did nothing).
void SettingsDialogTest::mnemonicsAreUniqueAndLeadToAField()
{
    SettingsDialog dialog(SettingsValues(), {});
    QHash<QChar, QString> owners;
    auto own = [&](const QString &text) {
        const QChar letter = mnemonicOf(text);
        if (letter.isNull())
            return;
        QVERIFY2(
            !owners.contains(letter),
            qPrintable(
                QStringLiteral("%1 on \"%2\" and \"%3\"").arg(letter, owners.value(letter), text)));
        owners.insert(letter, text);
    };
    for (const QLabel *label : dialog.findChildren<QLabel *>()) {
        own(label->text());
        if (!mnemonicOf(label->text()).isNull())
            QVERIFY2(label->buddy() && label->buddy()->focusPolicy() != Qt::NoFocus,
                     qPrintable(label->text()));
    }
    for (const QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        own(button->text());
    // Every field has its letter.
    QCOMPARE(owners.size(), 12);
}

void SettingsDialogTest::mnemonicMovesTheFocus_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("field");
    // clang-format off
    QTest::newRow("Alt+1: COM 1's device")   << int(Qt::Key_1) << "com1Device";
    QTest::newRow("Alt+2: COM 2's device")   << int(Qt::Key_2) << "com2Device";
    QTest::newRow("Alt+C: the CSV record")   << int(Qt::Key_C) << "recordFile";
    QTest::newRow("Alt+B: the broker")       << int(Qt::Key_B) << "mqttUrl";
    QTest::newRow("Alt+P: the password")     << int(Qt::Key_P) << "mqttPassword";
    QTest::newRow("Alt+T: the topic prefix") << int(Qt::Key_T) << "mqttTopic";
    QTest::newRow("Alt+S: the station")      << int(Qt::Key_S) << "station";
    QTest::newRow("Alt+A: the private CA")   << int(Qt::Key_A) << "mqttCa";
    QTest::newRow("Alt+M: the store folder") << int(Qt::Key_M) << "mqttStore";
    QTest::newRow("Alt+R: Riconnetti")       << int(Qt::Key_R) << "reconnect";
    QTest::newRow("Alt+N: the notifications") << int(Qt::Key_N) << "alarmNotifications";
    QTest::newRow("Alt+D: the announcing")   << int(Qt::Key_D) << "mqttDiscovery";
    // clang-format on
}

// Alt+letter, then typing: what is typed lands in the field the letter names (a box is ticked
// or cleared), and in no other.
void SettingsDialogTest::mnemonicMovesTheFocus()
{
    QFETCH(int, key);
    QFETCH(QString, field);
    SettingsDialog dialog(SettingsValues(), {});
    dialog.show();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *target = dialog.findChild<QWidget *>(field);
    QVERIFY(target);
    const SettingsValues before = dialog.values();
    auto *box = qobject_cast<QCheckBox *>(target);
    const bool wasChecked = box && box->isChecked();

    QTest::keyClick(&dialog, Qt::Key(key), Qt::AltModifier);
    QVERIFY2(focusIsOn(target), QApplication::focusWidget()
                                    ? qPrintable(QApplication::focusWidget()->objectName())
                                    : "no focus");
    if (box) {
        // A box's letter ticks or clears it, as a click would (shown pressed a moment first).
        QTRY_COMPARE(box->isChecked(), !wasChecked);
        const SettingsValues after = dialog.values();
        QCOMPARE(after.reconnect != before.reconnect, field == u"reconnect");
        QCOMPARE(after.alarmNotifications != before.alarmNotifications,
                 field == u"alarmNotifications");
        QCOMPARE(after.mqttDiscovery != before.mqttDiscovery, field == u"mqttDiscovery");
        return;
    }
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyz"));
    const SettingsValues after = dialog.values();
    const QString typed = QStringLiteral("xyz");
    QCOMPARE(after.com1.value_or(QString()), field == u"com1Device" ? typed : QString());
    QCOMPARE(after.com2.value_or(QString()), field == u"com2Device" ? typed : QString());
    QCOMPARE(after.record.value_or(QString()), field == u"recordFile" ? typed : QString());
    QCOMPARE(after.mqtt.value_or(QString()), field == u"mqttUrl" ? typed : QString());
    QCOMPARE(after.password, field == u"mqttPassword" ? typed : QString());
    QCOMPARE(after.mqttTopic.value_or(QString()), field == u"mqttTopic" ? typed : QString());
    QCOMPARE(after.station.value_or(QString()), field == u"station" ? typed : QString());
    QCOMPARE(after.mqttCa.value_or(QString()), field == u"mqttCa" ? typed : QString());
    QCOMPARE(after.mqttStore.value_or(QString()), field == u"mqttStore" ? typed : QString());
}

// A stable name tells the adapter's maker and serial number: the field shows it whole, so does
// the list, and the tooltip says which device it leads to.
void SettingsDialogTest::stableNamesShowWhole()
{
    PtyPair pty;
    QVERIFY(pty.isValid());
    QTemporaryDir byId;
    const QString stable = byId.filePath(QStringLiteral(
        "usb-Produttore_Esempio_Adattatore_USB_Seriale_0123456789ABCDEF-if00-port0"));
    QVERIFY(QFile::link(pty.devicePath(), stable));
    SettingsValues values;
    values.com1 = stable;
    SettingsDialog dialog(values, serialPorts(byId.path()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *com1 = dialog.findChild<QComboBox *>(QStringLiteral("com1Device"));
    QVERIFY(com1);
    const int index = com1->findData(stable);
    QVERIFY(index >= 0);

    QLineEdit *edit = com1->lineEdit();
    QVERIFY2(edit->width() > edit->fontMetrics().horizontalAdvance(stable),
             qPrintable(QStringLiteral("%1 px for %2 px of name")
                            .arg(edit->width())
                            .arg(edit->fontMetrics().horizontalAdvance(stable))));
    // The tooltips, of the list's entry and of the field that holds it, name the device.
    QVERIFY2(com1->itemData(index, Qt::ToolTipRole).toString().contains(pty.devicePath()),
             qPrintable(com1->itemData(index, Qt::ToolTipRole).toString()));
    QVERIFY2(com1->itemData(index, Qt::ToolTipRole).toString().startsWith(stable),
             qPrintable(com1->itemData(index, Qt::ToolTipRole).toString()));
    QVERIFY2(com1->toolTip().contains(pty.devicePath()), qPrintable(com1->toolTip()));

    // The open list draws the entry at the whole width its text needs, nothing cut.
    com1->showPopup();
    QAbstractItemView *list = com1->view();
    QTRY_VERIFY(list->isVisible());
    const QModelIndex entry = list->model()->index(index, 0);
    QVERIFY2(list->visualRect(entry).width() >= list->sizeHintForIndex(entry).width(),
             qPrintable(QStringLiteral("%1 px for %2 px")
                            .arg(list->visualRect(entry).width())
                            .arg(list->sizeHintForIndex(entry).width())));
    QVERIFY(list->viewport()->width() >= list->sizeHintForIndex(entry).width());
    com1->hidePopup();
}

// An empty field says what it stands for: the device the port opens without a setting (the
// environment's, or the built-in one), the host's name, the store's folder.
void SettingsDialogTest::placeholdersAreTheRealDefaults()
{
    Home home;
    home.environment.insert(QStringLiteral("RICEVITORE_COM2"), QStringLiteral("/dev/ttyUSB9"));
    QHash<QString, QString> shown;
    QTimer::singleShot(0, [&] {
        Form1 *window = topLevel<Form1>();
        if (!window)
            return QCoreApplication::exit(98);
        window->findChild<QAction *>(QStringLiteral("settingsAction"))->trigger();
        SettingsDialog *dialog = nullptr;
        if (!QTest::qWaitFor([&] { return (dialog = topLevel<SettingsDialog>()) != nullptr; },
                             5000))
            return QCoreApplication::exit(96);
        for (const char *name : {"com1Device", "com2Device"})
            shown.insert(QString::fromLatin1(name),
                         dialog->findChild<QComboBox *>(QString::fromLatin1(name))
                             ->lineEdit()
                             ->placeholderText());
        for (const char *name : {"station", "mqttStore", "mqttTopic"})
            shown.insert(
                QString::fromLatin1(name),
                dialog->findChild<QLineEdit *>(QString::fromLatin1(name))->placeholderText());
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        window->exitButton()->click();
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    QStringList failures;
    QCOMPARE(runReceiver(home.parse(), [&](const QString &m) { failures << m; }), 0);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(u'\n')));
    QCOMPARE(shown.value(QStringLiteral("com1Device")), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(shown.value(QStringLiteral("com2Device")), QStringLiteral("/dev/ttyUSB9"));
    QCOMPARE(shown.value(QStringLiteral("station")), QSysInfo::machineHostName());
    QCOMPARE(shown.value(QStringLiteral("mqttStore")), QStringLiteral("/var/st/ricevitore/mqtt"));
    QCOMPARE(shown.value(QStringLiteral("mqttTopic")), QStringLiteral("ricevitore"));
}

void SettingsDialogTest::failingPortsBox_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("focused"); // the dialog's field with the focus; empty: no dialog
    // clang-format off
    QTest::newRow("Enter ends")                       << 1 << "Return" << "";
    QTest::newRow("Escape ends")                      << 2 << "Escape" << "";
    QTest::newRow("Alt+I: the settings, on COM 2's device") << 2 << "Alt+I" << "com2Device";
    QTest::newRow("a click: the settings, on COM 1's device") << 1 << "click" << "com1Device";
    // clang-format on
}

// A port that does not open is told in a box that ends the program unless the operator asks
// for the settings; these open on the device that failed. Cancelled, the program ends too.
void SettingsDialogTest::failingPortsBox()
{
    QFETCH(int, port);
    QFETCH(QString, answer);
    QFETCH(QString, focused);
    Home home;
    QVERIFY(home.writeSettings(QStringLiteral("port=%1\ncom1=/dev/nonexistent-ricevitore-1\n"
                                              "com2=/dev/nonexistent-ricevitore-2\n")
                                   .arg(port)
                                   .toUtf8()));
    QString title, defaultButton, escapeButton, boxText, focus;
    bool dialogShown = false;
    bool answered = false;
    QTimer operatorTimer;
    // A step at each tick, none waiting inside another: each acts on its window once that is
    // the active one, as the operator's keys would reach it.
    QObject::connect(&operatorTimer, &QTimer::timeout, [&] {
        if (auto *dialog = topLevel<SettingsDialog>(); dialog && !topLevel<QMessageBox>()) {
            if (QApplication::activeWindow() != dialog)
                return dialog->activateWindow();
            operatorTimer.stop();
            dialogShown = true;
            for (const char *name : {"com1Device", "com2Device"})
                if (focusIsOn(dialog->findChild<QWidget *>(QString::fromLatin1(name))))
                    focus = QString::fromLatin1(name);
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
            return;
        }
        auto *box = topLevel<QMessageBox>();
        if (!box || answered)
            return;
        if (QApplication::activeWindow() != box)
            return box->activateWindow();
        answered = true;
        title = box->windowTitle();
        boxText = box->text();
        defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        escapeButton = box->escapeButton() ? box->escapeButton()->text() : QString();
        // The keys go where a real key goes: to the widget with the focus.
        QWidget *keys = QApplication::focusWidget() ? QApplication::focusWidget() : box;
        if (answer == u"Return")
            QTest::keyClick(keys, Qt::Key_Return);
        else if (answer == u"Escape")
            QTest::keyClick(keys, Qt::Key_Escape);
        else if (answer == u"Alt+I")
            QTest::keyClick(keys, Qt::Key_I, Qt::AltModifier);
        else
            for (QAbstractButton *button : box->buttons())
                if (button->text() == u"&Impostazioni…")
                    button->click();
    });
    QTimer::singleShot(0, [&] {
        Form1 *window = topLevel<Form1>();
        if (!window)
            return QCoreApplication::exit(98);
        operatorTimer.start(5);
        window->receiveButton()->click();
    });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    // The program's own boxes, as the operator sees them.
    const int status = runReceiver(home.parse());
    operatorTimer.stop();

    QCOMPARE(status, 1);
    QCOMPARE(title, QStringLiteral("Ricevitore - errore"));
    QVERIFY2(boxText.contains(QStringLiteral("/dev/nonexistent-ricevitore-%1").arg(port)),
             qPrintable(boxText));
    QCOMPARE(defaultButton, QStringLiteral("Esci"));
    QCOMPARE(escapeButton, QStringLiteral("Esci"));
    QCOMPARE(dialogShown, !focused.isEmpty());
    QCOMPARE(focus, focused);
}

int main(int argc, char *argv[])
{
    // No session bus, hence no keyring, whatever the machine has.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QApplication app(argc, argv);
    SettingsDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settings_dialog.moc"
