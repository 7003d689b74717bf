#include "app/program.h"
#include "serial/port_list.h"
#include "settings/command_line.h"

#include "ricevitore_version.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QTranslator>

#include <cstdio>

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
    return runReceiver(line);
}
