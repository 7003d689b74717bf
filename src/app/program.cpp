#include "app/program.h"

#include "app/controller.h"
#include "app/outlet_set.h"
#include "app/settings_commands.h"
#include "app/trend_commands.h"
#include "notices/alarm_notices.h"
#include "notices/desktop_notifications.h"
#include "notices/notice_board.h"
#include "serial/port_names.h"
#include "serial/qt_serial_link.h"
#include "settings/settings_file.h"
#include "trend/record_tail.h"
#include "trend/trend_history.h"
#include "window/form1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTranslator>

#include <memory>

namespace {

const QString title = QStringLiteral("Ricevitore");

// How long the end may wait for the notification server to take the closes.
constexpr int noticeWithdrawMilliseconds = 1000;

// Where the caller gave no reporters of its own (tests catch the failures), failures are boxes,
// and the box of a port that does not open offers the settings through `mendSettings`. The
// window and the flow are made later: the boxes find them when they are shown.
OperatorMessages withBoxes(OperatorMessages messages, Form1 *const &window,
                           const std::unique_ptr<SettingsFlow> &settings)
{
    if (messages.failure)
        return messages;
    messages.failure = [](const QString &message) {
        QMessageBox::critical(nullptr, title + QStringLiteral(" - errore"), message);
    };
    if (!messages.openFailed)
        messages.openFailed = [&window, &settings](const QString &message) {
            QMessageBox box(QMessageBox::Critical, title + QStringLiteral(" - errore"), message,
                            QMessageBox::NoButton, window);
            QPushButton *mend =
                box.addButton(QStringLiteral("&Impostazioni…"), QMessageBox::AcceptRole);
            // A failure told ends the program unless the operator asks for more: Enter and
            // Escape both end it, the settings take a click or Alt+I.
            QPushButton *quit = box.addButton(QStringLiteral("Esci"), QMessageBox::RejectRole);
            box.setDefaultButton(quit);
            box.setEscapeButton(quit);
            box.setInformativeText(QStringLiteral(
                "Con \u00abImpostazioni…\u00bb si sceglie un altro dispositivo, poi si preme di "
                "nuovo \u00abRicevi i dati\u00bb. Con \u00abEsci\u00bb il programma termina."));
            box.exec();
            // The port that failed is the one chosen: its device is where the mending starts.
            const int failed = window && window->portOption(2)->isChecked() ? 2 : 1;
            return box.clickedButton() == mend && settings && settings->mend(failed);
        };
    return messages;
}

// The last day of the record, read from the file's end on a thread of its own once the windows
// are up, so that "Andamento" has it soon after the start; a record that cannot be read is
// told, and reception goes on.
void loadHistory(const CommandLine &line, TrendHistory &history, const NoticeReporter &notice)
{
    if (line.recordFile.isEmpty())
        return;
    QObject::connect(&history, &TrendHistory::loaded, &history,
                     [&history, notice, path = line.recordFile] {
                         const QString &error = history.lastLoad().error;
                         if (error.isEmpty())
                             return;
                         notice({.cause = QStringLiteral("trend-record"),
                                 .text = QStringLiteral("Impossibile leggere il registro %1 per "
                                                        "l'andamento: %2\nLa ricezione continua.")
                                             .arg(path, error),
                                 .title = QStringLiteral("Registro illeggibile per l'andamento")});
                     });
    history.loadRecord(line.recordFile, QDateTime::currentMSecsSinceEpoch() - trendHistoryMsecs);
}

// What the next start takes up again: the port selected and how "Andamento" was left, in the
// user's file. The window is gone: a trouble goes to stderr alone.
void rememberForNextStart(const CommandLine &line, int selectedPort, const TrendState &trend)
{
    if (line.settingsFile.isEmpty())
        return;
    if (selectedPort != line.selectedPort)
        if (const QString why = storeSelectedPort(line.settingsFile, selectedPort); !why.isEmpty())
            toStderr(why);
    if (trend != line.trend)
        if (const QString why = storeTrendState(line.settingsFile, trend); !why.isEmpty())
            toStderr(why);
}

} // namespace

int runReceiver(const CommandLine &startLine, OperatorMessages messages)
{
    substituteLayoutFont();
    // The window is made after the refusals: until then a notice has no window to stand by.
    Form1 *window = nullptr;
    std::unique_ptr<SettingsFlow> settings;
    // Notices go to the desktop's notification server, or into boxes beside the window.
    DesktopNotifications desktop;
    std::unique_ptr<NoticeBoard> board;
    // However the program ends, what it showed on the desktop goes with it, and reaches the
    // server before the process is gone.
    const auto withdrawNotices =
        qScopeGuard([&desktop] { desktop.closeAll(noticeWithdrawMilliseconds); });
    if (!messages.notice)
        messages.notice = [&board](const Notice &notice) {
            if (board)
                board->tell(notice);
        };
    messages = echoedToStderr(withBoxes(std::move(messages), window, settings));

    // The broker starts without the keyring's password: it comes once the window is up.
    CommandLine line = startLine;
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
    board->setStation(line.station);
    controller.addOutlet(&outlets);
    controller.setLabels(line.labels);
    AlarmNotices alarms(&desktop, window, line.station);
    alarms.setNotifying(line.alarmNotifications);
    alarms.setLabels(line.labels);
    controller.addOutlet(&alarms);
    // "Andamento" draws what the outlets get.
    TrendHistory history;
    controller.addOutlet(&history);
    TrendCommands trend(history, *window, line.trend);
    trend.setStation(line.station);
    trend.setLabels(line.labels);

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
        controller.setLabels(next.labels);
        alarms.setNotifying(next.alarmNotifications);
        alarms.setStation(next.station);
        alarms.setLabels(next.labels);
        trend.setStation(next.station);
        trend.setLabels(next.labels);
        board->setStation(next.station);
        const int selected = line.selectedPort;
        line = next;
        line.selectedPort = selected;
    };
    settings = std::make_unique<SettingsFlow>(
        line, *window, [&controller] { return controller.isEnding(); }, apply, messages.notice);
    addSettingsEntryPoints(*window, [&] { settings->openStored(); });
    addTrendEntryPoints(*window, [&] { trend.open(); });

    if (controller.isEnding())
        return controller.exitCode();
    // The port chosen when the program last ended, as if the operator clicked it again.
    if (line.selectedPort != 1)
        window->portOption(line.selectedPort)->click();
    window->show();
    // The windows first: the record's day fills the ring behind them, and frames decoded
    // meanwhile keep their place after it.
    loadHistory(line, history, messages.notice);
    // The keyring may take its time (a prompt of its own to unlock it): the broker starts
    // again with the password when it comes, unless the settings gave another meanwhile.
    askKeyringForPassword(line, window, messages.notice,
                          [&, station = line.station](const QString &password) {
                              if (!wantsKeyringPassword(line) || line.station != station)
                                  return;
                              CommandLine next = line;
                              next.mqtt->password = password;
                              apply(next);
                          });
    // From inside the event loop, as if the operator asked for it at once: whatever waits in
    // there (the keyring) can then be ended by "Esci" like any other command.
    if (line.openSettings)
        QTimer::singleShot(0, window, [&] { settings->openStored(); });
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
    rememberForNextStart(line, window->portOption(2)->isChecked() ? 2 : 1, trendState);
    return status;
}

void speakItalian(QTranslator &translator)
{
    if (translator.load(QStringLiteral("qtbase_it"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&translator);
}
