#include "app/program.h"

#include "notices/alarm_notices.h"
#include "app/controller.h"
#include "notices/desktop_notifications.h"
#include "notices/notice_board.h"
#include "app/outlet_set.h"
#include "settings/password_store.h"
#include "app/settings_commands.h"
#include "settings/settings_file.h"
#include "app/trend_commands.h"
#include "serial/port_list.h"
#include "serial/port_names.h"
#include "serial/qt_serial_link.h"
#include "trend/record_tail.h"
#include "trend/trend_history.h"
#include "window/form1.h"
#include "window/settings_dialog.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTranslator>

#include <memory>

namespace {

const QString title = QStringLiteral("Ricevitore");

} // namespace

int runReceiver(const CommandLine &startLine, OperatorMessages messages)
{
    substituteLayoutFont();
    // The window is made after the refusals: until then a notice has no window to stand by.
    Form1 *window = nullptr;
    const bool callerReports = bool(messages.failure);
    if (!messages.failure)
        messages.failure = [](const QString &message) {
            QMessageBox::critical(nullptr, title + QStringLiteral(" - errore"), message);
        };
    // Notices go to the desktop's notification server, or into boxes beside the window.
    DesktopNotifications desktop;
    std::unique_ptr<NoticeBoard> board;
    if (!messages.notice)
        messages.notice = [&board](const Notice &notice) {
            if (board)
                board->tell(notice);
        };
    // The box of a port that does not open offers the settings; what it opens is made below,
    // with the window.
    std::function<bool()> mendSettings;
    // Boxes only where the caller gave no reporters of its own (tests catch the failures).
    if (!messages.openFailed && !callerReports)
        messages.openFailed = [&window, &mendSettings](const QString &message) {
            QMessageBox box(QMessageBox::Critical, title + QStringLiteral(" - errore"), message,
                            QMessageBox::NoButton, window);
            QPushButton *settings =
                box.addButton(QStringLiteral("Impostazioni…"), QMessageBox::AcceptRole);
            box.addButton(QStringLiteral("Esci"), QMessageBox::RejectRole);
            box.setInformativeText(QStringLiteral(
                "Con \u00abImpostazioni…\u00bb si sceglie un altro dispositivo, poi si preme di "
                "nuovo \u00abRicevi i dati\u00bb. Con \u00abEsci\u00bb il programma termina."));
            box.exec();
            return box.clickedButton() == settings && mendSettings && mendSettings();
        };
    messages = echoedToStderr(std::move(messages));

    CommandLine line = startLine;
    takePasswordFromKeyring(line);
    OutletSet outlets(messages.notice);
    if (const QString why = outlets.start(line); !why.isEmpty()) {
        messages.failure(why);
        return 2;
    }

    auto owned = std::make_unique<QtSerialLink>(line.portEnvironment);
    QtSerialLink *link = owned.get();
    Controller controller(std::move(owned), messages);
    controller.setKeepWatch(line.reconnect);
    window = &controller.window();
    board = std::make_unique<NoticeBoard>(window, &desktop);
    controller.addOutlet(&outlets);
    AlarmNotices alarms(&desktop, window, line.station);
    alarms.setNotifying(line.alarmNotifications);
    controller.addOutlet(&alarms);
    // "Andamento" draws what the outlets get; the last day of the record is there from the
    // start, read from the file's end.
    TrendHistory history;
    if (!line.recordFile.isEmpty()) {
        const RecordTail tail =
            loadRecordTail(line.recordFile, QDateTime::currentMSecsSinceEpoch() - trendHistoryMsecs,
                           history.ring());
        history.setUnreadableRows(tail.unreadable);
        if (!tail.error.isEmpty())
            messages.notice({QStringLiteral("trend-record"),
                             QStringLiteral("Impossibile leggere il registro %1 per "
                                            "l'andamento: %2\nLa ricezione continua.")
                                 .arg(line.recordFile, tail.error)});
    }
    controller.addOutlet(&history);
    TrendCommands trend(history, *window, line.trend);

    // The settings changed: devices from the next open of their port (an open port whose
    // device changed is closed, as a click on its option closes it), outlets at once.
    auto apply = [&](const CommandLine &next) {
        const int port = window->portOption(2)->isChecked() ? 2 : 1;
        const QString before = link->devicePath();
        link->setPortEnvironment(next.portEnvironment);
        const QString after = next.portEnvironment.value(portVariable(port));
        if (link->portOpen() && !after.isEmpty() && after != before)
            window->portOption(port)->click();
        outlets.replace(next);
        controller.setKeepWatch(next.reconnect);
        alarms.setNotifying(next.alarmNotifications);
        alarms.setStation(next.station);
        const int selected = line.selectedPort;
        line = next;
        line.selectedPort = selected;
    };
    // A dialog on `values`, with the keyring's password in it (its answer in `kept`); null when
    // "Esci" came while the keyring was asked.
    auto makeDialog = [&](const SettingsValues &values, KeyringAnswer &kept) -> SettingsDialog * {
        // The password is the keyring's, never the file's.
        SettingsValues shown = values;
        kept = readBrokerPassword(line.station);
        if (controller.isEnding())
            return nullptr;
        if (shown.password.isEmpty())
            shown.password = kept.password;
        auto *dialog = new SettingsDialog(shown, serialPorts(), window);
        if (!kept.available)
            dialog->setPasswordUnavailable(noKeyringText());
        return dialog;
    };
    // What the operator chose: checked as a start would read it were it in the user's file,
    // written there, the password kept, then in effect. Empty, or why it was not taken (told
    // here).
    auto takeChosen = [&](const SettingsValues &chosen, const KeyringAnswer &kept) {
        CommandLine next = withDialogValues(line, chosen);
        QString why = next.action == CommandLine::Action::Refused
                          ? next.text.section(u'\n', 0, 0)
                          : writeDialogValues(line.settingsFile, chosen);
        if (why.isEmpty() && kept.available && chosen.password != kept.password)
            if (const KeyringAnswer stored = storeBrokerPassword(next.station, chosen.password);
                !stored.error.isEmpty())
                why = QStringLiteral("il portachiavi non ha conservato la password (%1)")
                          .arg(stored.error);
        if (!why.isEmpty()) {
            QMessageBox::warning(
                window, title + QStringLiteral(" - impostazioni"),
                QStringLiteral("Le impostazioni non sono state salvate: %1").arg(why));
            return why;
        }
        takePasswordFromKeyring(next);
        apply(next);
        return QString();
    };
    QPointer<SettingsDialog> open;
    std::function<void(const SettingsValues &)> openSettings;
    openSettings = [&](const SettingsValues &values) {
        if (open) {
            open->raise();
            open->activateWindow();
            return;
        }
        KeyringAnswer kept;
        SettingsDialog *dialog = makeDialog(values, kept);
        if (!dialog)
            return;
        // Not modal for the program: reception goes on while the operator edits.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        open = dialog;
        QObject::connect(dialog, &QDialog::accepted, window, [&, dialog, kept] {
            const SettingsValues chosen = dialog->values();
            if (!takeChosen(chosen, kept).isEmpty())
                // Back to the dialog, with what the operator wrote.
                QMetaObject::invokeMethod(
                    window, [&, chosen] { openSettings(chosen); }, Qt::QueuedConnection);
        });
        dialog->show();
    };
    // From the box of a port that does not open: the dialog waits for the operator, and the
    // program goes on only once the settings are taken.
    mendSettings = [&] {
        SettingsValues values = dialogValues(line);
        for (;;) {
            KeyringAnswer kept;
            std::unique_ptr<SettingsDialog> dialog(makeDialog(values, kept));
            if (!dialog || dialog->exec() != QDialog::Accepted || controller.isEnding())
                return false;
            values = dialog->values();
            if (takeChosen(values, kept).isEmpty())
                return true;
        }
    };
    addSettingsEntryPoints(*window, [&] { openSettings(dialogValues(line)); });
    addTrendEntryPoints(*window, [&] { trend.open(); });

    if (controller.isEnding())
        return controller.exitCode();
    // The port chosen when the program last ended, as if the operator clicked it again.
    if (line.selectedPort != 1)
        window->portOption(line.selectedPort)->click();
    window->show();
    // From inside the event loop, as if the operator asked for it at once: whatever waits in
    // there (the keyring) can then be ended by "Esci" like any other command.
    if (line.openSettings)
        QTimer::singleShot(0, window, [&] { openSettings(dialogValues(line)); });
    // Once the main window has its place, so that "Andamento" goes beside it.
    if (line.openTrend)
        QTimer::singleShot(0, window, [&] { trend.open(); });
    const int status = QCoreApplication::exec();
    // The operator is done: the windows go at once, the broker gets a last moment.
    const TrendState trendState = trend.state();
    trend.hide();
    window->hide();
    board.reset();
    outlets.finish(mqttDrainMilliseconds);
    const int selected = window->portOption(2)->isChecked() ? 2 : 1;
    if (selected != line.selectedPort && !line.settingsFile.isEmpty())
        if (const QString why = storeSelectedPort(line.settingsFile, selected); !why.isEmpty())
            toStderr(why); // the window is gone: no one to show a box to
    if (trendState != line.trend && !line.settingsFile.isEmpty())
        if (const QString why = storeTrendState(line.settingsFile, trendState); !why.isEmpty())
            toStderr(why);
    return status;
}

void speakItalian(QTranslator &translator)
{
    if (translator.load(QStringLiteral("qtbase_it"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
}
