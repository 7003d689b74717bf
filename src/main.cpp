#include "app/program.h"
#include "app/service.h"
#include "serial/port_list.h"
#include "settings/command_line.h"
#include "window/form1.h"
#include "window/paint_pacer.h"

#include "ricevitore_version.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTranslator>

#include <csignal>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler's end of the pair: a signal is a byte written here, read in the event loop.
int signalWriter = -1;

void onEndSignal(int signum)
{
    const auto byte = static_cast<unsigned char>(signum);
    // Nothing to do about a full pipe: a byte is waiting already.
    [[maybe_unused]] const ssize_t written = ::write(signalWriter, &byte, 1);
}

// SIGTERM (a service stopped, a session ending) and SIGINT (Ctrl+C in a terminal) end the
// program as closing its window does: the one way to end, so that the port is closed, the
// broker hears the end and the desktop's notifications go with the program. A handler may do
// little, so it only wakes the event loop. A service's window is never shown, and closing it
// ends the service all the same. Before the window is there, nothing of the program is shown
// yet: the signal then does what it would have done without a handler.
void endOnSignals(QObject *context)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return;
    signalWriter = pair[1];
    auto *notifier = new QSocketNotifier(pair[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [reader = pair[0]] {
        unsigned char byte = 0;
        int signum = 0;
        while (::read(reader, &byte, 1) == 1)
            signum = byte;
        if (signum == 0)
            return;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<Form1 *>(widget)) {
                window->close();
                return;
            }
        std::signal(signum, SIG_DFL);
        std::raise(signum);
    });
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signum : {SIGTERM, SIGINT})
        sigaction(signum, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("ricevitore"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RICEVITORE_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("ricevitore"));

    // Read before the window system is reached: help, version and the port list work on a
    // console without a display.
    CommandLine line;
    {
        QCoreApplication console(argc, argv);
        QTranslator qtTexts;
        speakItalian(qtTexts);
        line = parseCommandLine(console.arguments(), QProcessEnvironment::systemEnvironment());
    }
    switch (line.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
        std::fputs(qPrintable(line.text), stdout);
        return 0;
    case CommandLine::Action::ListPorts:
        std::fputs(qPrintable(listSerialPorts()), stdout);
        return 0;
    case CommandLine::Action::Refused:
        // The journal takes the reason, as an error; the usage line is for a terminal.
        if (line.service) {
            toJournal(JournalPriority::Error,
                      line.text.section(u'\n', 0, 0)
                          .section(QStringLiteral(": "), 1, -1, QString::SectionSkipEmpty));
            return 2;
        }
        std::fputs(qPrintable(line.text), stderr);
        if (line.showRefusal) {
            // From a settings file: a start from the desktop menu has no terminal to read it on.
            QApplication app(argc, argv);
            QTranslator qtTexts;
            speakItalian(qtTexts);
            QMessageBox::critical(nullptr, QStringLiteral("Ricevitore - impostazioni"),
                                  line.text.section(u'\n', 0, 0));
        }
        return 2;
    case CommandLine::Action::Run:
        break;
    }

    if (line.service) {
        // No display: the window is made, never shown, on Qt's platform for no screen,
        // unless the one who started the service asked for another.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        sendQtMessagesToJournal();
        QApplication app(argc, argv);
        QTranslator qtTexts;
        speakItalian(qtTexts);
        endOnSignals(&app);
        return runService(line);
    }

    sendFramesOnTheSocket();
    QApplication app(argc, argv);
    // No display name: on X11 Qt appends it to every window's title, and the window manager
    // would show "… — Ricevitore" where the titles must read exactly as they are set. Docks
    // and the notification server know the program by its desktop file.
    QGuiApplication::setDesktopFileName(QStringLiteral("it.ricevitore.Ricevitore"));
    QGuiApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("it.ricevitore.Ricevitore"),
                         QIcon(QStringLiteral(":/icons/it.ricevitore.Ricevitore.svg"))));

    QTranslator qtTexts;
    speakItalian(qtTexts);
    endOnSignals(&app);
    return runReceiver(line);
}
